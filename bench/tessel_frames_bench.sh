#!/bin/sh
# Time of tessel's explode, merge, frame selection and info against the
# number of frames (run by hand; each should grow linearly):
#   sh bench/tessel_frames_bench.sh [build/bin/tessel] [FRAME_COUNTS...]
# The inputs are GIFs of 1x1 frames made on the fly under $TMPDIR.
ROOT=$(cd "$(dirname "$0")/.." && pwd)
TESSEL=${1:-$ROOT/build/bin/tessel}
[ $# -gt 0 ] && shift
COUNTS=${*:-20000 40000 100000}
TMP=$(mktemp -d "${TMPDIR:-/tmp}/tessel-frames.XXXXXX")
trap 'rm -rf "$TMP"' EXIT

secs() {
  /usr/bin/time -f %e -o "$TMP/t" "$@" > /dev/null 2>&1
  cat "$TMP/t"
}

printf '%8s %9s %9s %9s %9s\n' frames explode merge select info
for n in $COUNTS; do
  python3 - "$n" "$TMP/in.gif" <<'PY'
import struct, sys
n, out = int(sys.argv[1]), sys.argv[2]
b = bytearray(b"GIF89a" + struct.pack("<HHBBB", 4, 4, 0x80, 0, 0) + b"\0\0\0\xff\xff\xff")
frame = b"\x21\xf9\x04\x00\x01\x00\x00\x00\x2c" + struct.pack("<HHHHB", 0, 0, 1, 1, 0) + b"\x02\x02\x44\x01\x00"
open(out, "wb").write(b + frame * n + b"\x3b")
PY
  rm -rf "$TMP/ex" && mkdir "$TMP/ex"
  e=$(secs "$TESSEL" -e "$TMP/in.gif" -o "$TMP/ex/f")
  rm -rf "$TMP/ex"
  m=$(secs "$TESSEL" "$TMP/in.gif" -o "$TMP/m.gif")
  s=$(secs "$TESSEL" "$TMP/in.gif" '#0-' -o "$TMP/m.gif")
  i=$(secs "$TESSEL" -I "$TMP/in.gif")
  printf '%8s %9s %9s %9s %9s\n' "$n" "$e" "$m" "$s" "$i"
done
