#!/usr/bin/env bash
# Runs the window on a private accessibility bus under Xvfb and reads its result box with
# atspi_read_box.py, as a screen reader would. Usage: atspi_read_box.sh QUILLON_BINARY
set -euo pipefail
here=$(dirname "$0")
binary=$1
if ! /usr/bin/python3 -c 'import pyatspi' 2>/dev/null || [ ! -x /usr/libexec/at-spi-bus-launcher ]; then
  echo "atspi_read_box: python3-pyatspi or at-spi2-core is missing (scripts/setup.sh installs them)"
  exit 77
fi
inner() {
  export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_QPA_PLATFORM=xcb
  /usr/libexec/at-spi-bus-launcher --launch-immediately &
  local bus=$!
  "$binary" & local app=$!
  local status=0
  /usr/bin/python3 "$here/atspi_read_box.py" || status=$?
  kill "$app" "$bus" 2>/dev/null || true
  wait "$app" 2>/dev/null || true
  return "$status"
}
if [ "${1:-}" = --inner ]; then shift; binary=$1; inner; exit; fi
exec xvfb-run -a dbus-run-session -- bash "$0" --inner "$binary"
