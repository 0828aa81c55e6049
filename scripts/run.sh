#!/usr/bin/env bash
# Builds Quillon (release): the window, quillon-scan and its manual page, so that
# `cmake --install build/release` works next; then starts the window. Extra arguments go to
# the window (--version).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release --target quillon quillon-scan quillon-scan-man
echo "run: quillon-scan is build/release/src/cli/quillon-scan;" \
     "cmake --install build/release --prefix DIR installs both programs" >&2
exec build/release/src/gui/quillon "$@"
