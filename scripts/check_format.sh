#!/usr/bin/env bash
# Fails when a C++ source or header is not as clang-format (.clang-format) writes it.
# Generated tables (*.inc) are left as their scripts write them.
set -euo pipefail
cd "$(dirname "$0")/.."
git ls-files -z '*.h' '*.cpp' | xargs -0 clang-format --dry-run --Werror
echo "check_format: $(git ls-files '*.h' '*.cpp' | wc -l) files as .clang-format writes them"
