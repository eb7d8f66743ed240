# Windows on x86-64, built on any Debian machine with MinGW-w64's compiler,
# its POSIX-threads variant (g++-mingw-w64-x86-64-posix), which the C++
# standard library's threads need:
#
#   cmake -S . -B build-windows-amd64 --toolchain cmake/toolchains/windows-amd64.cmake
#
# The module is kolvane.dll, linked against an import library of pd.dll made
# from cmake/pd.def, so that building needs no copy of Pd. Programs built for
# the target (the perform-level tests) run through wine, as
# tests/hosts/wine runs it.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_DLLTOOL x86_64-w64-mingw32-dlltool)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
get_filename_component(kolvane_wine ${CMAKE_CURRENT_LIST_DIR}/../../tests/hosts/wine ABSOLUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${kolvane_wine} wine)
