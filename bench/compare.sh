#!/usr/bin/env bash
# Whole scans side by side: quillon-scan against bfs -L and find -L -exec file, on a generated
# 1,000,000-entry tree and on /usr, hot cache, interleaved rounds, medians and ratios, plus
# quillon-scan's peak memory. Prints a markdown table (also kept in build/bench-results/).
#
#   bench/compare.sh [--entries N] [--seed S] [--rounds N] [--file-rounds N]
#                    [--usr-rounds N] [--usr PATH] [--no-build] [--table-only]
#
# --table-only prints the table of the last run again from its saved times.
# The tree is made once by bench/make_tree.py and kept under build/bench-tree/, keyed by
# seed, size and the generator's own text, so later runs start at once.
set -euo pipefail
source "$(dirname "$0")/common.sh"

ENTRIES=1000000
SEED=42
ROUNDS=5        # rounds on the generated tree
FILE_ROUNDS=3   # of those, the ones that also run find -exec file (the slow one)
USR_ROUNDS=3
USR_TREE=/usr
BUILD_IT=1
TABLE_ONLY=0
while [ $# -gt 0 ]; do
  case "$1" in
    --entries) ENTRIES=$2; shift 2 ;;
    --seed) SEED=$2; shift 2 ;;
    --rounds) ROUNDS=$2; shift 2 ;;
    --file-rounds) FILE_ROUNDS=$2; shift 2 ;;
    --usr-rounds) USR_ROUNDS=$2; shift 2 ;;
    --usr) USR_TREE=$2; shift 2 ;;
    --no-build) BUILD_IT=0; shift ;;
    --table-only) TABLE_ONLY=1; shift ;;
    -h|--help) sed -n '2,11p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "compare.sh: unknown option $1" >&2; exit 2 ;;
  esac
done

RESULTS="$ROOT/build/bench-results"
mkdir -p "$RESULTS"
TIMES="$RESULTS/compare-times.tsv"
MEMORY="$RESULTS/compare-memory.tsv"
FACTS="$RESULTS/compare-facts.txt"
FIVE='*.dll;*.exe;*.sys;*.ocx;*.cpl'

run() {  # run ID TREE: one command of the comparison
  local t=$2
  case "$1" in
    q_walk) "$QUILLON_SCAN" --quiet "$t" 'no-such-name' ;;
    b_walk) bfs -L "$t" -iname 'no-such-name' ;;
    q_dll) "$QUILLON_SCAN" --quiet "$t" '*.dll' ;;
    b_dll) bfs -L "$t" -iname '*.dll' ;;
    q_five) "$QUILLON_SCAN" --quiet "$t" "$FIVE" ;;
    f_walk) find -L "$t" -iname '*.dll' ;;
    f_dll) find -L "$t" -iname '*.dll' -exec file {} + ;;
  esac
}
IDS=(q_walk b_walk q_dll b_dll q_five f_walk f_dll)

make_tree() {  # sets TREE and TREE_FACTS; makes the tree once per seed, size and generator
  local key home
  key="s${SEED}-n${ENTRIES}-$(sha1sum "$ROOT/bench/make_tree.py" | cut -c1-10)"
  home="$ROOT/build/bench-tree/$key"
  TREE="$home/tree"
  if [ ! -f "$home/made" ]; then
    echo "making the tree $TREE (once; kept for later runs)..." >&2
    rm -rf "$home"
    mkdir -p "$home"
    python3 "$ROOT/bench/make_tree.py" "$TREE" --entries "$ENTRIES" --seed "$SEED" >"$home/made.tmp"
    mv "$home/made.tmp" "$home/made"
  fi
  TREE_FACTS=$(cat "$home/made")
}

