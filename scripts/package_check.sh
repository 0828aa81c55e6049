#!/usr/bin/env bash
# Makes the Debian package of a build folder that is already built (cpack -G DEB), unpacks it
# into a scratch root and runs both programs' --version from there once.
# Usage: scripts/package_check.sh [BUILD_DIR]   (default build/debug; the package is left in
# BUILD_DIR/package/)
#
# The scratch root is made with dpkg-deb -x: it needs neither root nor a package database and
# unpacks exactly what the package holds. dpkg --root/--instdir would need root (or forcing),
# an admin folder laid out by hand, and forced dependencies, as that empty database knows none
# of the libraries the programs link; the libraries come from the system, which has them.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build/debug}")
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$build/CMakeCache.txt")

rm -rf "$build/package"
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$build/package" >/dev/null
deb=$(find "$build/package" -maxdepth 1 -name '*.deb')
dpkg-deb --field "$deb" Package Version Architecture Section Maintainer Depends Recommends

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg-deb -x "$deb" "$root"
for file in usr/bin/quillon usr/bin/quillon-scan usr/share/man/man1/quillon-scan.1 \
            usr/share/applications/quillon.desktop usr/share/icons/hicolor/256x256/apps/quillon.png; do
  [ -e "$root/$file" ] || { echo "package: $file is missing from $deb" >&2; exit 1; }
done

check() {  # expected, command...
  local expected=$1 got
  shift
  got=$("$@")
  [ "$got" = "$expected" ] || { echo "package: $* said '$got', not '$expected'" >&2; exit 1; }
  echo "package: $got"
}
check "quillon-scan $version" "$root/usr/bin/quillon-scan" --version
check "quillon $version" env -u DISPLAY -u WAYLAND_DISPLAY "$root/usr/bin/quillon" --version
echo "package: $deb"
