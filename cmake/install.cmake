# SPDX-License-Identifier: Apache-2.0
# Copyright 2026 The mcu-diag authors
# What an install and a package hold: the program and its man page. mcu-sim,
# the simulated MCU, is a test peer and is not installed.
include(GNUInstallDirs)
install(TARGETS mcu-diag RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${MCU_DIAG_MAN} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# cpack -G DEB (from the build directory): a Debian package for the target of
# the build, the arm64 preset's static binary included.
set(CPACK_PACKAGE_NAME mcu-diag)
set(CPACK_PACKAGE_VENDOR "mcu-diag")
set(CPACK_PACKAGE_CONTACT "mcu-diag maintainers" CACHE STRING "Maintainer field of the package")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION
  "mcu-diag opens /dev/ttyS7 at 460800 baud, holds a fixed conversation with the
microcontroller behind it, and prints every frame, the MCU's version and a
verdict. On a failure it explains on stderr what it saw and what to check.")
set(CPACK_GENERATOR DEB)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The package's architecture is the build's target, not the machine running
# cpack (which is what cpack would assume).
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
endif()
# A static binary needs nothing; otherwise the C library it was linked
# against, as dpkg-shlibdeps reads it from the binary.
if(NOT MCU_DIAG_STATIC AND NOT CMAKE_EXE_LINKER_FLAGS_INIT MATCHES "-static")
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
include(CPack)
