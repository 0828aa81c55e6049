#!/usr/bin/env bash
# What --signatures costs. Signs a copy of every DLL and EXE of Wine's x64 folder (about 640
# MB) with osslsigncode and a throwaway certificate (tests/core/make_signed_images.sh's
# recipe, made once under build/bench-signed/), then, hot cache, medians of ROUNDS:
#   - the Authenticode digest's throughput: quillon-scan --signatures --jobs 1 over the signed
#     copies, less the same scan without --signatures, against sha256sum over the same files
#     (one thread each; goal: at least 70% of sha256sum's MB/s), and with the default readers;
#   - the cost per image where nothing is signed: /usr and the dense tree of compare.sh, with
#     and without --signatures (goal: without, nothing changes).
#
#   bench/signature_compare.sh [--rounds N] [--no-build]
set -euo pipefail
source "$(dirname "$0")/common.sh"

ROUNDS=5
BUILD_IT=1
while [ $# -gt 0 ]; do
  case "$1" in
    --rounds) ROUNDS=$2; shift 2 ;;
    --no-build) BUILD_IT=0; shift ;;
    *) echo "signature_compare.sh: unknown option $1" >&2; exit 2 ;;
  esac
done
bench_setup osslsigncode
if [ "$BUILD_IT" = 1 ]; then bench_build quillon-scan; fi
export LC_ALL=en_US.UTF-8

SOURCE=/usr/lib/x86_64-linux-gnu/wine/x86_64-windows
SIGNED="$ROOT/build/bench-signed"
if [ ! -f "$SIGNED/made" ]; then
  echo "signing a copy of $SOURCE (once)..." >&2
  rm -rf "$SIGNED"
  mkdir -p "$SIGNED/keys" "$SIGNED/files"
  # The test's recipe makes the certificates; its images are not needed here.
  cp "$SOURCE/notepad.exe" "$SIGNED/keys/unsigned32.exe"
  cp "$SOURCE/notepad.exe" "$SIGNED/keys/unsigned64.dll"
  "$ROOT/tests/core/make_signed_images.sh" "$SIGNED/keys" >/dev/null
  for f in "$SOURCE"/*.dll "$SOURCE"/*.exe; do
    osslsigncode sign -certs "$SIGNED/keys/signer.pem" -key "$SIGNED/keys/signer.key" -h sha256 \
      -in "$f" -out "$SIGNED/files/$(basename "$f")" >/dev/null 2>&1 || true
  done
  touch "$SIGNED/made"
fi
FILES=("$SIGNED"/files/*)
BYTES=$(cat "${FILES[@]}" | wc -c)
TRUST=(--trust "$SIGNED/keys/root.pem")

median_of() {  # median_of COMMAND...: the median wall time of ROUNDS runs, in seconds
  local r
  "$@" >/dev/null 2>&1 || true  # warm
  for ((r = 0; r < ROUNDS; r++)); do time_ns "$@"; done | median | awk '{ printf "%.3f", $1 / 1e9 }'
}

scan_plain1=$(median_of "$QUILLON_SCAN" --quiet --jobs 1 --format tsv "$SIGNED/files" '*.dll;*.exe')
scan_signed1=$(median_of "$QUILLON_SCAN" --quiet --jobs 1 --format tsv "${TRUST[@]}" "$SIGNED/files" '*.dll;*.exe')
scan_plain=$(median_of "$QUILLON_SCAN" --quiet --format tsv "$SIGNED/files" '*.dll;*.exe')
scan_signed=$(median_of "$QUILLON_SCAN" --quiet --format tsv "${TRUST[@]}" "$SIGNED/files" '*.dll;*.exe')
sha=$(median_of sha256sum "${FILES[@]}")
valid=$("$QUILLON_SCAN" --quiet --format tsv "${TRUST[@]}" "$SIGNED/files" '*.dll;*.exe' | awk -F'\t' 'NR > 1 && $17 == "valid"' | wc -l)

make_dense() {  # the dense tree of compare.sh, when it was made
  ls -d "$ROOT"/build/bench-tree/dense-*/tree 2>/dev/null | head -1
}
DENSE=$(make_dense)
usr_plain=$(median_of "$QUILLON_SCAN" --quiet --format tsv /usr '*.dll;*.exe;*.efi')
usr_signed=$(median_of "$QUILLON_SCAN" --quiet --format tsv --signatures /usr '*.dll;*.exe;*.efi')
usr_images=$("$QUILLON_SCAN" --quiet --format tsv --signatures /usr '*.dll;*.exe;*.efi' | awk -F'\t' 'NR > 1 && $17 != ""' | wc -l)
if [ -n "$DENSE" ]; then
  dense_plain=$(median_of "$QUILLON_SCAN" --quiet --format tsv "$DENSE" '*.dll')
  dense_signed=$(median_of "$QUILLON_SCAN" --quiet --format tsv --signatures "$DENSE" '*.dll')
  dense_images=$("$QUILLON_SCAN" --quiet --format tsv --signatures "$DENSE" '*.dll' | awk -F'\t' 'NR > 1 && $17 != ""' | wc -l)
fi

python3 - "$BYTES" "${#FILES[@]}" "$valid" "$scan_plain1" "$scan_signed1" "$scan_plain" "$scan_signed" "$sha" \
  "$usr_plain" "$usr_signed" "$usr_images" "${dense_plain:-}" "${dense_signed:-}" "${dense_images:-}" "$ROUNDS" <<'PY'
import sys
(bytes_, files, valid, p1, s1, p, s, sha, up, us, ui, dp, ds, di, rounds) = sys.argv[1:]
mb = int(bytes_) / 1e6
p1, s1, p, s, sha, up, us = map(float, (p1, s1, p, s, sha, up, us))
print(f"{files} signed copies of Wine's x64 DLLs and EXEs, {mb:.0f} MB, {valid} valid; medians of {rounds} rounds, hot cache.\n")
print("| | s | MB/s |")
print("|---|---|---|")
print(f"| sha256sum over the files | {sha:.3f} | {mb / sha:.0f} |")
print(f"| quillon-scan --format tsv --jobs 1, without / with --signatures | {p1:.3f} / {s1:.3f} | digest: {mb / (s1 - p1):.0f} |")
print(f"| quillon-scan --format tsv (default readers), without / with | {p:.3f} / {s:.3f} | digest: {mb / (s - p):.0f} |")
ratio = (mb / (s1 - p1)) / (mb / sha)
print(f"\nDigest throughput on one thread / sha256sum's: {ratio:.2f} (goal ≥ 0.70: {'holds' if ratio >= 0.70 else 'misses'}); "
      f"per signed image {1000 * (s1 - p1) / int(files):.2f} ms on one thread.\n")
print("| where nothing is signed | without --signatures, s | with, s | images | per image, µs |")
print("|---|---|---|---|---|")
print(f"| /usr '*.dll;*.exe;*.efi' | {up:.3f} | {us:.3f} | {ui} | {1e6 * (us - up) / max(int(ui), 1):.1f} |")
if dp:
    dp, ds = float(dp), float(ds)
    print(f"| dense tree '*.dll' | {dp:.3f} | {ds:.3f} | {di} | {1e6 * (ds - dp) / max(int(di), 1):.1f} |")
PY
