#!/usr/bin/env bash
# The box's sort beside GNU sort: the sort benchmark's 200,000 result lines (the mixed set and
# its ASCII-only twin), written to files, sorted by GNU `sort -f` under LC_ALL=en_US.UTF-8
# (timed with hyperfine), next to quillon_bench's BM_SortLines (LineCollator("en_US"), in
# memory). Prints a markdown table (also kept in build/bench-results/sort_compare.md).
#
#   bench/sort_compare.sh [--runs N] [--no-build]
set -euo pipefail
source "$(dirname "$0")/common.sh"

RUNS=7
BUILD_IT=1
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) RUNS=$2; shift 2 ;;
    --no-build) BUILD_IT=0; shift ;;
    -h|--help) sed -n '2,7p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "sort_compare.sh: unknown option $1" >&2; exit 2 ;;
  esac
done

bench_setup coreutils hyperfine python3
[ "$BUILD_IT" = 1 ] && bench_build

RESULTS="$ROOT/build/bench-results"
mkdir -p "$RESULTS"
MIXED="$RESULTS/sort-lines.txt"        # about a fifth of the lines hold a non-ASCII folder
ASCII="$RESULTS/sort-lines-ascii.txt"  # the same lines spelt in ASCII only
"$BUILD/bench/quillon_sort_lines" "$MIXED"
"$BUILD/bench/quillon_sort_lines" --ascii "$ASCII"
export LC_ALL=en_US.UTF-8

echo "timing GNU sort ($RUNS runs each)..." >&2
hyperfine --style basic --warmup 1 --runs "$RUNS" --export-json "$RESULTS/sort-gnu.json" \
  --command-name 'mixed: sort -f' "sort -f '$MIXED' -o /dev/null" \
  --command-name 'mixed: sort -f --parallel=1' "sort -f --parallel=1 '$MIXED' -o /dev/null" \
  --command-name 'mixed: sort -f -u' "sort -f -u '$MIXED' -o /dev/null" \
  --command-name 'ASCII only: sort -f' "sort -f '$ASCII' -o /dev/null" >&2

echo "running BM_SortLines ($RUNS repetitions)..." >&2
"$QUILLON_BENCH" --benchmark_filter='^BM_SortLines' --benchmark_repetitions="$RUNS" \
  --benchmark_format=json --benchmark_out="$RESULTS/sort-quillon.json" \
  --benchmark_out_format=json >/dev/null

python3 - "$RESULTS/sort-gnu.json" "$RESULTS/sort-quillon.json" "$MIXED" \
  >"$RESULTS/sort_compare.md" <<'PY'
import json, statistics, sys

gnu = json.load(open(sys.argv[1]))["results"]
runs = [b for b in json.load(open(sys.argv[2]))["benchmarks"] if b.get("run_type") == "iteration"]
lines = sum(1 for _ in open(sys.argv[3], encoding="utf-8"))

def seconds(value, unit):
    return value * {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[unit]

rows = []  # (data set, what, wall, cpu)
for data_set, label in (("mixed", "mixed"), ("ASCII only", "ASCII only")):
    mine = [b for b in runs if b.get("label") == label]
    kept = int(mine[0]["kept"])
    rows.append((data_set, f'quillon SortLines, LineCollator("en_US"), in memory (keeps {kept:,})',
                 statistics.median(seconds(b["real_time"], b["time_unit"]) for b in mine),
                 statistics.median(seconds(b["cpu_time"], b["time_unit"]) for b in mine)))
    for r in gnu:
        prefix = data_set + ": "
        if r["command"].startswith(prefix):
            rows.append((data_set, f"GNU {r['command'][len(prefix):]} (file to /dev/null)",
                         statistics.median(r["times"]), r["user"] + r["system"]))
reference = {row[0]: row for row in rows if row[1] == "GNU sort -f (file to /dev/null)"}
print(f"{lines:,} lines, {sum(len(l) for l in open(sys.argv[3], 'rb')) / 1e6:.1f} MB, "
      f"LC_ALL=en_US.UTF-8; medians of {len(runs) // 2} runs each. GNU sort's CPU is hyperfine's "
      "mean user + system time of the whole process, SortLines' the benchmark's CPU time.")
print()
print("| lines | sort | wall median (s) | CPU (s) | wall vs GNU sort -f | CPU vs GNU sort -f |")
print("|---|---|---|---|---|---|")
for data_set, name, wall, cpu in rows:
    ref = reference[data_set]
    print(f"| {data_set} | {name} | {wall:.3f} | {cpu:.3f} | {wall / ref[2]:.2f}× | {cpu / ref[3]:.2f}× |")
PY
cat "$RESULTS/sort_compare.md"
