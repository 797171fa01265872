#!/bin/sh
# Round-trips every GIF of the shared corpus through the GIF codec in several
# modes and reports time, peak memory and output bytes; with giflib's
# gifbuild on PATH, also what its encoder makes of the same files.
#   sh bench/gif_bench.sh [CORPUS_DIR]
set -e
SRC=$(cd "$(dirname "$0")/.." && pwd)
CORPUS=${1:-$SRC/../shared/corpus/gif}
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
c++ -std=c++20 -O2 -I"$SRC" -o "$WORK/gif_roundtrip" "$SRC/bench/gif_roundtrip.cc" \
  "$SRC/gif/gifalloc.cc" "$SRC/gif/gifmodel.cc" "$SRC/gif/gifraster.cc" \
  "$SRC/gif/gifread.cc" "$SRC/gif/gifwrite.cc" "$SRC/gif/giflzwenc.cc"
FILES=$(find "$CORPUS" -name '*.gif' | sort)
for mode in copy careful recompress eager retry lossy20 lossy80 lossy200; do
  mkdir -p "$WORK/$mode"
  /usr/bin/time -f "  peak memory %M KB, wall %e s" \
    "$WORK/gif_roundtrip" "$mode" "$WORK/$mode" $FILES 2>"$WORK/time.txt" | tail -1
  grep -v '^  peak' "$WORK/time.txt" | head -5 || true
  grep '^  peak' "$WORK/time.txt"
done
if command -v gifbuild >/dev/null 2>&1; then
  total=0
  for f in $FILES; do
    if gifbuild -d "$f" >"$WORK/t.txt" 2>/dev/null && gifbuild "$WORK/t.txt" >"$WORK/g.gif" 2>/dev/null; then
      total=$((total + $(stat -c %s "$WORK/g.gif")))
    else
      total=$((total + $(stat -c %s "$f")))
    fi
  done
  echo "TOTAL gifbuild: out $total bytes (files it cannot rebuild counted at input size)"
fi
