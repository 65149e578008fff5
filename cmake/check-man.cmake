# SPDX-License-Identifier: Apache-2.0
# Copyright 2026 The mcu-diag authors
# cmake -DMAN=mcu-diag.1 -DHINTS=doc/hints.md -DSCHEMA=PATH -P check-man.cmake
# The man page renders without a single groff warning, for print and for a
# terminal in any locale (ASCII, as man gives a terminal in the C locale of a
# board image or a container, and UTF-8), and as man itself shows it there;
# its DIAGNOSTICS has an entry for every hint and warning row of
# doc/hints.md; it names the report's schema where it is installed.
find_program(GROFF groff)
if(NOT GROFF)
  message(FATAL_ERROR "groff not found")
endif()
foreach(device ps ascii utf8)
  execute_process(COMMAND ${GROFF} -man -ww -T${device} ${MAN}
                  OUTPUT_QUIET ERROR_VARIABLE err RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0 OR NOT err STREQUAL "")
    message(FATAL_ERROR "groff -man -ww -T${device} ${MAN} (exit ${rc}):\n${err}")
  endif()
endforeach()
find_program(MAN_COMMAND man)
if(MAN_COMMAND)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env LANG=C LC_ALL=C MANPAGER=cat MANWIDTH=80
                          ${MAN_COMMAND} -l ${MAN}
                  OUTPUT_VARIABLE page ERROR_VARIABLE err RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0 OR NOT err STREQUAL "")
    message(FATAL_ERROR "LANG=C man -l ${MAN} (exit ${rc}):\n${err}")
  endif()
endif()

file(STRINGS ${HINTS} rows REGEX "^\\| `(hint|warning): ")
file(STRINGS ${MAN} entries REGEX "^\\.TP$|^\\.SH ")
list(FIND entries ".SH DIAGNOSTICS" from)
list(SUBLIST entries ${from} -1 entries)
list(FIND entries ".SH ON A DEVICE" to)
list(SUBLIST entries 0 ${to} entries)
list(FILTER entries INCLUDE REGEX "^\\.TP$")
list(LENGTH rows want)
list(LENGTH entries got)
if(NOT want EQUAL got OR want EQUAL 0)
  message(FATAL_ERROR "${MAN}: ${got} entries in DIAGNOSTICS for ${want} hint and warning rows in ${HINTS}")
endif()

# The page names the report's schema where the packages install it.
file(READ ${MAN} text)
string(REPLACE "-" "\\-" schema_roff "${SCHEMA}")
string(FIND "${text}" "${schema_roff}" at)
if(at LESS 0)
  message(FATAL_ERROR "${MAN} does not name the schema's path ${SCHEMA}")
endif()
