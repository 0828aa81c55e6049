#!/usr/bin/env bash
# Readers: quillon-scan --jobs N (N threads reading the files found) on a grid of 1,000
# folders of 1,000 *.dll files each and on the dense 1,000,000-entry tree, hot cache
# (interleaved rounds, medians), and on the dense tree cold (the caches dropped before each
# run) where that is allowed; beside them the references: bfs -L T -iname '*.dll', hot and
# cold, and the kernel's own per-file calls for the same files on 2 threads
# (quillon_kernel_walk: openat by name in the open folder, statx, two pread, close; its walk is
# not timed). Prints markdown tables with the ratios (also kept in build/bench-results/).
#
#   bench/readers_compare.sh [--jobs "1 2 4 8 16 32"] [--rounds N] [--cold-rounds N]
#                            [--grid FOLDERSxFILES] [--entries N] [--seed S] [--no-cold]
#                            [--no-build] [--table-only]
#
# --grid and --entries size the two trees (1000x1000 and 1000000), --seed seeds both (42);
# each is made once by bench/make_tree.py and kept under build/bench-tree/ (the dense one is
# compare.sh's). A quillon-scan without --jobs is measured with its default only. Cold runs
# need root (or sudo without a password) to write /proc/sys/vm/drop_caches; without it they are
# left out and the tables say so. --table-only prints the tables of the last run again.
set -euo pipefail
source "$(dirname "$0")/common.sh"

JOBS="1 2 4 8 16 32"
ROUNDS=5
COLD_ROUNDS=3
GRID=1000x1000
ENTRIES=1000000
SEED=42
COLD=1
BUILD_IT=1
TABLE_ONLY=0
while [ $# -gt 0 ]; do
  case "$1" in
    --jobs) JOBS=$2; shift 2 ;;
    --rounds) ROUNDS=$2; shift 2 ;;
    --cold-rounds) COLD_ROUNDS=$2; shift 2 ;;
    --grid) GRID=$2; shift 2 ;;
    --entries) ENTRIES=$2; shift 2 ;;
    --seed) SEED=$2; shift 2 ;;
    --no-cold) COLD=0; shift ;;
    --no-build) BUILD_IT=0; shift ;;
    --table-only) TABLE_ONLY=1; shift ;;
    -h|--help) sed -n '2,18p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "readers_compare.sh: unknown option $1" >&2; exit 2 ;;
  esac
done
if ! [[ "$GRID" =~ ^[0-9]+x[0-9]+$ ]]; then
  echo "readers_compare.sh: --grid wants FOLDERSxFILES, as 1000x1000" >&2
  exit 2
fi

RESULTS="$ROOT/build/bench-results"
mkdir -p "$RESULTS"
TIMES="$RESULTS/readers-times.tsv"    # case, command, nanoseconds
LISTED="$RESULTS/readers-listed.tsv"  # tree, command, files listed
TREE_INFO="$RESULTS/readers-trees.tsv"
FACTS="$RESULTS/readers-facts.txt"

command_of() {  # command_of ID TREE: sets CMD to one command of the comparison
  local t=$2
  case "$1" in
    q_def) CMD=("$QUILLON_SCAN" --quiet "$t" '*.dll') ;;
    q_j*) CMD=("$QUILLON_SCAN" --quiet --jobs "${1#q_j}" "$t" '*.dll') ;;
    b_dll) CMD=(bfs -L "$t" -iname '*.dll') ;;
    k_t2) CMD=("$QUILLON_KERNEL_WALK" --threads 2 "$t") ;;
  esac
}

time_of() {  # time_of ID TREE: nanoseconds of one run (the kernel walk's own timed part)
  command_of "$1" "$2"
  if [ "$1" = k_t2 ]; then
    "${CMD[@]}" | sed -n 's/^seconds=\([0-9.]*\) .*/\1/p' | awk '{ printf "%.0f\n", $1 * 1e9 }'
  else
    time_ns "${CMD[@]}"
  fi
}

count_listed() {  # count_listed ID TREE: files the command lists
  command_of "$1" "$2"
  case "$1" in
    q_*) { "${CMD[@]}" 2>/dev/null || true; } | grep -c 'bits - ' || true ;;
    b_dll) { "${CMD[@]}" 2>/dev/null || true; } | wc -l ;;
    k_t2) "${CMD[@]}" | sed -n 's/.* files=\([0-9]*\) .*/\1/p' ;;
  esac
}

