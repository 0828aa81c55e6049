#!/usr/bin/env bash
# Whole scans side by side: quillon-scan against bfs -L and find -L -exec file, on two
# generated 1,000,000-entry trees (the default one, about 2% `.dll` files, and a dense one,
# about 4.5%) and on /usr, hot cache, interleaved rounds, medians and ratios, what each listed
# file costs beyond the walk, and quillon-scan's peak memory. Prints a markdown table (also
# kept in build/bench-results/).
#
#   bench/compare.sh [--trees default,dense,usr] [--entries N] [--seed S] [--rounds N]
#                    [--file-rounds N] [--usr-rounds N] [--usr PATH] [--before PATH]
#                    [--no-build] [--table-only]
#
# --trees picks the trees to measure, in that order (all three unless told); --rounds and
# --file-rounds (the rounds that also run find -exec file, the slow one) apply to the
# generated trees, --usr-rounds to /usr. --before PATH adds the same `--format json` and text
# `*.dll` scans with another quillon-scan (one built from an earlier commit), in the same
# rounds, and their ratios to this build's. --table-only prints the table of the last run again from its saved
# figures. Each generated tree is made once by bench/make_tree.py and kept under
# build/bench-tree/, keyed by profile, seed, size and the generator's own text.
set -euo pipefail
source "$(dirname "$0")/common.sh"

TREES=default,dense,usr
ENTRIES=1000000
SEED=42
ROUNDS=5
FILE_ROUNDS=3
USR_ROUNDS=3
USR_TREE=/usr
BEFORE=
BUILD_IT=1
TABLE_ONLY=0
while [ $# -gt 0 ]; do
  case "$1" in
    --trees) TREES=$2; shift 2 ;;
    --entries) ENTRIES=$2; shift 2 ;;
    --seed) SEED=$2; shift 2 ;;
    --rounds) ROUNDS=$2; shift 2 ;;
    --file-rounds) FILE_ROUNDS=$2; shift 2 ;;
    --usr-rounds) USR_ROUNDS=$2; shift 2 ;;
    --usr) USR_TREE=$2; shift 2 ;;
    --before) BEFORE=$2; shift 2 ;;
    --no-build) BUILD_IT=0; shift ;;
    --table-only) TABLE_ONLY=1; shift ;;
    -h|--help) sed -n '2,18p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "compare.sh: unknown option $1" >&2; exit 2 ;;
  esac
done
IFS=, read -r -a TREE_NAMES <<<"$TREES"
for name in "${TREE_NAMES[@]}"; do
  case "$name" in
    default|dense|usr) ;;
    *) echo "compare.sh: unknown tree $name (default, dense or usr)" >&2; exit 2 ;;
  esac
done

RESULTS="$ROOT/build/bench-results"
mkdir -p "$RESULTS"
TIMES="$RESULTS/compare-times.tsv"      # tree, command, nanoseconds
MEMORY="$RESULTS/compare-memory.tsv"    # tree, command, peak KiB
LISTED="$RESULTS/compare-listed.tsv"    # tree, mask, files listed, characters, UTF-8 bytes
TREE_INFO="$RESULTS/compare-trees.tsv"  # tree, column title, what it holds
FACTS="$RESULTS/compare-facts.txt"
FIVE='*.dll;*.exe;*.sys;*.ocx;*.cpl'

command_of() {  # command_of ID TREE: sets CMD to one command of the comparison
  local t=$2
  case "$1" in
    q_walk) CMD=("$QUILLON_SCAN" --quiet "$t" 'no-such-name') ;;
    b_walk) CMD=(bfs -L "$t" -iname 'no-such-name') ;;
    q_dll) CMD=("$QUILLON_SCAN" --quiet "$t" '*.dll') ;;
    b_dll) CMD=(bfs -L "$t" -iname '*.dll') ;;
    q_five) CMD=("$QUILLON_SCAN" --quiet "$t" "$FIVE") ;;
    f_walk) CMD=(find -L "$t" -iname '*.dll') ;;
    f_dll) CMD=(find -L "$t" -iname '*.dll' -exec file {} +) ;;
    q_json) CMD=("$QUILLON_SCAN" --quiet --format json "$t" '*.dll') ;;
    q_json_before) CMD=("$BEFORE" --quiet --format json "$t" '*.dll') ;;
    q_dll_before) CMD=("$BEFORE" --quiet "$t" '*.dll') ;;
  esac
}
run() {  # run ID TREE
  command_of "$1" "$2"
  "${CMD[@]}"
}
IDS=(q_walk b_walk q_dll b_dll q_five f_walk f_dll q_json)
if [ -n "$BEFORE" ]; then
  if [ ! -x "$BEFORE" ]; then echo "compare.sh: --before $BEFORE is not a program" >&2; exit 2; fi
  IDS+=(q_json_before q_dll_before)
fi

