#!/usr/bin/python3
"""Checks quillon-scan's image details against an independent reader, Debian's python3-pefile,
on real PE files: every DLL and EXE of a folder (Wine's own Windows DLLs by default). For each
file: the kind, the imported and delay-imported DLL names in order, the file and product
versions, the first string table's ProductName, CompanyName and FileDescription, and the
hardening flags. Exit 0 when all agree, 1 with the differences, 77 (skipped) when pefile or
the folder is missing.

usage: pefile_check.py QUILLON_SCAN [FOLDER]
"""
import json
import os
import subprocess
import sys

try:
    import pefile
except ImportError:
    print("pefile_check: python3-pefile is not installed", file=sys.stderr)
    sys.exit(77)

FOLDERS = ["/usr/lib/x86_64-linux-gnu/wine/x86_64-windows", "/usr/lib/i386-linux-gnu/wine/i386-windows"]


def text(value):
    return value.decode("utf-8", "replace") if isinstance(value, bytes) else value


def version(ms, ls):
    return "%d.%d.%d.%d" % (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)


def expected(path):
    pe = pefile.PE(path, fast_load=True)
    pe.parse_data_directories(directories=[
        pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_IMPORT"],
        pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT"],
        pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_RESOURCE"],
    ])
    oh = pe.OPTIONAL_HEADER
    dll_chars = oh.DllCharacteristics
    plus = oh.Magic == 0x20B
    flags = []
    if dll_chars & 0x40 and not pe.FILE_HEADER.Characteristics & 0x1:
        flags.append("aslr")
    if plus and dll_chars & 0x20:
        flags.append("high_entropy_va")
    if dll_chars & 0x100:
        flags.append("dep")
    if dll_chars & 0x4000:
        flags.append("cfg")
    if dll_chars & 0x80:
        flags.append("force_integrity")
    if dll_chars & 0x400:
        flags.append("no_seh")
    imports = [text(e.dll) for e in getattr(pe, "DIRECTORY_ENTRY_IMPORT", [])]
    delay = [text(e.dll) for e in getattr(pe, "DIRECTORY_ENTRY_DELAY_IMPORT", [])]
    if oh.Subsystem in (10, 11, 12, 13):
        kind = "efi"
    elif oh.Subsystem == 1 and (dll_chars & 0x2000 or any(
            i.lower() in ("ntoskrnl.exe", "hal.dll", "ntkrnlpa.exe", "ntkrnlmp.exe") for i in imports)):
        kind = "driver"
    elif pe.FILE_HEADER.Characteristics & 0x2000:
        kind = "dll"
    else:
        kind = "exe"
    result = {"kind": kind, "flags": flags, "imports": imports, "delay_imports": delay,
              "file_version": None, "product_version": None,
              "product_name": None, "company": None, "description": None}
    fixed = getattr(pe, "VS_FIXEDFILEINFO", None)
    if fixed:
        f = fixed[0]
        result["file_version"] = version(f.FileVersionMS, f.FileVersionLS)
        result["product_version"] = version(f.ProductVersionMS, f.ProductVersionLS)
    for info in getattr(pe, "FileInfo", []) or []:
        for entry in info:
            if getattr(entry, "Key", b"") in (b"StringFileInfo", "StringFileInfo") and entry.StringTable:
                strings = {text(k): text(v) for k, v in entry.StringTable[0].entries.items()}
                result["product_name"] = strings.get("ProductName") or None
                result["company"] = strings.get("CompanyName") or None
                result["description"] = strings.get("FileDescription") or None
    return result


def main():
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    folder = sys.argv[2] if len(sys.argv) > 2 else next((f for f in FOLDERS if os.path.isdir(f)), None)
    if folder is None or not os.path.isdir(folder):
        print("pefile_check: no folder of PE files", file=sys.stderr)
        return 77
    out = subprocess.run([sys.argv[1], "--format", "json", folder, "*.dll;*.exe"],
                         capture_output=True, check=False).stdout
    records = json.loads(out)
    checked = 0
    differences = []
    for record in records:
        if record["bits"] not in (32, 64) or record.get("kind") is None:
            continue
        want = expected(record["path"])
        for key, value in want.items():
            if record.get(key) != value:
                differences.append("%s: %s is %r, pefile reads %r" % (record["path"], key, record.get(key), value))
        checked += 1
    for line in differences[:40]:
        print(line)
    print("pefile_check: %d images, %d differences" % (checked, len(differences)))
    return 1 if differences or checked == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
