#!/bin/sh
# Optimises copies of corpus PNGs with densa and checks every output with
# independent tools: same pixels (oracle-img cmp) and a valid file (pngcheck).
# Files that densa refuses must stay byte-identical.
# Usage: tools/densa_corpus_check.sh [BUILD] [LEVELS] [DIRS...]
#   default: build "-o1 -o2 -o5" over png/ photo/ graphics/ of ../shared/corpus
#   (DENSA=PATH picks the program, CORPUS=DIR the corpus; VERBOSE=1 lists refusals)
set -u
BUILD=${1:-build}
LEVELS=${2:--o1 -o2 -o5}
if [ $# -ge 2 ]; then shift 2; else shift $#; fi
CORPUS=${CORPUS:-$(cd "$(dirname "$0")/../.." && pwd)/shared/corpus}
[ $# -gt 0 ] || set -- "$CORPUS/png" "$CORPUS/photo" "$CORPUS/graphics"
DENSA=${DENSA:-$(cd "$BUILD/bin" && pwd)/densa}
PATH=/tmp/oracles-bin:$PATH
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
# Chunk names other than IDAT, sorted: every chunk is kept (only the IDAT
# chunks are merged into one). PLTE, tRNS and hIST follow the colour type,
# which the reductions may change.
chunks() { pngcheck -v "$1" 2>/dev/null | sed -n 's/^ *chunk \([A-Za-z]*\) .*/\1/p' | grep -Ev '^(IDAT|PLTE|tRNS|hIST)$' | sort | tr '\n' ' '; }
ok=0 refused=0 bad=0
for level in $LEVELS; do
  for f in $(find "$@" -name '*.png' | sort); do
    copy="$WORK/in.png"
    cp "$f" "$copy"; chmod u+w "$copy"
    rm -f "$WORK/out.png"
    if "$DENSA" $level -quiet -out "$WORK/out.png" "$copy" 2>"$WORK/err"; then
      out="$WORK/out.png"; [ -f "$out" ] || out="$copy"
      if ! cmp -s "$f" "$copy"; then echo "MODIFIED INPUT $level $f"; bad=$((bad+1)); continue; fi
      # pngcheck judges the output only where it accepts the input (some
      # inputs carry odd but harmless text or time chunks that are kept).
      if oracle-img cmp "$f" "$out" >"$WORK/cmp" 2>&1 &&
         { pngcheck -q "$out" >"$WORK/chk" 2>&1 || ! pngcheck -q "$f" >/dev/null 2>&1; }; then
        if pngcheck -q "$f" >/dev/null 2>&1 && [ "$(chunks "$f")" != "$(chunks "$out")" ]; then
          echo "CHUNKS $level $f: $(chunks "$f")-> $(chunks "$out")"; bad=$((bad+1)); continue
        fi
        ok=$((ok+1))
      else
        echo "BAD $level $f: $(cat "$WORK/cmp" "$WORK/chk" | head -3)"; bad=$((bad+1))
      fi
    else
      if ! cmp -s "$f" "$copy" || [ -e "$WORK/out.png" ]; then
        echo "REFUSED BUT CHANGED $level $f"; bad=$((bad+1))
      else
        refused=$((refused+1))
        [ -n "${VERBOSE:-}" ] && echo "refused $level $f: $(tail -1 "$WORK/err")"
      fi
    fi
  done
done
echo "densa corpus check: $ok optimised and verified, $refused refused untouched, $bad bad"
[ "$bad" -eq 0 ]
