# The README installed into kolvane/ (and so into every release package):
# README.md as a Pd user needs it, without what only a source checkout has.
# Its parts between the lines
#
#   <!-- from source -->
#   <!-- end from source -->
#
# go (the commands of the checkout, building, the developers' documents);
# pictures and links into the source tree go too, a link keeping its text.
#
#   cmake -DINPUT=README.md -DOUTPUT=build/README.md -P cmake/user-readme.cmake

function(kolvane_user_readme input output)
  file(READ "${input}" text)
  set(begin "<!-- from source -->")
  set(end "<!-- end from source -->")
  string(LENGTH "${end}" end_length)
  string(FIND "${text}" "${begin}" from)
  while(NOT from EQUAL -1)
    string(SUBSTRING "${text}" ${from} -1 rest)
    string(FIND "${rest}" "${end}" to)
    if(to EQUAL -1)
      message(FATAL_ERROR "${input}: a '${begin}' line without its '${end}'")
    endif()
    math(EXPR to "${from} + ${to} + ${end_length}")
    string(SUBSTRING "${text}" 0 ${from} head)
    string(SUBSTRING "${text}" ${to} -1 tail)
    # The marked part goes with its own line break.
    string(REGEX REPLACE "^\n" "" tail "${tail}")
    set(text "${head}${tail}")
    string(FIND "${text}" "${begin}" from)
  endwhile()
  if(text MATCHES "<!-- end from source -->")
    message(FATAL_ERROR "${input}: a '${end}' line without its '${begin}'")
  endif()
  # Notes to the README's editors.
  string(REGEX REPLACE "<!--([^-]|-[^-])*-->\n?" "" text "${text}")
  # Pictures in the source tree (with a line break before one in a table
  # cell), then links into it (an address with no scheme), which keep their
  # text.
  # (A file's address ends in its extension or a slash, before any anchor:
  # a package name such as kolvane[v1](Linux-amd64-32) is left alone.)
  set(address "[^]():\n]*(\\.[A-Za-z0-9]+|/)(#[^)\n]*)?")
  string(REGEX REPLACE "(<br>)? *!\\[[^]\n]*\\]\\(${address}\\)" "" text "${text}")
  string(REGEX REPLACE "\\[([^]\n]*)\\]\\(${address}\\)" "\\1" text "${text}")
  # No run of blank lines where a part went.
  string(REGEX REPLACE "\n\n\n+" "\n\n" text "${text}")
  file(WRITE "${output}" "${text}")
endfunction()

if(CMAKE_SCRIPT_MODE_FILE AND DEFINED INPUT AND DEFINED OUTPUT)
  kolvane_user_readme("${INPUT}" "${OUTPUT}")
endif()
