# Side-by-side timing helpers for the bench scripts (sourced, not run):
# race N LABEL_A CMD_A LABEL_B CMD_B runs the two commands alternately N
# times each and prints both medians and their ratio A / B. Commands are
# strings run by sh; their output files are removed before each run, so
# that no run replaces an existing file.
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
elapsed() {  # seconds taken by sh -c "$1"
  t0=$(date +%s.%N); sh -c "$1" >/dev/null 2>&1; t1=$(date +%s.%N)
  echo "$t1 - $t0" | bc -l
}
race() {
  n=$1; la=$2; ca=$3; lb=$4; cb=$5
  : > "${TMPDIR:-/tmp}/race.a"; : > "${TMPDIR:-/tmp}/race.b"
  i=0
  while [ $i -lt "$n" ]; do
    rm -f "${OUTFILE:-/nonexistent}"; elapsed "$ca" >> "${TMPDIR:-/tmp}/race.a"
    rm -f "${OUTFILE:-/nonexistent}"; elapsed "$cb" >> "${TMPDIR:-/tmp}/race.b"
    i=$((i + 1))
  done
  ma=$(median < "${TMPDIR:-/tmp}/race.a"); mb=$(median < "${TMPDIR:-/tmp}/race.b")
  awk -v la="$la" -v lb="$lb" -v a="$ma" -v b="$mb" \
    'BEGIN { printf "%-34s %7.3f s   %-34s %7.3f s   ratio %.2f\n", la, a, lb, b, a / b }'
}
# Peak resident memory of one run, in KB.
peak_kb() { /usr/bin/time -f %M sh -c "exec $1" 2>&1 >/dev/null | tail -n 1; }
