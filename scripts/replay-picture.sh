#!/usr/bin/env bash
# Writes docs/replay.png, the README's picture of a replayed job: a recorded
# session (smartcam-sim, controller-console and a hidden Telvane4 with the find
# recorder on, all on 127.0.0.1 below a temporary root), replayed by
# station-replay into a page that headless Chromium photographs.
# Usage: scripts/replay-picture.sh [BUILD_FOLDER] (default build/).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
bin=$build/bin
cmake --build "$build" --target Telvane4 smartcam-sim controller-console station-replay KVRCamera_Ethernet
browser=$(command -v chromium || command -v chromium-browser || true)
if [ -z "$browser" ]; then
  echo "replay-picture: Chromium takes the picture; apt-get install chromium" >&2
  exit 1
fi

root=$(mktemp -d "${TMPDIR:-/tmp}/kvr-replay-XXXXXX")
export KVR_DATA_ROOT=$root/data KVR_CONFIG_ROOT=$root/config KVR_RUNTIME_DIR=$root/run
mkdir -p "$KVR_DATA_ROOT" "$KVR_CONFIG_ROOT" "$KVR_RUNTIME_DIR"
chmod 700 "$KVR_RUNTIME_DIR"
pids=()
stop() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  pids=()
}
trap 'stop; rm -rf "$root"' EXIT

wait_for_line() {
  local i
  for i in $(seq 100); do
    grep -m1 "$2" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  echo "replay-picture: no \"$2\" in $1" >&2
  return 1
}
field() { sed -n "s/.*\\b$1=\\([0-9]*\\).*/\\1/p" <<<"$2"; }

profile=Cutter1
"$bin/smartcam-sim" --bind 127.0.0.1 --discovery-port 0 --modbus-port 0 --frame-port 0 \
  --inspection-port 0 --control-port 0 --name "$profile" --mark circle --mark-size 80 --seed 5 \
  >"$root/sim.out" 2>"$root/sim.err" &
pids+=($!)
ports=$(wait_for_line "$root/sim.out" '^ports ')
export KVR_ETHERNET_LOOKUP_ADDRESS=127.0.0.1 KVR_ETHERNET_LOOKUP_LOCAL_PORT=0
export KVR_ETHERNET_LOOKUP_PORT=$(field discovery "$ports") KVR_ETHERNET_CONTROL_PORT=$(field modbus "$ports")
export KVR_ETHERNET_IMAGE_PORT=$(field frame "$ports") KVR_ETHERNET_INSPECTION_PORT=$(field inspection "$ports")

cat >"$root/$profile.xmi" <<'EOF'
<?xml version="1.0"?>
<KVR_XMI>
	<KVR_Document Name="Vision" Version="1" FidFindmethod="0" Diameter="0.08" ResolutionX="1000" ResolutionY="1000" RecordFinds="1" />
</KVR_XMI>
EOF
printf 'VT\nVT\nVt1\nVT\n!quit\n' >"$root/commands.txt"
"$bin/controller-console" --address 127.0.0.1 --port 0 \
  --write-profile "$KVR_DATA_ROOT/Quarnex/Sorvex4/Connections" "$profile" --xmi "$root/$profile.xmi" \
  --no-images --script "$root/commands.txt" --timeout 15000 --connect-timeout 20000 >"$root/console.out" 2>&1 &
console=$!
wait_for_line "$root/console.out" '^Listening on ' >/dev/null
"$bin/Telvane4" /HD "/C=$profile" >"$root/station.out" 2>&1 &
station=$!
pids+=("$station")
wait "$console"
kill "$station"
wait "$station" || true

ring=$KVR_DATA_ROOT/Quarnex/Sorvex4/Recordings
"$bin/station-replay" --html "$root/page/replay.html" "$ring"
"$browser" --headless --no-sandbox --disable-gpu --hide-scrollbars --window-size=1400,1000 \
  --screenshot="$here/docs/replay.png" "file://$root/page/replay.html" 2>/dev/null
echo "replay-picture: wrote $here/docs/replay.png"
