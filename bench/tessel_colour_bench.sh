#!/bin/sh
# Benchmark of tessel's colour reduction and resizing (run by hand):
#   sh bench/tessel_colour_bench.sh [BUILD_DIR]
# Needs djpeg, pngquant and the oracles (oracle-img) on PATH, the shared
# corpus beside the project (or $VOR_SHARED_DIR), and build/bench.
# 1. Speed, peak memory and bytes of --colors 64/256 x method x dither on the
#    corpus's photographic GIFs and on a large photo (a JPEG as a lossless
#    16x16-tile GIF, and that photo reduced to 256 colours as one frame).
# 2. --scale 0.5 and 2 with each method, -j1 against -j4 (medians of three
#    alternating runs) on the large photo and a simple full-screen animation.
# 3. Quality (PSNR, SSIM against the photo) at 256 and 64 colours, without
#    dithering and with Floyd-Steinberg, beside pngquant on the same photos.
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$ROOT/build}
TESSEL=$BUILD/bin/tessel
DENSA=$BUILD/bin/densa
FLATTEN=$BUILD/bench/bench_gif_flatten
SHARED=${VOR_SHARED_DIR:-$ROOT/../shared}
CORPUS=$SHARED/corpus
TMP=$(mktemp -d "${TMPDIR:-/tmp}/tessel-colour-bench.XXXXXX")
trap 'rm -rf "$TMP"' EXIT

# run CMD...: prints "seconds peak_MB" of one run
run() {
  /usr/bin/time -f "%e %M" -o "$TMP/t" "$@" >/dev/null 2>&1
  awk '{ printf "%.2f %.0f", $1, $2 / 1024 }' "$TMP/t"
}
median3() { printf '%s\n%s\n%s\n' "$1" "$2" "$3" | sort -n | sed -n 2p; }

# Photos: JPEG -> PPM (the reference) -> tile GIF (all colours) -> 256 colours.
PHOTOS="unsplash/janice-gill-0PueFmKKF28-unsplash pillow/xmp_test"
for p in $PHOTOS; do
  n=$(basename "$p")
  djpeg -pnm "$CORPUS/photo/jpeg/$p.jpg" > "$TMP/$n.ppm"
  python3 "$ROOT/bench/ppm_to_gif.py" "$TMP/$n.ppm" "$TMP/$n.tiles.gif"
  "$TESSEL" --colors 256 --method median-cut "$TMP/$n.tiles.gif" -o "$TMP/$n.256tiles.gif"
  "$FLATTEN" "$TMP/$n.256tiles.gif" "$TMP/$n.flat.gif"
  "$DENSA" -quiet -o0 -out "$TMP/$n.png" "$TMP/$n.ppm"
done
BIG=janice-gill-0PueFmKKF28-unsplash
GIFS="pillow/hopper.gif pillow/chi.gif image-gif/moon_impact.gif pillow/iss634.gif go/video-001.gif image-gif/gifplayer-muybridge.gif"

echo "== colour reduction: seconds, peak MB, output bytes"
for g in $GIFS "$TMP/$BIG.tiles.gif" "$TMP/$BIG.flat.gif"; do
  case $g in /*) f=$g ;; *) f=$CORPUS/gif/$g ;; esac
  echo "-- $(basename "$f") ($(wc -c < "$f") bytes)"
  for k in 64 256; do
    for m in diversity blend-diversity median-cut; do
      line="k=$k $m:"
      for d in none fs o4; do
        r=$(run "$TESSEL" -w --colors $k --method $m --dither=$d "$f" -o "$TMP/o.gif")
        line="$line  $d $r $(wc -c < "$TMP/o.gif")"
      done
      echo "$line"
    done
  done
done
echo "-- -j4 on the tile photo (reduction itself is one thread)"
echo "k=256 median-cut fs: $(run "$TESSEL" -j4 --colors 256 --method median-cut -f "$TMP/$BIG.tiles.gif" -o "$TMP/o.gif")"

echo "== resizing: median seconds -j1 / -j4, peak MB -j1 / -j4, bytes"
"$TESSEL" -U --no-transparent "$CORPUS/gif/image-gif/gifplayer-muybridge.gif" -o "$TMP/simple.gif" 2>/dev/null
for f in "$TMP/$BIG.flat.gif" "$TMP/simple.gif"; do
  echo "-- $(basename "$f")"
  for s in 0.5 2; do
    for m in point box mix catrom lanczos3; do
      t1= t4=
      for i in 1 2 3; do
        a=$(run "$TESSEL" -w -j1 --resize-method $m --scale $s "$f" -o "$TMP/a.gif")
        b=$(run "$TESSEL" -w -j4 --resize-method $m --scale $s "$f" -o "$TMP/b.gif")
        t1="$t1 ${a% *}" m1=${a#* }
        t4="$t4 ${b% *}" m4=${b#* }
      done
      same=same; cmp -s "$TMP/a.gif" "$TMP/b.gif" || same=DIFFERENT
      echo "scale $s $m: $(median3 $t1) / $(median3 $t4) s, $m1 / $m4 MB, $(wc -c < "$TMP/a.gif") bytes, -j4 output $same"
    done
  done
done

echo "== quality against the photo: PSNR dB / SSIM"
for p in $PHOTOS; do
  n=$(basename "$p")
  echo "-- $n"
  for k in 256 64; do
    for m in diversity blend-diversity median-cut; do
      line="tessel k=$k $m:"
      for d in none fs; do
        "$TESSEL" -w --colors $k --method $m --dither=$d "$TMP/$n.tiles.gif" -o "$TMP/q.gif"
        "$FLATTEN" "$TMP/q.gif" "$TMP/qf.gif"
        line="$line  $d $(oracle-img psnr "$TMP/$n.ppm" "$TMP/qf.gif" | awk '{print $2}') / $(oracle-img ssim "$TMP/$n.ppm" "$TMP/qf.gif" | awk '{print $2}')"
      done
      echo "$line"
    done
    # Distances in gamma-encoded values (--no-gamma) instead of linear light.
    line="tessel k=$k --no-gamma:"
    for m in diversity median-cut; do
      "$TESSEL" -w --no-gamma --colors $k --method $m "$TMP/$n.tiles.gif" -o "$TMP/q.gif"
      "$FLATTEN" "$TMP/q.gif" "$TMP/qf.gif"
      line="$line  $m $(oracle-img psnr "$TMP/$n.ppm" "$TMP/qf.gif" | awk '{print $2}') / $(oracle-img ssim "$TMP/$n.ppm" "$TMP/qf.gif" | awk '{print $2}')"
    done
    echo "$line"
    line="pngquant k=$k:"
    for d in --nofs ""; do
      pngquant $d --force $k -o "$TMP/pq.png" "$TMP/$n.png" 2>/dev/null
      line="$line  ${d:-fs} $(oracle-img psnr "$TMP/$n.ppm" "$TMP/pq.png" | awk '{print $2}') / $(oracle-img ssim "$TMP/$n.ppm" "$TMP/pq.png" | awk '{print $2}')"
    done
    echo "$line"
  done
done
