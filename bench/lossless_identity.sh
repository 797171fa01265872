#!/bin/sh
# Byte identity of lossless encoding between two builds, run by hand (not in
# CI): every PNG of the corpus' graphics/ and photo/kodak/ (and png/ with
# ALL=1) is encoded by both vorenc binaries with each option set of LEVELS
# (default: -z 0, the default level, -z 9, -z 9 -mt; '_' stands for a space,
# '-' for no option), JOBS (6) at a time; the files must be identical.
#   sh bench/lossless_identity.sh OLD_VORENC NEW_VORENC [CORPUS_DIR]
set -eu
OLD=$1
NEW=$2
CORPUS=${3:-../shared/corpus}
OUT=$(mktemp -d)
trap 'rm -rf "$OUT"' EXIT
FILES=$(ls "$CORPUS"/graphics/*/*.png "$CORPUS"/photo/kodak/*.png)
[ "${ALL:-0}" = 1 ] && FILES="$FILES $(find "$CORPUS"/png -name '*.png' ! -path '*/broken/*' | sort)"
LEVELS=${LEVELS:-"-z_0 - -z_9 -z_9_-mt"}
i=0
for f in $FILES; do
  i=$((i + 1))
  for l in $LEVELS; do echo "$i $l $f"; done
done > "$OUT/jobs"
cat > "$OUT/one.sh" <<'ONE'
i=$1; l=$2; f=$3
opts=$(echo "$l" | tr '_' ' '); [ "$opts" = - ] && opts=
tag=$i$(echo "$l" | tr -d ' _-')
"$OLD" -lossless $opts -quiet "$f" -o "$OUT/$tag.old.webp" 2>/dev/null || : > "$OUT/$tag.old.webp"
"$NEW" -lossless $opts -quiet "$f" -o "$OUT/$tag.new.webp" 2>/dev/null || : > "$OUT/$tag.new.webp"
cmp -s "$OUT/$tag.old.webp" "$OUT/$tag.new.webp" || echo "DIFFERS: $f ($opts)"
rm -f "$OUT/$tag.old.webp" "$OUT/$tag.new.webp"
ONE
export OLD NEW OUT
xargs -P "${JOBS:-6}" -L 1 sh "$OUT/one.sh" < "$OUT/jobs" > "$OUT/diff.txt" || true
cat "$OUT/diff.txt"
echo "compared $(wc -l < "$OUT/jobs") encodings, $(grep -c DIFFERS "$OUT/diff.txt" || true) differ"
