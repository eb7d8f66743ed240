# Linux on 32-bit ARM with hardware floating point (Raspberry Pi OS 32-bit,
# Debian armhf: ARMv7, VFPv3-D16, Thumb-2), built on any Debian machine with
# its cross compiler (g++-arm-linux-gnueabihf):
#
#   cmake -S . -B build-linux-armhf --toolchain cmake/toolchains/linux-armhf.cmake
#
# Programs built for the target (the perform-level tests) run through
# qemu-user with the cross compiler's own libraries.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(KOLVANE_CROSS_TRIPLE arm-linux-gnueabihf)
set(KOLVANE_CROSS_QEMU qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
