#!/usr/bin/env bash
# Writes the seeds of the ZIP and compound file harnesses (fuzz_zip_reader, fuzz_compound_file)
# next to this script, with the tests' own generators: small ZIPs by Python's zipfile (stored,
# deflate, a folder, CP437 and UTF-8 names, ZIP64, a UT time, an encrypted flag) and small
# compound files of both sector sizes. Run it again after changing a seed.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
tests=$here/../../tests/core
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
printf 'hello, seeds\n%.0s' {1..40} >text.txt
head -c 300 /dev/zero | tr '\0' 'z' >small.bin
zip=$here/fuzz_zip_reader
mkdir -p "$zip"
python3 "$tests/make_package.py" "$zip/stored_deflate_folder" d/ d/a.txt=text.txt b.bin=small.bin:stored
python3 "$tests/make_package.py" "$zip/cp437" --cp437 $'\u00fc.txt'=text.txt
python3 "$tests/make_package.py" "$zip/utf8_ut" --ut=1600000000 $'\u4e2d.txt'=text.txt
python3 "$tests/make_package.py" "$zip/zip64" --zip64 a.txt=text.txt b=small.bin:stored
python3 "$tests/make_package.py" "$zip/encrypted" --encrypt=s.bin s.bin=small.bin p.txt=text.txt
cfb=$here/fuzz_compound_file
mkdir -p "$cfb"
python3 - <<'PY'
open("mid.bin", "wb").write(bytes(range(256)) * 20)
PY
python3 "$tests/make_compound_file.py" "$cfb/v3_mini_and_sectors" --version=3 \
  --clsid=000102030405060708090a0b0c0d0e0f a=small.bin s/b=mid.bin s/t/c=text.txt
python3 "$tests/make_compound_file.py" "$cfb/v4" --version=4 a=small.bin s/b=text.txt