measure() {  # measure CASE TREE ROUNDS COLD IDS...: appends "CASE ID nanoseconds" to TIMES
  local name=$1 t=$2 rounds=$3 cold=$4 r i id ns
  shift 4
  local ids=("$@") n=$#
  for ((r = 1; r <= rounds; r++)); do
    echo "$name: round $r of $rounds" >&2
    # Each round starts at another command, so none always runs right after the same one.
    for ((i = 0; i < n; i++)); do
      id=${ids[$(((i + r - 1) % n))]}
      if [ "$cold" = 1 ]; then drop_caches; fi
      ns=$(time_of "$id" "$t" || true)
      printf '%s\t%s\t%s\n' "$name" "$id" "$ns" >>"$TIMES"
    done
  done
}

measure_all() {
  bench_setup bfs python3
  if [ "$BUILD_IT" = 1 ]; then bench_build quillon-scan quillon_kernel_walk; fi
  local ids=(q_def b_dll) n load_before start note=() grid dense
  if "$QUILLON_SCAN" --help 2>&1 | grep -q -- '--jobs'; then
    for n in $JOBS; do ids+=("q_j$n"); done
  else
    note+=("This quillon-scan has no --jobs option yet: only its default was measured.")
  fi
  bench_tree "grid-s${SEED}-f${GRID}" --profile grid --folders "${GRID%x*}" --files "${GRID#*x}" \
    --seed "$SEED"
  grid=$TREE
  printf 'grid\t%s\n' "$TREE_FACTS" >"$TREE_INFO"
  bench_tree "dense-s${SEED}-n${ENTRIES}" --entries "$ENTRIES" --seed "$SEED" --profile dense
  dense=$TREE
  printf 'dense\t%s\n' "$TREE_FACTS" >>"$TREE_INFO"
  if [ "$COLD" = 1 ] && ! drop_caches; then
    COLD=0
    note+=("Cold runs left out: the caches cannot be dropped here (/proc/sys/vm/drop_caches needs root).")
  fi

  load_before=$(cut -d' ' -f1-3 /proc/loadavg)
  start=$(date +%s)
  : >"$TIMES"
  : >"$LISTED"
  local id tree name tree_ids
  for tree in grid dense; do
    # The kernel's calls are the grid's reference; the dense tree's folders holding *.dll files
    # are more than quillon_kernel_walk may keep open at once.
    name=$grid tree_ids=("${ids[@]}" k_t2)
    if [ "$tree" = dense ]; then name=$dense tree_ids=("${ids[@]}"); fi
    echo "$tree: warming the cache and counting the files listed..." >&2
    for id in "${tree_ids[@]}"; do
      printf '%s\t%s\t%s\n' "$tree" "$id" "$(count_listed "$id" "$name")" >>"$LISTED"
    done
    measure "${tree}_hot" "$name" "$ROUNDS" 0 "${tree_ids[@]}"
  done
  if [ "$COLD" = 1 ]; then measure dense_cold "$dense" "$COLD_ROUNDS" 1 "${ids[@]}"; fi
  {
    echo "Machine: $(nproc) cores, $(uname -sr); load average before $load_before, after" \
      "$(cut -d' ' -f1-3 /proc/loadavg); $(($(date +%s) - start)) s of measuring." \
      "Trees: make_tree.py --profile grid --folders ${GRID%x*} --files ${GRID#*x} --seed $SEED;" \
      "make_tree.py --profile dense --entries $ENTRIES --seed $SEED. $ROUNDS hot rounds," \
      "$([ "$COLD" = 1 ] && echo "cold rounds: $COLD_ROUNDS (caches dropped before each run)" ||
        echo "no cold rounds"). $(bfs --version | head -1)."
    for line in "${note[@]}"; do echo; echo "$line"; done
  } >"$FACTS"
}

export LC_ALL=en_US.UTF-8  # one locale for every tool (quillon-scan sorts in it)
if [ "$TABLE_ONLY" = 0 ]; then measure_all; fi

