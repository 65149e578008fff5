// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The mcu-diag authors
// Oracle checks for the fuzz targets: a failed check names itself and aborts,
// so libFuzzer keeps the input as a crash artifact.
#pragma once

#include <cstdio>
#include <cstdlib>

[[noreturn]] inline void oracle_failed(const char* what, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: oracle failed: %s\n", file, line, what);
    std::abort();
}

#define CHECK(cond)                                               \
    do {                                                          \
        if (!(cond)) oracle_failed(#cond, __FILE__, __LINE__);    \
    } while (0)
