#!/bin/sh
# Benchmark of tessel's writer over a folder of GIFs (run by hand):
#   sh bench/tessel_bench.sh [build/bin/tessel] [CORPUS_DIR]
# CORPUS_DIR defaults to corpus/gif of the shared folder (../shared beside the
# project root, or $VOR_SHARED_DIR); scratch files go under $TMPDIR.
# For a plain copy, --careful and --lossy=80 it reports total wall time, the
# largest peak resident memory and the total output bytes, against the input
# bytes and against giflib's encoder (gifbuild -d in.gif > t.txt && gifbuild
# t.txt > out.gif) on the files gifbuild round-trips.
ROOT=$(cd "$(dirname "$0")/.." && pwd)
TESSEL=${1:-$ROOT/build/bin/tessel}
CORPUS=${2:-${VOR_SHARED_DIR:-$ROOT/../shared}/corpus/gif}
TMP=$(mktemp -d "${TMPDIR:-/tmp}/tessel-bench.XXXXXX")
trap 'rm -rf "$TMP"' EXIT
LIST="$TMP/list"
find "$CORPUS" -name '*.gif' | sort > "$LIST"

# measure LABEL CMD...: runs CMD, appends "seconds maxrss_kb" to $TMP/LABEL.times
measure() {
  label=$1
  shift
  /usr/bin/time -f "%e %M" -o "$TMP/t" "$@" 2>/dev/null
  status=$?
  tail -n 1 "$TMP/t" >> "$TMP/$label.times"
  return $status
}

in_bytes=0
n=0
for mode in copy careful lossy80 giflib; do : > "$TMP/$mode.times"; : > "$TMP/$mode.bytes"; done
: > "$TMP/giflib.in"
while read -r f; do
  n=$((n + 1))
  in_bytes=$((in_bytes + $(wc -c < "$f")))
  measure copy "$TESSEL" -w "$f" -o "$TMP/o.gif" && wc -c < "$TMP/o.gif" >> "$TMP/copy.bytes"
  measure careful "$TESSEL" -w --careful "$f" -o "$TMP/o.gif" && wc -c < "$TMP/o.gif" >> "$TMP/careful.bytes"
  measure lossy80 "$TESSEL" -w --lossy=80 "$f" -o "$TMP/o.gif" && wc -c < "$TMP/o.gif" >> "$TMP/lossy80.bytes"
  if gifbuild -d "$f" > "$TMP/t.txt" 2>/dev/null &&
     measure giflib sh -c 'gifbuild "$1" > "$2"' sh "$TMP/t.txt" "$TMP/g.gif" &&
     [ -s "$TMP/g.gif" ]; then
    echo "$f" >> "$TMP/giflib.in"
    echo "$(wc -c < "$f") $(wc -c < "$TMP/g.gif")" >> "$TMP/giflib.bytes"
    "$TESSEL" -w "$f" -o "$TMP/o.gif" 2>/dev/null && echo "$(wc -c < "$TMP/o.gif")" >> "$TMP/giflib.tessel"
  fi
done < "$LIST"

sum() { awk '{s += $1} END {print s + 0}' "$1"; }
echo "tessel benchmark: $n files, $in_bytes input bytes ($CORPUS)"
printf '%-10s %9s %12s %12s %8s\n' mode seconds peak_kb out_bytes vs_input
for mode in copy careful lossy80; do
  secs=$(awk '{s += $1} END {printf "%.2f", s}' "$TMP/$mode.times")
  peak=$(awk '$2 + 0 > m {m = $2 + 0} END {print m + 0}' "$TMP/$mode.times")
  bytes=$(sum "$TMP/$mode.bytes")
  ratio=$(awk -v a="$bytes" -v b="$in_bytes" 'BEGIN {printf "%.3f", a / b}')
  printf '%-10s %9s %12s %12s %8s\n' "$mode" "$secs" "$peak" "$bytes" "$ratio"
done
g_in=$(awk '{s += $1} END {print s + 0}' "$TMP/giflib.bytes")
g_out=$(awk '{s += $2} END {print s + 0}' "$TMP/giflib.bytes")
t_out=$(sum "$TMP/giflib.tessel")
g_secs=$(awk '{s += $1} END {printf "%.2f", s}' "$TMP/giflib.times")
g_peak=$(awk '$2 + 0 > m {m = $2 + 0} END {print m + 0}' "$TMP/giflib.times")
echo "giflib gifbuild round trip on $(wc -l < "$TMP/giflib.in") files ($g_in input bytes):"
echo "  gifbuild: $g_out bytes, $g_secs s (encode step), peak $g_peak kB"
echo "  tessel copy on the same files: $t_out bytes"
