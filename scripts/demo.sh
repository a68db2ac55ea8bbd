#!/usr/bin/env bash
# The system's main job on this machine, started by run.sh with the build's bin folder.
# Until the station exists: write a sample log through the error reporter and
# open the log viewer on it.
set -euo pipefail
bin=$1; shift

for program in kvr-logdemo KVRLogViewer; do
  if [ ! -x "$bin/$program" ]; then
    echo "demo: $bin/$program is missing; build the project first (scripts/setup.sh)" >&2
    exit 1
  fi
done

# Everything below a temporary root, so the demo never touches the user's folders.
root=$(mktemp -d "${TMPDIR:-/tmp}/kvr-demo-XXXXXX")
export KVR_DATA_ROOT=$root/data KVR_CONFIG_ROOT=$root/config KVR_RUNTIME_DIR=$root/run
mkdir -p "$KVR_DATA_ROOT" "$KVR_CONFIG_ROOT" "$KVR_RUNTIME_DIR"

mapfile -t logs < <("$bin/kvr-logdemo")
temp_log=${logs[0]}
master_log=${logs[1]}
echo "demo: sample records written by kvr-logdemo through the error reporter"
echo "demo:   temp log   $temp_log"
echo "demo:   master log $master_log"

args=(/F "$temp_log" /A "$master_log")
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  export QT_QPA_PLATFORM=offscreen
  args+=(/AutoClose)
  echo "demo: no display; the log viewer runs offscreen and closes by itself"
else
  echo "demo: the log viewer shows the temp log; close its window to end the demo"
fi
"$bin/KVRLogViewer" "${args[@]}"
echo "demo: log viewer closed; the logs stay in $root"
