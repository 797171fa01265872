#!/bin/sh
# Wall time of densa at -j 1 against -j N (default: every processor), side by
# side: ROUNDS rounds, each running both on fresh copies, alternating which
# goes first; medians and their ratio. Run by hand:
#   sh bench/densa_threads_bench.sh [BUILD] [LEVEL] [FILES or DIRS...]
# Default: -o2 over the corpus PNGs (one command line for the whole batch).
# THREADS=N, ROUNDS=R (default 3), EXTRA="-zx2" adds options to both.
set -u
BUILD=${1:-build}
LEVEL=${2:--o2}
if [ $# -ge 2 ]; then shift 2; else shift $#; fi
CORPUS=${CORPUS:-$(cd "$(dirname "$0")/../.." && pwd)/shared/corpus}
[ $# -gt 0 ] || set -- "$CORPUS/png" "$CORPUS/photo" "$CORPUS/graphics"
DENSA=${DENSA:-$(cd "$BUILD/bin" && pwd)/densa}
THREADS=${THREADS:-$(nproc)}
ROUNDS=${ROUNDS:-3}
EXTRA=${EXTRA:-}
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
find "$@" -name '*.png' | sort > "$WORK/list"
now() { date +%s%N; }

# run JOBS: copies the batch afresh and prints the wall time in ms.
run() {
  rm -rf "$WORK/b"; mkdir "$WORK/b"
  i=0
  while read -r f; do i=$((i + 1)); cp "$f" "$WORK/b/$i.png"; done < "$WORK/list"
  chmod u+w "$WORK/b"/*.png
  t0=$(now)
  "$DENSA" $LEVEL $EXTRA -quiet -j "$1" "$WORK/b"/*.png >/dev/null 2>&1
  t1=$(now)
  cat "$WORK/b"/*.png | sha256sum | cut -c1-16 > "$WORK/sum.$1"
  echo $(( (t1 - t0) / 1000000 ))
}

median() { sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }

: > "$WORK/t1"; : > "$WORK/tn"
r=0
while [ $r -lt "$ROUNDS" ]; do
  if [ $((r % 2)) -eq 0 ]; then
    run 1 >> "$WORK/t1"; run "$THREADS" >> "$WORK/tn"
  else
    run "$THREADS" >> "$WORK/tn"; run 1 >> "$WORK/t1"
  fi
  r=$((r + 1))
done
m1=$(median < "$WORK/t1"); mn=$(median < "$WORK/tn")
same=no; cmp -s "$WORK/sum.1" "$WORK/sum.$THREADS" && same=yes
echo "densa $LEVEL $EXTRA on $(wc -l < "$WORK/list") files, $ROUNDS rounds:" \
     "-j 1 median ${m1} ms, -j $THREADS median ${mn} ms," \
     "speed-up $(awk -v a="$m1" -v b="$mn" 'BEGIN {printf "%.2f", a / b}')x, same bytes: $same"
