# Installation, the render tool and the release package.
#
# `cmake --install build` puts everything a Pd user needs into one folder,
# <prefix>/kolvane/, the layout Pd's package manager (deken) installs
# libraries in: the module, the render tool beside it, the help patches, the
# library's meta patch, the README and the license. Both modules go there:
# pd loads kolvane.pd_linux, pd64 the 64-bit one, each ignoring the other.

# The default prefix is the user's own folder on Pd's standard search path, so
# that Pd finds the library with no path settings at all. The folder is the
# one of whoever installs, found when installing (a build configured by one
# user and installed by another, or with another HOME, installs into the
# installer's folder): the cache holds a placeholder naming the environment
# variable, which the first install rule replaces. A --prefix given to
# `cmake --install`, or a CMAKE_INSTALL_PREFIX given when configuring, is
# used as it stands.
if(APPLE)
  set(pd_user_env HOME)
  set(pd_user_subdir Library/Pd)
elseif(WIN32)
  set(pd_user_env APPDATA)
  set(pd_user_subdir Pd)
else()
  set(pd_user_env HOME)
  set(pd_user_subdir .local/lib/pd/extra)
endif()
set(pd_user_placeholder "$${pd_user_env}/${pd_user_subdir}")
# A build tree configured before the folder was found when installing holds
# the configuring user's folder itself; it gets the placeholder too.
string(REPLACE "\\" / pd_user_dir_now "$ENV{${pd_user_env}}/${pd_user_subdir}")
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT OR CMAKE_INSTALL_PREFIX STREQUAL pd_user_dir_now)
  set(CMAKE_INSTALL_PREFIX "${pd_user_placeholder}" CACHE PATH
    "Folder the kolvane/ folder is installed into (${pd_user_placeholder}: the installer's Pd user folder)" FORCE)
endif()
install(CODE "
  if(CMAKE_INSTALL_PREFIX STREQUAL \"${pd_user_placeholder}\")
    if(\"\$ENV{${pd_user_env}}\" STREQUAL \"\")
      message(FATAL_ERROR \"${pd_user_env} is not set: give the folder with --prefix\")
    endif()
    string(REPLACE \"\\\\\" / CMAKE_INSTALL_PREFIX \"\$ENV{${pd_user_env}}/${pd_user_subdir}\")
  endif()")

# The render tool looks for the module in its own folder: build/ here, the
# kolvane/ folder once installed.
configure_file(${CMAKE_SOURCE_DIR}/tools/kolvane-render ${CMAKE_BINARY_DIR}/kolvane-render COPYONLY)

set(KOLVANE_MODULES kolvane)
if(TARGET kolvane64)
  list(APPEND KOLVANE_MODULES kolvane64)
endif()
# A DLL is a runtime file to CMake, a shared object a library.
install(TARGETS ${KOLVANE_MODULES} LIBRARY DESTINATION kolvane RUNTIME DESTINATION kolvane)
install(PROGRAMS ${CMAKE_BINARY_DIR}/kolvane-render DESTINATION kolvane)
install(FILES ${CMAKE_SOURCE_DIR}/kolvane-meta.pd DESTINATION kolvane)
install(FILES ${CMAKE_SOURCE_DIR}/LICENSE DESTINATION kolvane RENAME LICENSE.txt)
# The README, so that the installed folder (and the deken package) says how
# to load the library and what each object does: the user's part of
# README.md, made again whenever README.md changes.
include(${CMAKE_SOURCE_DIR}/cmake/user-readme.cmake)
kolvane_user_readme(${CMAKE_SOURCE_DIR}/README.md ${CMAKE_BINARY_DIR}/user/README.md)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/README.md)
install(FILES ${CMAKE_BINARY_DIR}/user/README.md DESTINATION kolvane)
# Globbed when installing, so a help patch added to help/ needs no new rule.
install(DIRECTORY ${CMAKE_SOURCE_DIR}/help/ DESTINATION kolvane
  FILES_MATCHING PATTERN "*-help.pd")
# The help patches' level control, found beside them: Pd's own [output~]
# is not on the search path of every Pd the library runs in (0.51 has none);
# and their spectrum display, which shows what the antialias toggle removes.
install(FILES ${CMAKE_SOURCE_DIR}/help/kolvane-output~.pd ${CMAKE_SOURCE_DIR}/help/kolvane-spectrum~.pd
  DESTINATION kolvane)

# The release package: a zip archive of the installed folder, named as deken
# expects, <library>[v<version>](<os>-<cpu>-<float size>)....dek, one
# parenthesis per platform. cmake/dek.cmake composes the name. A package
# holding both modules is named for both float sizes, e.g.
# kolvane[v0.03b](Linux-amd64-32)(Linux-amd64-64).dek; deken offers it to pd
# and to pd64 alike, and each loads its own module from it. Cached, so that
# the build machine's build reads a cross build's.
# A universal macOS module serves each processor it holds.
set(platform_cpus ${deken_cpu})
list(LENGTH CMAKE_OSX_ARCHITECTURES architectures)
if(APPLE AND architectures GREATER 1)
  string(REPLACE x86_64 amd64 platform_cpus "${CMAKE_OSX_ARCHITECTURES}")
endif()
set(platforms "")
foreach(cpu IN LISTS platform_cpus)
  foreach(bits IN LISTS KOLVANE_FLOAT_SIZES)
    list(APPEND platforms "${CMAKE_SYSTEM_NAME}-${cpu}-${bits}")
  endforeach()
endforeach()
string(REPLACE ";" "," platforms "${platforms}")
set(KOLVANE_DEKEN_PLATFORMS "${platforms}" CACHE INTERNAL
  "deken's names of the platform and float sizes built for, comma-separated")

add_custom_target(dek
  COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${CMAKE_BINARY_DIR} -DOUTPUT_DIR=${CMAKE_BINARY_DIR}
    -DPLATFORMS=${KOLVANE_DEKEN_PLATFORMS} -P ${CMAKE_SOURCE_DIR}/cmake/dek.cmake
  VERBATIM)
add_dependencies(dek ${KOLVANE_MODULES})
