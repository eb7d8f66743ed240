# Shared by the Linux cross toolchains: Debian's cross compiler for
# KOLVANE_CROSS_TRIPLE, whose libraries live in /usr/<triple>, and qemu-user
# to run the target's programs on the build machine.
set(CMAKE_C_COMPILER ${KOLVANE_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${KOLVANE_CROSS_TRIPLE}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${KOLVANE_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# qemu-user's programs are qemu-CPU-static in Debian 12 and 13
# (qemu-user-static), qemu-CPU in 14 (qemu-user, built static itself).
find_program(KOLVANE_CROSS_QEMU_PROGRAM NAMES ${KOLVANE_CROSS_QEMU}-static ${KOLVANE_CROSS_QEMU} REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${KOLVANE_CROSS_QEMU_PROGRAM} -L /usr/${KOLVANE_CROSS_TRIPLE})
