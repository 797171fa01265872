#!/bin/sh
# Lossless decoding speed, run by hand (not in CI): the PNG files of the
# corpus' graphics/ and photo/kodak/ are encoded with `vorenc -lossless`,
# then decoded
#  - in process: our WebPDecode to RGBA, and a plain libpng read loop of the
#    source PNGs (bench_lossless_decode), also with -noasm;
#  - as programs, one run per file: `vordec -pam` against the independent
#    decoder `oracle-webp decode -rgba` (both start a process, decode and
#    write a PAM, so the figures include start-up and output);
# and reports megapixels per second. Decoded pixels are compared too.
#   sh bench/lossless_decode_bench.sh [BUILD_DIR] [CORPUS_DIR]
set -eu
BUILD=${1:-build}
CORPUS=${2:-../shared/corpus}
OUT=$(mktemp -d)
trap 'rm -rf "$OUT"' EXIT
FILES=$(ls "$CORPUS"/graphics/*/*.png "$CORPUS"/photo/kodak/*.png)

i=0; WEBPS=; PNGS=
for f in $FILES; do
  i=$((i + 1))
  if "$BUILD"/bin/vorenc -lossless -quiet "$f" -o "$OUT/$i.webp" 2>/dev/null; then
    WEBPS="$WEBPS $OUT/$i.webp"; PNGS="$PNGS $f"
  fi
done
echo "== in process ($(echo $WEBPS | wc -w) images)"
"$BUILD"/bench/bench_lossless_decode $WEBPS | tail -n 1
"$BUILD"/bench/bench_lossless_decode -noasm $WEBPS | tail -n 1 | sed 's/^webp/webp -noasm/'
"$BUILD"/bench/bench_lossless_decode $PNGS | tail -n 1

now() { date +%s.%N; }
mp=$("$BUILD"/bench/bench_lossless_decode -t 0 $WEBPS | awk '$2 == "webp" { s += $3 } END { print s }')
echo "== one process per file (${mp} MP in total)"
t0=$(now)
for f in $WEBPS; do "$BUILD"/bin/vordec "$f" -quiet -pam -o "$f.ours.pam"; done
t1=$(now)
if command -v oracle-webp >/dev/null 2>&1; then
  for f in $WEBPS; do oracle-webp decode -rgba "$f" "$f.ref.pam" >/dev/null; done
  t2=$(now)
  awk -v a="$t0" -v b="$t1" -v c="$t2" -v mp="$mp" 'BEGIN {
    printf "vordec -pam: %.1f MP/s (%.2f s)\noracle-webp decode -rgba: %.1f MP/s (%.2f s)\n",
           mp / (b - a), b - a, mp / (c - b), c - b }'
  bad=0
  for f in $WEBPS; do cmp -s "$f.ours.pam" "$f.ref.pam" || bad=$((bad + 1)); done
  echo "decoded PAM files differing from the independent decoder's: $bad"
else
  awk -v a="$t0" -v b="$t1" -v mp="$mp" 'BEGIN { printf "vordec -pam: %.1f MP/s (%.2f s)\n", mp / (b - a), b - a }'
fi
