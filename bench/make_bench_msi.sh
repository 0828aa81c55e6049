#!/usr/bin/env bash
# Packs every DLL of the current folder into an MSI (wixl, x64, one cabinet embedded), each
# installed as ProgramFiles64Folder\Bench\NAME: for the package benchmarks.
#   bench/make_bench_msi.sh OUT.msi
set -euo pipefail
wxs=$(mktemp --suffix=.wxs)
trap 'rm -f "$wxs"' EXIT
python3 - "$wxs" <<'PY'
import os, sys, uuid
names = sorted(n for n in os.listdir(".") if n.endswith(".dll"))
rows = "\n".join(
    f'<Component Id="c{i}" Guid="{uuid.uuid5(uuid.NAMESPACE_URL, n)}" Win64="yes">'
    f'<File Id="f{i}" Name="{n}" Source="{n}"/></Component>' for i, n in enumerate(names))
refs = "".join(f'<ComponentRef Id="c{i}"/>' for i in range(len(names)))
open(sys.argv[1], "w").write(f'''<?xml version="1.0" encoding="utf-8"?>
<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi">
<Product Id="*" Name="Bench" Language="1033" Version="1.0.0" Manufacturer="Bench"
 UpgradeCode="12345678-1234-1234-1234-123456789012">
<Package InstallerVersion="200" Compressed="yes"/>
<Media Id="1" Cabinet="Data1.cab" EmbedCab="yes"/>
<Directory Id="TARGETDIR" Name="SourceDir"><Directory Id="ProgramFiles64Folder">
<Directory Id="APP" Name="Bench">{rows}</Directory></Directory></Directory>
<Feature Id="Main" Level="1">{refs}</Feature>
</Product></Wix>''')
PY
wixl -a x64 -o "$1" "$wxs" 2>/dev/null
