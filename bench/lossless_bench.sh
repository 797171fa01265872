#!/bin/sh
# Lossless encoder benchmark, run by hand (not in CI): bytes and megapixels
# per second at -z 0 (method 0), default (method 4, quality 75) and -z 9
# (method 6, quality 100) over the PNG files of the corpus' graphics/ and
# photo/kodak/, against the same files optimised by zopflipng and pngcrush
# (skipped with NOREF=1; ZOPFLI_ARGS=-q for a faster reference). Every
# encoded file is decoded with the independent checker and compared with the
# picture the reader produced.
#   sh bench/lossless_bench.sh [BUILD_DIR] [CORPUS_DIR]
set -eu
BUILD=${1:-build}
CORPUS=${2:-../shared/corpus}
OUT=$(mktemp -d)
trap 'rm -rf "$OUT"' EXIT
FILES=$(ls "$CORPUS"/graphics/*/*.png "$CORPUS"/photo/kodak/*.png)

echo "== vorenc lossless (method 0 / 4 / 6)"
"$BUILD"/bench/bench_lossless -m 0,4,6 -o "$OUT" $FILES > "$OUT/report.txt"
tail -n 3 "$OUT/report.txt"

if command -v oracle-webp >/dev/null 2>&1 && command -v oracle-img >/dev/null 2>&1; then
  bad=0
  for src in $FILES; do
    for f in "$OUT/$(basename "$src")".m*.webp; do
      if ! oracle-webp decode -rgba "$f" "$OUT/dec.pam" >/dev/null 2>&1 ||
         ! oracle-img cmp -t "$OUT/$(basename "$src").src.pam" "$OUT/dec.pam" >/dev/null 2>&1; then
        echo "MISMATCH: $f"
        bad=$((bad + 1))
      fi
    done
  done
  echo "decoded and compared: $(ls "$OUT"/*.webp | wc -l) files, $bad mismatches"
fi

if [ "${NOREF:-0}" != 1 ]; then
  zop=0; crush=0; png=0
  for f in $FILES; do
    png=$((png + $(stat -c %s "$f")))
    zopflipng -y ${ZOPFLI_ARGS:-} "$f" "$OUT/z.png" >/dev/null 2>&1
    zop=$((zop + $(stat -c %s "$OUT/z.png")))
    pngcrush -q "$f" "$OUT/c.png" >/dev/null 2>&1
    crush=$((crush + $(stat -c %s "$OUT/c.png")))
  done
  m4=$(grep '^total m4' "$OUT/report.txt" | awk '{print $3}')
  echo "== PNG sources: $png bytes; zopflipng ${ZOPFLI_ARGS:-}: $zop; pngcrush: $crush"
  awk -v a="$m4" -v z="$zop" -v c="$crush" 'BEGIN {
    printf "default lossless / zopflipng = %.3f, / pngcrush = %.3f\n", a / z, a / c }'
fi
