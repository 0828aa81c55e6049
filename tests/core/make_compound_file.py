#!/usr/bin/python3
"""Writes an OLE compound file for the compound file reader's tests and fuzz seeds.

Usage: make_compound_file.py OUT [--version=3|4] [--clsid=HEX32] PATH=FILE ...
PATH names a stream, its storages separated by '/' (made as needed); FILE gives its bytes.
Streams under 4096 bytes go to the mini stream, the others to sectors of their own; a file
large enough gets DIFAT sectors beyond the header's 109 FAT sector numbers. Every storage gets
the --clsid, so that a reader's class ids can be compared.
"""
import struct
import sys

END, FREE, FATSECT, DIFSECT, NOSTREAM = 0xFFFFFFFE, 0xFFFFFFFF, 0xFFFFFFFD, 0xFFFFFFFC, 0xFFFFFFFF


def main():
    out = sys.argv[1]
    version = 3
    clsid = bytes(16)
    streams = []
    for arg in sys.argv[2:]:
        if arg.startswith("--version="):
            version = int(arg.split("=", 1)[1])
        elif arg.startswith("--clsid="):
            clsid = bytes.fromhex(arg.split("=", 1)[1])
        else:
            path, _, source = arg.partition("=")
            with open(source, "rb") as f:
                streams.append((path.split("/"), f.read()))
    ss = 512 if version == 3 else 4096
    sectors, fat = [], []

    def chain(data):
        if not data:
            return END
        start = len(sectors)
        for i in range(0, len(data), ss):
            sectors.append(data[i:i + ss].ljust(ss, b"\0"))
            fat.append(len(sectors))
        fat[-1] = END
        return start

    # The tree: a node per storage and stream; the root is entry 0.
    nodes = [{"name": "Root Entry", "type": 5, "children": {}, "data": b""}]
    for path, data in streams:
        parent = 0
        for i, name in enumerate(path):
            kids = nodes[parent]["children"]
            if name not in kids:
                nodes.append({"name": name, "type": 2 if i == len(path) - 1 else 1,
                              "children": {}, "data": data if i == len(path) - 1 else b""})
                kids[name] = len(nodes) - 1
            parent = kids[name]

    mini, minifat = bytearray(), []
    for node in nodes[1:]:
        data = node["data"]
        if node["type"] == 2 and len(data) < 4096:
            node["start"] = len(minifat) if data else END
            for i in range(0, len(data), 64):
                mini += data[i:i + 64].ljust(64, b"\0")
                minifat.append(len(minifat) + 1)
            if data:
                minifat[-1] = END
        elif node["type"] == 2:
            node["start"] = chain(data)
        else:
            node["start"] = 0
    nodes[0]["start"] = chain(bytes(mini))
    nodes[0]["data"] = bytes(mini)

    # Siblings as a balanced binary tree, ordered as the format orders names.
    def key(i):
        return (len(nodes[i]["name"]), nodes[i]["name"].upper())

    for node in nodes:
        node.setdefault("left", NOSTREAM)
        node.setdefault("right", NOSTREAM)

    def balanced(ids):
        if not ids:
            return NOSTREAM
        mid = len(ids) // 2
        nodes[ids[mid]]["left"] = balanced(ids[:mid])
        nodes[ids[mid]]["right"] = balanced(ids[mid + 1:])
        return ids[mid]

    for node in nodes:
        node["child"] = balanced(sorted(node["children"].values(), key=key))

    directory = bytearray()
    for node in nodes:
        name = node["name"].encode("utf-16-le")
        entry = name.ljust(64, b"\0") + struct.pack("<HBB", len(name) + 2, node["type"], 1)
        entry += struct.pack("<III", node["left"], node["right"], node["child"])
        entry += clsid if node["type"] != 2 else bytes(16)
        entry += struct.pack("<I", 0) + bytes(16)
        size = len(node["data"])
        entry += struct.pack("<IQ", node["start"], size)
        directory += entry
    directory_start = chain(bytes(directory.ljust(-(-len(directory) // ss) * ss, b"\0")))
    minifat_bytes = b"".join(struct.pack("<I", n) for n in minifat)
    minifat_start = chain(minifat_bytes) if minifat else END
    minifat_count = -(-len(minifat_bytes) // ss)

    # FAT and DIFAT sectors hold their own numbers too: grow them until they fit.
    per, n_fat, n_difat = ss // 4, 0, 0
    while True:
        total = len(sectors) + n_fat + n_difat
        need_fat = -(-total // per)
        need_difat = max(0, -(-(need_fat - 109) // (per - 1)))
        if (need_fat, need_difat) == (n_fat, n_difat):
            break
        n_fat, n_difat = need_fat, need_difat
    fat_start = len(sectors)
    fat += [FATSECT] * n_fat + [DIFSECT] * n_difat
    difat_start = fat_start + n_fat
    fat += [FREE] * (n_fat * per - len(fat))
    fat_bytes = b"".join(struct.pack("<I", n) for n in fat)
    for i in range(n_fat):
        sectors.append(fat_bytes[i * ss:(i + 1) * ss])
    fat_ids = list(range(fat_start, fat_start + n_fat))
    rest = fat_ids[109:]
    for d in range(n_difat):
        ids = rest[d * (per - 1):(d + 1) * (per - 1)]
        ids += [FREE] * (per - 1 - len(ids))
        nxt = difat_start + d + 1 if d + 1 < n_difat else END
        sectors.append(b"".join(struct.pack("<I", n) for n in ids + [nxt]))

    header = b"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1" + bytes(16)
    header += struct.pack("<HHHHH", 0x3E, version, 0xFFFE, 9 if version == 3 else 12, 6)
    header += bytes(6)
    dir_sectors = -(-len(directory) // ss) if version == 4 else 0
    header += struct.pack("<IIII", dir_sectors, n_fat, directory_start, 0)
    header += struct.pack("<IIIII", 4096, minifat_start, minifat_count,
                          difat_start if n_difat else END, n_difat)
    head_ids = fat_ids[:109] + [FREE] * (109 - len(fat_ids[:109]))
    header += b"".join(struct.pack("<I", n) for n in head_ids)
    with open(out, "wb") as f:
        f.write(header.ljust(ss, b"\0"))
        for s in sectors:
            f.write(s)


main()
