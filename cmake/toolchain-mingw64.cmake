# Cross-build for 64-bit Windows with mingw-w64 (the -posix compilers, for std::thread),
# linked statically so the executables need no DLL beyond Windows' own. Only 64-bit: a 32-bit
# tool pointed at System32 would silently be shown SysWOW64.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(QUILLON_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QUILLON_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QUILLON_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${QUILLON_MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${QUILLON_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Windows 10 APIs (per-monitor DPI, dynamic time zones) are declared; the code looks up at
# run time what older systems and Wine may lack.
set(CMAKE_CXX_FLAGS_INIT "-D_WIN32_WINNT=0x0A00 -DWINVER=0x0A00 -DUNICODE -D_UNICODE")
# GCC 12 reports a false -Wrestrict inside libstdc++'s string concatenation at -O2 (GCC bug
# 105329); it names no fault of ours.
string(APPEND CMAKE_CXX_FLAGS_INIT " -Wno-restrict")

# ctest runs the Windows executables through Wine, in a prefix of the build tree's own.
# Debian's wine64 package installs the loader outside PATH.
find_program(QUILLON_WINE NAMES wine64 wine PATHS /usr/lib/wine /usr/lib64/wine NO_CMAKE_FIND_ROOT_PATH)
find_program(QUILLON_WINESERVER NAMES wineserver64 wineserver PATHS /usr/lib/wine /usr/lib64/wine
             NO_CMAKE_FIND_ROOT_PATH)
if(QUILLON_WINE)
  set(QUILLON_WINEPREFIX "${CMAKE_BINARY_DIR}/wineprefix" CACHE PATH "Wine prefix for the tests")
  set(CMAKE_CROSSCOMPILING_EMULATOR
      env "WINEPREFIX=${QUILLON_WINEPREFIX}" "WINEDEBUG=-all" "WINEDLLOVERRIDES=mscoree,mshtml="
      ${QUILLON_WINE})
endif()
