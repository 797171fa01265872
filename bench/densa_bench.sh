#!/bin/sh
# Size and time of densa -o2 / -o5 against peer PNG recompressors, over copies
# of the corpus PNGs that densa accepts (valid files). Run by hand:
#   sh bench/densa_bench.sh [BUILD] [DIRS...]
# Peers: pngcrush (default, -brute), zopflipng (default), advpng -z -4. Their
# figures are cached per file content in $CACHE (they are slow); JOBS=N fills
# the cache N files at a time, and a peer run longer than PEER_TIMEOUT seconds
# counts as leaving the file unchanged (the summary says how many did).
set -u
if [ "${1:-}" = "--peers" ]; then
  PEERS_OF=$2
  set --
else
  PEERS_OF=
fi
BUILD=${1:-build}
[ $# -gt 0 ] && shift
CORPUS=${CORPUS:-$(cd "$(dirname "$0")/../.." && pwd)/shared/corpus}
[ $# -gt 0 ] || set -- "$CORPUS/png" "$CORPUS/photo" "$CORPUS/graphics"
DENSA=${DENSA:-$(cd "$BUILD/bin" && pwd)/densa}
CACHE=${CACHE:-$BUILD/densa-bench-cache}
PEER_TIMEOUT=${PEER_TIMEOUT:-600}
export DENSA CACHE PEER_TIMEOUT
mkdir -p "$CACHE"
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

now() { date +%s%N; }
size() { wc -c < "$1" | tr -d ' '; }

# run_tool NAME FILE: prints "bytes nanoseconds [timeout]" for one tool on a copy of FILE.
run_tool() {
  rm -f "$WORK/out.png" "$WORK/in.png.bak"
  cp "$2" "$WORK/in.png"; chmod u+w "$WORK/in.png"
  t0=$(now)
  status=0
  case $1 in
    densa-o2) "$DENSA" -quiet -o2 "$WORK/in.png" >/dev/null 2>&1; out="$WORK/in.png" ;;
    densa-o5) "$DENSA" -quiet -o5 "$WORK/in.png" >/dev/null 2>&1; out="$WORK/in.png" ;;
    # zopflipng drops ancillary chunks by default; this row compares like with like.
    densa-o5-strip) "$DENSA" -quiet -o5 -strip all "$WORK/in.png" >/dev/null 2>&1; out="$WORK/in.png" ;;
    pngcrush) timeout "$PEER_TIMEOUT" pngcrush -q "$WORK/in.png" "$WORK/out.png" >/dev/null 2>&1 || status=$?; out="$WORK/out.png" ;;
    pngcrush-brute) timeout "$PEER_TIMEOUT" pngcrush -q -brute "$WORK/in.png" "$WORK/out.png" >/dev/null 2>&1 || status=$?; out="$WORK/out.png" ;;
    zopflipng) timeout "$PEER_TIMEOUT" zopflipng -y "$WORK/in.png" "$WORK/out.png" >/dev/null 2>&1 || status=$?; out="$WORK/out.png" ;;
    advpng) timeout "$PEER_TIMEOUT" advpng -q -z -4 "$WORK/in.png" >/dev/null 2>&1 || status=$?; out="$WORK/in.png" ;;
  esac
  t1=$(now)
  # A tool that fails, times out or grows the file leaves the input as it was.
  if [ "$status" -ne 124 ] && [ -s "$out" ] && [ "$(size "$out")" -lt "$(size "$2")" ]; then
    b=$(size "$out")
  else
    b=$(size "$2")
  fi
  if [ "$status" -eq 124 ]; then echo "$b $((t1 - t0)) timeout"; else echo "$b $((t1 - t0))"; fi
}

PEERS="pngcrush pngcrush-brute zopflipng advpng"
cache_peers() {
  sum=$(sha256sum "$1" | cut -c1-32)
  for tool in $PEERS; do
    c="$CACHE/$sum.$tool"
    [ -s "$c" ] && continue
    run_tool "$tool" "$1" > "$c.tmp.$$" && mv "$c.tmp.$$" "$c"
  done
}

if [ -n "$PEERS_OF" ]; then
  cache_peers "$PEERS_OF"
  exit 0
fi

FILES="$WORK/files"
for f in $(find "$@" -name '*.png' | sort); do
  "$DENSA" -quiet -simulate -o0 "$f" >/dev/null 2>&1 && echo "$f"  # skip damaged or refused
done > "$FILES"
xargs -P "${JOBS:-1}" -n 1 sh "$0" --peers < "$FILES"

TOOLS="densa-o2 densa-o5 densa-o5-strip $PEERS"
: > "$WORK/results"
while read -r f; do
  sum=$(sha256sum "$f" | cut -c1-32)
  for tool in $TOOLS; do
    case $tool in
      densa-*) r=$(run_tool "$tool" "$f") ;;
      *) r=$(cat "$CACHE/$sum.$tool") ;;
    esac
    echo "$tool $(size "$f") $r" >> "$WORK/results"
  done
done < "$FILES"
awk '
  { n[$1]++; in_b[$1] += $2; out_b[$1] += $3; ns[$1] += $4; if ($5 == "timeout") to[$1]++ }
  END {
    printf "%-16s %6s %12s %12s %8s %10s\n", "tool", "files", "input bytes", "output bytes", "ratio", "seconds"
    split("densa-o2 densa-o5 densa-o5-strip pngcrush pngcrush-brute zopflipng advpng", order, " ")
    for (i = 1; i <= 7; i++) {
      t = order[i]
      if (n[t] == 0) continue
      printf "%-16s %6d %12d %12d %7.2f%% %10.2f%s\n", t, n[t], in_b[t], out_b[t],
             100 * out_b[t] / in_b[t], ns[t] / 1e9, to[t] ? sprintf("  (%d timed out)", to[t]) : ""
    }
  }' "$WORK/results"

# A last line: densa's conversion of the corpus's BMP, PNM and TIFF files
# (bytes and time at -o2).
: > "$WORK/import"
for f in $(find "$CORPUS/bmp" "$CORPUS/pnm" "$CORPUS/tiff" -type f | sort); do
  rm -f "$WORK/conv.png"
  t0=$(now)
  "$DENSA" -quiet -o2 -snip -out "$WORK/conv.png" "$f" >/dev/null 2>&1
  t1=$(now)
  [ -s "$WORK/conv.png" ] && echo "$(size "$f") $(size "$WORK/conv.png") $((t1 - t0))" >> "$WORK/import"
done
awk '{ n++; i += $1; o += $2; ns += $3 }
  END { if (n) printf "%-16s %6d %12d %12d %7.2f%% %10.2f\n", "densa-o2 import", n, i, o, 100 * o / i, ns / 1e9 }' \
  "$WORK/import"
