#!/usr/bin/python3
"""Writes a ZIP for the package tests with Python's zipfile.

Usage: make_package.py OUT [--zip64] [--cp437] [--ut=SECONDS] [--encrypt=NAME]
                           NAME=FILE[:stored|deflated] ... FOLDER/ ...
--cp437 writes every name in CP437 without the UTF-8 flag, as old tools do.
--ut adds an extended time field ("UT", Unix seconds) to every entry, as Info-ZIP does.
--encrypt marks the entry NAME as encrypted (its data stays as it is: readers must not read it).
An argument ending in '/' without '=' is a folder entry.
"""
import struct
import sys
import zipfile

out = sys.argv[1]
zip64 = "--zip64" in sys.argv
ut = None
encrypt = set()
for arg in sys.argv[2:]:
    if arg.startswith("--ut="):
        ut = int(arg[len("--ut="):])
    elif arg.startswith("--encrypt="):
        encrypt.add(arg[len("--encrypt="):])
if "--cp437" in sys.argv:
    zipfile.ZipInfo._encodeFilenameFlags = lambda self: (self.filename.encode("cp437"), self.flag_bits)
with zipfile.ZipFile(out, "w") as z:
    for arg in sys.argv[2:]:
        if arg.startswith("--"):
            continue
        name, _, source = arg.partition("=")
        info = zipfile.ZipInfo(name, date_time=(2026, 3, 2, 10, 14, 0))
        if ut is not None:
            info.extra = struct.pack("<HHBI", 0x5455, 5, 1, ut)
        if not source and name.endswith("/"):
            info.external_attr = 0o40775 << 16 | 0x10
            z.writestr(info, b"")
            continue
        source, _, method = source.partition(":")
        info.compress_type = zipfile.ZIP_STORED if method == "stored" else zipfile.ZIP_DEFLATED
        with open(source, "rb") as f:
            data = f.read()
        with z.open(info, "w", force_zip64=zip64) as entry:
            entry.write(data)

if encrypt:
    # Set the encrypted flag (bit 0) in the entry's local header and central directory record.
    with open(out, "rb") as f:
        data = bytearray(f.read())
    with zipfile.ZipFile(out) as z:
        infos = z.infolist()
    for info in infos:
        if info.filename not in encrypt:
            continue
        data[info.header_offset + 6] |= 1
        at = data.find(b"PK\x01\x02")
        while at >= 0:
            offset = struct.unpack_from("<I", data, at + 42)[0]
            if offset == info.header_offset:
                data[at + 8] |= 1
            at = data.find(b"PK\x01\x02", at + 4)
    with open(out, "wb") as f:
        f.write(data)
