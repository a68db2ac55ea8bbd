#!/usr/bin/env bash
# Builds the Debian package from a build folder, installs it into a throw-away
# root and runs the station's main job from the installed layout: the smart-
# camera simulator, the controller console and Telvane4 /HD, all installed
# ones, on 127.0.0.1, with no LD_LIBRARY_PATH.
# usage: install-test.sh BUILD_FOLDER SOURCE_FOLDER
set -euo pipefail
build=$1 source=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/kvr-package-test-XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "package test: $*" >&2; exit 1; }

cpack --config "$build/CPackConfig.cmake" -B "$work/pkg" >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; fail "cpack failed"; }
deb=$(ls "$work"/pkg/*.deb)
echo "package test: built $deb"

# Debian's own checks: any error fails the test (warnings are shown).
if command -v lintian >/dev/null; then
  lintian --fail-on error --tag-display-limit 0 "$deb" >"$work/lintian.log" 2>&1 ||
    { cat "$work/lintian.log"; fail "lintian reports errors"; }
  grep -v 'running with root privileges' "$work/lintian.log" || true
else
  echo "package test: lintian is not installed; the package's Debian checks were not run"
fi

# Dependencies come from the libraries; nothing runs at install time.
depends=$(dpkg-deb -f "$deb" Depends)
for need in libqt6widgets6 libpugixml1v5 libc6 acl; do
  [[ $depends == *"$need"* ]] || fail "Depends lacks $need: $depends"
done
dpkg-deb -e "$deb" "$work/control"
for script in preinst postinst prerm postrm config triggers; do
  [ ! -e "$work/control/$script" ] || fail "the package carries a $script"
done

root=$work/root
if [ "$(id -u)" -eq 0 ]; then
  mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
  touch "$root/var/lib/dpkg/status"
  # The throw-away root has none of the libraries the package depends on;
  # the programs below use this machine's.
  dpkg --root="$root" --force-depends --force-script-chrootless -i "$deb" >"$work/dpkg.log" 2>&1 ||
    { cat "$work/dpkg.log"; fail "dpkg -i failed"; }
  dpkg --root="$root" -L vision-station >/dev/null || fail "dpkg does not list the installed package"
else
  dpkg-deb -x "$deb" "$root"
fi

lib=$root/usr/libexec/vision-station
for file in "$lib/Telvane4" "$lib/KVRCamera_Ethernet.so" "$lib/KVRCommon.so" "$lib/KVRLogMon" "$lib/Migrada" \
            "$lib/Firewend" "$lib/KVRLogViewer" "$lib/smartcam-sim" "$lib/controller-console" \
            "$root/usr/share/applications/vision-station-telvane4.desktop" \
            "$root/usr/share/applications/vision-station-logviewer.desktop" \
            "$root/usr/share/icons/hicolor/scalable/apps/vision-station-telvane4.svg"; do
  [ -e "$file" ] || fail "missing after installation: ${file#$root}"
done
if [ -e "$lib/xci-editor" ]; then
  for file in "$root/usr/share/applications/vision-station-xci-editor.desktop" \
              "$root/usr/share/icons/hicolor/scalable/apps/vision-station-xci-editor.svg" \
              "$root/usr/share/mime/packages/vision-station.xml"; do
    [ -e "$file" ] || fail "missing after installation: ${file#$root}"
  done
fi
[ "$(readlink "$root/usr/bin/Telvane4")" = ../libexec/vision-station/Telvane4 ] || fail "/usr/bin/Telvane4 is no link to the program"
# Every command has its manual page, and the documents Debian asks for are there.
for command in "$root"/usr/bin/*; do
  page=$root/usr/share/man/man1/$(basename "$command").1.gz
  [ -s "$page" ] || fail "no manual page for ${command#$root}"
  zcat "$page" | grep -q '^\.SH NAME' || fail "${page#$root} is no manual page"
done
doc=$root/usr/share/doc/vision-station
head -1 "$doc/copyright" | grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
  fail "the copyright file is not machine-readable"
zcat "$doc/changelog.gz" | head -1 | grep -q "^vision-station ($(dpkg-deb -f "$deb" Version))" ||
  fail "the changelog does not begin with this version"
[ ! -e "$lib/KVRCamera_Test.so" ] || fail "the test camera was packaged"
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$root"/usr/share/applications/*.desktop || fail "a desktop entry is not valid"
fi
# Every module finds its libraries in the installed folder or the system's.
for elf in "$lib"/*; do
  head -c 4 "$elf" | grep -q ELF || continue
  runpath=$(readelf -d "$elf" | sed -n 's/.*R\(UN\)\{0,1\}PATH.*\[\(.*\)\]/\2/p')
  [ "$runpath" = '$ORIGIN' ] || fail "${elf#$root} has the run path '$runpath'"
  missing=$(env -u LD_LIBRARY_PATH ldd "$elf" | grep 'not found' || true)
  [ -z "$missing" ] || fail "${elf#$root}: $missing"
done
env -u LD_LIBRARY_PATH ldd "$lib/Telvane4" | grep -q "KVRCommon.so => $lib/KVRCommon.so" ||
  fail "Telvane4 does not take KVRCommon.so from beside it"

# The main job, from the installed programs, hidden (no display).
env -u LD_LIBRARY_PATH -u DISPLAY -u WAYLAND_DISPLAY TMPDIR="$work" \
  bash "$source/scripts/demo.sh" "$lib" >"$work/demo.out" 2>&1 || { cat "$work/demo.out"; fail "the main job failed"; }
grep -q 'Telvane4 runs hidden' "$work/demo.out" || { cat "$work/demo.out"; fail "the station did not run hidden"; }
grep -Eq '< VT1,[0-9]+,-?[0-9]+,-?[0-9]+' "$work/demo.out" || { cat "$work/demo.out"; fail "no find reply from the installed station"; }
grep -Eq '< Vt1,[0-9]+,(599|600|601),(399|400|401),' "$work/demo.out" || { cat "$work/demo.out"; fail "the installed station did not find the circle"; }
echo "package test: installed into $root; the installed Telvane4 /HD found the simulator's circle"
