#!/bin/sh
# Hand-run corpus check of lossless decoding (not in CI): every PNG, JPEG
# and PNM image of the corpus is encoded with `vorenc -lossless` (or -z 0..9,
# by turns), decoded with the independent WebP decoder to RGBA, and every
# vordec output is compared with it: PNG, PAM, TIFF and BMP are read back by
# the independent image reader; every file and every -pixel_format is checked
# byte for byte by bench_vordec_output_check (formulas for 4444, 565,
# premultiplied and YUV); -crop at odd x and y, -flip and -resize likewise;
# -noasm, -mt, -incremental (INCREMENTAL=0 skips it) and -external_memory 1/2
# must give byte-identical files.
#   sh tools/vordec_lossless_corpus_check.sh [BUILD_DIR] [CORPUS_DIR]
# STEP=N checks every Nth image only; KEEP=1 keeps the work folder.
set -u
BUILD=${1:-build}
CORPUS=${2:-../shared/corpus}
STEP=${STEP:-1}
BIN=$BUILD/bin
CHECK=$BUILD/bench/bench_vordec_output_check
OUT=$(mktemp -d)
[ "${KEEP:-0}" = 1 ] || trap 'rm -rf "$OUT"' EXIT
for t in oracle-webp oracle-img; do
  command -v $t >/dev/null 2>&1 || { echo "$t is not on PATH (sh ../shared/tools/oracles/setup.sh)"; exit 2; }
done
[ -x "$CHECK" ] || { echo "build $CHECK first"; exit 2; }

FORMATS="RGB RGBA BGR BGRA ARGB RGBA_4444 RGB_565 rgbA bgrA Argb rgbA_4444 YUV YUVA"
n=0; checked=0; skipped=0; bad=0; runs=0
notes=0
fail() { echo "MISMATCH $src: $*"; bad=$((bad + 1)); }
all_transparent() {
  python3 -c 'import sys; d = open(sys.argv[1], "rb").read(); p = d[d.index(b"ENDHDR\n") + 7:]; sys.exit(any(p[3::4]))' "$1"
}

# vordec into $OUT/$1; the same with -noasm, -mt and -incremental must be
# identical.
dec() {
  name=$1; shift
  runs=$((runs + 3))
  if ! "$BIN"/vordec "$OUT/in.webp" -quiet "$@" -o "$OUT/$name"; then fail "vordec $* failed"; return 1; fi
  "$BIN"/vordec "$OUT/in.webp" -quiet -noasm "$@" -o "$OUT/alt" && cmp -s "$OUT/$name" "$OUT/alt" ||
    fail "-noasm $* differs"
  "$BIN"/vordec "$OUT/in.webp" -quiet -mt "$@" -o "$OUT/alt" && cmp -s "$OUT/$name" "$OUT/alt" ||
    fail "-mt $* differs"
  [ "${INCREMENTAL:-1}" = 1 ] || return 0
  runs=$((runs + 1))
  "$BIN"/vordec "$OUT/in.webp" -quiet -incremental "$@" -o "$OUT/alt" && cmp -s "$OUT/$name" "$OUT/alt" ||
    fail "-incremental $* differs"
  return 0
}
chk() {
  "$CHECK" "$@" >"$OUT/check.log" 2>&1 || fail "check $*: $(cat "$OUT/check.log")"
}

