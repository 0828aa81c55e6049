# Shared by compare.sh and sort_compare.sh: the packages they need, the release build, a
# median. Sourced, not run.

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD="$ROOT/build/release"
QUILLON_SCAN="$BUILD/src/cli/quillon-scan"
QUILLON_BENCH="$BUILD/bench/quillon_bench"

# Installs the build's packages and the extra ones named (through scripts/setup.sh, which
# skips what is there and makes the en_US.UTF-8 locale).
bench_setup() {
  "$ROOT/scripts/setup.sh" "$@" >&2
}

# Configures and builds the release preset (which includes the benchmarks), two jobs at most.
bench_build() {
  echo "building the release preset..." >&2
  (cd "$ROOT" && cmake --preset release >/dev/null && cmake --build --preset release -j2 \
    --target quillon-scan quillon_bench quillon_sort_lines >/dev/null)
}

# Wall time of one run of a command, in nanoseconds; its output is thrown away.
time_ns() {
  local start end
  start=$(date +%s%N)
  "$@" >/dev/null 2>&1 || true
  end=$(date +%s%N)
  echo $((end - start))
}

# The median of the numbers on standard input, one a line.
median() {
  sort -n | awk '{ v[NR] = $1 } END { if (NR == 0) exit 1;
    if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
