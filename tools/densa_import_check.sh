#!/bin/sh
# Converts every foreign image (BMP, GIF, PNM, TIFF) found under the given folders with densa and
# compares the decoded output with the decoded input (oracle-img cmp; CMPFLAGS=-t ignores the colour of pixels transparent in both).
# Usage: tools/densa_import_check.sh [-o LEVEL] DIR...   (densa from build/bin,
# oracle-img on PATH; see the oracles README). Prints one line per file that
# does not match and a summary: converted, identical, refused, different.
set -u
CMPFLAGS=${CMPFLAGS:-}
level=1
if [ "${1:-}" = "-o" ]; then level=$2; shift 2; fi
densa=${DENSA:-$(dirname "$0")/../build/bin/densa}
tmp=$(mktemp -d /tmp/densa-check-XXXXXX)
trap 'rm -rf "$tmp"' EXIT
total=0 same=0 refused=0 differ=0 crashed=0
for f in $(find "$@" -type f ! -name '*.txt' ! -name '*.md' | sort); do
  total=$((total + 1))
  rm -f "$tmp/out.png"
  "$densa" -o"$level" -fix -snip -quiet -out "$tmp/out.png" "$f" > "$tmp/log" 2>&1
  rc=$?
  if [ $rc -gt 1 ]; then
    crashed=$((crashed + 1)); echo "CRASH($rc) $f"; continue
  fi
  if [ ! -s "$tmp/out.png" ]; then
    refused=$((refused + 1))
    [ -n "${VERBOSE:-}" ] && echo "refused $f: $("$densa" -o0 -fix -snip -simulate "$f" 2>&1 | grep -m1 'Error:')"
    continue
  fi
  if oracle-img cmp $CMPFLAGS "$f" "$tmp/out.png" > "$tmp/cmp" 2>&1; then
    same=$((same + 1))
  else
    differ=$((differ + 1)); echo "DIFF $f: $(head -c 200 "$tmp/cmp" | tr '\n' ' ')"
  fi
done
echo "files=$total identical=$same refused=$refused different=$differ crashed=$crashed"
[ $crashed -eq 0 ]
