// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The mcu-diag authors
#include "serial/clock.h"

timespec monotonic_now() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t;
}

int64_t ms_of(const timespec& t) { return int64_t{t.tv_sec} * 1000 + t.tv_nsec / 1000000; }
