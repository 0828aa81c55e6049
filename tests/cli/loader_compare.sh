#!/bin/sh
# The load check's verdict against a real Windows loader's (Wine's): a mingw-w64 program with
# its runtime DLLs laid out as releases get them wrong, judged by quillon-scan --expect-loadable
# and started under Wine. Each layout must get the same answer from both: starts, or not.
# Usage: loader_compare.sh QUILLON_SCAN WINEPREFIX. Skipped (77) without the mingw-w64 compiler
# or Wine (scripts/setup_windows.sh installs both).
set -u
scan="$1"
export WINEPREFIX="$2"
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
cxx=$(command -v x86_64-w64-mingw32-g++-posix || true)
wine=$(command -v wine64 || ls /usr/lib/wine/wine64 2>/dev/null || true)
[ -n "$wine" ] || wine=$(ls /usr/lib/wine/wine64 2>/dev/null || true)
wineserver=$(command -v wineserver64 || ls /usr/lib/wine/wineserver64 2>/dev/null || echo true)
runtime=/usr/lib/gcc/x86_64-w64-mingw32/12-posix
pthread=/usr/x86_64-w64-mingw32/lib/libwinpthread-1.dll
if [ -z "$cxx" ] || [ -z "$wine" ] || [ ! -f "$runtime/libstdc++-6.dll" ] || [ ! -f "$pthread" ]; then
  echo "skipped: the mingw-w64 compiler, its runtime DLLs or Wine are not installed"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf '#include <iostream>\nint main() { std::cout << "started" << std::endl; }\n' > "$work/app.cpp"
"$cxx" -O1 "$work/app.cpp" -o "$work/app.exe" || exit 1
mkdir -p "$WINEPREFIX"
[ -f "$WINEPREFIX/system.reg" ] || "$wine" wineboot -i </dev/null >/dev/null 2>&1
# wineboot returns while its server still writes the prefix and winds down; a program started
# in that window can fail for reasons that have nothing to do with its DLLs.
"$wineserver" -w

# A copy of a DLL marked as built for x86 (the COFF header's machine), which no x64 process loads.
as_x86() {
  cp "$1" "$2"
  lfanew=$(od -An -tu4 -j60 -N4 "$2" | tr -d ' ')
  printf '\114\001' | dd of="$2" bs=1 seek=$((lfanew + 4)) conv=notrunc 2>/dev/null
}

layout() {  # name, then the DLLs to put beside app.exe: name=source
  dir="$work/$1"
  shift
  mkdir -p "$dir"
  cp "$work/app.exe" "$dir/"
  for pair in "$@"; do
    case "$pair" in
      *=x86:*) as_x86 "${pair#*=x86:}" "$dir/${pair%%=*}" ;;
      *) cp "${pair#*=}" "$dir/${pair%%=*}" ;;
    esac
  done
}
stdcxx="libstdc++-6.dll=$runtime/libstdc++-6.dll"
gcc="libgcc_s_seh-1.dll=$runtime/libgcc_s_seh-1.dll"
winpthread="libwinpthread-1.dll=$pthread"
layout all "$stdcxx" "$gcc" "$winpthread"
layout none
layout missing-below "$stdcxx" "$gcc"
layout x86-beside "$stdcxx" "libgcc_s_seh-1.dll=x86:$runtime/libgcc_s_seh-1.dll" "$winpthread"
# Windows never loads a KnownDLL from the program's folder ("the system uses its copy of the
# known DLL instead of searching for the DLL", Microsoft's DLL search order); Wine 8 does
# take kernel32.dll and msvcrt.dll from there, so these two layouts are shown, not compared.
layout x86-kernel32 "$stdcxx" "$gcc" "$winpthread" "kernel32.dll=x86:$pthread"
layout x86-msvcrt "$stdcxx" "$gcc" "$winpthread" "msvcrt.dll=x86:$pthread"

failed=0
for dir in all none missing-below x86-beside x86-kernel32 x86-msvcrt; do
  "$scan" -q --expect-loadable "$work/$dir" 'app.exe' >/dev/null 2>"$work/$dir.err"
  status=$?
  case $status in 0) verdict=starts ;; 1) verdict="cannot start" ;; *) verdict="error $status" ;; esac
  # A start that fails where a start is expected is tried once more on a settled server: a
  # passing fault of Wine's can stop a program from starting, never make a broken one start.
  real="cannot start"
  tries=1
  [ "$verdict" = starts ] && tries="1 2"
  for try in $tries; do
    if (cd "$work/$dir" && WINEDEBUG=-all,err+module timeout 60 "$wine" app.exe </dev/null 2>"$work/$dir.wine") | grep -q started; then
      real=starts
      break
    fi
    [ "$try" = 1 ] && [ "$tries" != 1 ] && "$wineserver" -w
  done
  echo "$dir: quillon-scan says $verdict, Wine's loader: $real"
  [ "$status" -eq 1 ] && sed -n 's/^quillon-scan: /    /p' "$work/$dir.err" | head -3
  if [ "$dir" = x86-kernel32 ] || [ "$dir" = x86-msvcrt ]; then
    echo "    (not compared: Windows maps a KnownDLL from System32 only; Wine looks beside first)"
  elif [ "$verdict" != "$real" ]; then
    failed=1
    echo "    Wine printed:"
    sed 's/^/      /' "$work/$dir.wine" | head -20
  fi
done
exit "$failed"
