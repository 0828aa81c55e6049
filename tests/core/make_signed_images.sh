#!/usr/bin/env bash
# Signs test images with Debian's osslsigncode and throwaway certificates made by openssl,
# offline: a test root and a second root nobody trusts, a code-signing leaf of each, a leaf
# that expired (valid in 2020 only), a leaf for servers only, and a timestamp authority that
# osslsigncode runs itself (no network).
#
#   make_signed_images.sh DIR [IMAGE]
#
# DIR holds unsigned32.exe (PE32) and unsigned64.dll (PE32+); it receives root.pem,
# other-root.pem and the signed images named in the table of tests/core/signature_test.cpp.
# Exit 77 when openssl or osslsigncode is missing. With IMAGE, DIR is made afresh with IMAGE
# as both unsigned files (the Windows suites' fixture), and missing tools leave it empty
# (exit 0: the suite skips those cases).
set -euo pipefail
if [ $# -ge 2 ]; then
  rm -rf "$1"
  mkdir -p "$1"
  command -v openssl >/dev/null && command -v osslsigncode >/dev/null || exit 0
  cp "$2" "$1/unsigned32.exe"
  cp "$2" "$1/unsigned64.dll"
fi
command -v openssl >/dev/null && command -v osslsigncode >/dev/null || exit 77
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
[server]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = serverAuth
[tsa]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = critical,timeStamping
[ca]
default_ca = expired
[expired]
database = index.txt
new_certs_dir = .
serial = serial
default_md = sha256
policy = any
copy_extensions = none
x509_extensions = code
unique_subject = no
[any]
commonName = supplied
organizationName = optional
CNF

root() {  # root NAME SUBJECT: valid from 2019, so that a timestamp of 2020 finds it valid
  openssl req -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.csr" -subj "$2" -config cert.cnf 2>/dev/null
  openssl ca -batch -selfsign -config cert.cnf -keyfile "$1.key" -in "$1.csr" -out "$1.pem" -extensions root \
    -startdate 20190101000000Z -enddate 20400101000000Z -notext 2>/dev/null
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

: >index.txt
echo 01 >serial
root root "/CN=Quillon Test Root/O=Quillon Tests"
root other-root "/CN=Nobody's Root/O=Elsewhere"
leaf signer "/CN=Quillon Test Signer/O=Example Ltd" root code
leaf stranger "/CN=Stranger/O=Elsewhere" other-root code
leaf server "/CN=Just A Server/O=Example Ltd" root server
# The timestamp authority, valid (like the roots) from 2019, so that it was when it stamped
# a signature of 2020; and a signer valid in 2020 only. `openssl ca` sets the dates.
openssl req -newkey rsa:2048 -nodes -keyout tsa.key -out tsa.csr -subj "/CN=Quillon Test TSA/O=Quillon Tests" \
  -config cert.cnf 2>/dev/null
openssl ca -batch -config cert.cnf -cert root.pem -keyfile root.key -in tsa.csr -out tsa.pem -extensions tsa \
  -startdate 20190101000000Z -enddate 20400101000000Z -notext 2>/dev/null
cat tsa.pem root.pem >tsa-chain.pem
openssl req -newkey rsa:2048 -nodes -keyout expired.key -out expired.csr \
  -subj "/CN=Expired Signer/O=Example Ltd" -config cert.cnf 2>/dev/null
openssl ca -batch -config cert.cnf -cert root.pem -keyfile root.key -in expired.csr -out expired.pem \
  -startdate 20200101000000Z -enddate 20210101000000Z -notext 2>/dev/null

now=$(date +%s)
sign signer unsigned64.dll signed64.dll -h sha256
sign signer unsigned32.exe signed32.exe -h sha256
sign signer unsigned64.dll sha1.dll -h sha1
sign signer unsigned64.dll timestamped.dll -h sha256 -TSA-certs tsa-chain.pem -TSA-key tsa.key -TSA-time "$now"
sign expired unsigned64.dll expired.dll -h sha256
# Signed on 2020-06-01, while the certificate was valid.
sign expired unsigned64.dll expired-timestamped.dll -h sha256 -TSA-certs tsa-chain.pem -TSA-key tsa.key \
  -TSA-time 1590969600
sign signer signed64.dll nested.dll -h sha1 -nest
sign stranger unsigned64.dll stranger.dll -h sha256
sign server unsigned64.dll server.dll -h sha256
