#!/usr/bin/python3
"""Writes a cabinet whose one folder is LZX-compressed, for the package tests: no Debian tool
writes LZX (gcab writes MSZIP or nothing). The LZX stream is made of uncompressed blocks (block
type 3), which every LZX reader must take, so no compressor is needed: one block per 32 KB frame,
each frame the data of one CFDATA block, with a valid checksum.

Usage: make_lzx_cab.py OUT [--window=BITS] [--damage=FRAME] NAME[=FILE] ...
--window sets the window the folder declares, 15 to 21 (default 21: typeCompress 0x1503).
--damage=FRAME writes block type 0 (invalid) into that frame's block header, with the CFDATA
checksum made over the damaged bytes, so a reader meets the fault in the LZX data itself.
Every entry is dated 2026-03-02 10:14:00, as make_package.py dates them.
"""
import struct
import sys

FRAME = 32768


def checksum(data, seed=0):
    """The CFDATA checksum: little-endian 32-bit words XORed, the 1-3 bytes left over taken
    first byte highest."""
    total = seed
    whole = len(data) // 4 * 4
    for (word,) in struct.iter_unpack("<I", data[:whole]):
        total ^= word
    tail = 0
    for byte in data[whole:]:
        tail = tail << 8 | byte
    return total ^ tail


class Bits:
    """LZX's bit order: 16-bit little-endian words, each filled from its most significant bit."""

    def __init__(self):
        self.out = bytearray()
        self.word = 0
        self.used = 0

    def put(self, value, count):
        for shift in range(count - 1, -1, -1):
            self.word = self.word << 1 | (value >> shift & 1)
            self.used += 1
            if self.used == 16:
                self.flush()

    def flush(self):
        self.out += struct.pack("<H", self.word)
        self.word = self.used = 0

    def align(self):
        # Before an uncompressed block's R0-R2 the stream pads to the next 16-bit word.
        if self.used:
            self.put(0, 16 - self.used)


def lzx_frame(data, first, block_type=3):
    """One frame as one uncompressed block. The first frame leads with the stream header: one
    bit, 0, for no E8 call translation."""
    bits = Bits()
    if first:
        bits.put(0, 1)
    bits.put(block_type, 3)
    bits.put(len(data), 24)
    bits.align()
    body = bits.out + struct.pack("<III", 1, 1, 1) + data  # R0-R2 as a fresh stream has them
    if len(data) & 1:
        body += b"\0"  # an odd-sized uncompressed block is followed by a padding byte
    return bytes(body)


def main(argv):
    out, window, damage, entries = None, 21, None, []
    for arg in argv[1:]:
        if arg.startswith("--window="):
            window = int(arg[len("--window="):])
        elif arg.startswith("--damage="):
            damage = int(arg[len("--damage="):])
        elif out is None:
            out = arg
        else:
            name, _, source = arg.partition("=")
            with open(source or name, "rb") as f:
                entries.append((name.replace("/", "\\"), f.read()))
    if out is None or not entries or not 15 <= window <= 21:
        sys.exit(__doc__)

    stream = b"".join(data for _, data in entries)
    frames = [stream[at:at + FRAME] for at in range(0, len(stream), FRAME)] or [b""]
    blocks = []
    for index, frame in enumerate(frames):
        packed = lzx_frame(frame, index == 0, 0 if index == damage else 3)
        sizes = struct.pack("<HH", len(packed), len(frame))
        blocks.append(struct.pack("<I", checksum(sizes, checksum(packed))) + sizes + packed)

    date = (2026 - 1980) << 9 | 3 << 5 | 2
    time = 10 << 11 | 14 << 5
    files, offset = bytearray(), 0
    for name, data in entries:
        files += struct.pack("<IIHHHH", len(data), offset, 0, date, time, 0x20)
        files += name.encode("ascii") + b"\0"
        offset += len(data)
    header_size, folder_size = 36, 8
    files_at = header_size + folder_size
    data_at = files_at + len(files)
    body = b"".join(blocks)
    header = b"MSCF" + struct.pack("<IIIIIBBHHHHH", 0, data_at + len(body), 0, files_at, 0, 3, 1,
                                   1, len(entries), 0, 0, 0)
    folder = struct.pack("<IHH", data_at, len(blocks), 3 | window << 8)
    with open(out, "wb") as f:
        f.write(header + folder + files + body)


if __name__ == "__main__":
    main(sys.argv)
