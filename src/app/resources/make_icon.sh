#!/bin/sh
# Writes the program's icon file from the logo's SVG source:
#   make_icon.sh logo.svg korvalen.ico work-folder
# Six images of 32 bits per pixel. 16 to 64 pixels are device-independent bitmaps (straight
# BGRA rows from the bottom up, then the 1-bit mask, set where a pixel is fully transparent, for
# whatever draws without alpha); 256 pixels is the PNG itself, as the system expects of its
# largest size.
set -eu
svg=$1
out=$2
work=$3
mkdir -p "$work"

# Little-endian integers as printf escapes.
le16() { printf "\\$(printf '%03o' $(($1 & 255)))\\$(printf '%03o' $((($1 >> 8) & 255)))"; }
le32() { le16 $(($1 & 65535)); le16 $((($1 >> 16) & 65535)); }

sizes="16 24 32 48 64 256"
for size in $sizes; do
  rsvg-convert -w "$size" -h "$size" -f png -o "$work/logo-$size.png" "$svg"
  image="$work/image-$size"
  if [ "$size" -eq 256 ]; then
    cp "$work/logo-$size.png" "$image"
    continue
  fi
  convert "$work/logo-$size.png" -flip -depth 8 "BGRA:$work/bgra-$size"
  pixels=$(wc -c <"$work/bgra-$size")
  if [ "$pixels" -ne $((size * size * 4)) ]; then
    echo "make_icon.sh: $size-pixel image has $pixels bytes" >&2
    exit 1
  fi
  {
    # BITMAPINFOHEADER: the height counts the colour rows and the mask rows.
    le32 40; le32 "$size"; le32 $((size * 2)); le16 1; le16 32; le32 0
    le32 $((pixels + ((size + 31) / 32) * 4 * size)); le32 0; le32 0; le32 0; le32 0
    cat "$work/bgra-$size"
    # The mask: one bit per pixel, most significant first, rows padded to 32 bits.
    od -An -v -tu1 "$work/bgra-$size" | awk -v size="$size" '
      { for (i = 1; i <= NF; i++) { n++; if (n % 4 == 0) alpha[a++] = $i } }
      END {
        row_bytes = int((size + 31) / 32) * 4
        for (y = 0; y < size; y++) {
          for (b = 0; b < row_bytes; b++) {
            v = 0
            for (bit = 0; bit < 8; bit++) {
              x = b * 8 + bit
              v = v * 2
              if (x < size && alpha[y * size + x] == 0) v = v + 1
            }
            printf "%c", v
          }
        }
      }'
  } >"$image"
done

# The header, one directory entry per image (a size of 256 is written as 0), then the images.
count=0
for size in $sizes; do count=$((count + 1)); done
{
  le16 0; le16 1; le16 "$count"
  offset=$((6 + 16 * count))
  for size in $sizes; do
    length=$(wc -c <"$work/image-$size")
    printf "\\$(printf '%03o' $((size & 255)))\\$(printf '%03o' $((size & 255)))"
    printf '\000\000'; le16 1; le16 32; le32 "$length"; le32 "$offset"
    offset=$((offset + length))
  done
  for size in $sizes; do cat "$work/image-$size"; done
} >"$out.tmp"
mv "$out.tmp" "$out"
