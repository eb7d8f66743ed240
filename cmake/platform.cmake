# What differs between the platforms a Pd module is built for: its file
# name, how it reaches Pd's own functions, and how it exports its entry
# point. Everything else is the same on every platform.
#
# - Linux: kolvane.pd_linux; Pd's symbols stay undefined until Pd loads it.
# - Windows: kolvane.dll. A DLL cannot leave symbols undefined, so it links
#   an import library of pd.dll, made by dlltool from cmake/pd.def; the C and
#   C++ runtimes are linked in (-static), so it imports only the system's
#   runtime and pd.dll.
# - macOS: kolvane.pd_darwin, a bundle whose Pd symbols are looked up when
#   Pd loads it (-undefined dynamic_lookup); with two architectures in
#   CMAKE_OSX_ARCHITECTURES it is the universal kolvane.d_fat.
#
# Every Pd since 0.51 finds these names; 0.54 and later look first for the
# newer ones (kolvane.linux-arm64-32.so and so on) and then for these.

# The module is made of the classes' objects, which the perform-level tests
# link too, beside their stand-in host.
set(KOLVANE_MODULE_OBJECTS $<TARGET_OBJECTS:kolvane_classes>)

if(WIN32)
  set(KOLVANE_MODULE_SUFFIX .dll)
  # m_pd.h marks Pd's functions dllimport, as the module needs them, while
  # the stand-in host defines them in the test program itself: there they
  # are the program's own (PD_INTERNAL). So the classes are compiled once
  # for the tests and once more for the module.
  target_compile_definitions(kolvane_classes PRIVATE PD_INTERNAL)
  set(KOLVANE_MODULE_OBJECTS ${KOLVANE_SOURCES})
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
  else()
    set(KOLVANE_MODULE_SUFFIX .pd_darwin)
  endif()
else()
  set(KOLVANE_MODULE_SUFFIX .pd_linux)
endif()

# A module Pd loads: the platform's file name, Pd's symbols reachable.
function(kolvane_pd_module target)
  set_target_properties(${target} PROPERTIES PREFIX "" SUFFIX ${KOLVANE_MODULE_SUFFIX})
  if(WIN32)
    add_dependencies(${target} kolvane_pd_import)
    target_link_libraries(${target} PRIVATE ${pd_import})
  elseif(APPLE)
    target_link_options(${target} PRIVATE -undefined dynamic_lookup)
  endif()
endfunction()

# The library's module exports kolvane_setup alone: on Windows the one
# function marked dllexport (core/export.hpp), elsewhere the only symbol of
# default visibility, which the export list then names once more.
function(kolvane_export_setup_only target)
  if(APPLE)
    set(list ${CMAKE_BINARY_DIR}/kolvane.exported)
    file(WRITE ${list} "_kolvane_setup\n")
    target_link_options(${target} PRIVATE -Wl,-exported_symbols_list,${list})
  elseif(NOT WIN32)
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
