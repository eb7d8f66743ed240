# Linux on 64-bit ARM (Raspberry Pi OS 64-bit, Debian arm64), built on any
# Debian machine with its cross compiler (g++-aarch64-linux-gnu):
#
#   cmake -S . -B build-linux-arm64 --toolchain cmake/toolchains/linux-arm64.cmake
#
# Programs built for the target (the perform-level tests) run through
# qemu-user with the cross compiler's own libraries.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(KOLVANE_CROSS_TRIPLE aarch64-linux-gnu)
set(KOLVANE_CROSS_QEMU qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
