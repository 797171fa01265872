#!/bin/bash
# Runs a broad table of tessel command lines with two builds and compares
# standard output, standard error, exit status and every file each run
# leaves behind, byte for byte. For checking that a change to tessel's
# front end changes nothing a user can see.
#
#   tools/tessel_compare.sh OLD_TESSEL NEW_TESSEL [CORPUS_STEP]
#
# Inputs: samples/*.gif, tests/data/gif (with optimize/), and every
# CORPUS_STEP-th GIF of the shared corpus (default 3; 0 leaves it out).
# Prints each difference and a summary; exits 1 when anything differs.
set -u
here=$(cd "$(dirname "$0")/.." && pwd)
old=$(realpath "$1") new=$(realpath "$2")
step=${3:-3}
corpus=${CORPUS:-$here/../shared/corpus/gif}

work=$(mktemp -d /tmp/tessel-compare.XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/old" "$work/new" "$work/in"
ln -s "$old" "$work/old/tessel"
ln -s "$new" "$work/new/tessel"

# Input files, copied under short unique names.
add_input() { cp "$1" "$work/in/$2"; chmod u+w "$work/in/$2"; }
for f in "$here"/samples/*.gif "$here"/tests/data/gif/*.gif; do add_input "$f" "$(basename "$f")"; done
for f in "$here"/tests/data/gif/optimize/*.gif; do add_input "$f" "opt_$(basename "$f")"; done
if [ "$step" -gt 0 ] && [ -d "$corpus" ]; then
  find "$corpus" -name '*.gif' -size -300k | sort | awk -v s="$step" '(NR - 1) % s == 0' |
    while read -r f; do add_input "$f" "c_$(basename "$(dirname "$f")")_$(basename "$f")"; done
fi
printf 'text colormap\n255 0 0\n0 255 0\n#0000FF\n' > "$work/in/cmap.txt"
inputs=$(cd "$work/in" && ls *.gif)

runs=0 diffs=0
# run_case LABEL COMMAND: COMMAND runs in a fresh folder holding in/, with
# `tessel` on PATH being one build and then the other.
run_case() {
  local label=$1 cmd=$2 side
  for side in old new; do
    rm -rf "$work/run"
    mkdir "$work/run" && cp -a "$work/in" "$work/run/in"
    (cd "$work/run" && PATH="$work/$side:$PATH" timeout 120 bash -c "$cmd" \
       </dev/null >"$work/$side.stdout" 2>"$work/$side.stderr"; echo $? >"$work/$side.rc")
    rm -rf "$work/$side.files"
    mv "$work/run" "$work/$side.files"
  done
  runs=$((runs + 1))
  local what=""
  cmp -s "$work/old.rc" "$work/new.rc" || what+=" status($(cat "$work/old.rc")/$(cat "$work/new.rc"))"
  cmp -s "$work/old.stdout" "$work/new.stdout" || what+=" stdout"
  cmp -s "$work/old.stderr" "$work/new.stderr" || what+=" stderr"
  diff -r -q "$work/old.files" "$work/new.files" >/dev/null 2>&1 || what+=" files"
  if [ -n "$what" ]; then
    diffs=$((diffs + 1))
    echo "DIFF [$label]$what: $cmd"
    if [[ $what == *stderr* ]]; then diff "$work/old.stderr" "$work/new.stderr" | head -8; fi
    if [[ $what == *files* ]]; then diff -r -q "$work/old.files" "$work/new.files" | head -5; fi
  fi
}

# Options tried on every input.
per_input=(
  ''
  '-I'
  '--cinfo --xinfo --sinfo'
  '-I -I -O2'
  '-U -O3'
  '-O1 --careful'
  '-k 16'
  '-k 64 --dither --color-method median-cut'
  '-k 8 --dither=ordered --gamma srgb'
  '--use-colormap web -f o4'
  '--resize 50x_'
  '--resize-fit 40x40 --resize-method box'
  '--scale 1.5x0.5 --resize-colors 64'
  '--crop 1,1+10x10 --flip-horizontal --rotate-90'
  '--crop-transparency --flip-vertical --rotate-270'
  '-O2 --lossy=30'
  '-t "#000000" -B 1 -i --no-comments --no-extensions'
  '--change-color 0 "#123456" -l3 -d 7 -D previous'
)
for f in $inputs; do
  for o in "${per_input[@]}"; do
    run_case "per-input" "tessel $o in/$f -o out.gif"
  done
  run_case "explode" "tessel -e in/$f"
  run_case "stdout" "tessel -V in/$f > out.gif"
done

a=in/animated_loop.gif l=in/CMakeLogo.gif
cases=(
  # modes
  "tessel -m $a $l -o out.gif"
  "tessel --merge $a '#1' $a '#0' -o out.gif"
  "tessel -b -O2 in/*.gif"
  "tessel -b -o in/x.gif $a"
  "tessel --batch -k 4 $a $l"
  "tessel -e $a '#1-2'"
  "tessel -E -n one $a '#1' -n two '#2'"
  "tessel -e -o pre $a"
  "tessel -E in/opt_chi.gif"
  "tessel -I $a $l"
  "tessel -II $a -o out.gif"
  "tessel -I -o info.txt $a $l"
  "tessel -I -o /dev/full $a"
  "tessel --sinfo -b $a"
  "tessel -I -m $a"
  "tessel -m -I $a"
  "tessel -m -b $a"
  "tessel -e -E $a"
  "tessel $a -m"
  "tessel < $a > out.gif"
  "tessel -I < $a"
  "tessel - < $a > out.gif"
  "tessel --no-info -I $a"
  # frames and frame changes
  "tessel $a '#0' '#2' '#-1' -o out.gif"
  "tessel $a '#1-' -o out.gif"
  "tessel $a '#9' -o out.gif"
  "tessel $a '#nosuch' -o out.gif"
  "tessel '#0' < $a > out.gif"
  "tessel $a --delete '#1' '#3' -o out.gif"
  "tessel $a --delete '#1-2' --done -o out.gif"
  "tessel $a --replace '#1' $l -o out.gif"
  "tessel $a --insert-before '#2' $l $l -o out.gif"
  "tessel $a --append $l --done -d 5 -o out.gif"
  "tessel $a --delete 1 -o out.gif"
  "tessel --delete '#0' -o out.gif"
  "tessel $a '#0' --delete '#1' -o out.gif"
  "tessel $a --delete '#1' '#0' -o out.gif"
  "tessel $a --replace '#7' $l -o out.gif"
  "tessel $a --insert-before x $l -o out.gif"
  "tessel -c first -n nm $a '#2' '#0' -o out.gif"
  # frame options
  "tessel -d 300 -D background $a -o out.gif"
  "tessel -d 70000 $a -o out.gif"
  "tessel -D 9 $a -o out.gif"
  "tessel --same-delay --same-disposal --same-interlace --same-transparent $a -o out.gif"
  "tessel -p 5,5 $a '#1' --same-position $a '#2' -o out.gif"
  "tessel -p 5 $a -o out.gif"
  "tessel --crop 0,0-20,20 $a --crop 5x5 $l -o out.gif"
  "tessel --crop 10,10+_x5 $a -o out.gif"
  "tessel --crop 10,10-5,5 $a -o out.gif"
  "tessel --crop 500,500+1x1 $a -o out.gif"
  "tessel --crop bad $a -o out.gif"
  "tessel --crop-transparency --no-crop-transparency $a -o out.gif"
  "tessel --crop 2,2+50x50 --crop-transparency $a --no-crop $l -o out.gif"
  "tessel --flip-horizontal --no-flip $a --rotate-180 $l -o out.gif"
  "tessel --rotate-90 --no-rotate $a -o out.gif"
  "tessel -t 1 $a -t 255,255,255 $l --no-transparent $a -o out.gif"
  "tessel -t '#zz' $a -o out.gif"
  "tessel -t 1,2 $a -o out.gif"
  "tessel -i $a --no-interlace $l -o out.gif"
  # comments, names, extensions
  "tessel -c 'a comment' -c two $a -n frame0 -o out.gif"
  "tessel -c one $a '#1' -c two '#2' -o out.gif && tessel --xinfo out.gif"
  "tessel --no-comments --same-comments $a --no-names $l --same-names -o out.gif"
  "tessel -x NAME1234567890 data -x S d $a -o out.gif && tessel --xinfo out.gif"
  "tessel --extension 254 hello --extension 0x21 x --extension c y $a -o out.gif && tessel --xinfo out.gif"
  "tessel --extension 300 hello $a -o out.gif"
  "tessel --extension 1 $a"
  "tessel -x onlyname"
  "tessel --no-app-extensions --same-app-extensions --no-extension $a -o out.gif"
  "tessel -n a -n b $a -o out.gif"
  # loopcount, screen, background
  "tessel -l $a -o out.gif"
  "tessel -l5 $a -o out.gif && tessel -I out.gif"
  "tessel --loopcount=forever $a --no-loopcount -o out.gif"
  "tessel --loopcount=infinite $a -o out.gif"
  "tessel --loopcount=70000 $a -o out.gif"
  "tessel --same-loopcount $a -o out.gif"
  "tessel -S 200x150 $a -o out.gif && tessel -I out.gif"
  "tessel -S 10x10 $a -o out.gif"
  "tessel --screen 0x0 $a --same-screen -o out.gif"
  "tessel -S 5 $a"
  "tessel -B '#FF0000' $a -o out.gif"
  "tessel --bg 300 $a -o out.gif"
  "tessel --no-bg --same-bg $a -o out.gif"
  # optimisation and colours
  "tessel -O $a -O=keep-empty -o out.gif"
  "tessel -O3 -U $a -o out.gif"
  "tessel --optimize=drop-empty $a -o out.gif"
  "tessel --optimize=no-keep-empty --optimize=no-drop-empty $a -o out.gif"
  "tessel -O=9 $a -o out.gif"
  "tessel -O=bad $a -o out.gif"
  "tessel --no-optimize -O2 --no-unoptimize $a -o out.gif"
  "tessel -k 1 $a -o out.gif"
  "tessel -k 300 $a -o out.gif"
  "tessel --colors=2 --method blend-diversity $a -o out.gif"
  "tessel --method bogus $a -o out.gif"
  "tessel -k 8 --dither=none $a -o out.gif"
  "tessel -k 8 -f ro64 $l -o out.gif"
  "tessel -k 8 -f halftone,6,8 $l -o out.gif"
  "tessel -k 8 -f sqhalftone $l -o out.gif"
  "tessel -k 8 -f diagonal --no-dither $l -o out.gif"
  "tessel -f nosuch $a -o out.gif"
  "tessel -k 8 --gamma 1.5 $l -o out.gif"
  "tessel --gamma bad $a -o out.gif"
  "tessel --no-gamma -k 8 $l -o out.gif"
  "tessel --gray $l -o out.gif"
  "tessel --use-colormap bw $l -o out.gif"
  "tessel --use-colormap in/cmap.txt $l -o out.gif"
  "tessel --use-colormap $a $l -o out.gif"
  "tessel --use-colormap in/none.gif $l -o out.gif"
  "tessel --no-use-colormap $l -o out.gif"
  "tessel --change-color '#FFA07A' '#000000' --change-color 0 1 $a -o out.gif"
  "tessel --change-color 1 $a -o out.gif"
  "tessel --change-color 1 '#xyz' $a -o out.gif"
  "tessel --change-color 1 2 $a -o out.gif"
  "tessel --change-color 1 '#000' --no-change-color $a -o out.gif"
  "tessel --transform-colormap cat $a -o out.gif"
  "tessel --transform-colormap 'cat' --no-transform-colormap $a -o out.gif"
  "tessel --lossy $l -o out.gif"
  "tessel --lossy=2000000 $l -o out.gif"
  "tessel --careful --no-careful $a -o out.gif"
  "tessel -j2 --resize 30x30 $l -o out.gif"
  "tessel --threads --resize-width 20 $l -o out.gif"
  "tessel --no-threads --resize-height 20 $l -o out.gif"
  "tessel --resize-touch 20x20 $a -o out.gif"
  "tessel --resize-fit-width 10 --resize-fit-height 10 $a -o out.gif"
  "tessel --resize-touch-width 30 $a --resize-touch-height 30 -o out.gif"
  "tessel --resize-geometry '50%' $l -o out.gif"
  "tessel --resize-geometry '30x30!' $l -o out.gif"
  "tessel --resize-geometry '30x30^' $a -o out.gif"
  "tessel --resize-geometry 'x40>' $a -o out.gif"
  "tessel --resize-geometry bad $a -o out.gif"
  "tessel --resize 0x0 $a -o out.gif"
  "tessel --resize 2000000000x1 $a -o out.gif"
  "tessel --resize foo $a -o out.gif"
  "tessel --resize-width 0 $a -o out.gif"
  "tessel --scale 2/3 $a -o out.gif"
  "tessel --scale -1 $a -o out.gif"
  "tessel --scale x $a -o out.gif"
  "tessel --no-scale --no-resize $a -o out.gif"
  "tessel --resize-method lanczos3 --resize 40x40 --resize-colors 300 $l -o out.gif"
  "tessel --resize-method catrom --resize-colors -3 --resize 40x40 $l -o out.gif"
  "tessel --conserve-memory -k 32 $l -o out.gif"
  "tessel --no-conserve-memory -O3 $l -o out.gif"
  # warnings, errors, verbosity
  "tessel -d 5 -d 6 $a -o out.gif"
  "tessel -w -d 5 -d 6 $a -d 9 -o out.gif"
  "tessel --no-warnings --warnings -d 5 -d 6 $a -d 9 -o out.gif"
  "tessel $a -d 9 -o out.gif"
  "tessel $a -o out.gif -k 8"
  "tessel -U $a -U $l -U -o out.gif"
  "tessel -V $a $l -o out.gif"
  "tessel -v -b -k 16 $a $l"
  "tessel -V -e $a"
  "tessel -V -V --no-verbose $a -o out.gif"
  "tessel --ignore-errors --no-ignore-errors in/bomb.gif -o out.gif"
  "tessel --no-ignore-errors in/tessel_out_of_range.gif -o out.gif"
  "tessel --no-ignore-errors -V in/c_broken_test_extents_transparency.gif in/tessel_zero_width.gif -o out.gif"
  "tessel in/nonexistent.gif -o out.gif"
  "tessel in/cmap.txt -o out.gif"
  "tessel /dev/null -o out.gif"
  "tessel $a -o /dev/full"
  "tessel $a -o nodir/out.gif"
  "tessel $a -o in"
  "tessel $a -o $a; cmp $a in/animated_loop.gif"
  "tessel $a"
  "tessel --bogus $a"
  "tessel -Z"
  "tessel --colors"
  "tessel --delay=abc $a"
  "tessel --help"
  "tessel -h | head -3"
  "tessel --version"
  "tessel --verbose --version"
  "tessel -o"
  "tessel --output -x $a"
  # multiple files in a stream
  "cat $a $l > cat.gif; tessel --multifile cat.gif -o out.gif"
  "cat $a $l > cat.gif; tessel -I --multifile cat.gif"
  "cat $a $l > cat.gif; tessel --nextfile cat.gif cat.gif cat.gif -o out.gif"
  "cat $a $l > cat.gif; tessel --nextfile -I cat.gif cat.gif"
  "cat $a $l > cat.gif; tessel cat.gif -o out.gif"
  "cat $a $l > cat.gif; tessel --multifile -b cat.gif"
  "cat $a $l > cat.gif; tessel --multifile --no-multifile cat.gif -o out.gif"
  "(cat $a; echo junk) > j.gif; tessel --multifile j.gif -o out.gif"
  "(echo junk; cat $a) > j.gif; tessel j.gif -o out.gif"
  "cat $a $a | tessel --multifile -e"
  "cat $a $a | tessel --multifile --append"
  "tessel --multifile $a --delete '#0' in/x -o out.gif"
)
for c in "${cases[@]}"; do run_case "case" "$c"; done

echo "tessel_compare: $runs runs, $diffs differences"
[ "$diffs" -eq 0 ]
