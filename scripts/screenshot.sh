#!/usr/bin/env bash
# Screenshots of the real window under Xvfb, for the README:
#   docs/main-window.png   the window as it starts
#   docs/finished-scan.png after a scan of a small tree of images this script makes
#   docs/names-scan.png    a scan of files named in many scripts, one right-to-left name
#                          selected (Noto fonts, installed here, give every script a face)
#   docs/details-dialog.png the details of a real image (Wine's explorer.exe, signed here with
#                          a throwaway test certificate), opened by Alt+Enter on its line
set -euo pipefail
cd "$(dirname "$0")/.."
# wine64: its explorer.exe is the real image whose details are shown.
scripts/setup.sh imagemagick xdotool fonts-noto-core fonts-noto-cjk fonts-noto-color-emoji wine64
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
# A real image with a version resource and imports, signed by a leaf of a test root nobody
# trusts: its details show every kind of fact.
mkdir -p "$tree/details/app" "$tree/certs"
(
  cd "$tree/certs"
  printf '[req]\ndistinguished_name=dn\n[dn]\n[root]\nbasicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign\n[code]\nbasicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n' > ca.cnf
  openssl req -x509 -newkey rsa:2048 -nodes -keyout root.key -out root.pem -days 3650 \
    -subj "/CN=Contoso Test Root/O=Contoso" -config ca.cnf -extensions root 2>/dev/null
  openssl req -newkey rsa:2048 -nodes -keyout leaf.key -out leaf.csr \
    -subj "/CN=Contoso Code Signing/O=Contoso/C=US" -config ca.cnf 2>/dev/null
  openssl x509 -req -in leaf.csr -CA root.pem -CAkey root.key -CAcreateserial -out leaf.pem \
    -days 3650 -extfile ca.cnf -extensions code 2>/dev/null
  osslsigncode sign -certs leaf.pem -key leaf.key -h sha256 \
    -in /usr/lib/x86_64-linux-gnu/wine/x86_64-windows/explorer.exe \
    -out "$tree/details/app/explorer.exe" >/dev/null
)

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

# The details dialog, on a screen tall enough to show it whole.
cat > "$tree/shoot-details.sh" <<SHOOT
set -e
build/release/src/gui/quillon & pid=\$!
for i in \$(seq 50); do xdotool search --name "^Quillon" >/dev/null 2>&1 && break; sleep 0.2; done
sleep 1
xdotool key ctrl+a && xdotool type --delay 0 "$tree/details"
xdotool mousemove 300 102 click 1 key ctrl+a && xdotool type --delay 0 '*.exe'
xdotool mousemove 657 101 click 1
sleep 3
# The caret on the image's line (the first), then Alt+Enter.
xdotool mousemove 200 131 click 1 key alt+Return
for i in \$(seq 50); do xdotool search --name "^Details - " >/dev/null 2>&1 && break; sleep 0.2; done
id=\$(xdotool search --name "^Details - " | head -1)
xdotool windowsize "\$id" 640 780
sleep 2
import -window "\$id" docs/details-dialog.png
kill \$pid
SHOOT
xvfb-run -a -s "-screen 0 1024x800x24" bash "$tree/shoot-details.sh"
echo "screenshots in docs/"
