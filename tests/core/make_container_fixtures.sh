#!/usr/bin/env bash
# Makes the packages the Windows suite reads under Wine (win32/container_win32_test.cpp), on the
# host, with Debian's tools: DIR/files/ holds the originals, DIR/deflate.zip (Python's zipfile:
# deflate and stored), DIR/mszip.cab and DIR/stored.cab (gcab: MSZIP and no compression; gcab
# writes no LZX), DIR/packages/ and DIR/large/ (below). Usage: make_container_fixtures.sh DIR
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

# Packages of PE images for quillon-scan --packages under Wine (tests/cli/cli_test.cpp): DIR/
# packages/ holds a nupkg-shaped ZIP, a cabinet (MSZIP), an LZX cabinet (make_lzx_cab.py: the
# DLLs span several 32 KB frames) and an MSI (wixl) with its cabinet inside, each with an x64
# and an x86 DLL (Debian's zlib built for mingw-w64).
mkdir -p "$dir/images" "$dir/packages"
cd "$dir/images"
cp /usr/x86_64-w64-mingw32/lib/zlib1.dll core.dll
cp /usr/i686-w64-mingw32/lib/zlib1.dll legacy.dll
/usr/bin/python3 "$here/make_package.py" ../packages/app.nupkg lib/net8/core.dll=core.dll \
  runtimes/win-x86/native/legacy.dll=legacy.dll
gcab -c -z ../packages/app.cab core.dll legacy.dll
/usr/bin/python3 "$here/make_lzx_cab.py" ../packages/lzx.cab core.dll legacy.dll
cat >app.wxs <<'WXS'
<?xml version="1.0" encoding="utf-8"?>
<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi">
  <Product Id="*" Name="App" Language="1033" Version="1.0.0" Manufacturer="Contoso"
           UpgradeCode="12345678-1234-1234-1234-123456789012">
    <Package InstallerVersion="200" Compressed="yes"/>
    <Media Id="1" Cabinet="Data1.cab" EmbedCab="yes"/>
    <Directory Id="TARGETDIR" Name="SourceDir">
      <Directory Id="ProgramFiles64Folder">
        <Directory Id="Contoso" Name="Contoso">
          <Directory Id="APP" Name="App">
            <Component Id="Core" Guid="11111111-1111-1111-1111-111111111111" Win64="yes">
              <File Id="core.dll" Name="core.dll" Source="core.dll"/>
            </Component>
            <Directory Id="X86" Name="x86">
              <Component Id="Legacy" Guid="22222222-2222-2222-2222-222222222222" Win64="yes">
                <File Id="legacy.dll" Name="legacy.dll" Source="legacy.dll"/>
              </Component>
            </Directory>
          </Directory>
        </Directory>
      </Directory>
    </Directory>
    <Feature Id="Main" Level="1"><ComponentRef Id="Core"/><ComponentRef Id="Legacy"/></Feature>
  </Product>
</Wix>
WXS
wixl -a x64 -o ../packages/app.msi app.wxs 2>/dev/null

# An image larger than the 16 MB an entry is held in memory whole, for quillon-scan --packages
# under Wine (tests/cli/cli_test.cpp): Wine's own mshtml.dll (Wine runs these suites), signed
# with a throwaway certificate (DIR/large/signer.pem) as DIR/large/files/large.dll, in a cabinet
# (MSZIP), in a ZIP (deflate), and in an uncompressed cabinet (so itself over 16 MB) stored in a
# ZIP. Without Wine's DLL or osslsigncode the folder is not made and the case skips.
large=/usr/lib/x86_64-linux-gnu/wine/x86_64-windows/mshtml.dll
if [ -f "$large" ] && command -v osslsigncode >/dev/null && command -v openssl >/dev/null; then
  mkdir -p "$dir/large/files"
  cd "$dir/large"
  openssl req -x509 -newkey rsa:2048 -nodes -keyout signer.key -out signer.pem -days 3650 \
    -subj "/CN=Quillon Large Entry Signer" -addext extendedKeyUsage=codeSigning 2>/dev/null
  osslsigncode sign -certs signer.pem -key signer.key -h sha256 -in "$large" -out files/large.dll \
    >/dev/null
  (cd files && gcab -c -z ../large.cab large.dll && gcab -c ../stored.cab large.dll)
  /usr/bin/python3 "$here/make_package.py" large.zip large.dll=files/large.dll
  /usr/bin/python3 "$here/make_package.py" nested.zip stored.cab=stored.cab:stored
  rm stored.cab signer.key
fi
