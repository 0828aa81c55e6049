#!/usr/bin/env bash
# Builds the fuzz preset and runs each libFuzzer harness for SECONDS (default 30), two at a
# time, from a copy of the seed corpus in build/fuzz/corpus (what they find stays there, never
# in fuzz/corpus). Fails when a harness crashes or breaks its oracle; the input that did it is
# kept in build/fuzz/artifacts/<harness>/ and the log in build/fuzz/logs/.
# Usage: scripts/fuzz.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}
scripts/setup.sh

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

build=build/fuzz
harnesses=(fuzz_image_header fuzz_masks fuzz_sort fuzz_line_escaping fuzz_editing fuzz_signature
           fuzz_packages fuzz_zip_reader fuzz_compound_file fuzz_msi_tables)
parallel=2  # the machine's cores; more would only share them

run() {
  local harness=$1
  mkdir -p "$build/corpus/$harness" "$build/artifacts/$harness" "$build/logs"
  cp fuzz/corpus/"$harness"/* "$build/corpus/$harness/"
  local status=0
  "$build/fuzz/$harness" -max_total_time="$seconds" -timeout=10 \
    -artifact_prefix="$build/artifacts/$harness/" "$build/corpus/$harness" \
    >"$build/logs/$harness.log" 2>&1 || status=$?
  echo "$status" >"$build/logs/$harness.status"
}

for harness in "${harnesses[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$parallel" ]; do wait -n || true; done
  run "$harness" &
done
wait

failed=0
for harness in "${harnesses[@]}"; do
  log=$build/logs/$harness.log
  # libFuzzer's last stat line: "#runs DONE cov: ... exec/s: ..." when the time ran out.
  stats=$(grep -E '^#[0-9]+' "$log" | tail -n 1 | tr -s ' \t' ' ' || true)
  stats=${stats:-"reading the seeds"}
  if [ "$(cat "$build/logs/$harness.status")" -eq 0 ]; then
    echo "fuzz: $harness ok, ${seconds}s: $stats"
  else
    failed=1
    echo "fuzz: $harness FAILED after $stats (log: $log)"
    grep -E 'oracle violated|ERROR:|SUMMARY:|Test unit written' -A2 "$log" | head -n 20 | sed 's/^/  /'
  fi
done
exit "$failed"
