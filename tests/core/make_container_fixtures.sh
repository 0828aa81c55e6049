#!/usr/bin/env bash
# Makes the packages the Windows suite reads under Wine (win32/container_win32_test.cpp), on the
# host, with Debian's tools: DIR/files/ holds the originals, DIR/deflate.zip (Python's zipfile:
# deflate and stored), DIR/mszip.cab and DIR/stored.cab (gcab: MSZIP and no compression; gcab
# writes no LZX). Usage: make_container_fixtures.sh DIR
set -euo pipefail
dir=$1
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$dir"
mkdir -p "$dir/files/sub"
cd "$dir/files"
/usr/bin/python3 - <<'PY'
lines = "".join("line %d of the text\n" % i for i in range(20000))
open("text.txt", "w").write(lines)
x, noise = 12345, bytearray()
for _ in range(300000):
    x = (x * 1103515245 + 12345) & 0xFFFFFFFF
    noise.append(x >> 24)
open("noise.bin", "wb").write(noise)
open("sub/small.txt", "w").write("small\n")
PY
/usr/bin/python3 "$here/make_package.py" ../deflate.zip text.txt=text.txt noise.bin=noise.bin:stored \
  sub/small.txt=sub/small.txt
gcab -c -z ../mszip.cab text.txt noise.bin sub/small.txt
gcab -c ../stored.cab text.txt noise.bin sub/small.txt
