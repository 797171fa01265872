#!/bin/sh
# Lossy encoder figures, run by hand:
#   sh bench/lossy_bench.sh [BUILD_DIR] [REPEATS]
# 1. Bytes and SSIM (oracle-img ssim against the source) at -q 50, 75, 90 on
#    the open-corpus photos.
# 2. Encoding time per megapixel at -m 0, 4 and 6 (the encoder's own
#    "Time to encode picture", median of REPEATS runs), with the portable
#    kernels (-noasm) and with the SIMD members.
# 3. How close -size and -psnr land to targets at 10%, 30% and 60% of the
#    way between the -q 0 and the -q 100 results.
# Needs the oracles (sh ../shared/tools/oracles/setup.sh).
set -e
BUILD=${1:-build}
REPEATS=${2:-3}
VORENC=$(cd "$BUILD/bin" && pwd)/vorenc
VORDEC=$(cd "$BUILD/bin" && pwd)/vordec
PATH=/tmp/oracles-bin:$PATH
ROOT=$(cd "$(dirname "$0")/.." && pwd)
CORPUS=${CORPUS:-${VOR_SHARED_DIR:-$ROOT/../shared}/corpus/photo}
T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT
PHOTOS=$(ls "$CORPUS"/kodak/*.png "$CORPUS"/jpeg/unsplash/*.jpg)

size() { wc -c < "$1" | tr -d ' '; }
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

echo "== bytes and SSIM"
printf '%-48s %5s %9s %8s\n' photo q bytes ssim
for p in $PHOTOS; do
  for q in 50 75 90; do
    "$VORENC" -quiet -q $q "$p" -o "$T/o.webp"
    "$VORDEC" -quiet "$T/o.webp" -o "$T/o.png"
    ssim=$(oracle-img ssim "$p" "$T/o.png" | awk '{print $2}')
    printf '%-48s %5s %9s %8s\n' "$(basename "$p")" $q "$(size "$T/o.webp")" "$ssim"
  done
done

echo "== time per megapixel (ms/MP, median of $REPEATS)"
printf '%-48s %8s %8s %8s %8s %8s %8s\n' photo m0-noasm m4-noasm m6-noasm m0 m4 m6
for p in $PHOTOS; do
  dims=$("$VORENC" -q 75 "$p" -o "$T/o.webp" 2>&1 | sed -n 's/^Dimension: \([0-9]*\) x \([0-9]*\).*/\1 \2/p')
  mp=$(echo "$dims" | awk '{print $1 * $2 / 1000000}')
  line=$(printf '%-48s' "$(basename "$p")")
  for run in "-noasm -m 0" "-noasm -m 4" "-noasm -m 6" "-m 0" "-m 4" "-m 6"; do
    # shellcheck disable=SC2086
    ms=$(i=0; while [ $i -lt "$REPEATS" ]; do
           "$VORENC" -v $run "$p" -o "$T/o.webp" 2>&1 |
             sed -n 's/^Time to encode picture: \([0-9.]*\)s/\1/p'
           i=$((i + 1)); done | median)
    line="$line $(awk -v s="$ms" -v mp="$mp" 'BEGIN {printf "%8.0f", 1000 * s / mp}')"
  done
  echo "$line"
done

echo "== -size and -psnr targets"
printf '%-48s %9s %9s %7s   %6s %6s\n' photo target bytes off psnr got
for p in $PHOTOS; do
  lo_psnr=$("$VORENC" -q 0 "$p" -o "$T/lo.webp" 2>&1 | sed -n 's/^Output: .*   \([0-9.]*\) dB$/\1/p')
  hi_psnr=$("$VORENC" -q 100 "$p" -o "$T/hi.webp" 2>&1 | sed -n 's/^Output: .*   \([0-9.]*\) dB$/\1/p')
  lo=$(size "$T/lo.webp"); hi=$(size "$T/hi.webp")
  for frac in 10 30 60; do
    target=$((lo + (hi - lo) * frac / 100))
    "$VORENC" -quiet -size $target "$p" -o "$T/s.webp"
    got=$(size "$T/s.webp")
    psnr_target=$(awk -v a="$lo_psnr" -v b="$hi_psnr" -v f=$frac 'BEGIN {printf "%.1f", a + (b - a) * f / 100}')
    got_psnr=$("$VORENC" -psnr $psnr_target "$p" -o "$T/p.webp" 2>&1 |
               sed -n 's/^Output: .*   \([0-9.]*\) dB$/\1/p')
    printf '%-48s %9s %9s %6.1f%%   %6s %6s\n' "$(basename "$p")" $target $got \
      "$(awk -v a=$got -v b=$target 'BEGIN {print 100 * (a - b) / b}')" $psnr_target "$got_psnr"
  done
done
