# SPDX-License-Identifier: Apache-2.0
# Copyright 2026 The mcu-diag authors
# The man page, made from doc/mcu-diag.1.in and the hint and warning tables of
# doc/hints.md (see cmake/man.awk), so that each line the program prints is
# described in one place; installed compressed (gzip -9n: no name, no time,
# the same bytes from every build).
find_program(MCU_DIAG_AWK NAMES awk gawk mawk REQUIRED)
find_program(MCU_DIAG_GZIP gzip REQUIRED)
find_package(Git QUIET)
set(MCU_DIAG_MAN ${CMAKE_BINARY_DIR}/mcu-diag.1)
set(MCU_DIAG_MAN_GZ ${CMAKE_BINARY_DIR}/mcu-diag.1.gz)
set(MCU_DIAG_HINTS ${CMAKE_SOURCE_DIR}/doc/hints.md)
# Where the report's schema is installed (cmake/install.cmake), as the page
# names it: under the packages' prefix, /usr.
include(GNUInstallDirs)
set(MCU_DIAG_SCHEMA_DIR ${CMAKE_INSTALL_DATADIR}/mcu-diag)
set(MCU_DIAG_SCHEMA_PATH /usr/${MCU_DIAG_SCHEMA_DIR}/report.schema.json)
# The page's date is the last commit's, read at every build as the version
# string is (whose generated source changes with the commit).
add_custom_command(OUTPUT ${MCU_DIAG_MAN} ${MCU_DIAG_MAN_GZ}
  COMMAND ${CMAKE_COMMAND} -DAWK=${MCU_DIAG_AWK} -DGIT=${GIT_EXECUTABLE}
          -DSOURCE_DIR=${CMAKE_SOURCE_DIR} -DVERSION=${PROJECT_VERSION}
          -DHINTS=${MCU_DIAG_HINTS} -DOUT=${MCU_DIAG_MAN} -DSCHEMA=${MCU_DIAG_SCHEMA_PATH}
          -P ${CMAKE_SOURCE_DIR}/cmake/man-page.cmake
  COMMAND ${MCU_DIAG_GZIP} -9nkf ${MCU_DIAG_MAN}
  DEPENDS ${CMAKE_SOURCE_DIR}/cmake/man.awk ${CMAKE_SOURCE_DIR}/cmake/man-page.cmake
          ${MCU_DIAG_HINTS} ${CMAKE_SOURCE_DIR}/doc/mcu-diag.1.in ${CMAKE_SOURCE_DIR}/NEWS
          ${MCU_DIAG_VERSION_SOURCE}
  COMMENT "Generating mcu-diag.1"
  VERBATIM)
add_custom_target(man ALL DEPENDS ${MCU_DIAG_MAN} ${MCU_DIAG_MAN_GZ})
