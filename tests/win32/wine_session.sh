#!/bin/sh
# start IDLE_EXE: prepares the Wine prefix and leaves one idle Windows program running,
#                 detached, with its standard streams on /dev/null.
# prepare:        only prepares the prefix (scripts/screenshot_windows.sh).
# stop:           ends every Wine process of the prefix (wineserver -k).
# Needs WINEPREFIX, QUILLON_WINE and QUILLON_WINESERVER in the environment.
set -eu
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

prepare() {
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    mkdir -p "$WINEPREFIX"
    "$QUILLON_WINE" wineboot -i </dev/null >/dev/null 2>&1
  fi
  # Wine's own fonts (fonts-wine; Marlett draws the caption buttons) in the prefix: Debian's
  # Wine 8 looks for them at "<data folder>\../fonts", a path it cannot open.
  fonts="$WINEPREFIX/drive_c/windows/Fonts"
  if [ -d /usr/share/wine/fonts ] && [ -d "$fonts" ]; then
    for font in /usr/share/wine/fonts/*; do
      [ -e "$fonts/$(basename "$font")" ] || ln -s "$font" "$fonts/"
    done
  fi
}

case "$1" in
  start)
    prepare
    setsid "$QUILLON_WINE" "$2" </dev/null >/dev/null 2>&1 &
    # One short program run to its end: the server and its background processes are up then,
    # and every one of them was started with its streams on /dev/null.
    "$QUILLON_WINE" cmd /c exit </dev/null >/dev/null 2>&1 || true
    exit 0
    ;;
  prepare)
    prepare
    ;;
  stop)
    "$QUILLON_WINESERVER" -k </dev/null >/dev/null 2>&1 || true
    ;;
esac
