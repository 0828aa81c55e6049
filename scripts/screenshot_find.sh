#!/usr/bin/env bash
# Screenshots of find in the box, for the README:
#   docs/find-bar.png        the Qt window's find bar after F3 went past the end of the box
#   docs/windows-find.png    with "windows": the Windows window's Find dialog under Wine, after
#                            the same search
# QUILLON_BUILD / QUILLON_WINDOWS_BUILD: build folders already built (quillon; find_dialog_test).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${QUILLON_BUILD:-build/release}
windows=${QUILLON_WINDOWS_BUILD:-build/windows}

if [ "${1:-}" = windows ]; then
  if [ -z "${QUILLON_IN_XVFB:-}" ]; then
    if [ -z "${QUILLON_WINDOWS_BUILD:-}" ]; then
      scripts/setup_windows.sh
      cmake --preset windows >/dev/null
      cmake --build --preset windows --target find_dialog_test
    fi
    exec env QUILLON_IN_XVFB=1 xvfb-run -a -s "-screen 0 880x620x24" "$0" "$@"
  fi
  export WINEPREFIX="$PWD/$windows/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  wine=/usr/lib/wine/wine64
  work=$(mktemp -d)
  trap 'rm -rf "$work"; /usr/lib/wine/wineserver64 -k 2>/dev/null || true' EXIT
  QUILLON_WINE="$wine" sh tests/win32/wine_session.sh prepare
  # find_dialog_test --pose fills the box, finds past its end, writes "ready", waits for "quit".
  "$wine" explorer /desktop=Quillon,860x600 "$windows/tests/win32/find_dialog_test.exe" \
    --pose "Z:${work//\//\\}" </dev/null >/dev/null 2>&1 &
  for _ in $(seq 1 300); do
    [ -f "$work/ready" ] && break
    sleep 0.1
  done
  [ -f "$work/ready" ] || { echo "the window did not come up" >&2; exit 1; }
  sleep 1
  mkdir -p docs
  import -window root -crop 860x600+0+0 +repage docs/windows-find.png
  touch "$work/quit"
  wait || true
  echo docs/windows-find.png
  exit 0
fi

if [ -z "${QUILLON_BUILD:-}" ]; then
  scripts/setup.sh imagemagick xdotool
  cmake --preset release >/dev/null
  cmake --build --preset release --target quillon >/dev/null
fi
mkdir -p docs

tree=$(mktemp -d /tmp/quillon-find.XXXXXX)
trap 'rm -rf "$tree"' EXIT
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
for d in app/bin app/lib legacy/jre/bin tools/Java/bin; do
  make_image "$tree/$d/java.exe" 20B
  make_image "$tree/$d/server/jvm.dll" 10B
done

cat > "$tree/shoot.sh" <<SHOOT
set -e
$build/src/gui/quillon & pid=\$!
for i in \$(seq 50); do xdotool search --name "^Quillon" >/dev/null 2>&1 && break; sleep 0.2; done
sleep 1
xdotool key ctrl+a && xdotool type --delay 0 "$tree"
xdotool key Tab space
sleep 3
# Into the box below its last line, Ctrl+F, "java", Enter: the search passes the end of the box.
xdotool mousemove 300 330 click 1
xdotool key ctrl+f && xdotool type --delay 0 "java"
xdotool key Return
sleep 0.5
import -window root docs/find-bar.png
kill \$pid
SHOOT
xvfb-run -a -s "-screen 0 784x441x24" bash "$tree/shoot.sh"
echo docs/find-bar.png

