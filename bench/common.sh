# Shared by the bench scripts: the packages they need, the release build, a median, the
# kernel's caches. Sourced, not run.

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD="$ROOT/build/release"
QUILLON_SCAN="$BUILD/src/cli/quillon-scan"
QUILLON_BENCH="$BUILD/bench/quillon_bench"
QUILLON_KERNEL_WALK="$BUILD/bench/quillon_kernel_walk"

# Installs the build's packages and the extra ones named (through scripts/setup.sh, which
# skips what is there and makes the en_US.UTF-8 locale).
bench_setup() {
  "$ROOT/scripts/setup.sh" "$@" >&2
}

# Configures and builds the release preset (which includes the benchmarks), two jobs at most:
# the targets named, or quillon-scan, quillon_bench and quillon_sort_lines.
bench_build() {
  local targets=("$@")
  if [ ${#targets[@]} -eq 0 ]; then targets=(quillon-scan quillon_bench quillon_sort_lines); fi
  echo "building the release preset..." >&2
  (cd "$ROOT" && cmake --preset release >/dev/null && cmake --build --preset release -j2 \
    --target "${targets[@]}" >/dev/null)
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

# Empties the kernel's page, dentry and inode caches (root, or sudo without a password);
# fails quietly where that is not allowed (a container, an ordinary user).
drop_caches() {
  sync
  { echo 3 >/proc/sys/vm/drop_caches; } 2>/dev/null ||
    echo 3 | sudo -n tee /proc/sys/vm/drop_caches >/dev/null 2>&1
}

# Makes a tree with bench/make_tree.py once and keeps it for later runs, under
# build/bench-tree/KEY-<the generator's hash>/tree (compare.sh's keys are PROFILE-sSEED-nENTRIES);
# sets TREE to it and TREE_FACTS to the generator's summary of it.
bench_tree() {  # bench_tree KEY MAKE_TREE_ARGUMENTS...
  local key=$1 home
  shift
  home="$ROOT/build/bench-tree/$key-$(sha1sum "$ROOT/bench/make_tree.py" | cut -c1-10)"
  TREE="$home/tree"
  if [ ! -f "$home/made" ]; then
    echo "making the tree $TREE (once; kept for later runs)..." >&2
    rm -rf "$home"
    mkdir -p "$home"
    python3 "$ROOT/bench/make_tree.py" "$TREE" "$@" >"$home/made.tmp"
    mv "$home/made.tmp" "$home/made"
  fi
  TREE_FACTS=$(sed "s|^$TREE: ||" "$home/made")
}
