# SPDX-License-Identifier: Apache-2.0
# Copyright 2026 The mcu-diag authors
# cmake -DVERSION=X.Y.Z -DSOURCE_DIR=DIR -DGIT=git -DOUT=FILE -P version-source.cmake
# Writes FILE defining the version string, and touches it only when it changes.
set(text "mcu-diag ${VERSION}")
if(GIT)
  # Only the project's own checkout counts: a source tree unpacked inside
  # some other repository (a build system's layer, say) must not borrow
  # that repository's commit.
  execute_process(COMMAND ${GIT} -C ${SOURCE_DIR} rev-parse --show-toplevel
                  OUTPUT_VARIABLE top RESULT_VARIABLE rc
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(rc EQUAL 0)
    file(REAL_PATH "${top}" top)
    file(REAL_PATH "${SOURCE_DIR}" src)
  endif()
  if(rc EQUAL 0 AND top STREQUAL src)
    execute_process(COMMAND ${GIT} -C ${SOURCE_DIR} rev-parse --short=7 HEAD
                    OUTPUT_VARIABLE commit RESULT_VARIABLE rc
                    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(rc EQUAL 0 AND commit)
      execute_process(COMMAND ${GIT} -C ${SOURCE_DIR} status --porcelain --untracked-files=no
                      OUTPUT_VARIABLE changes ERROR_QUIET)
      if(changes)
        string(APPEND commit "-dirty")
      endif()
      string(APPEND text " (git ${commit})")
    endif()
  endif()
endif()

set(content "// Generated at build time; see cmake/version.cmake.
// Kept in the binary though nothing refers to it: a device's copy of the
// program is identified by this string alone.
extern const char mcu_diag_version[];
[[gnu::used]] const char mcu_diag_version[] = \"${text}\";
")
if(EXISTS ${OUT})
  file(READ ${OUT} old)
endif()
if(NOT old STREQUAL content)
  file(WRITE ${OUT} "${content}")
endif()
