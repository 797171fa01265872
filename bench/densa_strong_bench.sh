#!/bin/sh
# Bytes and batch wall time of densa with the strong final deflate against
# the strongest peers, over copies of the corpus PNGs densa accepts. Run by
# hand: sh bench/densa_strong_bench.sh [BUILD] [DIRS...]
# densa runs once over the whole batch (one command line, -j all cores); each
# peer, being single-threaded, runs file after file. densa -o5 -zx2 and
# zopflipng -m alternate over ROUNDS rounds (default 2; medians); the other
# rows run once. A tool that fails or grows a file counts the input's size.
# LEVELS (default "-o5 -zx2|-o5 -zx2 -strip all|-o5 -zx1") are densa's rows;
# PEERS (default "zopflipng zopflipng-m advpng pngcrush-brute") the peers'.
set -u
BUILD=${1:-build}
[ $# -gt 0 ] && shift
CORPUS=${CORPUS:-$(cd "$(dirname "$0")/../.." && pwd)/shared/corpus}
[ $# -gt 0 ] || set -- "$CORPUS/png" "$CORPUS/photo" "$CORPUS/graphics"
DENSA=${DENSA:-$(cd "$BUILD/bin" && pwd)/densa}
ROUNDS=${ROUNDS:-2}
LEVELS=${LEVELS:-"-o5 -zx2|-o5 -zx2 -strip all|-o5 -zx1"}
PEERS=${PEERS:-"zopflipng zopflipng-m advpng pngcrush-brute"}
PATH=/tmp/oracles-bin:$PATH
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
now() { date +%s%N; }
size() { wc -c < "$1" | tr -d ' '; }
for f in $(find "$@" -name '*.png' | sort); do
  "$DENSA" -quiet -simulate -o0 "$f" >/dev/null 2>&1 && echo "$f"
done > "$WORK/list"

copies() {
  rm -rf "$WORK/b"; mkdir "$WORK/b"
  i=0
  while read -r f; do i=$((i + 1)); cp "$f" "$WORK/b/$i.png"; done < "$WORK/list"
  chmod u+w "$WORK/b"/*.png
}
# sizes NAME: per-file output bytes (the input's when not smaller) into NAME.bytes
sizes() {
  i=0
  while read -r f; do
    i=$((i + 1)); out="$WORK/b/$i.png"; [ -s "$WORK/b/$i.out.png" ] && out="$WORK/b/$i.out.png"
    if [ -s "$out" ] && [ "$(size "$out")" -lt "$(size "$f")" ]; then size "$out"; else size "$f"; fi
  done < "$WORK/list" > "$WORK/$1.bytes"
}
# run NAME: one timed batch; appends the ms to NAME.ms
run() {
  copies
  t0=$(now)
  case $1 in
    densa*) opts=$(echo "$1" | sed 's/^densa//'); "$DENSA" $opts -quiet "$WORK/b"/[0-9]*.png >/dev/null 2>&1 ;;
    *) for p in "$WORK/b"/[0-9]*.png; do
         o="${p%.png}.out.png"
         case $1 in
           zopflipng) zopflipng -y "$p" "$o" >/dev/null 2>&1 ;;
           zopflipng-m) zopflipng -m -y "$p" "$o" >/dev/null 2>&1 ;;
           advpng) advpng -q -z -4 "$p" >/dev/null 2>&1 ;;
           pngcrush-brute) pngcrush -q -brute "$p" "$o" >/dev/null 2>&1 ;;
         esac
       done ;;
  esac
  t1=$(now)
  echo $(( (t1 - t0) / 1000000 )) >> "$WORK/$(echo "$1" | tr ' ' '_').ms"
  sizes "$(echo "$1" | tr ' ' '_')"
}
median() { sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }

first=$(echo "$LEVELS" | cut -d'|' -f1)
r=0
while [ $r -lt "$ROUNDS" ]; do
  if [ $((r % 2)) -eq 0 ]; then run "densa $first"; run zopflipng-m; else run zopflipng-m; run "densa $first"; fi
  r=$((r + 1))
done
echo "$LEVELS" | tr '|' '\n' | tail -n +2 | while read -r level; do run "densa $level"; done
for peer in $PEERS; do [ "$peer" = zopflipng-m ] || run "$peer"; done
total_in=$(while read -r f; do size "$f"; done < "$WORK/list" | awk '{s += $1} END {print s}')
printf "%-26s %8s %12s %8s %10s\n" "tool ($(wc -l < "$WORK/list") files)" "rounds" "bytes" "ratio" "wall s"
ref="$WORK/zopflipng-m"
for m in "$WORK"/*.ms; do
  name=$(basename "$m" .ms)
  bytes=$(awk '{s += $1} END {print s}' "$WORK/$name.bytes")
  printf "%-26s %8d %12d %7.2f%% %10.2f\n" "$(echo "$name" | tr '_' ' ')" "$(wc -l < "$m")" "$bytes" \
    "$(awk -v b="$bytes" -v i="$total_in" 'BEGIN {print 100 * b / i}')" "$(median < "$m" | awk '{print $1 / 1000}')"
done
echo "input bytes: $total_in"
for m in "$WORK"/densa*.ms; do
  name=$(basename "$m" .ms)
  paste "$WORK/$name.bytes" "$ref.bytes" | awk '{print $1 / $2}' | median > "$WORK/med"
  echo "$(echo "$name" | tr '_' ' ') vs zopflipng -m: bytes $(awk -v a="$(awk '{s+=$1} END {print s}' "$WORK/$name.bytes")" -v b="$(awk '{s+=$1} END {print s}' "$ref.bytes")" 'BEGIN {printf "%.4f", a / b}')x of totals, median per file $(cat "$WORK/med")x, wall $(awk -v a="$(median < "$m")" -v b="$(median < "$ref.ms")" 'BEGIN {printf "%.3f", a / b}')x"
done
