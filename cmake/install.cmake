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

# The Maintainer field, and the changelog's trailer line. The default is a
# placeholder (.invalid is no domain): a configuration that makes packages
# to ship (a recipe's, without the tests, or the static device build) says
# so, since nothing else would.
set(kMcuDiagNoContact "mcu-diag maintainers <maintainers@mcu-diag.invalid>")
set(CPACK_PACKAGE_CONTACT "${kMcuDiagNoContact}"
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

# Whether the program is linked statically: the device build's option, or a
# toolchain file that links everything so (cmake/aarch64-linux-gnu.cmake).
if(MCU_DIAG_STATIC OR CMAKE_EXE_LINKER_FLAGS_INIT MATCHES "(^| )-static( |$)"
   OR CMAKE_EXE_LINKER_FLAGS MATCHES "(^| )-static( |$)")
  set(MCU_DIAG_LINKED_STATIC ON)
else()
  set(MCU_DIAG_LINKED_STATIC OFF)
endif()

if((NOT BUILD_TESTING OR MCU_DIAG_LINKED_STATIC) AND CPACK_PACKAGE_CONTACT STREQUAL kMcuDiagNoContact)
  message(WARNING "CPACK_PACKAGE_CONTACT is not set: the packages' Maintainer is the "
          "placeholder \"${kMcuDiagNoContact}\". Configure with "
          "-DCPACK_PACKAGE_CONTACT=\"Name <address>\" for a package to ship.")
endif()

# A static binary carries the C library and GCC's runtime libraries in it:
# its package names them, their licences and where their source is (the
# copyright file), and their Debian source packages and versions
# (Built-Using, as Debian policy asks of static linking), as dpkg knows the
# archives this compiler links, read now, at configure time.
if(MCU_DIAG_LINKED_STATIC)
  set(MCU_DIAG_STATIC_LIBS "")
  set(MCU_DIAG_BUILT_USING "")
  foreach(archive libc.a libstdc++.a libgcc.a libgcc_eh.a)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${archive}
                    OUTPUT_VARIABLE where OUTPUT_STRIP_TRAILING_WHITESPACE)
    get_filename_component(where "${where}" REALPATH)
    set(binary "")
    if(IS_ABSOLUTE "${where}" AND EXISTS "${where}")
      execute_process(COMMAND dpkg-query -S "${where}" OUTPUT_VARIABLE owner
                      ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
      string(REGEX REPLACE ":.*" "" binary "${owner}")
    endif()
    if(binary STREQUAL "")
      message(WARNING "dpkg does not know ${archive} (${where}): the static package "
              "cannot name where it came from in Built-Using and its copyright file")
      continue()
    endif()
    execute_process(COMMAND dpkg-query -W
                    "-f=\${Version} \${source:Package} \${source:Version}" ${binary}
                    OUTPUT_VARIABLE found OUTPUT_STRIP_TRAILING_WHITESPACE)
    separate_arguments(found UNIX_COMMAND "${found}")
    list(GET found 0 version)
    list(GET found 1 source)
    list(GET found 2 source_version)
    string(APPEND MCU_DIAG_STATIC_LIBS
           "  - ${archive}: ${binary} ${version}\n    (source package ${source} ${source_version})\n")
    list(APPEND MCU_DIAG_BUILT_USING "${source} (= ${source_version})")
  endforeach()
  list(REMOVE_DUPLICATES MCU_DIAG_BUILT_USING)
  list(SORT MCU_DIAG_BUILT_USING)
  list(JOIN MCU_DIAG_BUILT_USING ", " MCU_DIAG_BUILT_USING)
  string(REGEX REPLACE "\n$" "" MCU_DIAG_STATIC_LIBS "${MCU_DIAG_STATIC_LIBS}")
  file(READ ${CMAKE_SOURCE_DIR}/pkg/copyright ours)
  file(READ ${CMAKE_SOURCE_DIR}/pkg/copyright-static.in theirs)
  string(CONFIGURE "${theirs}" theirs @ONLY)
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/copyright CONTENT "${ours}${theirs}" @ONLY)
  set(MCU_DIAG_COPYRIGHT ${CMAKE_BINARY_DIR}/copyright)
  install(FILES ${CMAKE_SOURCE_DIR}/pkg/lintian-overrides-static
          DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME mcu-diag)
else()
  set(MCU_DIAG_COPYRIGHT ${CMAKE_SOURCE_DIR}/pkg/copyright)
endif()
install(FILES ${MCU_DIAG_COPYRIGHT} ${MCU_DIAG_CHANGELOG}.gz DESTINATION ${MCU_DIAG_DOCDIR})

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
# cpack has no variable for Built-Using; the Source field's value is
# written into the control file as it stands, one line per line, so the
# field rides on it (scripts/package checks it arrives).
if(MCU_DIAG_LINKED_STATIC AND NOT MCU_DIAG_BUILT_USING STREQUAL "")
  mcu_diag_default(CPACK_DEBIAN_PACKAGE_SOURCE "mcu-diag\nBuilt-Using: ${MCU_DIAG_BUILT_USING}")
endif()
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
