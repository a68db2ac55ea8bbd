#!/usr/bin/env bash
# The system's main job on this machine, started by run.sh with the build's bin folder.
set -euo pipefail
bin=$1; shift
echo "demo: nothing to run yet" >&2
