#!/usr/bin/env bash
# Screenshot of the native Windows window after a scan of a small fixture tree, taken under
# Wine in a virtual X display: docs/windows-scan.png; with "details", the Details dialog open
# on a program's line: docs/windows-details.png. Builds the Windows target first
# (QUILLON_WINDOWS_BUILD: another build folder of the same toolchain, already built).
set -euo pipefail
cd "$(dirname "$0")/.."

pose=${1:-}
build=${QUILLON_WINDOWS_BUILD:-build/windows}
if [ -z "${QUILLON_IN_XVFB:-}" ]; then
  if [ -z "${QUILLON_WINDOWS_BUILD:-}" ]; then
    scripts/setup_windows.sh
    cmake --preset windows >/dev/null
    cmake --build --preset windows --target form_test
  fi
  exec env QUILLON_IN_XVFB=1 xvfb-run -a -s "-screen 0 880x620x24" "$0" "$@"
fi

export WINEPREFIX="$PWD/$build/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wine=/usr/lib/wine/wine64
work=$(mktemp -d)
trap 'rm -rf "$work"; /usr/lib/wine/wineserver64 -k 2>/dev/null || true' EXIT
QUILLON_WINE="$wine" sh tests/win32/wine_session.sh prepare
# form_test --pose scans a fixture with the real window, writes "ready" and waits for "quit".
# Wine's own desktop window draws the frames, as no window manager runs in Xvfb.
"$wine" explorer /desktop=Quillon,860x600 "$build/tests/win32/form_test.exe" --pose "Z:${work//\//\\}" $pose </dev/null >/dev/null 2>&1 &
for _ in $(seq 1 300); do
  [ -f "$work/ready" ] && break
  sleep 0.1
done
[ -f "$work/ready" ] || { echo "the window did not finish its scan" >&2; exit 1; }
sleep 1  # let the last repaint reach the display
mkdir -p docs
shot=docs/windows-${pose:-scan}.png
import -window root -crop 860x600+0+0 +repage "$shot"
touch "$work/quit"
wait || true
echo "$shot"
