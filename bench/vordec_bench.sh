#!/bin/sh
# Whole-process speed and memory of vordec and vorenc, run by hand (not in
# CI), side by side with independent programs, each pair alternated N times
# (default 7) with medians and ratios (see bench/race.sh):
#  - lossless files (the corpus' graphics/ and photo/kodak/ PNGs, then
#    1, 4 and 16 MP pictures tiled from a Kodak photo, and smooth gradients):
#    `vordec -pam` and `-png` against `oracle-webp decode -rgba` and against
#    libpng reading the same picture as PNG (`pngtopam`);
#  - lossy files of the same pictures: `vordec -yuv` against `vpxdec --i420`;
#  - `vordec -mt` against one thread, lossy and lossless, smooth and detailed;
#  - `vorenc -lossless -z 9` and the default level per Kodak photo, and peak
#    memory per megapixel of vordec and vorenc, against OLD_BUILD_DIR's
#    binaries when given (BIG=1 adds a 64 MP picture to the memory figures).
#   sh bench/vordec_bench.sh [BUILD_DIR] [CORPUS_DIR] [OLD_BUILD_DIR]
set -eu
BUILD=$(cd "${1:-build}" && pwd)
CORPUS=$(cd "${2:-../shared/corpus}" && pwd)
OLD=${3:+$(cd "$3" && pwd)}
N=${N:-7}
. "$(dirname "$0")/race.sh"
PATH=/tmp/oracles-bin:$PATH
OUT=$(mktemp -d)
trap 'rm -rf "$OUT"' EXIT
export TMPDIR=$OUT
ENC=$BUILD/bin/vorenc
DEC=$BUILD/bin/vordec
for t in oracle-webp vp8-to-ivf vpxdec pngtopam; do
  command -v $t >/dev/null 2>&1 || { echo "$t is not on PATH"; exit 2; }
done
if ldd "$(command -v pngtopam)" | grep -qi webp; then
  echo "pngtopam loads a WebP library here: not run"; exit 2
fi

# Pictures: d1, d4, d16 tiled (flipped every other row of tiles) from
# kodim01, s1, s4, s16 smooth gradients; as PAM, lossless, lossy, PNG.
"$DEC" "$CORPUS/photo/kodak/kodim01.png" -quiet -o /dev/null 2>/dev/null || true
"$ENC" -lossless -quiet "$CORPUS/photo/kodak/kodim01.png" -o "$OUT/k.webp"
"$DEC" "$OUT/k.webp" -quiet -pam -o "$OUT/k.pam"
python3 - "$OUT" <<'PY'
import sys
out = sys.argv[1]
d = open(out + '/k.pam', 'rb').read()
px = d[d.index(b'ENDHDR\n') + 7:]
W, H = 768, 512
rows = [px[y * W * 4:(y + 1) * W * 4] for y in range(H)]
def save(name, w, h, data):
    open('%s/%s.pam' % (out, name), 'wb').write(
        b'P7\nWIDTH %d\nHEIGHT %d\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n' % (w, h) + bytes(data))
import os
sides = [('d1', 1024), ('d4', 2048), ('d16', 4096)]
if os.environ.get('BIG') == '1':
    sides.append(('d64', 8192))
for name, side in sides:
    data = bytearray()
    n = (side + W - 1) // W
    for y in range(side):
        t = y // H
        data += (rows[y % H if t % 2 == 0 else H - 1 - y % H] * n)[:side * 4]
    save(name, side, side, data)
