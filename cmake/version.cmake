# SPDX-License-Identifier: Apache-2.0
# Copyright 2026 The mcu-diag authors
# The version string compiled into mcu-diag, "mcu-diag X.Y.Z (git abc1234)",
# so that a binary found on a device tells which build it is: `mcu-diag
# --version` prints it, and `strings mcu-diag | grep '^mcu-diag '` finds it in
# a copy that cannot be run here.
#
# The commit is read at every build, so a new commit shows without a new
# configure; the source is rewritten only when the string changes, so an
# unchanged build stays unchanged.
set(MCU_DIAG_VERSION_SOURCE ${CMAKE_BINARY_DIR}/generated/version.cpp)
find_package(Git QUIET)
set(_version_args
  -DVERSION=${PROJECT_VERSION}
  -DSOURCE_DIR=${CMAKE_SOURCE_DIR}
  -DGIT=${GIT_EXECUTABLE}
  -DOUT=${MCU_DIAG_VERSION_SOURCE}
  -P ${CMAKE_SOURCE_DIR}/cmake/version-source.cmake)
execute_process(COMMAND ${CMAKE_COMMAND} ${_version_args} COMMAND_ERROR_IS_FATAL ANY)
add_custom_target(mcu-diag-version
  COMMAND ${CMAKE_COMMAND} ${_version_args}
  BYPRODUCTS ${MCU_DIAG_VERSION_SOURCE}
  VERBATIM)