measure() {  # measure NAME TREE ROUNDS FILE_ROUNDS: appends "NAME ID nanoseconds" to TIMES
  local name=$1 t=$2 rounds=$3 file_rounds=$4 r i id n=${#IDS[@]}
  echo "$name: warming the cache..." >&2
  for id in "${IDS[@]}"; do run "$id" "$t" >/dev/null 2>&1 || true; done
  for ((r = 1; r <= rounds; r++)); do
    echo "$name: round $r of $rounds" >&2
    # Each round starts at another command, so none always runs right after the same one.
    for ((i = 0; i < n; i++)); do
      id=${IDS[$(((i + r - 1) % n))]}
      if [ "$id" = f_dll ] && [ "$r" -gt "$file_rounds" ]; then continue; fi
      printf '%s\t%s\t%s\n' "$name" "$id" "$(time_ns run "$id" "$t")" >>"$TIMES"
    done
  done
}

peak_kb() {  # peak_kb COMMAND...: maximum resident set size in KiB
  /usr/bin/time -f '%M' -o "$RESULTS/rss" "$@" >/dev/null 2>&1 || true
  grep -E '^[0-9]+$' "$RESULTS/rss" | tail -1
}

measure_all() {
  bench_setup bfs findutils file time python3
  if [ "$BUILD_IT" = 1 ]; then bench_build; fi
  make_tree
  local load_before start
  load_before=$(cut -d' ' -f1-3 /proc/loadavg)
  start=$(date +%s)
  : >"$TIMES"
  measure tree "$TREE" "$ROUNDS" "$FILE_ROUNDS"
  measure usr "$USR_TREE" "$USR_ROUNDS" "$USR_ROUNDS"
  {
    printf 'q_walk\t%s\n' "$(peak_kb "$QUILLON_SCAN" --quiet "$TREE" 'no-such-name')"
    printf 'q_dll\t%s\n' "$(peak_kb "$QUILLON_SCAN" --quiet "$TREE" '*.dll')"
    printf 'q_five\t%s\n' "$(peak_kb "$QUILLON_SCAN" --quiet "$TREE" "$FIVE")"
    printf 'b_dll\t%s\n' "$(peak_kb bfs -L "$TREE" -iname '*.dll')"
  } >"$MEMORY"
  echo "Machine: $(nproc) cores, $(uname -sr); load average before $load_before, after" \
    "$(cut -d' ' -f1-3 /proc/loadavg); $(($(date +%s) - start)) s of measuring. Tree:" \
    "$TREE_FACTS; quillon-scan lists" \
    "$("$QUILLON_SCAN" --quiet "$TREE" '*.dll' | grep -c 'bits - ') files for *.dll and" \
    "$("$QUILLON_SCAN" --quiet "$TREE" "$FIVE" | grep -c 'bits - ') for the five masks." \
    "$(bfs --version | head -1); $(find --version | head -1); $(file --version | head -1)." \
    >"$FACTS"
}

export LC_ALL=en_US.UTF-8  # one locale for every tool (quillon-scan sorts in it)
if [ "$TABLE_ONLY" = 0 ]; then measure_all; fi

# --- the table -------------------------------------------------------------------------------
python3 - "$TIMES" "$MEMORY" "$FACTS" >"$RESULTS/compare.md" <<PY
import statistics, sys
from collections import defaultdict

times = defaultdict(list)
for line in open(sys.argv[1]):
    tree, ident, ns = line.split("\t")
    times[(tree, ident)].append(int(ns) / 1e9)
memory = dict(line.strip().split("\t") for line in open(sys.argv[2]) if "\t" in line)
med = {k: statistics.median(v) for k, v in times.items()}

labels = {
    "q_walk": "quillon-scan --quiet T 'no-such-name'",
    "b_walk": "bfs -L T -iname 'no-such-name'",
    "q_dll": "quillon-scan --quiet T '*.dll'",
    "b_dll": "bfs -L T -iname '*.dll'",
    "q_five": "quillon-scan --quiet T '$FIVE'",
    "f_walk": "find -L T -iname '*.dll'",
    "f_dll": "find -L T -iname '*.dll' -exec file {} +",
}
trees = {"tree": "generated tree ($ENTRIES entries, seed $SEED)", "usr": "$USR_TREE"}

print(open(sys.argv[3]).read().strip())
print()
print("| command (T = the tree) | " + " | ".join(f"{trees[t]}: median s (runs)" for t in trees) + " |")
print("|---|" + "---|" * len(trees))
for ident, label in labels.items():
    cells = [f"{med[(t, ident)]:.3f} ({len(times[(t, ident)])})" if (t, ident) in med else "-"
             for t in trees]
    print(f"| \`{label}\` | " + " | ".join(cells) + " |")
print()

def ratio(t, a, b):
    return med[(t, a)] / med[(t, b)]

checks = [
    ("walk only: quillon-scan / bfs -L", "q_walk", "b_walk", "<=", 0.75),
    ("whole *.dll scan: quillon-scan / bfs -L walk", "q_dll", "b_dll", "<=", 2.0),
    ("find -L -exec file / quillon-scan *.dll", "f_dll", "q_dll", ">=", 10.0),
    ("5 masks / 1 mask (quillon-scan)", "q_five", "q_dll", "<=", 1.25),
]
print("| ratio of medians | target | " + " | ".join(trees[t] for t in trees) + " |")
print("|---|---|" + "---|" * len(trees))
for name, a, b, op, goal in checks:
    cells = []
    for t in trees:
        r = ratio(t, a, b)
        held = r <= goal if op == "<=" else r >= goal
        cells.append(f"{r:.3f}×" + ((" (holds)" if held else " (misses)") if t == "tree" else ""))
    print(f"| {name} | {'≤' if op == '<=' else '≥'} {goal:g}× | " + " | ".join(cells) + " |")
print()
print("Targets apply to the generated tree; the /usr column is for reference.")
print()
print("| peak memory on the generated tree (max RSS) | MiB |")
print("|---|---|")
for ident in ("q_walk", "q_dll", "q_five", "b_dll"):
    kb = memory.get(ident, "")
    print(f"| \`{labels[ident]}\` | {int(kb) / 1024:.1f} |" if kb else f"| \`{labels[ident]}\` | - |")
PY
cat "$RESULTS/compare.md"
