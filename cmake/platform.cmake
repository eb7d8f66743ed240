# What differs between the platforms a Pd module is built for: its file
# name, how it reaches Pd's own functions, and how it exports its entry
# point. Everything else is the same on every platform.
#
# - Linux: kolvane.pd_linux; Pd's symbols stay undefined until Pd loads it.
# - Windows: kolvane.dll. A DLL cannot leave symbols undefined, so it links
#   an import library of pd.dll, made by dlltool from cmake/pd.def; the C and
#   C++ runtimes are linked in (-static), so it imports only the system's
#   runtime and pd.dll.
# - macOS: kolvane.pd_darwin, a dynamic library (which Pd loads as it does a
#   bundle) whose Pd symbols are looked up when Pd loads it (-undefined
#   dynamic_lookup); with two architectures in CMAKE_OSX_ARCHITECTURES it is
#   the universal kolvane.d_fat.
#
# Every Pd since 0.51 finds these names; 0.54 and later look first for the
# newer ones (kolvane.linux-arm64-32.so and so on) and then for these.

# deken's name of the processor, and Pd's of the system, as the module names
# and the release package's name use them.
string(TOLOWER "${CMAKE_SYSTEM_PROCESSOR}" deken_cpu)
if(deken_cpu MATCHES "^(x86_64|amd64)$")
  set(deken_cpu amd64)
elseif(deken_cpu MATCHES "^i[3-6]86$")
  set(deken_cpu i386)
elseif(deken_cpu MATCHES "^(aarch64|arm64)$")
  set(deken_cpu arm64)
elseif(deken_cpu MATCHES "^armv7")
  set(deken_cpu armv7)
endif()
string(TOLOWER "${CMAKE_SYSTEM_NAME}" pd_os)

if(WIN32)
  set(KOLVANE_MODULE_SUFFIX .dll)
  if(NOT CMAKE_DLLTOOL)
    find_program(CMAKE_DLLTOOL NAMES ${CMAKE_CXX_COMPILER_TARGET}-dlltool dlltool REQUIRED)
  endif()
  set(pd_import ${CMAKE_BINARY_DIR}/libpd.dll.a)
  add_custom_command(OUTPUT ${pd_import}
    COMMAND ${CMAKE_DLLTOOL} --input-def ${CMAKE_SOURCE_DIR}/cmake/pd.def --output-lib ${pd_import}
    DEPENDS ${CMAKE_SOURCE_DIR}/cmake/pd.def VERBATIM)
  add_custom_target(kolvane_pd_import DEPENDS ${pd_import})
  # The programs too (the tests) carry their runtimes, so that they run
  # under wine with no DLL beside them.
  add_link_options(-static)
elseif(APPLE)
  list(LENGTH CMAKE_OSX_ARCHITECTURES architectures)
  if(architectures GREATER 1)
    set(KOLVANE_MODULE_SUFFIX .d_fat)
    set(module_cpu fat)  # pd64's name of it: kolvane.darwin-fat-64.so
  else()
    set(KOLVANE_MODULE_SUFFIX .pd_darwin)
  endif()
else()
  set(KOLVANE_MODULE_SUFFIX .pd_linux)
endif()

# The float sizes built: both on Linux x86-64 and arm64, where the tests run
# the 64-bit module in Debian 13's pd64 (under qemu for arm64), and on macOS,
# where Pd's own releases come as pd64 too; only pd's 32 bits elsewhere
# (32-bit ARM, Windows), which have no pd64 to test it in here.
if((pd_os STREQUAL linux AND deken_cpu MATCHES "^(amd64|arm64)$") OR APPLE)
  set(KOLVANE_FLOAT_SIZES 32 64)
else()
  set(KOLVANE_FLOAT_SIZES 32)
endif()
# The modules' names for each float size, and a test-only module's suffix.
# pd64 looks only for the newer name, <os>-<cpu>-64.
if(NOT module_cpu)
  set(module_cpu ${deken_cpu})
endif()
set(KOLVANE_SUFFIX_32 ${KOLVANE_MODULE_SUFFIX})
if(WIN32)
  set(KOLVANE_SUFFIX_64 ".${pd_os}-${module_cpu}-64.dll")
else()
  set(KOLVANE_SUFFIX_64 ".${pd_os}-${module_cpu}-64.so")
endif()
# Targets of the 64-bit build end in 64 (kolvane64, kvtest64), the 32-bit
# build's in nothing.
set(KOLVANE_TARGET_SUFFIX_32 "")
set(KOLVANE_TARGET_SUFFIX_64 64)
set(KOLVANE_MODULE_32 "kolvane${KOLVANE_SUFFIX_32}")
set(KOLVANE_MODULE_64 "kolvane${KOLVANE_SUFFIX_64}")

# What a module is made of: the classes' objects, which the perform-level
# tests link too beside their stand-in host. On Windows m_pd.h marks Pd's
# functions dllimport, as the module needs them, while the stand-in host
# defines them in the test program itself: there they are the program's own
# (PD_INTERNAL). So there the classes are compiled once for the tests and
# once more, from their sources, for the module.
function(kolvane_module_inputs classes out)
  if(WIN32)
    target_compile_definitions(${classes} PRIVATE PD_INTERNAL)
    set(${out} ${KOLVANE_SOURCES} PARENT_SCOPE)
  else()
    set(${out} $<TARGET_OBJECTS:${classes}> PARENT_SCOPE)
  endif()
endfunction()

# A module Pd loads: the platform's file name for its float size (32 when
# not given), Pd's symbols reachable.
function(kolvane_pd_module target)
  set(bits 32)
  if(ARGC GREATER 1)
    set(bits ${ARGV1})
  endif()
  set_target_properties(${target} PROPERTIES PREFIX "" SUFFIX ${KOLVANE_SUFFIX_${bits}})
  if(WIN32)
    add_dependencies(${target} kolvane_pd_import)
    target_link_libraries(${target} PRIVATE ${pd_import})
  elseif(APPLE)
    target_link_options(${target} PRIVATE -undefined dynamic_lookup)
  endif()
endfunction()
# CMake links a macOS module with -bundle, which the Zig compiler ignores
# (it would link a program): -shared makes the dynamic library.
if(APPLE)
  set(CMAKE_SHARED_MODULE_CREATE_CXX_FLAGS -shared)
endif()

# The library's module exports kolvane_setup alone: on Windows the one
# function marked dllexport (core/export.hpp), elsewhere the only symbol of
# default visibility, which on Linux the export list then names once more
# (macOS's linker in the Zig compiler takes no export list). It needs no
# C++ runtime, which a toolchain that would link one anyway leaves out
# (KOLVANE_NO_CXX_RUNTIME).
function(kolvane_export_setup_only target)
  target_link_options(${target} PRIVATE ${KOLVANE_NO_CXX_RUNTIME})
  if(NOT WIN32 AND NOT APPLE)
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${CMAKE_SOURCE_DIR}/cmake/kolvane.map)
    target_link_options(${target} PRIVATE
      -Wl,--version-script=${CMAKE_SOURCE_DIR}/cmake/kolvane.map -Wl,--as-needed)
  endif()
endfunction()

# A program with the stand-in host (tests/perform/stub_host.cpp), which
# defines Pd's functions itself.
function(kolvane_stand_in_host target)
  if(WIN32)
    target_compile_definitions(${target} PRIVATE PD_INTERNAL)
  endif()
endfunction()
