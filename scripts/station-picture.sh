#!/usr/bin/env bash
# Writes docs/station.png, the README's picture of the station: the real main
# window rendered offscreen by station_picture (station/tests) after teaching
# a fiducial and finding it. Usage: scripts/station-picture.sh [BUILD_FOLDER]
# (default build/, configured with the tests).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
cmake --build "$build" --target station_picture
root=$(mktemp -d "${TMPDIR:-/tmp}/kvr-picture-XXXXXX")
trap 'rm -rf "$root"' EXIT
mkdir -p "$root/run" && chmod 700 "$root/run"
env QT_QPA_PLATFORM=offscreen KVR_DATA_ROOT="$root/data" KVR_CONFIG_ROOT="$root/config" \
  KVR_RUNTIME_DIR="$root/run" KVR_ETHERNET_LOOKUP_ADDRESS=127.0.0.1 \
  "$build/tests/station_picture" "$here/docs/station.png"
