#!/usr/bin/python3
"""Checks quillon-scan's image details against an independent reader, Debian's python3-pefile,
on real PE files: every DLL and EXE of a folder (Wine's own Windows DLLs by default), and on
images this script writes itself in the shapes real folders rarely show (an import section
whose PointerToRawData a linker left off its 512-byte sector). For each file: the kind, the
imported and delay-imported DLL names in order, the file and product versions, the first
string table's ProductName, CompanyName and FileDescription, and the hardening flags. Exit 0
when all agree, 1 with the differences, 77 (skipped) when pefile or the folder is missing and
the written images agree.

usage: pefile_check.py QUILLON_SCAN [FOLDER]
"""
import json
import xml.etree.ElementTree
import os
import struct
import subprocess
import sys
import tempfile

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
    if plus and "aslr" in flags and dll_chars & 0x20:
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
    result["assemblies"] = manifest_assemblies(pe)
    return result


def manifest_assemblies(pe):
    """The names of the manifest resource's dependent assemblies, read by an XML parser: type
    24, its first name, the language neutral, else US English, else any English, else the
    first."""
    resources = getattr(pe, "DIRECTORY_ENTRY_RESOURCE", None)
    for kind in resources.entries if resources else []:
        if kind.id != 24 or not kind.directory.entries:
            continue
        languages = kind.directory.entries[0].directory.entries
        if not languages:
            return []
        rank = lambda e: 0 if e.id == 0 else 1 if e.id == 0x409 else 2 if (e.id & 0x3FF) == 0x09 else 3
        chosen = min(languages, key=rank)
        data = pe.get_data(chosen.data.struct.OffsetToData, chosen.data.struct.Size)
        try:
            root = xml.etree.ElementTree.fromstring(data)
        except xml.etree.ElementTree.ParseError:
            return None  # not compared: the two readers need not agree on broken markup
        local = lambda tag: tag.rsplit("}", 1)[-1]
        names = []
        for dependent in root.iter():
            if local(dependent.tag) != "dependentAssembly":
                continue
            for identity in dependent.iter():
                if local(identity.tag) == "assemblyIdentity" and "name" in identity.attrib:
                    names.append(identity.attrib["name"])
                    break
        return names
    return []


def off_sector_image(relocations_stripped):
    """A 64-bit DLL importing two functions from two DLLs. Its import section's bytes are at
    0x400 but its PointerToRawData says 0x410, as a linker that forgot to clear the low bits
    writes it: Windows rounds the pointer down to 512 bytes and finds the imports there."""
    image = bytearray(0x800)
    struct.pack_into("<2sH56xI", image, 0, b"MZ", 0x90, 0x40)
    nt = 0x40
    characteristics = 0x2022 | (0x1 if relocations_stripped else 0)  # DLL, executable, large address aware
    struct.pack_into("<4sHHIIIHH", image, nt, b"PE\0\0", 0x8664, 2, 0, 0, 0, 240, characteristics)
    opt = nt + 24
    struct.pack_into("<HBBIIIIIQIIHHHHHHIIIIHHQQQQII", image, opt,
                     0x20B, 14, 0, 0x200, 0x200, 0, 0x1000, 0x1000, 0x180000000, 0x1000, 0x200,
                     6, 0, 0, 0, 6, 0, 0, 0x3000, 0x200, 0, 2, 0x0160,
                     0x100000, 0x1000, 0x100000, 0x1000, 0, 16)
    struct.pack_into("<II", image, opt + 112 + 8, 0x2000, 60)  # the import directory
    sections = [(b".text", 0x10, 0x1000, 0x200, 0x200, 0x60000020),
                (b".idata", 0x100, 0x2000, 0x200, 0x410, 0xC0000040)]
    for i, (name, vsize, rva, rsize, pointer, flags) in enumerate(sections):
        struct.pack_into("<8sIIII12xI", image, opt + 240 + 40 * i, name, vsize, rva, rsize, pointer, flags)
    image[0x200] = 0xC3  # ret
    data = 0x400  # where the import section's bytes really are
    for i, (dll, function) in enumerate(((b"KERNEL32.dll", b"ExitProcess"), (b"USER32.dll", b"MessageBoxA"))):
        lookup, address, hint, name = 0x40 + 0x10 * i, 0x60 + 0x10 * i, 0x80 + 0x20 * i, 0xC0 + 0x10 * i
        struct.pack_into("<IIIII", image, data + 20 * i, 0x2000 + lookup, 0, 0, 0x2000 + name, 0x2000 + address)
        struct.pack_into("<Q", image, data + lookup, 0x2000 + hint)
        struct.pack_into("<Q", image, data + address, 0x2000 + hint)
        struct.pack_into("<H%ds" % len(function), image, data + hint, 0, function)
        image[data + name:data + name + len(dll)] = dll
    return bytes(image)


def compare(scan, folder):
    """The images quillon-scan reads in folder, and the differences from pefile's reading."""
    out = subprocess.run([scan, "--format", "json", folder, "*.dll;*.exe"],
                         capture_output=True, check=False).stdout
    checked = []
    differences = []
    for record in json.loads(out):
        if record["bits"] not in (32, 64) or record.get("kind") is None:
            continue
        want = expected(record["path"])
        for key, value in want.items():
            if key == "assemblies" and value is None:
                continue
            if record.get(key) != value:
                differences.append("%s: %s is %r, pefile reads %r" % (record["path"], key, record.get(key), value))
        checked.append(record["path"])
    return checked, differences


def main():
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    differences = []
    with tempfile.TemporaryDirectory(prefix="pefile-check-") as written:
        names = {"off_sector.dll": off_sector_image(False),
                 "off_sector_stripped.dll": off_sector_image(True)}
        for name, image in names.items():
            with open(os.path.join(written, name), "wb") as f:
                f.write(image)
        checked, found = compare(sys.argv[1], written)
        differences += found
        if len(checked) != len(names):
            differences.append("%s: %d of the %d written images read" % (written, len(checked), len(names)))
        # Both imports must be there, so agreeing on none would not pass.
        for path in checked:
            if len(expected(path)["imports"]) != 2:
                differences.append("%s: pefile does not read the two imports" % path)
    print("pefile_check: %d written images, %d differences" % (len(names), len(differences)))
    folder = sys.argv[2] if len(sys.argv) > 2 else next((f for f in FOLDERS if os.path.isdir(f)), None)
    if folder is None or not os.path.isdir(folder):
        for line in differences:
            print(line)
        print("pefile_check: no folder of PE files", file=sys.stderr)
        return 1 if differences else 77
    checked, found = compare(sys.argv[1], folder)
    differences += found
    for line in differences[:40]:
        print(line)
    print("pefile_check: %d images in %s, %d differences in all" % (len(checked), folder, len(differences)))
    return 1 if differences or not checked else 0


if __name__ == "__main__":
    sys.exit(main())
