#!/usr/bin/env bash
# Draws the main icon (our own artwork: a short and a tall bar, for 32 and 64 bits) in the
# eleven sizes the window and the Windows resource use, plus the .ico. Run by hand when the
# artwork changes; its outputs are committed so builds need no ImageMagick.
set -euo pipefail
cd "$(dirname "$0")/.."
out=src/gui/resources/icons
mkdir -p "$out"
sizes=(16 20 24 32 40 48 64 72 96 128 256)
master=$(mktemp --suffix=.png)
trap 'rm -f "$master"' EXIT
convert -size 512x512 xc:none \
  -fill '#1f4e79' -draw 'roundrectangle 16,16 496,496 96,96' \
  -fill '#9dc3e6' -draw 'roundrectangle 112,272 224,432 24,24' \
  -fill '#ffffff' -draw 'roundrectangle 288,96 400,432 24,24' \
  -fill '#f4b183' -draw 'rectangle 96,448 416,464' \
  "$master"
files=()
for s in "${sizes[@]}"; do
  # 8-bit RGBA PNGs: some icon loaders reject 16-bit ones.
  convert "$master" -resize "${s}x${s}" -depth 8 "PNG32:$out/quillon-$s.png"
  files+=("$out/quillon-$s.png")
done
convert "${files[@]}" "$out/quillon.ico"
echo "icons written to $out"
