#!/usr/bin/env bash
# The system's main job on this machine, started by run.sh with the build's bin
# folder: the smart-camera simulator, the vision station Telvane4 and the
# controller console, all on 127.0.0.1, the console sending real vision
# commands and printing the station's replies. Ending the console ends the rest.
set -euo pipefail
if [ $# -lt 1 ]; then
  echo "usage: demo.sh BIN_FOLDER (the build's bin folder; scripts/run.sh passes it)" >&2
  exit 1
fi
bin=$1; shift

for program in smartcam-sim Telvane4 controller-console KVRCamera_Ethernet.so; do
  if [ ! -e "$bin/$program" ]; then
    echo "demo: $bin/$program is missing; build the project first (scripts/setup.sh)" >&2
    exit 1
  fi
done

# Everything below a temporary root, so the demo never touches the user's folders.
root=$(mktemp -d "${TMPDIR:-/tmp}/kvr-demo-XXXXXX")
export KVR_DATA_ROOT=$root/data KVR_CONFIG_ROOT=$root/config KVR_RUNTIME_DIR=$root/run
mkdir -p "$KVR_DATA_ROOT" "$KVR_CONFIG_ROOT" "$KVR_RUNTIME_DIR" "$root/previews"
chmod 700 "$KVR_RUNTIME_DIR"

sim_pid='' station_pid='' console_pid=''
# Ends the three programs by pid: a polite signal, up to 10 s each for the
# station to write its settings, then a kill. An interrupt cannot cut it short.
stop() {
  local pid i
  trap '' INT TERM
  for pid in $console_pid $station_pid $sim_pid; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in $console_pid $station_pid $sim_pid; do
    for i in $(seq 100); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  console_pid='' station_pid='' sim_pid=''
}
trap stop EXIT
trap 'exit 130' INT TERM

# Reads "key=value" out of the first line of FILE that has it, waiting up to 10 s.
wait_for_line() {
  local file=$1 pattern=$2 i
  for i in $(seq 100); do
    if grep -q "$pattern" "$file" 2>/dev/null; then
      grep -m1 "$pattern" "$file"
      return 0
    fi
    sleep 0.1
  done
  echo "demo: no \"$pattern\" in $file after 10 s" >&2
  return 1
}
field() { sed -n "s/.*\\b$1=\\([0-9]*\\).*/\\1/p" <<<"$2"; }

# The camera: a dark circle 80 pixels across at row 400, column 600 of a
# 1280 x 1024 JPEG frame. The camera's name is the profile's name key.
profile=Demo1
"$bin/smartcam-sim" --bind 127.0.0.1 --discovery-port 0 --modbus-port 0 --frame-port 0 \
  --inspection-port 0 --control-port 0 --name "$profile" --mark circle --mark-size 80 \
  --mark-at 400,600 --log "$root/smartcam-sim.log" >"$root/smartcam-sim.out" 2>"$root/smartcam-sim.err" &
sim_pid=$!
ports=$(wait_for_line "$root/smartcam-sim.out" '^ports ')
echo "demo: smart-camera simulator \"$profile\" on 127.0.0.1: $ports"

export KVR_ETHERNET_LOOKUP_ADDRESS=127.0.0.1 KVR_ETHERNET_LOOKUP_LOCAL_PORT=0
KVR_ETHERNET_LOOKUP_PORT=$(field discovery "$ports")
KVR_ETHERNET_CONTROL_PORT=$(field modbus "$ports")
KVR_ETHERNET_IMAGE_PORT=$(field frame "$ports")
KVR_ETHERNET_INSPECTION_PORT=$(field inspection "$ports")
export KVR_ETHERNET_LOOKUP_PORT KVR_ETHERNET_CONTROL_PORT KVR_ETHERNET_IMAGE_PORT KVR_ETHERNET_INSPECTION_PORT

# What the controller asks. The circle method's diameter is in thousandths of
# an inch at the default 1000 pixels per inch: VD80 is the 80-pixel circle.
cat >"$root/commands.txt" <<'EOF'
# version, camera parameters (width, height, kind)
VV
Vp
# circle method, diameter 0.080 inch = 80 pixels
Vm1
VD80
# find: score x 1000, offsets J, I (reference 0,0 minus the found centre)
VT
# find with flags 1: score x 1000, column, row, width, height
Vt1
# exposure: one step up, then the query
VE+
VE?
# a 320 x 256 preview of a new frame, saved by the console
VA0,0,320,256
# contrast of the current frame
VC
!quit
EOF

"$bin/controller-console" --address 127.0.0.1 --port 0 \
  --write-profile "$KVR_DATA_ROOT/Quarnex/Sorvex4/Connections" "$profile" \
  --images "$root/previews" --script "$root/commands.txt" --timeout 15000 --connect-timeout 20000 \
  >"$root/console.out" 2>&1 &
console_pid=$!
listening=$(wait_for_line "$root/console.out" '^Listening on ')
echo "demo: controller console: $listening"

station_args=("/C=$profile")
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  station_args+=(/HD)
  echo "demo: no display; Telvane4 runs hidden"
else
  echo "demo: Telvane4 shows its window; it closes when the console has finished"
fi
"$bin/Telvane4" "${station_args[@]}" >"$root/Telvane4.out" 2>&1 &
station_pid=$!

# The console's conversation as it happens: "> command", "< reply [time]".
tail -n +1 -s 0.2 --pid="$console_pid" -f "$root/console.out" | sed -u 's/^/demo:   /' &
tail_pid=$!
rc=0
wait "$console_pid" || rc=$?
console_pid=''
wait "$tail_pid" 2>/dev/null || true

stop
echo "demo: the simulator drew these frames (row, column of the circle's centre):"
grep '^frame=' "$root/smartcam-sim.out" | sed 's/^/demo:   /'
echo "demo: previews in $root/previews"
echo "demo: logs: station $KVR_DATA_ROOT/Quarnex/Sorvex4/Logs, simulator $root/smartcam-sim.log and .err,"
echo "demo:       console $root/console.out; everything stays in $root"
if [ "$rc" -ne 0 ]; then
  echo "demo: the controller console ended with status $rc" >&2
fi
exit "$rc"
