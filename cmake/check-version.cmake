# SPDX-License-Identifier: Apache-2.0
# Copyright 2026 The mcu-diag authors
# cmake -DBINARY=FILE -DVERSION=X.Y.Z -P check-version.cmake
# The binary holds its version as exactly one readable string, as `strings`
# shows it: "mcu-diag X.Y.Z", then " (git abc1234)" when built from a checkout.
file(STRINGS ${BINARY} found REGEX "^mcu-diag ")
list(LENGTH found n)
if(NOT n EQUAL 1)
  message(FATAL_ERROR "${BINARY}: ${n} strings begin \"mcu-diag \", not one: ${found}")
endif()
string(REPLACE "." "\\." v "${VERSION}")
if(NOT found MATCHES "^mcu-diag ${v}( \\(git [0-9a-f]+(-dirty)?\\))?$")
  message(FATAL_ERROR "${BINARY}: \"${found}\" is not \"mcu-diag ${VERSION} (git COMMIT)\"")
endif()
message(STATUS "${found}")
