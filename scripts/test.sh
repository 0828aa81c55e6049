#!/usr/bin/env bash
# Builds and runs every test suite: the core (GoogleTest) and the window (Qt Test), then the
# same core suites under AddressSanitizer+UBSan and ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
export LC_ALL=en_US.UTF-8

for preset in debug asan tsan; do
  echo "=== $preset ==="
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  ctest --preset "$preset" --timeout 300
done
