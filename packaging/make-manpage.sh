#!/usr/bin/env bash
# Writes the manual page of a program from its --help text, gzipped as
# Debian wants it (-9, no name or time stamp in the header).
# usage: make-manpage.sh PROGRAM NAME "SUMMARY" VERSION OUT.1.gz
set -euo pipefail
program=$1 name=$2 summary=$3 version=$4 out=$5
scratch=$(mktemp -d "${TMPDIR:-/tmp}/kvr-manpage-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
# The program runs below a folder of its own: --help must not need (or
# touch) anyone's data, settings or screen.
help=$(env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen KVR_DATA_ROOT="$scratch/data" \
         KVR_CONFIG_ROOT="$scratch/config" KVR_RUNTIME_DIR="$scratch/run" HOME="$scratch" \
         timeout 20 "$program" --help)
[ -n "$help" ] || { echo "make-manpage: $program --help said nothing" >&2; exit 1; }
# roff: backslashes are escapes, a line starting with . or ' a request.
roff() { sed -e 's/\\/\\e/g' -e "s/^\([.']\)/\\\\\&\1/" -e 's/-/\\-/g'; }
{
  echo ".TH $(echo "$name" | tr '[:lower:]' '[:upper:]') 1 \"\" \"vision-station $version\" \"Vision station\""
  echo ".SH NAME"
  echo "$name \\- $(printf '%s' "$summary" | roff)"
  echo ".SH SYNOPSIS AND OPTIONS"
  echo "The program's own"
  echo ".B \\-\\-help"
  echo "text:"
  echo ".PP"
  echo ".nf"
  printf '%s\n' "$help" | roff
  echo ".fi"
  echo ".SH SEE ALSO"
  echo "/usr/share/doc/vision\\-station/README.md, importer.md and firewall.md."
} > "$scratch/page"
gzip -9n -c "$scratch/page" > "$out"
