#!/usr/bin/env bash
# The window's responsiveness beside an earlier window's: quillon_gui_bench (bench/gui_bench.cpp)
# drives the real TForm1 of this tree and of commit da6886d (the window whose box was a
# QPlainTextEdit), under Xvfb with the xcb platform, interleaved rounds, medians. Cases:
#   a  200,000 matching files, three masks that all match them ('*.dll;Lib_*;*-x.dll')
#   b  the same 200,000 files, one mask ('*.dll')
#   c  1,000,000 matching files, one mask
#   close  closing the window 5 s into case a's scan
# and quillon-scan --quiet on cases a, b and c (the time the window's scan should stay near).
# Prints a markdown table (also kept in build/bench-results/gui_compare.md).
#
#   bench/gui_compare.sh [--rounds N] [--base-big-rounds N] [--timeout S] [--base-timeout S]
#                        [--base-rev REV] [--new-rev REV] [--platform xcb|offscreen]
#                        [--no-build] [--table-only]
#
# The window measured is this working tree's (release preset), or with --new-rev a commit's,
# exported and built like the earlier one (build/new-src, build/new-release). The programs
# measured are copied to build/bench-results/bin/ first, so a build running beside does not
# swap them in the middle of a run.
# --base-big-rounds: rounds of case c for the earlier window (default 1; 0 skips it), which
# may need minutes there; every run of it ends after --base-timeout seconds (default 600) and
# is then reported as not finished. --timeout (default 300) bounds every other run.
# The trees are made once and kept under build/bench-tree-gui/ (empty files; about 1.2
# million inodes), keyed by size and the generator's text. The earlier window is exported
# with git archive to build/baseline-src and built in build/baseline-release.
set -euo pipefail
source "$(dirname "$0")/common.sh"

ROUNDS=3
BASE_BIG_ROUNDS=1
TIMEOUT=300
BASE_TIMEOUT=600
BASE_REV=da6886d
NEW_REV=""
PLATFORM=xcb
BUILD_IT=1
TABLE_ONLY=0
INSIDE=0   # set when the script runs itself again under xvfb-run to measure
while [ $# -gt 0 ]; do
  case "$1" in
    --rounds) ROUNDS=$2; shift 2 ;;
    --base-big-rounds) BASE_BIG_ROUNDS=$2; shift 2 ;;
    --timeout) TIMEOUT=$2; shift 2 ;;
    --base-timeout) BASE_TIMEOUT=$2; shift 2 ;;
    --base-rev) BASE_REV=$2; shift 2 ;;
    --new-rev) NEW_REV=$2; shift 2 ;;
    --platform) PLATFORM=$2; shift 2 ;;
    --no-build) BUILD_IT=0; shift ;;
    --table-only) TABLE_ONLY=1; shift ;;
    --inside-xvfb) INSIDE=1; shift ;;
    -h|--help) sed -n '2,25p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "gui_compare.sh: unknown option $1" >&2; exit 2 ;;
  esac
done

RESULTS="$ROOT/build/bench-results"
RUNS="$RESULTS/gui-runs.tsv"
FACTS="$RESULTS/gui-facts.txt"
BIN="$RESULTS/bin"
NEW_BENCH="$BIN/new/quillon_gui_bench"
NEW_SCAN="$BIN/new/quillon-scan"
BASE_BENCH="$BIN/base/quillon_gui_bench"
BASE_SCAN="$BIN/base/quillon-scan"
TREES="$ROOT/build/bench-tree-gui"
THREE='*.dll;Lib_*;*-x.dll'
mkdir -p "$RESULTS"
export LC_ALL=en_US.UTF-8  # the box sorts in the locale; one locale for every run