for src in $(find "$CORPUS"/png "$CORPUS"/graphics "$CORPUS"/photo "$CORPUS"/pnm -type f \
               \( -name '*.png' -o -name '*.jpg' -o -name '*.jpeg' -o -name '*.p[gpna]m' \) \
               ! -path '*/broken/*' ! -path '*/apng/*' | sort); do
  n=$((n + 1))
  [ $((n % STEP)) -eq 0 ] || continue
  [ "${VERBOSE:-0}" = 1 ] && echo "$n $src"
  z=$((n % 11))
  if [ $z -eq 10 ]; then enc=-lossless; else enc="-z $z"; fi
  if ! "$BIN"/vorenc $enc -quiet "$src" -o "$OUT/in.webp" 2>/dev/null; then
    skipped=$((skipped + 1)); continue
  fi
  if ! oracle-webp decode -rgba "$OUT/in.webp" "$OUT/ref.pam" >/dev/null 2>&1; then
    fail "the independent decoder refuses our file ($enc)"; continue
  fi
  checked=$((checked + 1))
  set -- $(oracle-img info "$OUT/ref.pam" | grep -o '[0-9]*x[0-9]*' | head -1 | tr x ' ')
  w=$1; h=$2

  for k in png pam tiff bmp; do
    opt=-$k; [ $k = png ] && opt=
    dec out.$k $opt || continue
    if ! oracle-img cmp "$OUT/ref.pam" "$OUT/out.$k" >/dev/null 2>&1; then
      # The independent reader takes a 32-bit BMP whose alpha bytes are all
      # 0 as opaque (a common reading of such files).
      if [ $k = bmp ] && all_transparent "$OUT/ref.pam"; then
        notes=$((notes + 1))
      else
        fail "oracle-img cmp $k"
      fi
    fi
    chk $k "$OUT/ref.pam" "$OUT/out.$k"
  done
  for k in ppm pgm yuv alpha; do
    dec out.$k -$k && chk $k "$OUT/ref.pam" "$OUT/out.$k"
  done
  for f in $FORMATS; do
    dec pf.$f -pixel_format $f || continue
    chk $f "$OUT/ref.pam" "$OUT/pf.$f"
    for m in 1 2; do
      runs=$((runs + 1))
      "$BIN"/vordec "$OUT/in.webp" -quiet -external_memory $m -pixel_format $f -o "$OUT/alt" &&
        cmp -s "$OUT/pf.$f" "$OUT/alt" || fail "-external_memory $m -pixel_format $f differs"
    done
  done

  # Odd crop origin, flips and scaling (down, up, and after a crop).
  cx=$(( (w / 3) | 1 )); cy=$(( (h / 3) | 1 ))
  if [ $cx -lt $w ] && [ $cy -lt $h ]; then
    cw=$(( w - cx - w / 5 )); ch=$(( h - cy - h / 5 ))
    [ $cw -ge 1 ] || cw=1; [ $ch -ge 1 ] || ch=1
    dec crop.pam -pam -crop $cx $cy $cw $ch && chk -crop $cx $cy $cw $ch pam "$OUT/ref.pam" "$OUT/crop.pam"
    dec crop.yuv -yuv -crop $cx $cy $cw $ch && chk -crop $cx $cy $cw $ch yuv "$OUT/ref.pam" "$OUT/crop.yuv"
    rw=$(( cw / 2 + 1 )); rh=$(( ch * 3 / 2 + 1 ))
    dec cropres.pam -pam -crop $cx $cy $cw $ch -resize $rw $rh &&
      chk -crop $cx $cy $cw $ch -resize $rw $rh pam "$OUT/ref.pam" "$OUT/cropres.pam"
  fi
  dec flip.pam -pam -flip && chk -flip pam "$OUT/ref.pam" "$OUT/flip.pam"
  dec flip.pgm -pgm -flip && chk -flip pgm "$OUT/ref.pam" "$OUT/flip.pgm"
  rw=$(( w / 2 + 1 )); rh=$(( h / 3 + 1 ))
  dec res.pam -pam -resize $rw $rh && chk -resize $rw $rh pam "$OUT/ref.pam" "$OUT/res.pam"
  dec res.yuv -pixel_format YUVA -resize $rw $rh && chk -resize $rw $rh YUVA "$OUT/ref.pam" "$OUT/res.yuv"
  rw=$(( w * 3 / 2 )); rh=$(( h * 5 / 4 ))
  dec up.pam -pam -resize $rw $rh -flip && chk -resize $rw $rh -flip pam "$OUT/ref.pam" "$OUT/up.pam"
done
echo "images: $checked checked, $skipped not encodable by vorenc; vordec runs: $runs; mismatches: $bad"
echo "fully transparent BMP files the independent reader takes as opaque: $notes"
[ $bad -eq 0 ]