# --- the tables ------------------------------------------------------------------------------
python3 - "$TIMES" "$LISTED" "$TREE_INFO" "$FACTS" >"$RESULTS/readers.md" <<'PY'
import statistics, sys
from collections import defaultdict

times = defaultdict(list)
for line in open(sys.argv[1]):
    case, ident, ns = line.rstrip("\n").split("\t")
    if ns:
        times[(case, ident)].append(int(ns) / 1e9)
med = {k: statistics.median(v) for k, v in times.items()}
listed = {}
for line in open(sys.argv[2]):
    tree, ident, count = line.rstrip("\n").split("\t")
    listed[(tree, ident)] = int(count) if count.strip() else None
facts = dict(line.rstrip("\n").split("\t", 1) for line in open(sys.argv[3]))

order = ["q_def"] + sorted({i for _, i in listed if i.startswith("q_j")},
                           key=lambda i: int(i[3:])) + ["b_dll", "k_t2"]
def label(ident):
    if ident == "q_def":
        return "`quillon-scan --quiet T '*.dll'` (its default)"
    if ident.startswith("q_j"):
        return f"`quillon-scan --quiet --jobs {ident[3:]} T '*.dll'`"
    if ident == "b_dll":
        return "`bfs -L T -iname '*.dll'`"
    return "kernel's per-file calls, 2 threads (`quillon_kernel_walk --threads 2 T`, walk untimed)"

def cell(case, ident):
    key = (case, ident)
    return f"{med[key]:.3f} ({len(times[key])})" if key in med else "-"

def ratio(case, a, b):
    if (case, a) not in med or (case, b) not in med or a == b or (a, b) == ("k_t2", "b_dll"):
        return "-"
    return f"{med[(case, a)] / med[(case, b)]:.2f}×"

def count(tree, ident):
    n = listed.get((tree, ident))
    if n is None:
        return "-"
    # The kernel walk does not follow links, so it may find fewer files than bfs -L.
    mark = " (≠ bfs)" if ident.startswith("q_") and n != listed.get((tree, "b_dll")) else ""
    return f"{n:,}{mark}"

def row(cells):
    return "| " + " | ".join(cells) + " |"

print(open(sys.argv[4]).read().strip())
print()
for tree in ("grid", "dense"):
    print(f"- {tree} tree: {facts.get(tree, '?')}")
print()
print(row(["command (T = the tree)", "files listed: grid / dense", "grid hot: median s (runs)",
           "÷ kernel calls, 2 threads", "dense hot: median s (runs)", "÷ bfs -L hot",
           "dense cold: median s (runs)", "÷ bfs -L cold"]))
print("|---" * 8 + "|")
for ident in order:
    print(row([label(ident), f"{count('grid', ident)} / {count('dense', ident)}",
               cell("grid_hot", ident), ratio("grid_hot", ident, "k_t2"),
               cell("dense_hot", ident), ratio("dense_hot", ident, "b_dll"),
               cell("dense_cold", ident), ratio("dense_cold", ident, "b_dll")]))
print()

def best(case):
    runs = [(med[(case, i)], i) for i in order if i.startswith("q_j") and (case, i) in med]
    return min(runs) if runs else None

checks = [
    ("hot grid: whole `*.dll` scan / kernel's per-file calls on 2 threads", "grid_hot", "k_t2", 1.3),
    ("cold dense tree: whole `*.dll` scan / `bfs -L` walk", "dense_cold", "b_dll", 1.5),
]
print(row(["target (quillon-scan's default)", "goal", "measured", "verdict", "best --jobs N"]))
print("|---" * 5 + "|")
for name, case, ref, goal in checks:
    if (case, "q_def") not in med or (case, ref) not in med:
        print(row([name, f"≤ {goal:g}×", "not measured", "-", "-"]))
        continue
    r = med[(case, "q_def")] / med[(case, ref)]
    b = best(case)
    print(row([name, f"≤ {goal:g}×",
               f"{med[(case, 'q_def')]:.3f} s / {med[(case, ref)]:.3f} s = {r:.2f}×",
               "holds" if r <= goal else "misses",
               f"--jobs {b[1][3:]}: {b[0] / med[(case, ref)]:.2f}×" if b else "-"]))
PY
cat "$RESULTS/readers.md"
