# SPDX-License-Identifier: Apache-2.0
# Copyright 2026 The mcu-diag authors
# cmake -DAWK=awk -DGIT=git -DSOURCE_DIR=DIR -DVERSION=X.Y.Z -DHINTS=FILE -DOUT=FILE -DSCHEMA=PATH -P man-page.cmake
# Writes the man page with man.awk, dated reproducibly (cmake/source-date.cmake:
# SOURCE_DATE_EPOCH when set, else the checkout's last commit, else a source
# tarball's newest NEWS entry).
include(${CMAKE_CURRENT_LIST_DIR}/source-date.cmake)
mcu_diag_source_date_epoch(epoch "${SOURCE_DIR}" "${GIT}")
if(epoch STREQUAL "")
  message(FATAL_ERROR "no date for the man page: no SOURCE_DATE_EPOCH, commit or NEWS entry")
endif()
set(ENV{SOURCE_DATE_EPOCH} ${epoch})
string(TIMESTAMP date "%Y-%m-%d" UTC)
execute_process(COMMAND ${AWK} -v version=${VERSION} -v date=${date} -v out=${OUT} -v schema=${SCHEMA}
                        -f ${SOURCE_DIR}/cmake/man.awk ${HINTS} ${SOURCE_DIR}/doc/mcu-diag.1.in
                COMMAND_ERROR_IS_FATAL ANY)
