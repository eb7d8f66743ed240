# macOS on Intel processors, 10.15 (Catalina) and later, built on any x86-64
# Linux machine with the Zig compiler (no Apple SDK):
#
#   cmake -S . -B build-macos-x86_64 --toolchain cmake/toolchains/macos-x86_64.cmake
#
# Nothing built here runs here: the build's tests check the modules' files.
set(CMAKE_SYSTEM_NAME Darwin)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(KOLVANE_ZIG_TARGET x86_64-macos.10.15)
include(${CMAKE_CURRENT_LIST_DIR}/zig.cmake)
