#!/bin/sh
# Runs each built program of the suite on the bundled sample images,
# writing into BUILD/demo/ and saying what each step did.
set -e
BUILD=${1:-build}
BIN="$BUILD/bin"
OUT="$BUILD/demo"
SAMPLES=samples
rm -rf "$OUT"
mkdir -p "$OUT"
size() { wc -c < "$1" | tr -d ' '; }

if [ -x "$BIN/vorenc" ]; then
  echo "== vorenc"
  "$BIN/vorenc" -version
  # name, options, source
  for job in "basn6a08-lossless|-lossless|basn6a08.png" \
             "basn2c08|-q 80|basn2c08.png" \
             "Canon_40D-lossy|-q 80 -m 6|Canon_40D.jpg" \
             "basn6a08-lossy-alpha|-q 80 -alpha_q 90|basn6a08.png" \
             "Canon_40D-meta|-lossless -metadata exif,icc|Canon_40D.jpg"; do
    name=${job%%|*}; rest=${job#*|}; opts=${rest%%|*}; src=${rest#*|}
    # shellcheck disable=SC2086
    if "$BIN/vorenc" -quiet $opts "$SAMPLES/$src" -o "$OUT/$name.webp" 2>"$OUT/$name.log"; then
      echo "vorenc $opts $src -> $OUT/$name.webp ($(size "$OUT/$name.webp") bytes)"
    else
      echo "vorenc $opts $src: not encoded yet ($(tail -1 "$OUT/$name.log"))"
    fi
  done
fi
if [ -x "$BIN/vordec" ]; then
  echo "== vordec"
  "$BIN/vordec" -version
  # A lossy file with alpha from an independent encoder, then what vorenc wrote.
  for f in tests/data/dec/vp8/small_alpha1.webp "$OUT"/*.webp; do
    [ -f "$f" ] || continue
    name=$(basename "$f" .webp)
    for fmt in png pam tiff pgm; do
      opt=$([ "$fmt" = png ] || echo "-$fmt")
      # shellcheck disable=SC2086
      if "$BIN/vordec" -quiet $opt "$f" -o "$OUT/vordec-$name.$fmt"; then
        echo "vordec $opt $name.webp -> $OUT/vordec-$name.$fmt ($(size "$OUT/vordec-$name.$fmt") bytes)"
      else
        echo "vordec $opt $name.webp: failed"
      fi
    done
  done
fi
if [ -x "$BIN/tessel" ]; then
  echo "== tessel"
  # Explode the bundled animation into one file per frame, merge the frames
  # back, and show both listings.
  mkdir -p "$OUT/tessel"
  "$BIN/tessel" -e "$SAMPLES/animated_loop.gif" -o "$OUT/tessel/frame"
  "$BIN/tessel" "$OUT"/tessel/frame.* -o "$OUT/tessel/merged.gif"
  "$BIN/tessel" -I "$SAMPLES/animated_loop.gif" "$OUT/tessel/merged.gif"
  echo "tessel: exploded $(ls "$OUT"/tessel/frame.* | wc -l | tr -d ' ') frames and merged them back" \
       "($(size "$SAMPLES/animated_loop.gif") -> $(size "$OUT/tessel/merged.gif") bytes)"
  # Unoptimise the animation into full-screen frames and optimise it again
  # (every frame shows the same pixels throughout), and reduce the logo to
  # 16 dithered colours at half size.
  "$BIN/tessel" -U "$SAMPLES/animated_loop.gif" -o "$OUT/tessel/full.gif"
  "$BIN/tessel" -O3 "$OUT/tessel/full.gif" -o "$OUT/tessel/optimized.gif"
  echo "tessel -U then -O3: $(size "$SAMPLES/animated_loop.gif") -> $(size "$OUT/tessel/full.gif") -> $(size "$OUT/tessel/optimized.gif") bytes"
  "$BIN/tessel" --colors 16 -f --scale 0.5 "$SAMPLES/CMakeLogo.gif" -o "$OUT/tessel/small.gif"
  echo "tessel --colors 16 -f --scale 0.5 CMakeLogo.gif: $(size "$SAMPLES/CMakeLogo.gif") -> $(size "$OUT/tessel/small.gif") bytes"
fi
if [ -x "$BIN/densa" ]; then
  echo "== densa"
  # Optimises copies of the sample PNGs in place and shows what each saved.
  for f in "$SAMPLES"/*.png; do
    copy="$OUT/densa-$(basename "$f")"
    cp "$f" "$copy"
    chmod u+w "$copy"
    if "$BIN/densa" -quiet -o2 "$copy"; then
      echo "densa -o2 $(basename "$f"): $(size "$f") -> $(size "$copy") bytes"
    else
      echo "densa -o2 $(basename "$f"): failed"
    fi
  done
fi
echo "demo output is in $OUT"