make_tree() {  # make_tree PROFILE: sets TREE and TREE_FACTS; makes the tree once per key
  local profile=$1 key home
  key="$profile-s${SEED}-n${ENTRIES}-$(sha1sum "$ROOT/bench/make_tree.py" | cut -c1-10)"
  home="$ROOT/build/bench-tree/$key"
  TREE="$home/tree"
  if [ ! -f "$home/made" ]; then
    echo "making the $profile tree $TREE (once; kept for later runs)..." >&2
    rm -rf "$home"
    mkdir -p "$home"
    python3 "$ROOT/bench/make_tree.py" "$TREE" --entries "$ENTRIES" --seed "$SEED" \
      --profile "$profile" >"$home/made.tmp"
    mv "$home/made.tmp" "$home/made"
  fi
  TREE_FACTS=$(sed "s|^$TREE: ||" "$home/made")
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

measure_memory() {  # measure_memory NAME TREE: appends peak RSS lines to MEMORY
  local name=$1 t=$2 id
  for id in q_walk q_dll q_five b_dll; do
    command_of "$id" "$t"  # the command itself, so GNU time measures it and not a shell
    printf '%s\t%s\t%s\n' "$name" "$id" "$(peak_kb "${CMD[@]}")" >>"$MEMORY"
  done
}

count_listed() {  # count_listed NAME TREE: files listed and their lines' length, per mask
  local name=$1 t=$2 mask counts
  for mask in '*.dll' "$FIVE"; do
    # wc -m counts characters in the UTF-8 locale set below; both lengths leave out newlines.
    counts=$("$QUILLON_SCAN" --quiet "$t" "$mask" | grep 'bits - ' | wc -l -m -c |
      awk '{ print $1 "\t" $2 - $1 "\t" $3 - $1 }')
    printf '%s\t%s\t%s\n' "$name" "$mask" "$counts" >>"$LISTED"
  done
}

measure_all() {
  bench_setup bfs findutils file time python3
  if [ "$BUILD_IT" = 1 ]; then bench_build; fi
  local load_before start name t rounds file_rounds title
  # Make the trees first, so their writing does not fall between measurements.
  for name in "${TREE_NAMES[@]}"; do
    if [ "$name" != usr ]; then make_tree "$name"; fi
  done
  load_before=$(cut -d' ' -f1-3 /proc/loadavg)
  start=$(date +%s)
  : >"$TIMES"
  : >"$MEMORY"
  : >"$LISTED"
  : >"$TREE_INFO"
  for name in "${TREE_NAMES[@]}"; do
    if [ "$name" = usr ]; then
      t=$USR_TREE rounds=$USR_ROUNDS file_rounds=$USR_ROUNDS
      title=$USR_TREE TREE_FACTS="the system's own folder"
    else
      make_tree "$name"
      t=$TREE rounds=$ROUNDS file_rounds=$FILE_ROUNDS
      title="$name tree"
    fi
    printf '%s\t%s\t%s\n' "$name" "$title" "$TREE_FACTS" >>"$TREE_INFO"
    measure "$name" "$t" "$rounds" "$file_rounds"
    measure_memory "$name" "$t"
    count_listed "$name" "$t"
  done
  echo "Machine: $(nproc) cores, $(uname -sr); load average before $load_before, after" \
    "$(cut -d' ' -f1-3 /proc/loadavg); $(($(date +%s) - start)) s of measuring." \
    "Generated trees: make_tree.py --entries $ENTRIES --seed $SEED --profile <tree>;" \
    "$ROUNDS rounds each ($FILE_ROUNDS with find -exec file), $USR_ROUNDS on $USR_TREE." \
    "$(bfs --version | head -1); $(find --version | head -1); $(file --version | head -1)." \
    ${BEFORE:+"--before: $BEFORE."} >"$FACTS"
}

export LC_ALL=en_US.UTF-8  # one locale for every tool (quillon-scan sorts in it)
if [ "$TABLE_ONLY" = 0 ]; then measure_all; fi

# --- the table -------------------------------------------------------------------------------
python3 - "$TIMES" "$MEMORY" "$LISTED" "$TREE_INFO" "$FACTS" >"$RESULTS/compare.md" <<PY
import statistics, sys
from collections import defaultdict

times = defaultdict(list)
for line in open(sys.argv[1]):
    tree, ident, ns = line.rstrip("\n").split("\t")
    times[(tree, ident)].append(int(ns) / 1e9)
med = {k: statistics.median(v) for k, v in times.items()}
memory = {}
for line in open(sys.argv[2]):
    tree, ident, kb = line.rstrip("\n").split("\t")
    if kb:
        memory[(tree, ident)] = int(kb)
listed = {}
for line in open(sys.argv[3]):
    tree, mask, count, chars, utf8 = line.rstrip("\n").split("\t")
    listed[(tree, mask)] = (int(count), int(chars), int(utf8))
trees, facts = {}, {}
for line in open(sys.argv[4]):
    tree, title, what = line.rstrip("\n").split("\t")
    trees[tree], facts[tree] = title, what

labels = {
    "q_walk": "quillon-scan --quiet T 'no-such-name'",
    "b_walk": "bfs -L T -iname 'no-such-name'",
    "q_dll": "quillon-scan --quiet T '*.dll'",
    "b_dll": "bfs -L T -iname '*.dll'",
    "q_five": "quillon-scan --quiet T '$FIVE'",
    "f_walk": "find -L T -iname '*.dll'",
    "f_dll": "find -L T -iname '*.dll' -exec file {} +",
    "q_json": "quillon-scan --quiet --format json T '*.dll'",
    "q_json_before": "quillon-scan (--before) --quiet --format json T '*.dll'",
    "q_dll_before": "quillon-scan (--before) --quiet T '*.dll'",
}
masks = {"dll": "*.dll", "five": "$FIVE"}

def row(cells):
    return "| " + " | ".join(cells) + " |"

def header(first, extra=()):
    return row([first, *extra, *trees.values()]) + "\n|" + "---|" * (1 + len(extra) + len(trees))

print(open(sys.argv[5]).read().strip())
print()
for tree in trees:
    print(f"- {trees[tree]}: {facts[tree]}")
print()
print(header("command (T = the tree): median s (runs)"))
for ident, label in labels.items():
    if not any((t, ident) in med for t in trees):
        continue  # the --before commands, when the run had no --before
    print(row([f"\`{label}\`"] + [f"{med[(t, ident)]:.3f} ({len(times[(t, ident)])})"
                                  if (t, ident) in med else "-" for t in trees]))
print()

# (name, numerator, denominator, comparison, goal per tree); a tree without a goal is shown
# for reference.
checks = [
    ("walk only: quillon-scan / bfs -L", "q_walk", "b_walk", "<=",
     {"default": 0.75, "dense": 0.65}),
    ("whole *.dll scan: quillon-scan / bfs -L walk", "q_dll", "b_dll", "<=",
     {"default": 2.0, "dense": 1.5}),
    ("find -L -exec file / quillon-scan *.dll", "f_dll", "q_dll", ">=", {"default": 10.0}),
    ("5 masks / 1 mask (quillon-scan)", "q_five", "q_dll", "<=",
     {"default": 1.25, "dense": 1.15}),
    # JSON now reads each image's details (imports, version resource) and runs the load check.
    ("json *.dll scan: quillon-scan / --before", "q_json", "q_json_before", "<=",
     {"default": 1.30, "dense": 1.30, "usr": 1.30}),
    ("text *.dll scan: quillon-scan / --before", "q_dll", "q_dll_before", "<=",
     {"default": 1.02, "dense": 1.02, "usr": 1.02}),
]
print(header("ratio of medians (target: verdict)"))
for name, a, b, op, goals in checks:
    cells = []
    for t in trees:
        if (t, a) not in med or (t, b) not in med:
            cells.append("-")
            continue
        r = med[(t, a)] / med[(t, b)]
        cell = f"{r:.3f}×"
        if t in goals:
            held = r <= goals[t] if op == "<=" else r >= goals[t]
            sign = "≤" if op == "<=" else "≥"
            cell += f" ({sign} {goals[t]:g}×: {'holds' if held else 'misses'})"
        cells.append(cell)
    print(row([name] + cells))
print()

def per_file(t, ident, mask):
    """Cost of one listed file beyond the walk: time in µs, peak memory in bytes."""
    count = listed.get((t, masks[mask]), (0, 0, 0))[0]
    if count == 0:
        return "-", "-"
    us = ms = "-"
    if (t, ident) in med and (t, "q_walk") in med:
        us = f"{(med[(t, ident)] - med[(t, 'q_walk')]) * 1e6 / count:.1f}"
    if (t, ident) in memory and (t, "q_walk") in memory:
        ms = f"{(memory[(t, ident)] - memory[(t, 'q_walk')]) * 1024 / count:,.0f}"
    return us, ms

print(header("per listed file beyond the walk"))
for mask, ident in (("dll", "q_dll"), ("five", "q_five")):
    print(row([f"files listed for \`{masks[mask]}\`"] +
              [f"{listed[(t, masks[mask])][0]:,}" if (t, masks[mask]) in listed else "-"
               for t in trees]))
    print(row([f"time: (\`{masks[mask]}\` − walk only) / files listed, µs"] +
              [per_file(t, ident, mask)[0] for t in trees]))
    print(row([f"peak memory: (\`{masks[mask]}\` − walk only) / files listed, bytes"] +
              [per_file(t, ident, mask)[1] for t in trees]))
cells = []
for t in trees:
    count, chars, utf8 = listed.get((t, "*.dll"), (0, 0, 0))
    cells.append(f"{chars / count:.0f} chars, {utf8 / count:.0f} UTF-8 bytes, "
                 f"{2 * chars / count:.0f} as UTF-16" if count else "-")
print(row(["average \`*.dll\` line (without its newline)"] + cells))
print()
print(header("peak memory (GNU time, max RSS), MiB"))
for ident in ("q_walk", "q_dll", "q_five", "b_dll"):
    print(row([f"\`{labels[ident]}\`"] + [f"{memory[(t, ident)] / 1024:.1f}"
                                          if (t, ident) in memory else "-" for t in trees]))
PY
cat "$RESULTS/compare.md"
