#!/usr/bin/env bash
# Packages signed at test time, offline, with throwaway certificates made by openssl: cabinets
# (gcab) and an MSI (wixl, from a small .wxs) signed by Debian's osslsigncode; an MSIX/APPX
# (zipped by Python, signed by osslsigncode) and a NuGet package whose .signature.p7s is made
# by `openssl cms -sign`. The timestamp authority is osslsigncode's own (no network).
#
#   make_signed_packages.sh DIR [any]
#
# DIR receives root.pem, other-root.pem, the packages the tables of
# tests/core/package_signature_test.cpp name, and the signature entries of the MSIX/APPX and
# NuGet packages beside them (NAME.p7x, NAME.p7s). Exit 77 when a tool is missing; with a second
# argument (the Windows suite's fixture, made on the host), DIR is made afresh and a missing
# tool leaves it empty (exit 0: the suite skips those cases).
set -euo pipefail
[ $# -ge 2 ] && rm -rf "$1"
mkdir -p "$1"
for tool in openssl osslsigncode gcab wixl python3; do
  if ! command -v "$tool" >/dev/null; then
    [ $# -ge 2 ] && exit 0
    exit 77
  fi
done
cd "$1"

cat >cert.cnf <<'CNF'
[req]
distinguished_name = dn
[dn]
[root]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
[code]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = codeSigning
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[tsa]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = critical,timeStamping
CNF
root() {  # root NAME SUBJECT
  openssl req -x509 -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.pem" -subj "$2" -config cert.cnf \
    -extensions root -days 3650 2>/dev/null
}
leaf() {  # leaf NAME SUBJECT ROOT EXTENSIONS
  openssl req -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.csr" -subj "$2" -config cert.cnf 2>/dev/null
  openssl x509 -req -in "$1.csr" -CA "$3.pem" -CAkey "$3.key" -set_serial "0x$(openssl rand -hex 8)" \
    -out "$1.pem" -days 365 -extfile cert.cnf -extensions "$4" 2>/dev/null
}
sign() {  # sign LEAF IN OUT [osslsigncode options...]
  local cert=$1 in=$2 out=$3
  shift 3
  osslsigncode sign -certs "$cert.pem" -key "$cert.key" -in "$in" -out "$out" "$@" >/dev/null
}
root root "/CN=Quillon Package Root/O=Quillon Tests"
root other-root "/CN=Nobody's Root/O=Elsewhere"
leaf signer "/CN=Quillon Package Signer/O=Example Ltd" root code
leaf stranger "/CN=Stranger/O=Elsewhere" other-root code
leaf tsa "/CN=Quillon Test TSA/O=Quillon Tests" root tsa
cat tsa.pem root.pem >tsa-chain.pem
now=$(date +%s)
echo "$now" >now.txt

# Cabinets: two files, one folder, MSZIP.
mkdir -p files
printf 'hello\n' >files/a.txt
head -c 20000 /dev/urandom >files/b.bin
(cd files && gcab -c -z ../unsigned.cab a.txt b.bin)
sign signer unsigned.cab signed.cab -h sha256
sign signer unsigned.cab sha1.cab -h sha1
sign signer unsigned.cab timestamped.cab -h sha256 -TSA-certs tsa-chain.pem -TSA-key tsa.key -TSA-time "$now"
sign stranger unsigned.cab stranger.cab -h sha256
sign signer signed.cab nested.cab -h sha1 -nest

# An MSI with an embedded cabinet.
cat >package.wxs <<'WXS'
<?xml version="1.0" encoding="utf-8"?>
<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi">
  <Product Id="*" Name="Quillon Test" Language="1033" Version="1.0.0" Manufacturer="Quillon Tests"
           UpgradeCode="0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F0">
    <Package InstallerVersion="200" Compressed="yes" />
    <Media Id="1" Cabinet="data.cab" EmbedCab="yes" />
    <Directory Id="TARGETDIR" Name="SourceDir">
      <Directory Id="ProgramFilesFolder">
        <Directory Id="INSTALLDIR" Name="QuillonTest">
          <Component Id="Main" Guid="1A2B3C4D-5E6F-4A0B-9C8D-7E6F5A4B3C2D">
            <File Id="a" Source="files/a.txt" />
            <File Id="b" Source="files/b.bin" />
          </Component>
        </Directory>
      </Directory>
    </Directory>
    <Feature Id="All" Level="1"><ComponentRef Id="Main" /></Feature>
  </Product>
</Wix>
WXS
wixl -o unsigned.msi package.wxs
sign signer unsigned.msi signed.msi -h sha256
sign signer unsigned.msi timestamped.msi -h sha256 -TSA-certs tsa-chain.pem -TSA-key tsa.key -TSA-time "$now"
sign signer unsigned.msi extended.msi -h sha256 -add-msi-dse
# The same with state bits and both times set in a stream's directory entry (wixl leaves them
# zero): MsiDigitalSignatureEx signs them, each in its place.
python3 - <<'PY'
b = bytearray(open("unsigned.msi", "rb").read())
at = b.find("\x05SummaryInformation".encode("utf-16le"))
b[at + 0x60:at + 0x74] = bytes([1, 0, 0, 0]) + bytes(range(1, 9)) + bytes(range(0x11, 0x19))
open("timed.msi", "wb").write(b)
PY
sign signer timed.msi extended-times.msi -h sha256 -add-msi-dse
sign stranger unsigned.msi stranger.msi -h sha256
sign signer signed.msi nested.msi -h sha1 -nest

# MSIX/APPX: a manifest, a file, the block map and the content types, zipped stored; signed.
python3 - <<'PY'
import base64, hashlib, zipfile
manifest = (b'<?xml version="1.0" encoding="utf-8"?><Package xmlns="http://schemas.microsoft.com/'
            b'appx/manifest/foundation/windows10"><Identity Name="Quillon.Test" '
            b'Publisher="CN=Quillon Package Signer, O=Example Ltd" Version="1.0.0.0"/></Package>')
files = [("AppxManifest.xml", manifest), ("a.txt", b"hello\n")]
blocks = "".join(
    '<File Name="%s" Size="%d" LfhSize="%d"><Block Hash="%s"/></File>'
    % (name, len(data), 30 + len(name), base64.b64encode(hashlib.sha256(data).digest()).decode())
    for name, data in files)
block_map = ('<?xml version="1.0" encoding="UTF-8"?><BlockMap xmlns="http://schemas.microsoft.com/'
             'appx/2010/blockmap" HashMethod="http://www.w3.org/2001/04/xmlenc#sha256">'
             + blocks + '</BlockMap>')
types = ('<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/'
         'package/2006/content-types"><Default Extension="xml" ContentType="application/'
         'vnd.ms-appx.manifest+xml"/><Default Extension="txt" ContentType="text/plain"/></Types>')
with zipfile.ZipFile("unsigned.appx", "w", zipfile.ZIP_STORED) as z:
    for name, data in files:
        z.writestr(name, data)
    z.writestr("AppxBlockMap.xml", block_map)
    z.writestr("[Content_Types].xml", types)
PY
sign signer unsigned.appx signed.appx
sign signer unsigned.appx timestamped.appx -TSA-certs tsa-chain.pem -TSA-key tsa.key -TSA-time "$now"
sign stranger unsigned.appx stranger.appx
for name in signed timestamped stranger; do  # the signature entries, as a package's reader gives them
  python3 -c 'import sys, zipfile; sys.stdout.buffer.write(zipfile.ZipFile(sys.argv[1]).read("AppxSignature.p7x"))' \
    "$name.appx" >"$name.p7x"
done

# NuGet: the signature's content names the package's hash; `openssl cms` signs it (SHA-256,
# content attached, signingTime among the signed attributes), Python puts it in the package.
nuget() {  # nuget SIGNER OUT
  printf 'Version:1\r\n\r\n2.16.840.1.101.3.4.2.1-Hash:%s\r\n\r\n' \
    "$(head -c 32 /dev/urandom | base64)" >"$2.content"
  openssl cms -sign -binary -nodetach -md sha256 -outform DER -in "$2.content" -signer "$1.pem" \
    -inkey "$1.key" -out "$2.p7s"
  python3 - "$2" <<'PY'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1] + ".nupkg", "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("[Content_Types].xml", "<Types/>")
    z.writestr("lib/net48/a.txt", "hello\n")
    z.write(sys.argv[1] + ".p7s", ".signature.p7s", compress_type=zipfile.ZIP_STORED)
PY
}
nuget signer signed
nuget stranger stranger
