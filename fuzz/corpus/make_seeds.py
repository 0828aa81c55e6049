#!/usr/bin/env python3
"""Writes the harnesses' seed inputs next to this script. Run it again after changing a seed."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def write(harness, name, data):
    folder = os.path.join(HERE, harness)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data.encode() if isinstance(data, str) else data)


def image(lfanew=0x40, magic=0x10B, signature=b"PE\0\0", size=None):
    """A DOS header pointing at an NT signature, a file header and the optional header's magic."""
    dos = bytearray(64)
    dos[0:2] = b"MZ"
    dos[60:64] = struct.pack("<i", lfanew)
    body = bytearray(max(0, lfanew - 64)) + signature + bytes(20) + struct.pack("<H", magic)
    data = bytes(dos + body)
    return data if size is None else data[:size].ljust(size, b"\0")


# fuzz_image_header: the file's bytes.
write("fuzz_image_header", "pe32", image())
write("fuzz_image_header", "pe32plus", image(magic=0x20B))
write("fuzz_image_header", "rom_image", image(magic=0x107))
write("fuzz_image_header", "nt_header_cut_short", image(magic=0x20B)[:-1])
write("fuzz_image_header", "lfanew_past_the_end", image(lfanew=0x1000, size=64))
write("fuzz_image_header", "lfanew_negative", image(lfanew=-8, size=96))
write("fuzz_image_header", "no_pe_signature", image(signature=b"NE\0\0"))
write("fuzz_image_header", "dos_header_cut_short", b"MZ" + bytes(61))

# fuzz_masks: mask text, NUL, name.
for name, data in {
    "dll": "*.dll\0jvm.DLL",
    "set_and_one": "[a-c]?.exe\0b1.EXE",
    "defaults": "jvm.dll;java.exe\0java.exe",
    "quoted": "\"a;b\"\"c\";d\0a;b\"c",
    "negated_set": "[!0-9]*[a-]\0x9-",
    "stars": "*a*b*c;*.*\0axbxcxbc",
    "unclosed_set": "x[!a;[-a];a[]\0x",
    "non_ascii": "?.dll;[é]*\0\u00e9\U0001F600.dll".encode("utf-8"),
    "invalid_utf8_name": b"a?b\0a\xffb",
}.items():
    write("fuzz_masks", name, data)

# fuzz_sort: locale byte, split byte, lines separated by LF.
for name, (locale, split, lines) in {
    "case_twins": (0, 2, ["B", "b", "a", "B", "A"]),
    "word_sort": (0, 1, ["cop", "coop", "co-op", "coa", "co'op"]),
    "accents": (1, 3, ["résumé", "resume", "Resume", "RÉSUMÉ", "resume"]),
    "result_lines": (0, 2, ["64bits - /x/a.dll - 10 bytes - 2021-09-26 19:32",
                            "*** Total files scanned = 3 ***",
                            "32bits - /x/B.dll - 10 bytes - 2021-09-26 19:32",
                            "32bits - /x/b.dll - 10 bytes - 2021-09-26 19:32",
                            "*** CANCELLED ***"]),
    "danish_aa": (2, 1, ["aa", "Å", "ab", "AA", "z"]),
    "czech_ch": (3, 2, ["ch", "h", "CH", "i", "c"]),
    "odd_units": (0, 1, [b"\xed\xa0\x80x", b"\xed\xb0\x80", b"\xff", "\t", ""]),
}.items():
    body = b"\n".join(l if isinstance(l, bytes) else l.encode("utf-8") for l in lines)
    write("fuzz_sort", name, bytes([locale, split]) + body)

# fuzz_line_escaping: flags (code, created known), size, creation time, path.
def record(flags, size, created, path):
    path = path if isinstance(path, bytes) else path.encode("utf-8")
    return bytes([flags]) + struct.pack("<qq", size, created) + path


write("fuzz_line_escaping", "plain", record(4, 512, 1609459200, "/opt/x/a.dll"))
write("fuzz_line_escaping", "tab_newline", record(5, 0, 0, "/x/a\tb\nc\r\\d.dll"))
write("fuzz_line_escaping", "controls", record(2, -1, 0, "/x/\x1b[2J\x7f\u0085\u2028.dll"))
write("fuzz_line_escaping", "non_ascii", record(7, 1 << 40, -86400, "/données/😀/\"q\".exe"))
write("fuzz_line_escaping", "kept_bytes", record(4, 3, 1, b"/x/\xff\xfe\xed\xa0\x80.dll"))
# The last second glibc converts (its year is past INT_MAX) and the earliest time there is.
write("fuzz_line_escaping", "year_past_int", record(4, 1, 67768036191676799, "/x/late.dll"))
write("fuzz_line_escaping", "earliest_time", record(4, 1, -(1 << 63), "/x/early.dll"))

# fuzz_editing: starting lines, a zero byte, then commands (see fuzz_editing.cpp).
write("fuzz_editing", "names_and_typing",
      "64bits - /x/caf\u0065\u0301.dll\n\u05E1\u05E4\u05E8\u05D9\u05D9\u05D4\n\u0924\u0947 \u0E01\u0E34\u0E48"
      "\n\U0001F468\u200D\U0001F469\u200D\U0001F467\0"
      "\x06\x10a\x10b\x02\x0d\x0e\x04\x0d\x86\x8e\x0b\x0d\x03\x05\x09\x0a\x0c\x01")
write("fuzz_editing", "accent_before_mark", "\u0301\0\x10e\x02\x0d\x0e")

# fuzz_signature: whole signed files, or 'T' and a certificate table. The signed seeds are
# made by osslsigncode with throwaway keys (tests/core/make_signed_images.sh) and kept as they
# came out: signed_pe32, signed_pe32plus (signed32.exe, signed64.dll), and the tables of
# nested.dll, timestamped.dll and sha1.dll. Only the empty table is written here. The packages'
# seeds came out of tests/core/make_signed_packages.sh the same way (a one-file cabinet and a
# one-file MSI): 'c' and a signed cabinet (cabinet_signed), 's' and a cabinet's nested
# PKCS #7 (cabinet_signature_nested), 'o' and a signed MSI, without and with
# MsiDigitalSignatureEx (msi_signed, msi_signed_extended).
write("fuzz_signature", "table_empty", b"T")
