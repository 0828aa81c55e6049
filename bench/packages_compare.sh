#!/usr/bin/env bash
# What --packages costs. Packs Wine's x64 DLLs (the first MB megabytes of them, default 200)
# once under build/bench-packages/ as a nupkg-shaped ZIP (Python's zipfile, deflate), a CAB
# (gcab, MSZIP) and an MSI with that CAB embedded (wixl), then, hot cache, medians of ROUNDS:
#   - ZIP, text format (reads only each entry's headers): quillon-scan --packages against
#     bsdtar -xOf PKG >/dev/null, which decompresses everything (goal: at most 0.3 times);
#   - CAB and MSI, text format, against bsdtar -xOf / msiextract into tmpfs (goal: at most 1.1
#     times: a solid cabinet must be decompressed to reach any entry), and JSON with
#     --signatures (goal: at most 1.2 times);
#   - the peak memory (max RSS) of each quillon-scan run;
#   - without --packages: the same folder scanned with and without the option, nothing else
#     in it (goal: at most 1.02 times).
#
#   bench/packages_compare.sh [--rounds N] [--megabytes MB] [--no-build]
set -euo pipefail
source "$(dirname "$0")/common.sh"

ROUNDS=5
MEGABYTES=200
BUILD_IT=1
while [ $# -gt 0 ]; do
  case "$1" in
    --rounds) ROUNDS=$2; shift 2 ;;
    --megabytes) MEGABYTES=$2; shift 2 ;;
    --no-build) BUILD_IT=0; shift ;;
    *) echo "packages_compare.sh: unknown option $1" >&2; exit 2 ;;
  esac
done
bench_setup wixl gcab msitools libarchive-tools
if [ "$BUILD_IT" = 1 ]; then bench_build quillon-scan; fi
export LC_ALL=en_US.UTF-8

SOURCE=/usr/lib/x86_64-linux-gnu/wine/x86_64-windows
WORK="$ROOT/build/bench-packages/$MEGABYTES"
if [ ! -f "$WORK/made" ]; then
  echo "packing ${MEGABYTES} MB of $SOURCE (once)..." >&2
  rm -rf "$WORK"
  mkdir -p "$WORK/files/lib" "$WORK/packages"
  total=0
  round=0
  # Round after round of the same DLLs under other names, until there are MB megabytes.
  while [ "$total" -lt $((MEGABYTES * 1000000)) ]; do
    for f in "$SOURCE"/*.dll; do
      [ "$total" -lt $((MEGABYTES * 1000000)) ] || break
      name=$(basename "$f")
      [ "$round" -eq 0 ] || name="r${round}_$name"
      cp "$f" "$WORK/files/lib/$name"
      total=$((total + $(stat -c %s "$f")))
    done
    round=$((round + 1))
  done
  (cd "$WORK/files" && python3 - "$WORK/packages/app.nupkg" <<'PY'
import os, sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
    for name in sorted(os.listdir("lib")):
        z.write(os.path.join("lib", name), "lib/" + name)
PY
  )
  (cd "$WORK/files/lib" && gcab -c -z -n "$WORK/packages/app.cab" ./*.dll)
  (cd "$WORK/files/lib" && "$ROOT/bench/make_bench_msi.sh" "$WORK/packages/app.msi")
  touch "$WORK/made"
fi
ZIP="$WORK/packages/app.nupkg"
CAB="$WORK/packages/app.cab"
MSI="$WORK/packages/app.msi"
OUT=/dev/shm/quillon-bench-msiextract

median_of() {  # median_of COMMAND...: the median wall time of ROUNDS runs, in seconds
  local r
  "$@" >/dev/null 2>&1 || true  # warm
  for ((r = 0; r < ROUNDS; r++)); do time_ns "$@"; done | median | awk '{ printf "%.3f", $1 / 1e9 }'
}
peak_mb() {  # peak_mb COMMAND...: the run's max RSS in MB
  /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1 | awk '{ printf "%.0f", $1 / 1024 }'
}
msiextract_all() { rm -rf "$OUT"; mkdir -p "$OUT"; msiextract -C "$OUT" "$1"; }

scan() { "$QUILLON_SCAN" --quiet --packages "$@"; }
zip_text=$(median_of scan "$ZIP" '*.dll')
zip_json=$(median_of scan --format json --signatures "$ZIP" '*.dll')
zip_full=$(median_of bsdtar -xOf "$ZIP")
cab_text=$(median_of scan "$CAB" '*.dll')
cab_json=$(median_of scan --format json --signatures "$CAB" '*.dll')
cab_full=$(median_of bsdtar -xOf "$CAB")
msi_text=$(median_of scan "$MSI" '*.dll')
msi_json=$(median_of scan --format json --signatures "$MSI" '*.dll')
msi_full=$(median_of msiextract_all "$MSI")
rm -rf "$OUT"
plain_without=$(median_of "$QUILLON_SCAN" --quiet "$WORK/files" '*.dll')
plain_with=$(median_of "$QUILLON_SCAN" --quiet --packages "$WORK/files" '*.dll')
zip_text_mb=$(peak_mb "$QUILLON_SCAN" --quiet --packages "$ZIP" '*.dll')
zip_json_mb=$(peak_mb "$QUILLON_SCAN" --quiet --packages --format json --signatures "$ZIP" '*.dll')
msi_json_mb=$(peak_mb "$QUILLON_SCAN" --quiet --packages --format json --signatures "$MSI" '*.dll')
entries=$(scan "$ZIP" '*.dll' | grep -c '!' || true)

python3 - "$ROUNDS" "$entries" "$(stat -c %s "$ZIP")" "$(stat -c %s "$CAB")" "$(stat -c %s "$MSI")" \
  "$zip_text" "$zip_json" "$zip_full" "$cab_text" "$cab_json" "$cab_full" \
  "$msi_text" "$msi_json" "$msi_full" "$plain_without" "$plain_with" \
  "$zip_text_mb" "$zip_json_mb" "$msi_json_mb" <<'PY'
import sys
a = sys.argv[1:]
rounds, entries = a[0], a[1]
zs, cs, ms = (int(x) / 1e6 for x in a[2:5])
zt, zj, zf, ct, cj, cf, mt, mj, mf, pw, pp = map(float, a[5:16])
zmb, zjmb, mjmb = a[16:19]
print(f"{entries} DLLs in each package; ZIP {zs:.0f} MB, CAB {cs:.0f} MB, MSI {ms:.0f} MB; "
      f"medians of {rounds} rounds, hot cache.\n")
print("| run | seconds | against | seconds | ratio | goal |")
print("|---|---|---|---|---|---|")
def row(name, ours, other_name, other, goal):
    ratio = ours / other if other else float("nan")
    print(f"| {name} | {ours:.3f} | {other_name} | {other:.3f} | {ratio:.2f}x | {goal} |")
row("ZIP, text", zt, "bsdtar -xOf", zf, "<= 0.3x")
row("ZIP, JSON --signatures", zj, "bsdtar -xOf", zf, "")
row("CAB, text", ct, "bsdtar -xOf", cf, "<= 1.1x")
row("CAB, JSON --signatures", cj, "bsdtar -xOf", cf, "<= 1.2x")
row("MSI, text", mt, "msiextract to tmpfs", mf, "<= 1.1x")
row("MSI, JSON --signatures", mj, "msiextract to tmpfs", mf, "<= 1.2x")
row("folder, --packages", pp, "without", pw, "<= 1.02x")
print(f"\nPeak memory: ZIP text {zmb} MB, ZIP JSON --signatures {zjmb} MB, "
      f"MSI JSON --signatures {mjmb} MB.")
PY
