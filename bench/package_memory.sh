#!/usr/bin/env bash
# Peak memory of --packages on a package of about 1 GB whose largest entry is far larger than
# what is held in memory (kHeldEntryBytes): Wine's mshtml.dll with about 600 MB of incompressible
# data after it (as an installer keeps its payload), signed by a throwaway certificate
# (openssl, osslsigncode), beside round after round of Wine's x64 DLLs, packed once under
# build/bench-package-memory/ as a ZIP (Python's zipfile, deflate), a CAB (gcab, MSZIP) and an
# MSI with that CAB embedded (wixl). For each, one run of quillon-scan --packages in the text
# format and in JSON with --signatures (which digests every entry whole), GNU time's max RSS
# and wall time, the lines on stderr but the note on a PATH not matching the masks (gaps; none
# expected), and bsdtar -xOf's or msiextract's (into tmpfs) for scale.
#
#   bench/package_memory.sh [--no-build]
set -euo pipefail
source "$(dirname "$0")/common.sh"

BUILD_IT=1
[ "${1:-}" = --no-build ] && BUILD_IT=0
bench_setup wixl gcab msitools libarchive-tools osslsigncode openssl time
if [ "$BUILD_IT" = 1 ]; then bench_build quillon-scan; fi
export LC_ALL=en_US.UTF-8

SOURCE=/usr/lib/x86_64-linux-gnu/wine/x86_64-windows
WORK="$ROOT/build/bench-package-memory"
if [ ! -f "$WORK/made" ]; then
  echo "packing about 1 GB (once)..." >&2
  rm -rf "$WORK"
  mkdir -p "$WORK/files" "$WORK/packages"
  cd "$WORK"
  openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem -subj "/CN=Bench" \
    -days 3650 2>/dev/null
  cp "$SOURCE/mshtml.dll" payload.dll
  head -c 600000000 /dev/urandom >>payload.dll
  osslsigncode sign -certs cert.pem -key key.pem -h sha256 -in payload.dll \
    -out files/setup-payload.dll >/dev/null
  rm payload.dll
  total=$(stat -c %s files/setup-payload.dll)
  round=0
  while [ "$total" -lt 1000000000 ]; do
    for f in "$SOURCE"/*.dll; do
      [ "$total" -lt 1000000000 ] || break
      cp "$f" "files/r${round}_$(basename "$f")"
      total=$((total + $(stat -c %s "$f")))
    done
    round=$((round + 1))
  done
  (cd files && python3 - "$WORK/packages/app.zip" <<'PY'
import os, sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
    for name in sorted(os.listdir(".")):
        z.write(name, "lib/" + name)
PY
  )
  (cd files && gcab -c -z -n "$WORK/packages/app.cab" ./*.dll)
  (cd files && "$ROOT/bench/make_bench_msi.sh" "$WORK/packages/app.msi")
  rm -rf files
  touch made
fi

run() {  # run COMMAND...: "seconds MB" of one run
  /usr/bin/time -f "%e %M" "$@" 2>&1 >/dev/null | tail -1 | awk '{ printf "%.2f %.0f\n", $1, $2 / 1024 }'
}
echo "| package | size | run | seconds | peak MB | lines on stderr |"
echo "|---|---|---|---|---|---|"
for p in zip cab msi; do
  pkg="$WORK/packages/app.$p"
  size=$(( $(stat -c %s "$pkg") / 1000000 ))
  for how in text json; do
    args=(--packages)
    [ "$how" = json ] && args+=(--format json --signatures --trust "$WORK/cert.pem")
    read -r secs mb < <(run "$QUILLON_SCAN" --quiet "${args[@]}" "$pkg" '*.dll')
    gaps=$("$QUILLON_SCAN" --quiet "${args[@]}" "$pkg" '*.dll' 2>&1 >/dev/null | grep -vc ': note: ' || true)
    echo "| $p | $size MB | $how | $secs | $mb | $gaps |"
  done
  if [ "$p" = msi ]; then
    read -r secs mb < <(run sh -c 'rm -rf "$1" && mkdir -p "$1" && msiextract -C "$1" "$2"' _ \
      /dev/shm/quillon-msi "$pkg")
    rm -rf /dev/shm/quillon-msi
    echo "| $p | $size MB | msiextract to tmpfs | $secs | $mb | |"
  else
    read -r secs mb < <(run bsdtar -xOf "$pkg")
    echo "| $p | $size MB | bsdtar -xOf | $secs | $mb | |"
  fi
done