# Folders of 1,000 empty files named Lib_0000123-x.dll: every file matches all three masks.
GENERATOR='
import os, sys
root, count = sys.argv[1], int(sys.argv[2])
for n in range(count):
    if n % 1000 == 0:
        folder = os.path.join(root, "group_%02d" % (n // 100000), "dir_%04d" % (n // 1000))
        os.makedirs(folder)
    os.close(os.open(os.path.join(folder, "Lib_%07d-x.dll" % n), os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644))
print(f"{count:,} empty files in {(count + 999) // 1000:,} folders")
'

tree_for() {  # tree_for COUNT: prints the tree's path, making it once
  local count=$1 key home
  key="n${count}-$(printf '%s' "$GENERATOR" | sha1sum | cut -c1-10)"
  home="$TREES/$key"
  if [ ! -f "$home/made" ]; then
    echo "making the tree $home/tree (once; kept for later runs)..." >&2
    rm -rf "$home"
    mkdir -p "$home"
    python3 -c "$GENERATOR" "$home/tree" "$count" >"$home/made.tmp"
    mv "$home/made.tmp" "$home/made"
  fi
  echo "$home/tree"
}

keep() {  # keep WHO BUILD_DIR: copies the two programs measured to BIN/WHO
  mkdir -p "$BIN/$1"
  cp "$2/bench/quillon_gui_bench" "$2/src/cli/quillon-scan" "$BIN/$1/"
}

build_new() {
  if [ -n "$NEW_REV" ]; then
    build_rev "$NEW_REV" "$ROOT/build/new-src" "$ROOT/build/new-release"
    keep new "$ROOT/build/new-release"
    return
  fi
  echo "building this tree's window (release preset)..." >&2
  (cd "$ROOT" && cmake --preset release >/dev/null &&
    cmake --build --preset release -j2 --target quillon_gui_bench quillon-scan >/dev/null)
  keep new "$BUILD"
}

build_base() {
  build_rev "$BASE_REV" "$ROOT/build/baseline-src" "$ROOT/build/baseline-release"
  keep base "$ROOT/build/baseline-release"
}

# build_rev REV SRC BUILD: a commit's sources with this bench program and its target added,
# exported once per commit and bench text, built in BUILD.
build_rev() {
  local rev=$1 src=$2 build=$3 commit stamp
  commit=$(git -C "$ROOT" rev-parse "$rev^{commit}")
  stamp="$commit $(cat "$ROOT/bench/gui_bench.cpp" | sha1sum | cut -c1-10)"
  if [ "$(cat "$src/.exported" 2>/dev/null)" != "$stamp" ]; then
    echo "exporting $rev to $src..." >&2
    rm -rf "$src"
    mkdir -p "$src"
    git -C "$ROOT" archive "$commit" | tar -x -C "$src"
    cp "$ROOT/bench/gui_bench.cpp" "$src/bench/"
    grep -q quillon_gui_bench "$src/bench/CMakeLists.txt" || cat >>"$src/bench/CMakeLists.txt" <<'EOF'

if(TARGET quillon_gui)
  find_package(Qt6 REQUIRED COMPONENTS Test Widgets)
  add_executable(quillon_gui_bench gui_bench.cpp)
  target_link_libraries(quillon_gui_bench PRIVATE quillon_gui Qt6::Test)
endif()
EOF
    echo "$stamp" >"$src/.exported"
  fi
  echo "building $rev's window in $build..." >&2
  cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DQUILLON_BUILD_BENCH=ON -DQUILLON_BUILD_TESTS=OFF >/dev/null
  cmake --build "$build" -j2 --target quillon_gui_bench quillon-scan >/dev/null
}

# --- measuring (under Xvfb) -------------------------------------------------------------------
gui_run() {  # gui_run CASE WHO ROUND TIMEOUT BENCH ARGS...: one window run, one line to RUNS
  local name=$1 who=$2 round=$3 limit=$4 bench=$5 line
  shift 5
  # The watchdog inside prints what it saw at the limit; KILL is for a process stuck anyway.
  line=$(timeout -s KILL $((limit + 60)) "$bench" -platform "$PLATFORM" --timeout "$limit" "$@" \
    2>>"$RESULTS/gui-stderr.txt" | tail -1) || true
  [ -n "$line" ] || line="status=killed after_s=$((limit + 60))"
  printf '%s\t%s\t%s\t%s\n' "$name" "$who" "$round" "$line" >>"$RUNS"
  echo "  $name $who: $line" >&2
}

cli_run() {  # cli_run CASE WHO ROUND SCAN ARGS...: wall time of quillon-scan --quiet
  local name=$1 who=$2 round=$3 scan=$4
  shift 4
  printf '%s\t%s\t%s\tstatus=ok finish_ms=%s\n' "$name" "$who" "$round" \
    "$(($(time_ns "$scan" --quiet "$@") / 1000))e-3" >>"$RUNS"
}

measure() {
  local small big r i id ids n
  small=$(tree_for 200000)
  big=$(tree_for 1000000)
  local load_before start
  load_before=$(cut -d' ' -f1-3 /proc/loadavg)
  start=$(date +%s)
  : >"$RUNS"
  : >"$RESULTS/gui-stderr.txt"
  run() {
    case "$1" in
      a_new) gui_run a new "$r" "$TIMEOUT" "$NEW_BENCH" "$small" "$THREE" ;;
      a_base) gui_run a base "$r" "$TIMEOUT" "$BASE_BENCH" "$small" "$THREE" ;;
      b_new) gui_run b new "$r" "$TIMEOUT" "$NEW_BENCH" "$small" '*.dll' ;;
      b_base) gui_run b base "$r" "$TIMEOUT" "$BASE_BENCH" "$small" '*.dll' ;;
      c_new) gui_run c new "$r" "$TIMEOUT" "$NEW_BENCH" "$big" '*.dll' ;;
      c_base) [ "$r" -le "$BASE_BIG_ROUNDS" ] &&
        gui_run c base "$r" "$BASE_TIMEOUT" "$BASE_BENCH" "$big" '*.dll' || true ;;
      close_new) gui_run close new "$r" "$TIMEOUT" "$NEW_BENCH" --close-at 5000 "$small" "$THREE" ;;
      close_base) gui_run close base "$r" "$TIMEOUT" "$BASE_BENCH" --close-at 5000 "$small" "$THREE" ;;
      qa_new) cli_run a cli_new "$r" "$NEW_SCAN" "$small" "$THREE" ;;
      qa_base) cli_run a cli_base "$r" "$BASE_SCAN" "$small" "$THREE" ;;
      qb_new) cli_run b cli_new "$r" "$NEW_SCAN" "$small" '*.dll' ;;
      qb_base) cli_run b cli_base "$r" "$BASE_SCAN" "$small" '*.dll' ;;
      qc_new) cli_run c cli_new "$r" "$NEW_SCAN" "$big" '*.dll' ;;
    esac
  }
  ids=(a_new a_base qa_new qa_base b_new b_base qb_new qb_base c_new c_base qc_new close_new close_base)
  n=${#ids[@]}
  echo "warming the cache..." >&2
  "$NEW_SCAN" --quiet "$small" '*.dll' >/dev/null
  "$NEW_SCAN" --quiet "$big" '*.dll' >/dev/null
  for ((r = 1; r <= ROUNDS; r++)); do
    echo "round $r of $ROUNDS" >&2
    # Each round starts at another run, so none always follows the same one.
    for ((i = 0; i < n; i++)); do
      id=${ids[$(((i + (r - 1) * 3) % n))]}
      run "$id"
    done
  done
  echo "Machine: $(nproc) cores, $(uname -sr), other builds and tests running beside;" \
    "load average before $load_before, after $(cut -d' ' -f1-3 /proc/loadavg);" \
    "$(($(date +%s) - start)) s of measuring. Platform $PLATFORM under Xvfb" \
    "(xvfb $(dpkg-query -W -f='${Version}' xvfb 2>/dev/null)), Qt" \
    "$(dpkg-query -W -f='${Version}' libqt6widgets6 2>/dev/null). Trees: 200,000 files" \
    "($(cat "$(dirname "$small")/made")), 1,000,000 files ($(cat "$(dirname "$big")/made"))." \
    "Rounds: $ROUNDS ($BASE_BIG_ROUNDS for the earlier window on case c); this window: $NEW_WHAT;" \
    "earlier window: $BASE_REV." >"$FACTS"
}

