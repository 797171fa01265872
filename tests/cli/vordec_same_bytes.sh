#!/bin/sh
# Decodes IN.webp once per output format with the default settings and again
# with threads, portable kernels and caller-owned output memory; every run
# must write the same bytes as the default one.
#   vordec_same_bytes.sh VORDEC IN.webp
set -e
vordec=$1 in=$2
run() { "$vordec" "$in" -quiet "$@"; }
for fmt in RGB RGBA BGR BGRA ARGB RGBA_4444 RGB_565 rgbA bgrA Argb rgbA_4444 YUV YUVA; do
  run -pixel_format $fmt -o ref.out
  for opts in "-external_memory 1 -mt" "-external_memory 2 -noasm"; do
    # shellcheck disable=SC2086
    run -pixel_format $fmt $opts -o got.out
    cmp ref.out got.out || { echo "pixel_format $fmt $opts differs" >&2; exit 1; }
  done
done
for fmt in -pam -ppm -bmp -tiff -pgm -yuv -alpha -nofancy; do
  run $fmt -o ref.out
  for opts in "-mt" "-noasm"; do
    # shellcheck disable=SC2086
    run $fmt $opts -o got.out
    cmp ref.out got.out || { echo "$fmt $opts differs" >&2; exit 1; }
  done
done
rm -f ref.out got.out
