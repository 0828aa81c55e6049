#!/usr/bin/env bash
# Cross-builds the Windows target (preset "windows") and runs its suites under Wine through
# ctest, inside a virtual X display for the native window's test. Installs what is missing.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup_windows.sh
cmake --preset windows >/dev/null
cmake --build --preset windows
# ctest's fixtures start one idle Windows program detached before the suites (Wine's
# background processes then never hold ctest's pipes) and end the Wine session after them.
status=0
xvfb-run -a -s "-screen 0 1280x1024x24" \
  ctest --preset windows --timeout 120 "$@" || status=$?
# Whatever happened, no Wine process of this prefix outlives the run.
WINEPREFIX="$PWD/build/windows/wineprefix" /usr/lib/wine/wineserver64 -k 2>/dev/null || true
exit "$status"
