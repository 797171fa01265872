#!/bin/sh
# Run by hand: every corpus PNG (8-bit, no gamma tag), PNM/PAM and JPEG that
# the readers accept is encoded losslessly with -exact, decoded by the
# independent WebP checker and compared with an independent decode of the
# source (oracle-img for PNG/PNM, djpeg for JPEG).
#   sh tests/imageio/corpus_check.sh [BUILD] [CORPUS]
BUILD=${1:-build}
CORPUS=${2:-../shared/corpus}
PATH=/tmp/oracles-bin:$PATH
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
total=0 same=0 refused=0 differ=0
for f in $(find "$CORPUS/png" "$CORPUS/graphics" "$CORPUS/pnm" "$CORPUS/photo" \
           -type f \( -name '*.png' -o -name '*.p?m' -o -name '*.pam' \
           -o -name '*.jpg' -o -name '*.jpeg' \) | sort); do
  case "$f" in
    *.png)
      # Gamma-tagged and 16-bit files are changed by the reader on purpose.
      info=$(oracle-img info "$f" 2>/dev/null) || continue
      if grep -q "$(basename "$f")" "$CORPUS/MANIFEST.tsv" &&
         grep -F "$(echo "$f" | sed "s|^$CORPUS/||")" "$CORPUS/MANIFEST.tsv" |
         grep -Eq 'gAMA|sRGB|bd=16'; then
        continue
      fi ;;
  esac
  total=$((total + 1))
  if ! "$BUILD/bin/vorenc" -quiet -lossless -exact "$f" -o "$work/o.webp" 2>/dev/null; then
    refused=$((refused + 1))
    continue
  fi
  oracle-webp decode -rgba "$work/o.webp" "$work/o.pam" >/dev/null 2>&1
  ref="$f"
  case "$f" in
    *.jpg|*.jpeg) djpeg -pnm "$f" > "$work/ref.pnm" 2>/dev/null; ref="$work/ref.pnm" ;;
  esac
  if oracle-img cmp "$ref" "$work/o.pam" >/dev/null 2>&1; then
    same=$((same + 1))
  else
    differ=$((differ + 1))
    echo "DIFFERENT: $f"
  fi
done
echo "checked=$total identical=$same refused=$refused different=$differ"
