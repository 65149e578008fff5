# SPDX-License-Identifier: Apache-2.0
# Copyright 2026 The mcu-diag authors
# The man page, made from doc/mcu-diag.1.in and the hint and warning tables of
# doc/hints.md (see cmake/man.awk), so that each line the program prints is
# described in one place.
find_program(MCU_DIAG_AWK NAMES awk gawk mawk REQUIRED)
set(MCU_DIAG_MAN ${CMAKE_BINARY_DIR}/mcu-diag.1)
add_custom_command(OUTPUT ${MCU_DIAG_MAN}
  COMMAND ${MCU_DIAG_AWK} -v version=${PROJECT_VERSION} -v out=${MCU_DIAG_MAN}
          -f ${CMAKE_SOURCE_DIR}/cmake/man.awk
          ${CMAKE_SOURCE_DIR}/doc/hints.md ${CMAKE_SOURCE_DIR}/doc/mcu-diag.1.in
  DEPENDS ${CMAKE_SOURCE_DIR}/cmake/man.awk ${CMAKE_SOURCE_DIR}/doc/hints.md
          ${CMAKE_SOURCE_DIR}/doc/mcu-diag.1.in
  COMMENT "Generating mcu-diag.1"
  VERBATIM)
add_custom_target(man ALL DEPENDS ${MCU_DIAG_MAN})
