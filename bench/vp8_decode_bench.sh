#!/bin/sh
# Times `vordec -yuv` against the reference decoder (`vpxdec --i420`) on large
# VP8 key frames made by the reference encoder, and prints the time ratio
# (ours / reference; at most 1.0 is the goal). Run by hand:
#   sh bench/vp8_decode_bench.sh [BUILD_DIR] [REPEATS]
# Needs vpx-tools and the oracles (sh .../tools/oracles/setup.sh). Outputs go
# to OUT_DIR (default /dev/shm when present): vordec syncs a finished file
# before renaming it into place, which on a disk costs more than the decode.
set -e
BUILD=${1:-build}
REPEATS=${2:-5}
VORDEC=$(cd "$BUILD/bin" && pwd)/vordec
PATH=/tmp/oracles-bin:$PATH
T=$(mktemp -d)
if [ -z "$OUT_DIR" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then OUT_DIR=/dev/shm; fi
O=$(mktemp -d "${OUT_DIR:-$T}/vp8bench.XXXXXX")
trap 'rm -rf "$T" "$O"' EXIT
W=2560 H=1600

# Best wall-clock time in milliseconds of REPEATS runs of the command.
best_ms() {
  best=
  i=0
  while [ $i -lt "$REPEATS" ]; do
    s=$(date +%s%N)
    "$@" >/dev/null 2>&1
    e=$(date +%s%N)
    ms=$(( (e - s) / 1000000 ))
    if [ -z "$best" ] || [ "$ms" -lt "$best" ]; then best=$ms; fi
    i=$((i + 1))
  done
  echo "$best"
}

yuvtool pattern $W $H 1 11 "$T/in.yuv" >/dev/null
echo "best of $REPEATS runs; ratio = vordec / vpxdec (single thread, SIMD on)"
printf '%-14s %8s %8s %8s %6s %8s %8s\n' "${W}x$H" bytes vpxdec vordec ratio -noasm -mt
for q in "0 4" "10 16" "24 32" "40 48" "56 63"; do
  set -- $q
  name="q=$1..$2"
  vpxenc --codec=vp8 --ivf -q --i420 -w $W -h $H --limit=1 --kf-max-dist=1 \
    --lag-in-frames=0 --auto-alt-ref=0 --disable-warning-prompt --good --cpu-used=4 \
    --min-q="$1" --max-q="$2" --token-parts=2 -o "$T/f.ivf" "$T/in.yuv" >/dev/null 2>&1
  ivf-to-webp "$T/f.ivf" "$T/f.webp" >/dev/null
  vpxdec --codec=vp8 --i420 -o "$T/ref.yuv" "$T/f.ivf" >/dev/null 2>&1
  "$VORDEC" "$T/f.webp" -quiet -yuv -o "$T/ours.yuv"
  cmp -s "$T/ref.yuv" "$T/ours.yuv" || echo "$name: output differs from the reference!"
  ref=$(best_ms vpxdec --codec=vp8 --i420 -o "$O/ref.yuv" "$T/f.ivf")
  ours=$(best_ms "$VORDEC" "$T/f.webp" -quiet -yuv -o "$O/ours.yuv")
  plain=$(best_ms "$VORDEC" "$T/f.webp" -quiet -yuv -noasm -o "$O/ours.yuv")
  mt=$(best_ms "$VORDEC" "$T/f.webp" -quiet -yuv -mt -o "$O/ours.yuv")
  ratio=$(awk -v a="$ours" -v b="$ref" 'BEGIN { printf "%.2f", (b > 0) ? a / b : 0 }')
  printf '%-14s %8s %6sms %6sms %6s %6sms %6sms\n' "$name" "$(wc -c < "$T/f.webp")" "$ref" "$ours" "$ratio" "$plain" "$mt"
done
