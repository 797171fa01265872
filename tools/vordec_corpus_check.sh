#!/bin/sh
# Encodes corpus PNGs losslessly with vorenc (-exact), decodes each file with
# vordec into every output format and checks the results with independent
# tools against oracle-webp's decode of the same file: PNG, PAM, TIFF, BMP
# exactly, PPM exactly once alpha is dropped, PNGs valid for pngcheck, and
# -crop / -flip / -external_memory / -noasm -mt consistent with the full decode.
# PNGs with gamma or colour chunks are skipped (the PNG reader applies gamma).
# Usage: tools/vordec_corpus_check.sh [BUILD] [MAX_FILES] [DIRS...]
#   default: build, 60 files from png/ photo/ graphics/ of ../shared/corpus
set -u
BUILD=${1:-build}
MAX=${2:-60}
if [ $# -ge 2 ]; then shift 2; else shift $#; fi
CORPUS=${CORPUS:-$(cd "$(dirname "$0")/../.." && pwd)/shared/corpus}
[ $# -gt 0 ] || set -- "$CORPUS/png" "$CORPUS/photo" "$CORPUS/graphics"
BIN=$(cd "$BUILD/bin" && pwd)
PATH=/tmp/oracles-bin:$PATH
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
ok=0 skipped=0 bad=0
fail() { echo "FAIL $1: $2"; bad=$((bad+1)); }
for f in $(find "$@" -name '*.png' | sort); do
  [ "$ok" -lt "$MAX" ] || break
  pngcheck -q "$f" >/dev/null 2>&1 || { skipped=$((skipped+1)); continue; }
  if pngcheck -v "$f" 2>/dev/null | grep -q -E 'chunk (gAMA|sRGB|iCCP|cHRM)'; then
    skipped=$((skipped+1)); continue
  fi
  w="$WORK/in.webp"
  if ! "$BIN/vorenc" -lossless -exact -quiet "$f" -o "$w" 2>/dev/null; then
    skipped=$((skipped+1)); continue
  fi
  oracle-webp decode -rgba "$w" "$WORK/ref.pam" >/dev/null 2>&1 || { fail "$f" "oracle-webp refuses"; continue; }
  pamchannel -infile "$WORK/ref.pam" -tupletype RGB 0 1 2 >"$WORK/ref_rgb.pam" 2>/dev/null
  good=1
  for fmt in png pam tiff bmp ppm; do
    opt=$([ "$fmt" = png ] || echo "-$fmt")
    out="$WORK/out.$fmt"
    # shellcheck disable=SC2086
    if ! "$BIN/vordec" -quiet $opt "$w" -o "$out"; then fail "$f" "vordec $opt"; good=0; continue; fi
    ref="$WORK/ref.pam"; [ "$fmt" = ppm ] && ref="$WORK/ref_rgb.pam"
    oracle-img cmp "$out" "$ref" >/dev/null || { fail "$f" "$fmt differs"; good=0; }
  done
  pngcheck -q "$WORK/out.png" >/dev/null || { fail "$f" "pngcheck"; good=0; }
  "$BIN/vordec" -quiet -pam "$w" -o "$WORK/full.pam"
  width=$(sed -n '2s/^WIDTH //p' "$WORK/full.pam")
  height=$(sed -n '3s/^HEIGHT //p' "$WORK/full.pam")
  if [ "$width" -gt 2 ] && [ "$height" -gt 2 ]; then
    cw=$((width - 2)) ch=$((height - 2))
    "$BIN/vordec" -quiet -pam -crop 1 1 $cw $ch "$w" -o "$WORK/crop.pam"
    pamcut -left 1 -top 1 -width $cw -height $ch "$WORK/full.pam" | cmp -s - "$WORK/crop.pam" ||
      { fail "$f" "crop"; good=0; }
  fi
  "$BIN/vordec" -quiet -pam -flip "$w" -o "$WORK/flip.pam"
  pamflip -tb "$WORK/full.pam" | cmp -s - "$WORK/flip.pam" || { fail "$f" "flip"; good=0; }
  for pf in RGB rgbA RGBA_4444 YUVA; do
    "$BIN/vordec" -quiet -pixel_format $pf "$w" -o "$WORK/a.out"
    for opts in "-external_memory 1" "-external_memory 2" "-noasm -mt"; do
      # shellcheck disable=SC2086
      "$BIN/vordec" -quiet -pixel_format $pf $opts "$w" -o "$WORK/b.out"
      cmp -s "$WORK/a.out" "$WORK/b.out" || { fail "$f" "$pf $opts"; good=0; }
    done
  done
  [ "$good" = 1 ] && ok=$((ok+1))
done
echo "vordec corpus check: $ok files passed, $bad failures, $skipped skipped"
[ "$bad" -eq 0 ]
