# SPDX-License-Identifier: Apache-2.0
# Copyright 2026 The mcu-diag authors
# cmake -DNEWS=NEWS -DVERSION=X.Y.Z -DMAINTAINER="Name <address>" -DOUT=FILE -P changelog.cmake
# Writes the Debian changelog of a native package from NEWS, whose entries
# read
#
#   mcu-diag X.Y.Z (YYYY-MM-DD)
#
#   - a change, its lines
#     wrapped with two spaces
#
# newest first. The newest must be VERSION: a release without its NEWS entry
# stops the build.
file(STRINGS ${NEWS} lines)

# The day of the week of a date (Zeller's congruence), as the changelog's
# trailer line wants it.
function(weekday year month day out)
  if(month LESS 3)
    math(EXPR month "${month} + 12")
    math(EXPR year "${year} - 1")
  endif()
  math(EXPR k "${year} % 100")
  math(EXPR j "${year} / 100")
  math(EXPR h "(${day} + (13 * (${month} + 1)) / 5 + ${k} + ${k} / 4 + ${j} / 4 + 5 * ${j}) % 7")
  list(GET _days ${h} name)
  set(${out} ${name} PARENT_SCOPE)
endfunction()
set(_days Sat Sun Mon Tue Wed Thu Fri)
set(_months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)

set(text "")
set(trailer "")
set(first "")
foreach(line IN LISTS lines)
  if(line MATCHES "^mcu-diag ([^ ]+) \\(([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9])\\)$")
    set(v ${CMAKE_MATCH_1})
    set(y ${CMAKE_MATCH_2})
    math(EXPR m "${CMAKE_MATCH_3}")
    math(EXPR d "${CMAKE_MATCH_4}")
    if(first STREQUAL "")
      set(first ${v})
    endif()
    if(NOT trailer STREQUAL "")
      string(APPEND text "\n${trailer}\n\n")
    endif()
    string(APPEND text "mcu-diag (${v}) unstable; urgency=medium\n\n")
    weekday(${y} ${m} ${d} wd)
    math(EXPR mi "${m} - 1")
    list(GET _months ${mi} mon)
    set(trailer " -- ${MAINTAINER}  ${wd}, ${CMAKE_MATCH_4} ${mon} ${y} 00:00:00 +0000")
  elseif(line MATCHES "^- (.*)$")
    string(APPEND text "  * ${CMAKE_MATCH_1}\n")
  elseif(line MATCHES "^  (.*)$")
    string(APPEND text "    ${CMAKE_MATCH_1}\n")
  elseif(NOT line STREQUAL "")
    message(FATAL_ERROR "${NEWS}: a line that is no entry heading, item or continuation: ${line}")
  endif()
endforeach()
if(NOT first STREQUAL VERSION)
  message(FATAL_ERROR "${NEWS}: the newest entry is \"${first}\", not this version, ${VERSION}")
endif()
file(WRITE ${OUT} "${text}\n${trailer}\n")
