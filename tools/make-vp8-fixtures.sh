#!/bin/sh
# Rebuilds the lossy-decoder fixtures in tests/data/dec/vp8/ with independent
# tools: the VP8 reference encoder makes key frames from synthetic patterns,
# ivf-to-webp wraps them, and the reference decoder's I420 output is the
# expected result. Needs vpx-tools and the oracles (/tmp/oracles-bin).
set -e
OUT=${1:-tests/data/dec/vp8}
T=$(mktemp -d)
PATH=/tmp/oracles-bin:$PATH
mkdir -p "$OUT"
# name width height seed vpxenc-options
while read -r name w h seed opts; do
  [ -z "$name" ] && continue
  yuvtool pattern "$w" "$h" 1 "$seed" "$T/in.yuv" >/dev/null
  # shellcheck disable=SC2086
  vpxenc --codec=vp8 -w "$w" -h "$h" --i420 --limit=1 --kf-max-dist=1 --ivf \
    --disable-warning-prompt $opts -o "$T/$name.ivf" "$T/in.yuv" >/dev/null 2>&1
  ivf-to-webp "$T/$name.ivf" "$OUT/$name.webp" >/dev/null
  vpxdec --codec=vp8 --i420 -o "$OUT/$name.yuv" "$T/$name.ivf" >/dev/null 2>&1
  echo "$name ${w}x$h $(wc -c < "$OUT/$name.webp") bytes"
done <<'LIST'
small 37 29 1 --good --min-q=10 --max-q=30
parts8 131 67 2 --token-parts=3 --sharpness=5 --min-q=30 --max-q=50
simple 127 64 3 --profile=1 --min-q=40 --max-q=56
wide 600 40 4 --token-parts=2 --min-q=24 --max-q=40
fine 64 64 5 --min-q=0 --max-q=8 --end-usage=q --cq-level=0
coarse 80 48 6 --min-q=55 --max-q=63 --sharpness=2
tiny 1 1 7 --good
odd 17 16 8 --profile=2 --min-q=30 --max-q=40
LIST
rm -rf "$T"

# The same small frame with an uncompressed ALPH chunk, once per filter.
python3 - "$OUT/small_alpha.pgm" <<'PY'
import sys
w, h = 37, 29
rows = []
for y in range(h):
    rows.append(bytes(((x * 7 + y * 11) ^ (x * y)) & 0xff if (x + y) % 5 else 255 for x in range(w)))
open(sys.argv[1], 'wb').write(b'P5\n%d %d\n255\n' % (w, h) + b''.join(rows))
PY
T=$(mktemp -d)
yuvtool pattern 37 29 1 1 "$T/in.yuv" >/dev/null
vpxenc --codec=vp8 -w 37 -h 29 --i420 --limit=1 --kf-max-dist=1 --ivf --disable-warning-prompt \
  --good --min-q=10 --max-q=30 -o "$T/small.ivf" "$T/in.yuv" >/dev/null 2>&1
for f in 0 1 2 3; do
  ivf-to-webp -alpha "$OUT/small_alpha.pgm" -filter $f "$T/small.ivf" "$OUT/small_alpha$f.webp" >/dev/null
done
rm -rf "$T"

# Tiny key frames at quantiser index 0 and 4 (tests/data/dec/tiny/): their
# first partition is so short that the bit reader loads all of it at once.
TINY=$(dirname "$OUT")/tiny
mkdir -p "$TINY"
T=$(mktemp -d)
for name in q0_1x1 q0_1x2 q0_2x1 q0_2x2 q0_2x3 q0_5x5 q0_6x6 q0_8x5 \
            q4_3x3 q4_4x4 q4_4x8 q4_6x3 q4_7x3 q4_8x8; do
  q=${name%%_*}; q=${q#q}; size=${name#*_}; w=${size%x*}; h=${size#*x}
  yuvtool pattern "$w" "$h" 1 $((w * 10 + h)) "$T/in.yuv" >/dev/null
  vpxenc --codec=vp8 -w "$w" -h "$h" --i420 --limit=1 --kf-max-dist=1 --ivf \
    --disable-warning-prompt --min-q="$q" --max-q="$q" --end-usage=q \
    --cq-level="$q" -o "$T/$name.ivf" "$T/in.yuv" >/dev/null 2>&1
  ivf-to-webp "$T/$name.ivf" "$TINY/$name.webp" >/dev/null
  vpxdec --codec=vp8 --i420 -o "$TINY/$name.yuv" "$T/$name.ivf" >/dev/null 2>&1
done
rm -rf "$T"
