#!/bin/sh
# The whole allocation-failure sweep (every N of every row of
# tests/cli/alloc_faults.py) over a built tree, by default build/; the
# sanitizer tree (build-asan) also catches leaks and bad frees on the
# failure paths. Extra arguments go to the script (e.g. --only vordec).
set -e
cd "$(dirname "$0")/.."
TREE=${1:-build}
[ $# -gt 0 ] && shift
exec python3 tests/cli/alloc_faults.py --bin "$TREE/bin" \
  --bin-faults "$TREE/bin-faults" --data tests/data --sample 0 "$@"
