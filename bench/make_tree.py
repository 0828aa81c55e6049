#!/usr/bin/env python3
"""Makes a seeded folder tree for the whole-scan comparisons.

The same arguments always give the same tree: the same folders, names, file contents and
links. The tree holds --entries entries in all (folders, files and links), folders at most
--depth levels below the root with at most --fanout subfolders each, a share of `.dll` and
`.exe` files with tiny 512-byte headers (PE32, PE32+ or not PE at all), empty files of other
kinds, some links to folders elsewhere in the tree, and one link back to an ancestor (a
cycle) that a walker following links must notice.

Profile "default" makes about 2% of the entries `.dll` files; "dense" makes about 4.5%
(--dll-share 0.045), so the per-file work weighs more beside the walk. Both keep the same
folders, fanout and depth; the same arguments under "default" give the tree they always gave.

Three more profiles make fixed shapes of `.dll` files only (512-byte headers, no links), for
the readers that work on found files in parallel; --folders and --files set their size:

  grid   --folders folders (1,000) below the root, each with --files files (1,000): one
         million `.dll` files, a third each PE32, PE32+ and not PE, names seeded (a tenth in
         upper case)
  wide   --folders folders (200) below the root, each with --files subfolders (250), each
         of those with one `f.dll` (PE32 or PE32+): 50,000 folders holding one file each
  chain  --folders folders (10,000) nested one in the other, each with one `f.dll`; made
         through descriptors, so no path length limit applies

    bench/make_tree.py ROOT [--entries N] [--fanout F] [--depth D] [--seed S]
                            [--profile default|dense] [--dll-share X] ...
    bench/make_tree.py ROOT --profile grid|wide|chain [--folders F] [--files N] [--seed S]

ROOT must not exist yet, or be empty. Standard library only.
"""

import argparse
import os
import random
import struct
import sys

HEADER_SIZE = 512
OTHER_EXTENSIONS = [".so", ".txt", ".h", ".py", ".png", ".json", ".cfg", ".mo", ".gz", ".html", ""]
STEMS = ["lib", "core", "util", "net", "ui", "data", "java", "jvm", "crypto", "zip", "font",
         "media", "gl", "sql", "xml", "http", "log", "test", "shell", "kernel"]
LETTERS = "abcdefghijklmnopqrstuvwxyz0123456789_"
HEADER_EXTENSIONS = [".dll", ".dll", ".dll", ".exe"]
DLL_PICKS = HEADER_EXTENSIONS.count(".dll") / len(HEADER_EXTENSIONS)
PROFILES = {"default": None, "dense": 0.045}  # the .dll share of all entries; None: --pe32 ...
SHAPES = {"grid": (1000, 1000), "wide": (200, 250), "chain": (10000, 1)}  # --folders, --files


def pe_header(magic):
    """A 512-byte image start: DOS header, e_lfanew = 0x80, "PE\\0\\0", file header, magic."""
    data = bytearray(HEADER_SIZE)
    data[0:2] = b"MZ"
    struct.pack_into("<I", data, 60, 0x80)
    data[0x80:0x84] = b"PE\0\0"
    machine = 0x8664 if magic == 0x20B else 0x14C
    struct.pack_into("<HH", data, 0x84, machine, 3)       # machine, number of sections
    struct.pack_into("<H", data, 0x84 + 16, 0xF0 if magic == 0x20B else 0xE0)
    struct.pack_into("<H", data, 0x98, magic)             # optional header magic
    return bytes(data)


def non_pe_header(rng):
    data = bytearray(rng.getrandbits(8) for _ in range(HEADER_SIZE))
    data[0:4] = b"\x7fELF"  # plainly not an MZ image
    return bytes(data)


def name(rng, extension, used):
    while True:
        stem = rng.choice(STEMS) + "".join(rng.choice(LETTERS) for _ in range(rng.randint(2, 9)))
        if rng.random() < 0.1:
            stem = stem.upper()
        candidate = stem + extension
        if candidate.lower() not in used:  # distinct even on a case-folding file system
            used.add(candidate.lower())
            return candidate


def image_shares(args, file_count):
    """The shares of files that get a 512-byte header (PE32, PE32+, not PE), among all files.

    Without a .dll share these are --pe32, --pe64 and --nonpe as given, so the draws (and the
    tree) stay what they were. With one, the three split evenly what makes that share of all
    entries `.dll` files: three in four header files are named `.dll`, the fourth `.exe`.
    """
    if args.dll_share is None:
        return args.pe32, args.pe64, args.nonpe
    if file_count == 0:
        return 0.0, 0.0, 0.0
    share = args.dll_share * args.entries / (file_count * DLL_PICKS)
    if share > 1:
        sys.exit("make_tree.py: --dll-share asks for more .dll files than there are files")
    return share / 3, share / 3, share / 3