if [ "$INSIDE" = 1 ]; then
  measure
  exit 0
fi

if [ "$TABLE_ONLY" = 0 ]; then
  bench_setup xvfb xauth python3 time
  if [ "$BUILD_IT" = 1 ]; then
    build_new
    build_base
  fi
  tree_for 200000 >/dev/null
  tree_for 1000000 >/dev/null
  if [ -n "$NEW_REV" ]; then
    NEW_WHAT="commit $NEW_REV"
  else
    NEW_WHAT="working tree at $(git -C "$ROOT" rev-parse --short HEAD)$(git -C "$ROOT" diff --quiet HEAD -- src || echo ' with uncommitted changes in src/')"
  fi
  export NEW_WHAT  # said as it was when built, not as it is once measuring ends
  args=(--inside-xvfb --rounds "$ROUNDS" --base-big-rounds "$BASE_BIG_ROUNDS" --timeout "$TIMEOUT"
        --base-timeout "$BASE_TIMEOUT" --base-rev "$BASE_REV" --platform "$PLATFORM")
  if [ "$PLATFORM" = xcb ]; then
    xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" "$0" "${args[@]}"
  else
    QT_QPA_PLATFORM=$PLATFORM "$0" "${args[@]}"
  fi
fi

# --- the table -------------------------------------------------------------------------------
python3 - "$RUNS" "$FACTS" "$THREE" >"$RESULTS/gui_compare.md" <<'PY'
import statistics, sys
from collections import defaultdict

