# SPDX-License-Identifier: Apache-2.0
# Copyright 2026 The mcu-diag authors
# What an install and a package hold: the program, its man page (compressed),
# the schema of its --json report (for scripts that validate it), and the
# package's documentation: the copyright file, the changelog made from NEWS,
# and for a static build the lintian override that explains it.
# mcu-sim, the simulated MCU, is a test peer and is not installed.
include(GNUInstallDirs)
install(TARGETS mcu-diag RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${MCU_DIAG_MAN_GZ} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_SOURCE_DIR}/doc/report.schema.json DESTINATION ${MCU_DIAG_SCHEMA_DIR})

# Everything below a packager may set on the command line
# (-DCPACK_DEBIAN_PACKAGE_SHLIBDEPS=OFF, -DCPACK_PACKAGE_CONTACT=...): a
# value given there wins over the default here.
macro(mcu_diag_default var)
  if(NOT DEFINED ${var})
    set(${var} ${ARGN})
  endif()
endmacro()

# The Maintainer field, and the changelog's trailer line.
set(CPACK_PACKAGE_CONTACT "mcu-diag maintainers <maintainers@mcu-diag.invalid>"
    CACHE STRING "Maintainer of the packages: Name <address>")

set(MCU_DIAG_DOCDIR ${CMAKE_INSTALL_DATADIR}/doc/mcu-diag)
set(MCU_DIAG_CHANGELOG ${CMAKE_BINARY_DIR}/changelog)
add_custom_command(OUTPUT ${MCU_DIAG_CHANGELOG}.gz
  COMMAND ${CMAKE_COMMAND} -DNEWS=${CMAKE_SOURCE_DIR}/NEWS -DVERSION=${PROJECT_VERSION}
          -DMAINTAINER=${CPACK_PACKAGE_CONTACT} -DOUT=${MCU_DIAG_CHANGELOG}
          -P ${CMAKE_SOURCE_DIR}/cmake/changelog.cmake
  COMMAND ${MCU_DIAG_GZIP} -9nf ${MCU_DIAG_CHANGELOG}
  DEPENDS ${CMAKE_SOURCE_DIR}/NEWS ${CMAKE_SOURCE_DIR}/cmake/changelog.cmake
  COMMENT "Generating changelog.gz from NEWS"
  VERBATIM)
add_custom_target(changelog ALL DEPENDS ${MCU_DIAG_CHANGELOG}.gz)
install(FILES ${CMAKE_SOURCE_DIR}/pkg/copyright ${MCU_DIAG_CHANGELOG}.gz DESTINATION ${MCU_DIAG_DOCDIR})

# Whether the program is linked statically: the device build's option, or a
# toolchain file that links everything so (cmake/aarch64-linux-gnu.cmake).
if(MCU_DIAG_STATIC OR CMAKE_EXE_LINKER_FLAGS_INIT MATCHES "(^| )-static( |$)"
   OR CMAKE_EXE_LINKER_FLAGS MATCHES "(^| )-static( |$)")
  set(MCU_DIAG_LINKED_STATIC ON)
else()
  set(MCU_DIAG_LINKED_STATIC OFF)
endif()
if(MCU_DIAG_LINKED_STATIC)
  install(FILES ${CMAKE_SOURCE_DIR}/pkg/lintian-overrides-static
          DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME mcu-diag)
endif()

# cpack -G DEB (from the build directory): a Debian package for the target of
# the build, the arm64 preset's static binary included.
mcu_diag_default(CPACK_PACKAGE_NAME mcu-diag)
mcu_diag_default(CPACK_PACKAGE_VENDOR "mcu-diag")
mcu_diag_default(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
mcu_diag_default(CPACK_PACKAGE_DESCRIPTION
  "mcu-diag opens /dev/ttyS7 at 460800 baud, holds a fixed conversation with
the microcontroller behind it, and prints every frame, the MCU's version and
a verdict. On a failure it explains on stderr what it saw and what to check.")
mcu_diag_default(CPACK_GENERATOR DEB)
mcu_diag_default(CPACK_STRIP_FILES ON)
mcu_diag_default(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
mcu_diag_default(CPACK_DEBIAN_PACKAGE_SECTION utils)
mcu_diag_default(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The package's architecture is the build's target, not the machine running
# cpack (which is what cpack would assume).
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
  mcu_diag_default(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  mcu_diag_default(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
endif()
# A static binary needs nothing; otherwise the C library it was linked
# against, as dpkg-shlibdeps reads it from the binary. A cross build whose
# sysroot dpkg-shlibdeps cannot read turns it off (and names Depends itself).
if(MCU_DIAG_LINKED_STATIC)
  mcu_diag_default(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
else()
  mcu_diag_default(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
# Directories the package creates are root's, 0755, whatever the umask of
# the build.
mcu_diag_default(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
# Every file's date in the package is the man page's (cmake/cpack-project.cmake),
# so that the same commit packs to the same bytes.
find_package(Git QUIET)
set(CPACK_MCU_DIAG_SOURCE_DIR ${CMAKE_SOURCE_DIR})
set(CPACK_MCU_DIAG_GIT "${GIT_EXECUTABLE}")
mcu_diag_default(CPACK_PROJECT_CONFIG_FILE ${CMAKE_SOURCE_DIR}/cmake/cpack-project.cmake)
include(CPack)
