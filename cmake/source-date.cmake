# SPDX-License-Identifier: Apache-2.0
# Copyright 2026 The mcu-diag authors
# mcu_diag_source_date_epoch(OUT SOURCE_DIR GIT): the time every dated thing
# a build makes carries (the man page's date, each file's date in a package),
# so that two builds of one commit give the same bytes: SOURCE_DATE_EPOCH
# when set, else the checkout's last commit, else (a source tarball) midnight
# UTC of the newest NEWS entry. OUT is empty when none of them is known.
function(mcu_diag_source_date_epoch out source_dir git)
  if(DEFINED ENV{SOURCE_DATE_EPOCH})
    set(${out} "$ENV{SOURCE_DATE_EPOCH}" PARENT_SCOPE)
    return()
  endif()
  if(git)
    # Only the project's own checkout: not a repository it was unpacked into.
    execute_process(COMMAND ${git} -C ${source_dir} rev-parse --show-toplevel
                    OUTPUT_VARIABLE top RESULT_VARIABLE rc
                    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(rc EQUAL 0)
      file(REAL_PATH "${top}" top)
      file(REAL_PATH "${source_dir}" src)
      if(top STREQUAL src)
        execute_process(COMMAND ${git} -C ${source_dir} log -1 --format=%ct
                        OUTPUT_VARIABLE epoch RESULT_VARIABLE rc
                        OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
        if(rc EQUAL 0 AND epoch MATCHES "^[0-9]+$")
          set(${out} ${epoch} PARENT_SCOPE)
          return()
        endif()
      endif()
    endif()
  endif()
  set(${out} "" PARENT_SCOPE)
  file(STRINGS ${source_dir}/NEWS newest REGEX "^mcu-diag [^ ]+ \\([0-9-]+\\)$" LIMIT_COUNT 1)
  if(NOT newest MATCHES "\\(0*([0-9]+)-0*([0-9]+)-0*([0-9]+)\\)$")
    return()
  endif()
  # Days since 1970-01-01 of a proleptic Gregorian date (years from 1970 on).
  set(y ${CMAKE_MATCH_1})
  set(m ${CMAKE_MATCH_2})
  set(d ${CMAKE_MATCH_3})
  if(m LESS_EQUAL 2)
    math(EXPR y "${y} - 1")
    math(EXPR m "${m} + 9")
  else()
    math(EXPR m "${m} - 3")
  endif()
  math(EXPR era "${y} / 400")
  math(EXPR yoe "${y} - ${era} * 400")
  math(EXPR doy "(153 * ${m} + 2) / 5 + ${d} - 1")
  math(EXPR doe "${yoe} * 365 + ${yoe} / 4 - ${yoe} / 100 + ${doy}")
  math(EXPR epoch "(${era} * 146097 + ${doe} - 719468) * 86400")
  set(${out} ${epoch} PARENT_SCOPE)
endfunction()

# cmake -DSOURCE_DIR=DIR [-DGIT=git] -P source-date.cmake prints the time, for
# scripts/package to check a package's dates against.
if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  mcu_diag_source_date_epoch(epoch "${SOURCE_DIR}" "${GIT}")
  execute_process(COMMAND ${CMAKE_COMMAND} -E echo "${epoch}")
endif()
