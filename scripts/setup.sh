#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the window need; skips what is
# installed. Usage: scripts/setup.sh [extra packages...]
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev libicu-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev clang-format
  locales fonts-liberation2 fonts-tlwg-loma-ttf
  xvfb xauth
  dbus at-spi2-core python3-pyatspi
  libssl-dev libarchive-dev libarchive-tools
  python3-pefile python3-jsonschema libxml2-utils osslsigncode
  help2man dpkg-dev fakeroot
  zlib1g-dev python3-olefile wixl gcab
  libgsf-1-dev msitools cabextract p7zip-full python3-setuptools-whl
  "$@"
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get update -q
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# The tests run in a fixed locale; make sure it exists.
if ! locale -a 2>/dev/null | grep -qi '^en_US\.utf-\?8$'; then
  $sudo sed -i 's/^# *\(en_US.UTF-8 UTF-8\)/\1/' /etc/locale.gen
  grep -q '^en_US.UTF-8 UTF-8' /etc/locale.gen || echo 'en_US.UTF-8 UTF-8' | $sudo tee -a /etc/locale.gen >/dev/null
  $sudo locale-gen >/dev/null
fi

# A real signed image and the root it chains to, for the signature tests: Debian's signed GRUB
# and the Debian Secure Boot CA that shim carries, taken from the packages (downloaded and
# unpacked here, never installed: installing GRUB would touch the boot loader). Offline, the
# test that needs them is skipped.
files="$(dirname "$0")/../build/debian-files"
if [ ! -f "$files/grubx64.efi.signed" ] || [ ! -f "$files/debian-uefi-ca.der" ]; then
  work=$(mktemp -d)
  if (cd "$work" && apt-get download -q grub-efi-amd64-signed shim-unsigned >/dev/null 2>&1); then
    mkdir -p "$files"
    for deb in "$work"/*.deb; do dpkg-deb -x "$deb" "$work/root"; done
    cp "$work/root/usr/lib/grub/x86_64-efi-signed/grubx64.efi.signed" "$work/root/usr/share/shim/debian-uefi-ca.der" "$files/"
  else
    echo "setup: could not download grub-efi-amd64-signed and shim-unsigned; their test will be skipped" >&2
  fi
  rm -rf "$work"
fi
