#!/usr/bin/env bash
# Installs what is missing, builds, and starts the system's main job.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/setup.sh"
build=${KVR_BUILD_DIR:-$here/build}
exec "$here/scripts/demo.sh" "$build/bin" "$@"
