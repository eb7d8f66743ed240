# macOS on Apple silicon, 11.0 (Big Sur, the first macOS for it) and later,
# built on any x86-64 Linux machine with the Zig compiler (no Apple SDK):
#
#   cmake -S . -B build-macos-arm64 --toolchain cmake/toolchains/macos-arm64.cmake
#
# The linker signs the module ad hoc, as macOS on ARM requires of all code.
# Nothing built here runs here: the build's tests check the modules' files.
set(CMAKE_SYSTEM_NAME Darwin)
set(CMAKE_SYSTEM_PROCESSOR arm64)
set(KOLVANE_ZIG_TARGET aarch64-macos.11.0)
include(${CMAKE_CURRENT_LIST_DIR}/zig.cmake)
