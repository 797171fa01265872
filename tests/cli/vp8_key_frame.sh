#!/bin/sh
# Makes one VP8 key frame with the reference encoder for the lossy cases:
#   vp8_key_frame.sh W H SEED [vpxenc options...]
# writes, in the current directory, in.webp (the frame wrapped as a simple
# lossy file) and ref.yuv (the reference decoder's I420 output of it).
# SEED "image:FILE" takes the picture from FILE instead of a pattern.
set -e
w=$1 h=$2 seed=$3
shift 3
case $seed in
  image:*) yuvtool image "${seed#image:}" in.yuv >/dev/null ;;
  *) yuvtool pattern "$w" "$h" 1 "$seed" in.yuv >/dev/null ;;
esac
vpxenc --codec=vp8 --ivf -q --i420 -w "$w" -h "$h" --limit=1 --kf-max-dist=1 \
  --lag-in-frames=0 --auto-alt-ref=0 --disable-warning-prompt "$@" \
  -o in.ivf in.yuv >vpxenc.log 2>&1 || { cat vpxenc.log >&2; exit 1; }
ivf-to-webp in.ivf in.webp >/dev/null
vpxdec --codec=vp8 --i420 -o ref.yuv in.ivf >/dev/null 2>&1
rm -f in.yuv
