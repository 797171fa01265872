#!/bin/sh
# Runs every fuzz target of a FUZZ=ON tree for SECONDS each, seeded from
# fuzz/corpus/NAME/ when that folder exists.
set -e
TREE=${1:-build-asan}
SECONDS_EACH=${2:-20}
status=0
for f in "$TREE"/fuzz/fuzz_*; do
  [ -x "$f" ] || continue
  name=$(basename "$f" | sed 's/^fuzz_//')
  work=$(mktemp -d)
  seeds=""
  [ -d "fuzz/corpus/$name" ] && seeds="fuzz/corpus/$name"
  echo "fuzzing $name for ${SECONDS_EACH}s"
  mkdir -p "$TREE/fuzz-crashes"
  if ! "$f" -max_total_time="$SECONDS_EACH" -rss_limit_mb=2048 -max_len=65536 \
       -artifact_prefix="$TREE/fuzz-crashes/$name-" \
       -print_final_stats=0 "$work" $seeds >"$work.log" 2>&1; then
    echo "fuzz target $name FAILED:"
    grep -E 'ERROR|SUMMARY|runtime error' "$work.log" | head -5
    tail -40 "$work.log"
    status=1
  fi
  rm -rf "$work" "$work.log"
done
exit $status