def plan(args):
    """Everything the tree holds, decided before anything is written."""
    rng = random.Random(args.seed)
    links = args.links + 1  # the cycle is one more link
    folder_count = round(args.entries * args.folder_share)  # below the root
    file_count = args.entries - folder_count - links
    if file_count < 0:
        sys.exit("make_tree.py: --entries too small for the folders and links asked for")

    # Folders: each new one goes below a random folder that may still take children.
    parents = [None]          # parents[i]: index of folder i's parent (0 is the root)
    depths = [0]
    names = [""]
    used = [set()]
    children = [0]
    open_folders = [0]        # folders below the depth limit with room for another child
    for _ in range(folder_count):
        slot = rng.randrange(len(open_folders))
        parent = open_folders[slot]
        folder = len(parents)
        parents.append(parent)
        depths.append(depths[parent] + 1)
        names.append(name(rng, "", used[parent]))
        used.append(set())
        children.append(0)
        children[parent] += 1
        if children[parent] >= args.fanout:
            open_folders[slot] = open_folders[-1]
            open_folders.pop()
        if depths[folder] < args.depth:
            open_folders.append(folder)
        if not open_folders:
            sys.exit("make_tree.py: --fanout and --depth leave no room for that many folders")

    files = []                # (folder, name, kind) with kind in pe32, pe64, nonpe, empty
    pe32, pe64, nonpe = image_shares(args, file_count)
    pe_share = pe32 + pe64 + nonpe
    for _ in range(file_count):
        folder = rng.randrange(len(parents))
        pick = rng.random()
        if pick < pe_share:
            kind = "pe32" if pick < pe32 else "pe64" if pick < pe32 + pe64 else "nonpe"
            extension = rng.choice(HEADER_EXTENSIONS)
            if rng.random() < 0.1:
                extension = extension.upper()
        else:
            kind, extension = "empty", rng.choice(OTHER_EXTENSIONS)
        files.append((folder, name(rng, extension, used[folder]), kind))

    # Links to leaf folders (no subfolders), so a walker following them sees a little more,
    # not a second copy of the tree; and one link from a deep folder to an ancestor.
    leaves = [i for i in range(1, len(parents)) if children[i] == 0] or [0]
    link_plan = []
    for _ in range(args.links):
        folder = rng.randrange(len(parents))
        target = rng.choice(leaves)
        link_plan.append((folder, name(rng, "", used[folder]), target))
    deepest = max(range(len(parents)), key=lambda i: (depths[i], -i))
    ancestor = parents[parents[deepest]] if depths[deepest] >= 2 else 0
    link_plan.append((deepest, name(rng, "", used[deepest]), ancestor))
    return parents, names, files, link_plan, rng


def write_file(name, data, folder_fd):
    """One new file in the folder open as folder_fd, holding data."""
    fd = os.open(name, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644, dir_fd=folder_fd)
    try:
        os.write(fd, data)
    finally:
        os.close(fd)


