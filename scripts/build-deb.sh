#!/usr/bin/env bash
# Builds the Debian package vision-station_<version>_amd64.deb into
# build-deb/ (KVR_BUILD_DIR overrides): installs the packages the build needs
# when missing, builds without tests and benchmarks with Debian's hardening
# flags, runs CPack, then lintian when it is installed (an error fails the
# build). KVR_JOBS limits the parallel compile jobs.
# Install the result with: apt-get install ./build-deb/vision-station_*.deb
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
export KVR_BUILD_DIR=${KVR_BUILD_DIR:-$here/build-deb}
export KVR_CMAKE_ARGS="-DCMAKE_BUILD_TYPE=Release -DKVR_HARDEN=ON -DKVR_BUILD_TESTS=OFF -DKVR_BUILD_BENCH=OFF ${KVR_CMAKE_ARGS:-}"
"$here/scripts/setup.sh"
cd "$KVR_BUILD_DIR"
cpack -G DEB
deb=$(ls -1t "$KVR_BUILD_DIR"/*.deb | head -1)
echo "$deb"
if command -v lintian >/dev/null; then
  lintian --fail-on error --tag-display-limit 0 "$deb"
else
  echo "lintian is not installed: the package's Debian checks were not run" >&2
fi
