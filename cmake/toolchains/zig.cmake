# Shared by the toolchains that build with the Zig compiler's clang
# (cmake/toolchains/zig, which scripts/setup installs): KOLVANE_ZIG_TARGET is
# its target triple, the minimum system version included (macOS 11.0, Linux
# with glibc 2.31). It carries every target's C and C++ headers and system
# library stubs, so a macOS module needs no Apple SDK.
set(CMAKE_CXX_COMPILER ${CMAKE_CURRENT_LIST_DIR}/zig c++ -target ${KOLVANE_ZIG_TARGET})
# The library's module calls nothing of the C++ runtime; Zig would link its
# own (libc++) into every program and module otherwise.
set(KOLVANE_NO_CXX_RUNTIME -nostdlib++)
