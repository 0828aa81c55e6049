#!/usr/bin/env bash
# io_uring against threads: the kernel's per-file calls (openat by name in the open folder,
# statx, the DOS header, the NT bytes, close) for every file of a grid tree, through one
# io_uring with D files in flight and on D threads (D = 1, 8, 32, 128), hot cache and cold (the
# caches dropped after the untimed walk), files per second, medians of interleaved rounds
# (quillon_kernel_walk; uring_reader.h says how the requests are linked). Every engine's codes
# are first checked against one-at-a-time reads. Prints a markdown table (also kept in
# build/bench-results/).
#
#   bench/uring_compare.sh [--depths "1 8 32 128"] [--grid FOLDERSxFILES] [--seed S]
#                          [--rounds N] [--cold-rounds N] [--no-cold] [--no-build] [--table-only]
#
# The grid (50x1000 unless told: 50,000 files, a third each PE32, PE32+ and not PE) is made
# once by bench/make_tree.py and kept under build/bench-tree/. Where liburing is missing at
# build time, or the kernel refuses io_uring (a sandbox), only the threads are measured and the
# table says why; cold runs need root to write /proc/sys/vm/drop_caches.
set -euo pipefail
source "$(dirname "$0")/common.sh"

DEPTHS="1 8 32 128"
GRID=50x1000
SEED=42
ROUNDS=5
COLD_ROUNDS=3
COLD=1
BUILD_IT=1
TABLE_ONLY=0
while [ $# -gt 0 ]; do
  case "$1" in
    --depths) DEPTHS=$2; shift 2 ;;
    --grid) GRID=$2; shift 2 ;;
    --seed) SEED=$2; shift 2 ;;
    --rounds) ROUNDS=$2; shift 2 ;;
    --cold-rounds) COLD_ROUNDS=$2; shift 2 ;;
    --no-cold) COLD=0; shift ;;
    --no-build) BUILD_IT=0; shift ;;
    --table-only) TABLE_ONLY=1; shift ;;
    -h|--help) sed -n '2,16p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "uring_compare.sh: unknown option $1" >&2; exit 2 ;;
  esac
done
if ! [[ "$GRID" =~ ^[0-9]+x[0-9]+$ ]]; then
  echo "uring_compare.sh: --grid wants FOLDERSxFILES, as 50x1000" >&2
  exit 2
fi

RESULTS="$ROOT/build/bench-results"
mkdir -p "$RESULTS"
RATES="$RESULTS/uring-rates.tsv"  # case (hot, cold), engine (t8, u8), files per second
FACTS="$RESULTS/uring-facts.txt"

walk() {  # walk ENGINE [OPTIONS...]: one run of quillon_kernel_walk on TREE
  local engine=$1
  shift
  case "$engine" in
    t*) "$QUILLON_KERNEL_WALK" --threads "${engine#t}" "$@" "$TREE" ;;
    u*) "$QUILLON_KERNEL_WALK" --uring "${engine#u}" "$@" "$TREE" ;;
  esac
}

measure_all() {
  bench_setup python3 liburing-dev
  if [ "$BUILD_IT" = 1 ]; then bench_build quillon_kernel_walk; fi
  bench_tree "grid-s${SEED}-f${GRID}" --profile grid --folders "${GRID%x*}" --files "${GRID#*x}" \
    --seed "$SEED"
  local engines=() d note=() why load_before start
  for d in $DEPTHS; do engines+=("t$d"); done
  if why=$(walk u1 2>&1 >/dev/null); then
    for d in $DEPTHS; do engines+=("u$d"); done
  else
    note+=("io_uring not measured: ${why#quillon_kernel_walk: }.")
  fi
  if [ "$COLD" = 1 ] && ! drop_caches; then
    COLD=0
    note+=("Cold runs left out: the caches cannot be dropped here (/proc/sys/vm/drop_caches needs root).")
  fi
  local e out
  echo "checking every engine's codes against one-at-a-time reads (and warming the cache)..." >&2
  for e in "${engines[@]}"; do
    if ! out=$(walk "$e" --check); then
      echo "uring_compare.sh: $e read the files wrong: $out" >&2
      exit 1
    fi
  done

  load_before=$(cut -d' ' -f1-3 /proc/loadavg)
  start=$(date +%s)
  : >"$RATES"
  local kind rounds r i n=${#engines[@]} cold_option
  for kind in hot cold; do
    rounds=$ROUNDS cold_option=()
    if [ "$kind" = cold ]; then
      if [ "$COLD" = 0 ]; then break; fi
      rounds=$COLD_ROUNDS cold_option=(--cold)
    fi
    for ((r = 1; r <= rounds; r++)); do
      echo "$kind: round $r of $rounds" >&2
      for ((i = 0; i < n; i++)); do
        e=${engines[$(((i + r - 1) % n))]}
        out=$(walk "$e" "${cold_option[@]}" || true)
        printf '%s\t%s\t%s\n' "$kind" "$e" "$(sed -n 's/.*files_per_s=\([0-9]*\).*/\1/p' <<<"$out")" >>"$RATES"
      done
    done
  done
  {
    echo "Machine: $(nproc) cores, $(uname -sr); load average before $load_before, after" \
      "$(cut -d' ' -f1-3 /proc/loadavg); $(($(date +%s) - start)) s of measuring." \
      "Tree: $TREE_FACTS (make_tree.py --profile grid --folders ${GRID%x*} --files ${GRID#*x}" \
      "--seed $SEED). Hot rounds: $ROUNDS; cold rounds: $([ "$COLD" = 1 ] && echo "$COLD_ROUNDS" ||
        echo none) (caches dropped after the untimed walk). liburing $(pkg-config --modversion liburing 2>/dev/null || echo '(none)')."
    for line in "${note[@]}"; do echo; echo "$line"; done
  } >"$FACTS"
}

if [ "$TABLE_ONLY" = 0 ]; then measure_all; fi

# --- the table -------------------------------------------------------------------------------
python3 - "$RATES" "$FACTS" >"$RESULTS/uring.md" <<'PY'
import statistics, sys
from collections import defaultdict

rates = defaultdict(list)
for line in open(sys.argv[1]):
    case, engine, rate = line.rstrip("\n").split("\t")
    if rate:
        rates[(case, engine)].append(int(rate))
med = {k: statistics.median(v) for k, v in rates.items()}
depths = sorted({int(e[1:]) for _, e in rates}, key=int)

def cell(case, engine):
    key = (case, engine)
    return f"{med[key]:,.0f} ({len(rates[key])})" if key in med else "-"

def ratio(case, d):
    a, b = (case, f"u{d}"), (case, f"t{d}")
    return f"{med[a] / med[b]:.2f}×" if a in med and b in med else "-"

print(open(sys.argv[2]).read().strip())
print()
print("| files in flight | hot: threads, files/s (runs) | hot: io_uring | io_uring / threads "
      "| cold: threads | cold: io_uring | io_uring / threads |")
print("|---" * 7 + "|")
for d in depths:
    print(f"| {d} | {cell('hot', f't{d}')} | {cell('hot', f'u{d}')} | {ratio('hot', d)} "
          f"| {cell('cold', f't{d}')} | {cell('cold', f'u{d}')} | {ratio('cold', d)} |")
PY
cat "$RESULTS/uring.md"
