# SPDX-License-Identifier: Apache-2.0
# Copyright 2026 The mcu-diag authors
# Read by cpack as it runs (CPACK_PROJECT_CONFIG_FILE). cpack dates every
# file and member of a .deb SOURCE_DATE_EPOCH when it is set, and the time
# of packing otherwise; so that two clones of one commit give the same bytes,
# it is set here, when the caller has not, to the time the man page is dated
# by (cmake/source-date.cmake), read now rather than at configure time.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  include(${CPACK_MCU_DIAG_SOURCE_DIR}/cmake/source-date.cmake)
  mcu_diag_source_date_epoch(epoch "${CPACK_MCU_DIAG_SOURCE_DIR}" "${CPACK_MCU_DIAG_GIT}")
  if(NOT epoch STREQUAL "")
    set(ENV{SOURCE_DATE_EPOCH} ${epoch})
  endif()
endif()
