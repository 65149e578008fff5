// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The mcu-diag authors
// The program's one clock. Every deadline, the port's own and the ones
// above it (a receive, the drain), is measured on the monotonic clock, so a
// change of the wall clock during a run moves none of them.
#pragma once

#include <cstdint>
#include <ctime>

timespec monotonic_now();

// Whole milliseconds: seconds x 1000 + nanoseconds / 1000000.
int64_t ms_of(const timespec& t);

inline int64_t monotonic_ms() { return ms_of(monotonic_now()); }
