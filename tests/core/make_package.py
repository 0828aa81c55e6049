#!/usr/bin/python3
"""Writes a ZIP for the package tests with Python's zipfile.

Usage: make_package.py OUT [--zip64] [--cp437] NAME=FILE[:stored|deflated] ...
--cp437 writes every name in CP437 without the UTF-8 flag, as old tools do.
"""
import sys
import zipfile

out = sys.argv[1]
zip64 = "--zip64" in sys.argv
if "--cp437" in sys.argv:
    zipfile.ZipInfo._encodeFilenameFlags = lambda self: (self.filename.encode("cp437"), self.flag_bits)
with zipfile.ZipFile(out, "w") as z:
    for arg in sys.argv[2:]:
        if arg.startswith("--"):
            continue
        name, _, source = arg.partition("=")
        source, _, method = source.partition(":")
        info = zipfile.ZipInfo(name, date_time=(2026, 3, 2, 10, 14, 0))
        info.compress_type = zipfile.ZIP_STORED if method == "stored" else zipfile.ZIP_DEFLATED
        with open(source, "rb") as f:
            data = f.read()
        with z.open(info, "w", force_zip64=zip64) as entry:
            entry.write(data)
