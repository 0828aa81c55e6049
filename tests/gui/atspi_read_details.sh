#!/usr/bin/env bash
# Runs the window on a private accessibility bus under Xvfb, scans a folder holding one real
# image (Wine's explorer.exe, as Debian's wine64 ships it) and reads its details dialog with
# atspi_read_details.py, as a screen reader would. Usage: atspi_read_details.sh QUILLON_BINARY
set -euo pipefail
here=$(dirname "$0")
binary=$1
image=/usr/lib/x86_64-linux-gnu/wine/x86_64-windows/explorer.exe
if ! /usr/bin/python3 -c 'import pyatspi' 2>/dev/null || [ ! -x /usr/libexec/at-spi-bus-launcher ]; then
  echo "atspi_read_details: python3-pyatspi or at-spi2-core is missing (scripts/setup.sh installs them)"
  exit 77
fi
if [ ! -f "$image" ]; then
  echo "atspi_read_details: no real image to read ($image: scripts/setup_windows.sh installs wine64)"
  exit 77
fi
inner() {
  export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_QPA_PLATFORM=xcb
  local folder
  folder=$(mktemp -d)
  cp "$image" "$folder/"
  /usr/libexec/at-spi-bus-launcher --launch-immediately &
  local bus=$!
  "$binary" & local app=$!
  local status=0
  /usr/bin/python3 "$here/atspi_read_details.py" "$folder" explorer.exe || status=$?
  kill "$app" "$bus" 2>/dev/null || true
  wait "$app" 2>/dev/null || true
  rm -rf "$folder"
  return "$status"
}
if [ "${1:-}" = --inner ]; then shift; binary=$1; inner; exit; fi
exec xvfb-run -a dbus-run-session -- bash "$0" --inner "$binary"
