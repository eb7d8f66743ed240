# Packs the release package for Pd's package manager (deken): installs
# BUILD_DIR into a scratch prefix and packs its kolvane/ folder, with
# cmake/dek.py, into OUTPUT_DIR/kolvane[v<version>](<platform>)....dek (a
# .dek file is a zip archive), one parenthesis for each of the
# comma-separated PLATFORMS the folder's modules serve, in deken's
# (alphabetical) order, beside its checksum (.dek.sha256) and its objects
# list (.dek.txt), the two files deken uploads with it. The version is the
# one in the meta patch.
#
#   cmake -DBUILD_DIR=build -DOUTPUT_DIR=build -DPLATFORMS=Linux-amd64-32,Linux-amd64-64 \
#       -P cmake/dek.cmake

foreach(input BUILD_DIR OUTPUT_DIR PLATFORMS)
  if(NOT DEFINED ${input})
    message(FATAL_ERROR "dek.cmake needs -D${input}=...")
  endif()
endforeach()

file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/../kolvane-meta.pd version_line
  REGEX "^#X text [0-9]+ [0-9]+ VERSION ")
# file(STRINGS) hands the line back with its closing semicolon escaped.
string(REGEX REPLACE "^.* VERSION ([0-9A-Za-z._-]+).*$" "\\1" version "${version_line}")
if(NOT version MATCHES "^[0-9A-Za-z._-]+$")
  message(FATAL_ERROR "no VERSION line in kolvane-meta.pd")
endif()
string(REPLACE "," ";" platforms "${PLATFORMS}")
list(SORT platforms)
string(REPLACE ";" ")(" platforms "${platforms}")
set(archive "${OUTPUT_DIR}/kolvane[v${version}](${platforms}).dek")

set(stage "${OUTPUT_DIR}/kolvane-dek-stage")
file(REMOVE_RECURSE "${stage}")
execute_process(COMMAND ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${stage}"
  OUTPUT_QUIET RESULT_VARIABLE installed)
if(NOT installed EQUAL 0)
  message(FATAL_ERROR "installing ${BUILD_DIR} into ${stage} failed")
endif()

find_program(PYTHON3 python3 REQUIRED)
file(REMOVE "${archive}" "${archive}.sha256" "${archive}.txt")
execute_process(COMMAND ${PYTHON3} ${CMAKE_CURRENT_LIST_DIR}/dek.py "${stage}/kolvane" "${archive}"
  RESULT_VARIABLE packed)
file(REMOVE_RECURSE "${stage}")
if(NOT packed EQUAL 0)
  message(FATAL_ERROR "packing ${stage}/kolvane into ${archive} failed")
endif()
message(STATUS "wrote ${archive}\n   ${archive}.sha256\n   ${archive}.txt")
