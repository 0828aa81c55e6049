#!/usr/bin/env bash
# Installs what the Windows build and its tests need: the mingw-w64 cross
# compiler (posix threads), 64-bit Wine and its own fonts (Marlett draws the caption buttons),
# a Thai font whose marks stack beyond its cell (the box's line height test), Xvfb,
# ImageMagick (the icon and screenshots), the GoogleTest sources built for Windows, zlib
# built for mingw-w64 (the ZIP reader), gcab (the CAB fixtures of the package tests), and
# osslsigncode and wixl (the signed packages made on the host for the signature tests).
# Installs only what is missing.
set -euo pipefail

packages=(g++-mingw-w64-x86-64-posix wine64 fonts-wine fonts-tlwg-loma-ttf xvfb imagemagick googletest
          libz-mingw-w64-dev gcab osslsigncode wixl "$@")
missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

if [ "${#missing[@]}" -eq 0 ]; then
    exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "setup_windows: installing ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
