# SPDX-License-Identifier: Apache-2.0
# Copyright 2026 The mcu-diag authors
# cmake -DBUILD_DIR=DIR -DSCRATCH=DIR -P check-install.cmake
# DESTDIR=SCRATCH cmake --install BUILD_DIR --prefix /usr holds the program,
# its man page, the report's schema and the package's copyright and changelog,
# and nothing else
# (mcu-sim is not installed); with -DSTATIC=ON also the lintian override.
file(REMOVE_RECURSE ${SCRATCH})
execute_process(COMMAND ${CMAKE_COMMAND} -E env DESTDIR=${SCRATCH}
                        ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix /usr
                OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
file(GLOB_RECURSE files RELATIVE ${SCRATCH} ${SCRATCH}/*)
list(SORT files)
set(want usr/bin/mcu-diag usr/share/doc/mcu-diag/changelog.gz usr/share/doc/mcu-diag/copyright)
if(STATIC)
  list(APPEND want usr/share/lintian/overrides/mcu-diag)
endif()
list(APPEND want usr/share/man/man1/mcu-diag.1.gz usr/share/mcu-diag/report.schema.json)
if(NOT files STREQUAL want)
  message(FATAL_ERROR "installed: ${files}; wanted: ${want}")
endif()
file(REMOVE_RECURSE ${SCRATCH})
