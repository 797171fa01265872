#!/bin/sh
# Interrupts densa at random moments and checks what it leaves: every input
# holds its original bytes or a complete file with the same pixels
# (oracle-img cmp), a backup only where one was asked for, and nothing else.
# Usage: tools/densa_interrupt_sweep.sh [BUILD] [RUNS]
#   (CORPUS=DIR picks the corpus; the inputs are its largest PNGs)
set -u
BUILD=${1:-build}
RUNS=${2:-200}
CORPUS=${CORPUS:-$(cd "$(dirname "$0")/../.." && pwd)/shared/corpus}
DENSA=${DENSA:-$(cd "$BUILD/bin" && pwd)/densa}
PATH=/tmp/oracles-bin:$PATH
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
find "$CORPUS/photo" "$CORPUS/graphics" -name '*.png' -size +300k | sort | head -8 > "$WORK/inputs"
signals="TERM INT HUP KILL"
options="-o1 -j 4|-o2 -backup -j 4|-o5 -j 4|-o2 -zx1 -j 4|-o1 -force -j 1"
run=0 killed=0 finished=0 intact=0 replaced=0 bad=0
while [ $run -lt "$RUNS" ]; do
  run=$((run + 1))
  sig=$(echo $signals | cut -d' ' -f$((run % 4 + 1)))
  opt=$(echo "$options" | cut -d'|' -f$((run % 5 + 1)))
  rm -rf "$WORK/d"; mkdir "$WORK/d"
  i=0
  while read -r f; do i=$((i + 1)); cp "$f" "$WORK/d/$i.png"; done < "$WORK/inputs"
  chmod u+w "$WORK/d"/*.png
  # The delay: 0 to 2.5 s, spread over the runs.
  delay=$(awk -v r="$run" 'BEGIN { srand(r); printf "%.3f", rand() * 2.5 }')
  "$DENSA" $opt -quiet "$WORK/d"/*.png &
  pid=$!
  sleep "$delay"
  if kill -s "$sig" $pid 2>/dev/null; then killed=$((killed + 1)); else finished=$((finished + 1)); fi
  wait $pid 2>/dev/null
  i=0
  while read -r f; do
    i=$((i + 1))
    if cmp -s "$f" "$WORK/d/$i.png"; then
      intact=$((intact + 1))
    elif oracle-img cmp "$f" "$WORK/d/$i.png" >/dev/null 2>&1; then
      replaced=$((replaced + 1))
      case $opt in *-backup*)
        if ! cmp -s "$f" "$WORK/d/$i.png.bak"; then echo "NO BACKUP run $run $sig $opt $i"; bad=$((bad + 1)); fi ;;
      esac
    else
      echo "BROKEN run $run $sig ($opt, after ${delay}s): $i.png"; bad=$((bad + 1))
    fi
  done < "$WORK/inputs"
  for name in $(ls -A "$WORK/d"); do
    case $name in
      [0-9].png|[0-9][0-9].png) ;;
      *.png.bak) case $opt in *-backup*) ;; *) echo "STRAY run $run $sig: $name"; bad=$((bad + 1)) ;; esac ;;
      *) echo "STRAY run $run $sig ($opt): $name"; bad=$((bad + 1)) ;;
    esac
  done
done
echo "densa interrupt sweep: $run runs ($killed interrupted, $finished finished first)," \
     "inputs: $intact intact, $replaced replaced whole, $bad faults"
[ "$bad" -eq 0 ]
