#!/usr/bin/env bash
# Screenshot of the native Windows window after a scan of a small fixture tree, taken under
# Wine in a virtual X display: docs/windows-scan.png. Builds the Windows target first.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ -z "${QUILLON_IN_XVFB:-}" ]; then
  scripts/setup_windows.sh
  cmake --preset windows >/dev/null
  cmake --build --preset windows --target form_test
  exec env QUILLON_IN_XVFB=1 xvfb-run -a -s "-screen 0 880x620x24" "$0" "$@"
fi

export WINEPREFIX="$PWD/build/windows/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wine=/usr/lib/wine/wine64
work=$(mktemp -d)
trap 'rm -rf "$work"; /usr/lib/wine/wineserver64 -k 2>/dev/null || true' EXIT
QUILLON_WINE="$wine" sh tests/win32/wine_session.sh prepare
# form_test --pose scans a fixture with the real window, writes "ready" and waits for "quit".
# Wine's own desktop window draws the frames, as no window manager runs in Xvfb.
"$wine" explorer /desktop=Quillon,860x600 build/windows/tests/win32/form_test.exe --pose "Z:${work//\//\\}" </dev/null >/dev/null 2>&1 &
for _ in $(seq 1 300); do
  [ -f "$work/ready" ] && break
  sleep 0.1
done
[ -f "$work/ready" ] || { echo "the window did not finish its scan" >&2; exit 1; }
sleep 1  # let the last repaint reach the display
mkdir -p docs
import -window root -crop 860x600+0+0 +repage docs/windows-scan.png
touch "$work/quit"
wait || true
echo "docs/windows-scan.png"
