# Linux on x86-64 again, built with the Zig compiler that builds the macOS
# modules instead of GCC, for glibc 2.31 (Debian 11) and later:
#
#   cmake -S . -B build-linux-amd64-zig --toolchain cmake/toolchains/linux-amd64-zig.cmake
#
# Its perform-level tests run here as they are, and its modules run in the
# real-host suites (scripts/hosts), so that what that compiler makes of the
# sources is tested in Pd; only the macOS linking stays untested here.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(KOLVANE_ZIG_TARGET x86_64-linux-gnu.2.31)
include(${CMAKE_CURRENT_LIST_DIR}/zig.cmake)