runs = defaultdict(list)  # (case, who) -> [dict]
for line in open(sys.argv[1]):
    case, who, rnd, fields = line.rstrip("\n").split("\t", 3)
    runs[(case, who)].append(dict(f.split("=", 1) for f in fields.split()))
three = sys.argv[3]

def values(case, who, key):
    return [float(r[key]) for r in runs[(case, who)] if key in r]

def med(case, who, key):
    v = values(case, who, key)
    return statistics.median(v) if v else None

def failed(case, who):
    return [r for r in runs[(case, who)] if r.get("status") != "ok"]

def cell(case, who, key, scale=1.0, digits=0):
    v = med(case, who, key)
    missing = len(runs[(case, who)]) - len(values(case, who, key))
    if v is None:
        bad = failed(case, who)
        if bad:
            r = bad[0]
            text = f"{r.get('phase', 'run')} did not finish in {r.get('after_s', '?')} s"
            if "phase_stall_ms" in r:
                text += f" (stalled {float(r['phase_stall_ms']) / 1000:.1f} s by then)"
            return text
        return "-"
    text = f"{v * scale:,.{digits}f}"
    if missing:
        text += f" ({missing} of {len(runs[(case, who)])} runs did not get this far)"
    return text

def count(case, who):
    return f"{len(runs[(case, who)]) - len(failed(case, who))}/{len(runs[(case, who)])}"

cases = {
    "a": f"200,000 files, 3 masks `{three}`",
    "b": "200,000 files, 1 mask `*.dll`",
    "c": "1,000,000 files, 1 mask `*.dll`",
}
whos = {"base": "earlier window", "new": "this window"}

print(open(sys.argv[2]).read().strip())
print()
print("| case | window | runs ok | finish s | longest UI stall ms | time in stalls > 50 ms, ms "
      "| RSS after scan MB (peak; in malloc's use) | Ctrl+A, Ctrl+C ms | its longest stall ms | clipboard read ms "
      "| lines copied / files listed | RSS after copy MB (peak; in malloc's use) |")
