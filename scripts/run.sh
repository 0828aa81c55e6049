#!/usr/bin/env bash
# Builds Quillon (release) and starts the window. Extra arguments go to the program.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release --target quillon
exec build/release/src/gui/quillon "$@"
