# SPDX-License-Identifier: Apache-2.0
# Copyright 2026 The mcu-diag authors
# cmake -DAWK=awk -DGIT=git -DSOURCE_DIR=DIR -DVERSION=X.Y.Z -DHINTS=FILE -DOUT=FILE -P man-page.cmake
# Writes the man page with man.awk, dated reproducibly: SOURCE_DATE_EPOCH when
# set, else the date of the checkout's last commit, else (a source tarball)
# the date of the newest NEWS entry.
set(date "")
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  string(TIMESTAMP date "%Y-%m-%d" UTC)
elseif(GIT)
  # Only the project's own checkout: not a repository it was unpacked into.
  execute_process(COMMAND ${GIT} -C ${SOURCE_DIR} rev-parse --show-toplevel
                  OUTPUT_VARIABLE top RESULT_VARIABLE rc
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(rc EQUAL 0)
    file(REAL_PATH "${top}" top)
    file(REAL_PATH "${SOURCE_DIR}" src)
    if(top STREQUAL src)
      execute_process(COMMAND ${GIT} -C ${SOURCE_DIR} log -1 --format=%ct
                      OUTPUT_VARIABLE epoch RESULT_VARIABLE rc
                      OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
      if(rc EQUAL 0 AND epoch MATCHES "^[0-9]+$")
        set(ENV{SOURCE_DATE_EPOCH} ${epoch})
        string(TIMESTAMP date "%Y-%m-%d" UTC)
      endif()
    endif()
  endif()
endif()
if(date STREQUAL "")
  file(STRINGS ${SOURCE_DIR}/NEWS newest REGEX "^mcu-diag [^ ]+ \\([0-9-]+\\)$" LIMIT_COUNT 1)
  string(REGEX REPLACE ".*\\(([0-9-]+)\\)$" "\\1" date "${newest}")
endif()
execute_process(COMMAND ${AWK} -v version=${VERSION} -v date=${date} -v out=${OUT}
                        -f ${SOURCE_DIR}/cmake/man.awk ${HINTS} ${SOURCE_DIR}/doc/mcu-diag.1.in
                COMMAND_ERROR_IS_FATAL ANY)
