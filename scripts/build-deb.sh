#!/usr/bin/env bash
# Builds the Debian package vision-station_<version>_amd64.deb into
# build-deb/ (KVR_BUILD_DIR overrides): installs the packages the build needs
# when missing, builds without tests and benchmarks, then runs CPack.
# Install the result with: apt-get install ./build-deb/vision-station_*.deb
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
export KVR_BUILD_DIR=${KVR_BUILD_DIR:-$here/build-deb}
export KVR_CMAKE_ARGS="-DCMAKE_BUILD_TYPE=Release -DKVR_BUILD_TESTS=OFF -DKVR_BUILD_BENCH=OFF ${KVR_CMAKE_ARGS:-}"
"$here/scripts/setup.sh"
cd "$KVR_BUILD_DIR"
cpack -G DEB
ls -1 "$KVR_BUILD_DIR"/*.deb