def make_shape(args):
    """Makes a grid, wide or chain tree below args.root; gives its summary line."""
    rng = random.Random(args.seed)
    folders = args.folders if args.folders is not None else SHAPES[args.profile][0]
    per_folder = args.files if args.files is not None else SHAPES[args.profile][1]
    pe = [pe_header(0x10B), pe_header(0x20B)]
    counts = [0, 0, 0]  # PE32, PE32+, not PE
    root_fd = os.open(args.root, os.O_RDONLY | os.O_DIRECTORY)
    made = 0            # folders below the root
    try:
        if args.profile == "grid":
            width = len(str(max(folders, per_folder) - 1))
            for f in range(folders):
                folder = f"d{f:0{width}d}"
                os.mkdir(folder, dir_fd=root_fd)
                made += 1
                fd = os.open(folder, os.O_RDONLY | os.O_DIRECTORY, dir_fd=root_fd)
                try:
                    for i in range(per_folder):
                        file_name = f"{rng.choice(STEMS)}{i:0{width}d}.dll"
                        if rng.random() < 0.1:
                            file_name = file_name.upper()
                        kind = rng.randrange(3)
                        counts[kind] += 1
                        write_file(file_name, pe[kind] if kind < 2 else
                                   b"\x7fELF" + rng.randbytes(HEADER_SIZE - 4), fd)
                finally:
                    os.close(fd)
        elif args.profile == "wide":
            for f in range(folders):
                top = f"d{f:03d}"
                os.mkdir(top, dir_fd=root_fd)
                top_fd = os.open(top, os.O_RDONLY | os.O_DIRECTORY, dir_fd=root_fd)
                try:
                    for i in range(per_folder):
                        sub = f"s{i:03d}"
                        os.mkdir(sub, dir_fd=top_fd)
                        fd = os.open(sub, os.O_RDONLY | os.O_DIRECTORY, dir_fd=top_fd)
                        kind = rng.randrange(2)
                        counts[kind] += 1
                        try:
                            write_file("f.dll", pe[kind], fd)
                        finally:
                            os.close(fd)
                finally:
                    os.close(top_fd)
                made += 1 + per_folder
        else:  # chain
            fd = os.dup(root_fd)
            try:
                for _ in range(folders):
                    os.mkdir("c", dir_fd=fd)
                    inner = os.open("c", os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
                    os.close(fd)
                    fd = inner
                    made += 1
                    kind = rng.randrange(2)
                    counts[kind] += 1
                    write_file("f.dll", pe[kind], fd)
            finally:
                os.close(fd)
    finally:
        os.close(root_fd)
    files = sum(counts)
    return (f"{args.root}: {made} folders below the root, {files} files ({counts[0]} PE32, "
            f"{counts[1]} PE32+, {counts[2]} not PE; {files} named *.dll), 0 links")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("root")
    parser.add_argument("--entries", type=int, default=10000, help="folders + files + links")
    parser.add_argument("--fanout", type=int, default=12, help="most subfolders per folder")
    parser.add_argument("--depth", type=int, default=8, help="most folder levels below the root")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--folder-share", type=float, default=0.08)
    parser.add_argument("--pe32", type=float, default=0.01, help="share of PE32 .dll/.exe files")
    parser.add_argument("--pe64", type=float, default=0.01, help="share of PE32+ .dll/.exe files")
    parser.add_argument("--nonpe", type=float, default=0.01, help="share of non-PE .dll/.exe files")
    parser.add_argument("--links", type=int, default=20, help="links to folders (plus one cycle)")
    parser.add_argument("--profile", choices=[*PROFILES, *SHAPES], default="default",
                        help="default: the shares above; dense: --dll-share 0.045; grid, "
                             "wide, chain: fixed shapes of .dll files (see above)")
    parser.add_argument("--folders", type=int, default=None,
                        help="grid, wide: folders below the root; chain: nested folders")
    parser.add_argument("--files", type=int, default=None,
                        help="grid: files per folder; wide: subfolders per folder")
    parser.add_argument("--dll-share", type=float, default=None,
                        help="share of all entries that are .dll files (header files split "
                             "evenly between PE32, PE32+ and not PE); overrides the profile "
                             "and --pe32, --pe64, --nonpe")
    args = parser.parse_args()

    if os.path.exists(args.root) and os.listdir(args.root):
        sys.exit(f"make_tree.py: {args.root} exists and is not empty")
    if args.profile in SHAPES:
        os.makedirs(args.root, exist_ok=True)
        print(make_shape(args))
        return
    if args.dll_share is None:
        args.dll_share = PROFILES[args.profile]
    parents, names, files, links, rng = plan(args)

    paths = [args.root]
    os.makedirs(args.root, exist_ok=True)
    for folder in range(1, len(parents)):
        path = os.path.join(paths[parents[folder]], names[folder])
        os.mkdir(path)
        paths.append(path)

    contents = {"pe32": pe_header(0x10B), "pe64": pe_header(0x20B)}
    counts = {"pe32": 0, "pe64": 0, "nonpe": 0, "empty": 0}
    dll_files = 0
    for folder, file_name, kind in files:
        fd = os.open(os.path.join(paths[folder], file_name), os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644)
        try:
            if kind != "empty":
                os.write(fd, contents[kind] if kind in contents else non_pe_header(rng))
        finally:
            os.close(fd)
        counts[kind] += 1
        dll_files += file_name.lower().endswith(".dll")

    for folder, link_name, target in links:
        os.symlink(os.path.relpath(paths[target], paths[folder]), os.path.join(paths[folder], link_name))

    print(f"{args.root}: {len(parents) - 1} folders below the root, {len(files)} files "
          f"({counts['pe32']} PE32, {counts['pe64']} PE32+, {counts['nonpe']} not PE; "
          f"{dll_files} named *.dll), {len(links)} links (one a cycle)")


if __name__ == "__main__":
    main()