print("|---|---|---|---|---|---|---|---|---|---|---|---|")
for case, label in cases.items():
    for who, wlabel in whos.items():
        if not runs[(case, who)]:
            continue
        if med(case, who, "finish_ms") is None:
            print(f"| {label} | {wlabel} | {count(case, who)} | {cell(case, who, 'finish_ms')} |"
                  + " - |" * 8)
            continue
        print(f"| {label} | {wlabel} | {count(case, who)} | {cell(case, who, 'finish_ms', 1e-3, 2)} "
              f"| {cell(case, who, 'stall_ms')} | {cell(case, who, 'over50_ms')} "
              f"| {cell(case, who, 'rss_mb')} ({cell(case, who, 'hwm_mb')}; {cell(case, who, 'heap_mb')}) "
              f"| {cell(case, who, 'copy_ms')} | {cell(case, who, 'copy_stall_ms')} "
              f"| {cell(case, who, 'clip_ms')} "
              f"| {cell(case, who, 'clip_lines')} / {cell(case, who, 'listed')} "
              f"| {cell(case, who, 'copy_rss_mb')} ({cell(case, who, 'copy_hwm_mb')}; {cell(case, who, 'copy_heap_mb')}) |")
    for who, wlabel in (("cli_base", "quillon-scan --quiet, earlier"), ("cli_new", "quillon-scan --quiet, this tree")):
        if runs[(case, who)]:
            print(f"| {label} | {wlabel} | {count(case, who)} | {cell(case, who, 'finish_ms', 1e-3, 2)} |"
                  + " - |" * 8)
# A frozen window runs its close() late: what the user waits for is the 5 s mark to the end.
for r in runs[("close", "base")] + runs[("close", "new")]:
    if "close_at_ms" in r and "close_ms" in r:
        r["wait_ms"] = str(float(r["close_at_ms"]) + float(r["close_ms"]) - 5000)
for who, wlabel in whos.items():
    if runs[("close", who)]:
        print(f"| close 5 s into case a | {wlabel} | {count('close', who)} "
              f"| 5 s mark to the loop's end: {cell('close', who, 'wait_ms')} ms (close() ran at "
              f"{cell('close', who, 'close_at_ms')} ms, took {cell('close', who, 'close_ms')} ms) "
              f"| {cell('close', who, 'stall_ms')} |" + " - |" * 7)
print()

def verdict(ok):
    return "holds" if ok else "misses"

rows = []
for case in ("a", "c"):
    v = med(case, "new", "stall_ms")
    if v is not None:
        rows.append((f"longest UI stall, {cases[case]}", "≤ 50 ms", f"{v:.0f} ms", verdict(v <= 50)))
v = med("c", "new", "copy_ms")
if v is not None:
    rows.append(("Ctrl+A, Ctrl+C of 1,000,000 lines", "≤ 1 s", f"{v:.0f} ms", verdict(v <= 1000)))
v, peak = med("c", "new", "rss_mb"), med("c", "new", "hwm_mb")
if v is not None:
    rows.append(("GUI process after a 1,000,000-line scan (RSS; peak during it)", "≤ 400 MB",
                 f"{v:.0f} MB ({peak:.0f} MB)", verdict(v <= 400) + ("" if peak <= 400 else " (peak over)")))
for case in ("a", "b"):
    w, q = med(case, "new", "finish_ms"), med(case, "cli_new", "finish_ms")
    if w is not None and q is not None:
        rows.append((f"window finish / quillon-scan, {cases[case]}", "≤ 1.10×",
                     f"{w / 1000:.2f} s / {q / 1000:.2f} s = {w / q:.2f}×", verdict(w <= 1.1 * q)))
if rows:
    print("| target (this window, medians) | goal | measured | |")
    print("|---|---|---|---|")
    for r in rows:
        print("| " + " | ".join(r) + " |")
PY
cat "$RESULTS/gui_compare.md"
