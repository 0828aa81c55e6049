#!/usr/bin/env bash
# Checks the sources' format, then builds and runs every test suite: the core (GoogleTest),
# the command line and the window (Qt Test); the same suites under AddressSanitizer+UBSan and
# the core under ThreadSanitizer; the core and the command line under clang's thread-safety
# analysis; the Debian package of the debug build, unpacked and run once; a short run of each fuzzer;
# then the Windows build's suites under Wine. Installs what is missing first.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
export LC_ALL=en_US.UTF-8

echo "=== format ==="
scripts/check_format.sh

for preset in debug asan tsan; do
  echo "=== $preset ==="
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  ctest --preset "$preset" --timeout 300
done

echo "=== tsa (clang's -Wthread-safety on the core and the command line) ==="
cmake --preset tsa >/dev/null
cmake --build --preset tsa

echo "=== package ==="
scripts/package_check.sh build/debug

echo "=== fuzz ==="
scripts/fuzz.sh 30

echo "=== windows (cross-built, run under Wine) ==="
scripts/test_windows.sh

echo "=== image details against pefile on Wine's DLLs; the load check against Wine's loader ==="
ctest --preset debug -R '^(pefile_check|loader_compare|system_dlls_current)$' --output-on-failure
