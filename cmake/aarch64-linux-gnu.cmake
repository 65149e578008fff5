# SPDX-License-Identifier: Apache-2.0
# Copyright 2026 The mcu-diag authors
# Cross build for 64-bit Arm Linux with Debian's aarch64-linux-gnu toolchain
# (package g++-aarch64-linux-gnu). Executables are linked statically, so they
# run unchanged inside the test VM and under qemu-aarch64-static, which CMake
# and CTest use to run target programs on the build host.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

find_program(MCU_QEMU_AARCH64 qemu-aarch64-static)
if(MCU_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${MCU_QEMU_AARCH64}")
endif()