for name, side in (('s1', 1024), ('s4', 2048), ('s16', 4096)):
    data = bytearray()
    for y in range(side):
        g = y * 255 // side
        data += b''.join(bytes([x * 255 // side, g, (x * 255 // side + g) // 2, 255]) * 64
                         for x in range(0, side, 64))
    save(name, side, side, data)
PY
for p in d1 d4 d16 s1 s4 s16; do
  "$ENC" -lossless -quiet "$OUT/$p.pam" -o "$OUT/$p.webp"
  "$ENC" -q 75 -quiet "$OUT/$p.pam" -o "$OUT/ly_$p.webp"
  vp8-to-ivf "$OUT/ly_$p.webp" "$OUT/ly_$p.ivf" >/dev/null
  "$DEC" "$OUT/$p.webp" -quiet -o "$OUT/$p.png"
done
i=0; : > "$OUT/list"
for f in "$CORPUS"/graphics/*/*.png "$CORPUS"/photo/kodak/*.png; do
  i=$((i + 1))
  if "$ENC" -lossless -quiet "$f" -o "$OUT/c$i.webp" 2>/dev/null; then
    echo "$OUT/c$i.webp $f" >> "$OUT/list"
  fi
done
# A command template over the corpus list (%W webp, %P png, %O output) as
# one script. Each file gets an output name of its own, all removed at the
# end, so that no run replaces a file (an rm before each file would add a
# process start to both sides of the race).
loop() {
  awk -v t="$1" -v o="$OUT/oc" '{ c = t; gsub("%W", $1, c); gsub("%P", $2, c)
    gsub("%O", o NR, c); print c } END { print "rm -f " o "*" }' "$OUT/list" > "$OUT/loop.$2"
  echo "sh $OUT/loop.$2"
}

echo "== lossless decoding, whole processes ($(wc -l < "$OUT/list") corpus files, then one picture)"
export OUTFILE=$OUT/o.pam
race "$N" "corpus vordec -pam" "$(loop "$DEC %W -quiet -pam -o %O" a)" \
  "oracle-webp decode -rgba" "$(loop "oracle-webp decode -rgba %W %O" b)"
race "$N" "corpus vordec -pam" "$(loop "$DEC %W -quiet -pam -o %O" c)" \
  "pngtopam -alphapam (PNG source)" "$(loop "pngtopam -alphapam %P > %O" d)"
race "$N" "corpus vordec -png" "$(loop "$DEC %W -quiet -o %O" e)" \
  "oracle-webp decode -rgba" "$(loop "oracle-webp decode -rgba %W %O" f)"
race "$N" "corpus vordec -png" "$(loop "$DEC %W -quiet -o %O" g)" \
  "pngtopam -alphapam (PNG source)" "$(loop "pngtopam -alphapam %P > %O" h)"
for p in d1 d4 d16 s1 s4 s16; do
  race "$N" "$p vordec -pam" "$DEC $OUT/$p.webp -quiet -pam -o $OUT/o.pam" \
    "oracle-webp decode -rgba" "oracle-webp decode -rgba $OUT/$p.webp $OUT/o.pam"
  race "$N" "$p vordec -pam" "$DEC $OUT/$p.webp -quiet -pam -o $OUT/o.pam" \
    "pngtopam -alphapam" "pngtopam -alphapam $OUT/$p.png > $OUT/o.pam"
  race "$N" "$p vordec -png" "$DEC $OUT/$p.webp -quiet -o $OUT/o.pam" \
    "oracle-webp decode -rgba" "oracle-webp decode -rgba $OUT/$p.webp $OUT/o.pam"
  race "$N" "$p vordec -png" "$DEC $OUT/$p.webp -quiet -o $OUT/o.pam" \
    "pngtopam -alphapam" "pngtopam -alphapam $OUT/$p.png > $OUT/o.pam"
done

echo "== lossy decoding to I420"
export OUTFILE=$OUT/o.yuv
for p in d1 d4 d16 s1 s4 s16; do
  race "$N" "ly_$p vordec -yuv" "$DEC $OUT/ly_$p.webp -quiet -yuv -o $OUT/o.yuv" \
    "vpxdec --i420" "vpxdec --i420 -o $OUT/o.yuv $OUT/ly_$p.ivf"
done

echo "== -mt against one thread"
for p in d1 d4 d16 s1 s4 s16; do
  race "$N" "ly_$p vordec -yuv -mt" "$DEC $OUT/ly_$p.webp -quiet -mt -yuv -o $OUT/o.yuv" \
    "one thread" "$DEC $OUT/ly_$p.webp -quiet -yuv -o $OUT/o.yuv"
  race "$N" "$p vordec -pam -mt" "$DEC $OUT/$p.webp -quiet -mt -pam -o $OUT/o.yuv" \
    "one thread" "$DEC $OUT/$p.webp -quiet -pam -o $OUT/o.yuv"
done

echo "== lossless encoding per Kodak photo"
export OUTFILE=$OUT/e.webp
for f in "$CORPUS"/photo/kodak/*.png; do
  b=$(basename "$f" .png)
  race 3 "$b -z 9" "$ENC -lossless -z 9 -quiet $f -o $OUT/e.webp" \
    "default level" "$ENC -lossless -quiet $f -o $OUT/e.webp"
  if [ -n "$OLD" ]; then
    race 3 "$b -z 9" "$ENC -lossless -z 9 -quiet $f -o $OUT/e.webp" \
      "-z 9 of $OLD" "$OLD/bin/vorenc -lossless -z 9 -quiet $f -o $OUT/e.webp"
  fi
done

echo "== peak memory, MB per megapixel (this build${OLD:+ / $OLD})"
[ "${BIG:-0}" = 1 ] && "$ENC" -lossless -quiet "$OUT/d64.pam" -o "$OUT/d64.webp" &&
  "$ENC" -q 75 -quiet "$OUT/d64.pam" -o "$OUT/ly_d64.webp"
for p in d1 d4 d16 $([ "${BIG:-0}" = 1 ] && echo d64); do
  mp=$(awk -v p="$p" 'BEGIN { s = substr(p, 2); print s * 1.048576 }')
  for cmd in "vordec|$p.webp -quiet -pam -o $OUT/o.pam" \
             "vordec|ly_$p.webp -quiet -pam -o $OUT/o.pam" \
             "vorenc|-lossless $p.pam -quiet -o $OUT/e.webp" \
             "vorenc|-lossless -z 9 -mt $p.pam -quiet -o $OUT/e.webp"; do
    prog=${cmd%%|*}; args=${cmd#*|}
    case "$p $args" in "d64 -lossless -z 9"*) continue ;; esac
    new=$(cd "$OUT" && peak_kb "$BUILD/bin/$prog $args")
    old=; [ -z "$OLD" ] || old=$(cd "$OUT" && peak_kb "$OLD/bin/$prog $args")
    awk -v c="$prog ${args%% -o *}" -v a="$new" -v b="$old" -v mp="$mp" 'BEGIN {
      printf "%-44s %6.1f", c, a / 1024 / mp; if (b != "") printf " / %6.1f", b / 1024 / mp; print "" }'
  done
done
