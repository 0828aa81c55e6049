#!/usr/bin/env bash
# Screenshots of the real window under Xvfb, for the README:
#   docs/main-window.png   the window as it starts
#   docs/finished-scan.png after a scan of a small tree of images this script makes
#   docs/names-scan.png    a scan of files named in many scripts, one right-to-left name
#                          selected (Noto fonts, installed here, give every script a face)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh imagemagick xdotool fonts-noto-core fonts-noto-cjk fonts-noto-color-emoji
cmake --preset release >/dev/null
cmake --build --preset release --target quillon >/dev/null
mkdir -p docs

tree=$(mktemp -d /tmp/quillon-demo.XXXXXX)
trap 'rm -rf "$tree"' EXIT
# A small tree: 32- and 64-bit image headers and a text file posing as an executable.
make_image() {  # path magic(hex)
  mkdir -p "$(dirname "$1")"
  python3 - "$1" "$2" <<'PY'
import struct, sys
b = bytearray(512)
b[0:2] = b"MZ"; struct.pack_into("<i", b, 60, 0x80)
b[0x80:0x84] = b"PE\0\0"; struct.pack_into("<H", b, 0x80 + 24, int(sys.argv[2], 16))
open(sys.argv[1], "wb").write(b)
PY
}
make_image "$tree/app/bin/java.exe" 20B
make_image "$tree/app/bin/server/jvm.dll" 20B
make_image "$tree/legacy/jre/bin/client/jvm.dll" 10B
make_image "$tree/legacy/jre/bin/java.exe" 10B
mkdir -p "$tree/notes" && echo "not an image" > "$tree/notes/java.exe"
# Names as people in many countries write them.
for name in 中文程序 日本語のライブラリ 한국어 مكتبة ספרייה नमस्ते ภาษาไทย             "$(printf 'caf\x65\xcc\x81')" rocket🚀 family👨‍👩‍👧 plain; do
  make_image "$tree/names/$name.dll" 20B
done

cat > "$tree/shoot.sh" <<SHOOT
set -e
build/release/src/gui/quillon & pid=\$!
for i in \$(seq 50); do xdotool search --name "^Quillon" >/dev/null 2>&1 && break; sleep 0.2; done
sleep 1
import -window root docs/main-window.png
# Type the demo tree into the path field (the focus starts there), then press Scan.
xdotool key ctrl+a && xdotool type --delay 0 "$tree"
xdotool key Tab space
sleep 3
import -window root docs/finished-scan.png
kill \$pid
# The names, in a window started anew (the focus starts in the path field again).
build/release/src/gui/quillon & pid=\$!
for i in \$(seq 50); do xdotool search --name "^Quillon" >/dev/null 2>&1 && break; sleep 0.2; done
sleep 1
xdotool key ctrl+a && xdotool type --delay 0 "$tree/names"
# The masks field and the Scan button where the window lays them out on this screen.
xdotool mousemove 300 102 click 1 key ctrl+a && xdotool type --delay 0 '*.dll'
xdotool mousemove 657 101 click 1
sleep 3
# Part of the Hebrew line selected by the mouse, to show the highlight in visual order.
xdotool mousemove 140 210 mousedown 1 mousemove 230 210 mouseup 1
sleep 0.5
import -window root docs/names-scan.png
kill \$pid
SHOOT
xvfb-run -a -s "-screen 0 784x441x24" bash "$tree/shoot.sh"
echo "screenshots in docs/"
