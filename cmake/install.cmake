# Installation, the render tool and the release package.
#
# `cmake --install build` puts everything a Pd user needs into one folder,
# <prefix>/kolvane/, the layout Pd's package manager (deken) installs
# libraries in: the module, the render tool beside it, the help patches, the
# library's meta patch, the README and the license.

# The default prefix is the user's own folder on Pd's standard search path, so
# that Pd finds the library with no path settings at all.
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
  if(APPLE)
    set(pd_user_dir "$ENV{HOME}/Library/Pd")
  elseif(WIN32)
    file(TO_CMAKE_PATH "$ENV{APPDATA}/Pd" pd_user_dir)
  else()
    set(pd_user_dir "$ENV{HOME}/.local/lib/pd/extra")
  endif()
  set(CMAKE_INSTALL_PREFIX "${pd_user_dir}" CACHE PATH
    "Folder the kolvane/ folder is installed into" FORCE)
endif()

# The render tool looks for the module in its own folder: build/ here, the
# kolvane/ folder once installed.
configure_file(${CMAKE_SOURCE_DIR}/tools/kolvane-render ${CMAKE_BINARY_DIR}/kolvane-render COPYONLY)

install(TARGETS kolvane LIBRARY DESTINATION kolvane)
install(PROGRAMS ${CMAKE_BINARY_DIR}/kolvane-render DESTINATION kolvane)
install(FILES ${CMAKE_SOURCE_DIR}/kolvane-meta.pd DESTINATION kolvane)
install(FILES ${CMAKE_SOURCE_DIR}/LICENSE DESTINATION kolvane RENAME LICENSE.txt)
# The README, so that the installed folder (and the deken package) says how
# to load the library and what each object does.
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION kolvane)
# Globbed when installing, so a help patch added to help/ needs no new rule.
install(DIRECTORY ${CMAKE_SOURCE_DIR}/help/ DESTINATION kolvane
  FILES_MATCHING PATTERN "*-help.pd")

# The release package: a zip archive of the installed folder, named as deken
# expects, <library>[v<version>](<os>-<cpu>-<float size>).dek, for example
# kolvane[v0.03b](Linux-amd64-32).dek. cmake/dek.cmake composes the name.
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
# Pd's t_float is 32 bits unless Pd itself was built for double precision.
# Cached, so that the build machine's build reads a cross build's.
set(KOLVANE_DEKEN_PLATFORM "${CMAKE_SYSTEM_NAME}-${deken_cpu}-32" CACHE INTERNAL
  "deken's name of the platform and float size built for")

add_custom_target(dek
  COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${CMAKE_BINARY_DIR} -DOUTPUT_DIR=${CMAKE_BINARY_DIR}
    -DPLATFORM=${KOLVANE_DEKEN_PLATFORM} -P ${CMAKE_SOURCE_DIR}/cmake/dek.cmake
  VERBATIM)
add_dependencies(dek kolvane)
