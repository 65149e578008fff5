// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The mcu-diag authors
// stdout for the trace: line-buffered even into a pipe, so `mcu-diag | tee
// log` shows progress live, and remembering why a write to it first failed
// (stdio itself keeps only an error flag), so the run can say that its trace
// is incomplete and why. stderr, unbuffered as ever, is written the same way.
//
// Both wait for a descriptor left non-blocking by a parent as a blocking
// write would: a reader that falls behind delays the line, it does not lose
// it. Neither wait has a bound of its own; a stop ends it (see
// console_set_stop_flag).
#pragma once

#include <csignal>
#include <cstddef>
#include <string>

// Puts the streams in place of stdout and stderr. Without them (they cannot
// fail but for memory) stdout stays as it was, line-buffered, and stderr as
// it was.
void console_open();

// The errno of the first write to stdout that failed, -1 when one failed for
// a reason not known, or 0 when none failed. Flushes stdout first.
int console_error();

// A flag a stop signal sets (may be null). Once it is set, a write to stdout
// or stderr (or its wait for a non-blocking descriptor) that a signal
// interrupts is given up instead of tried again: a reader that
// stopped reading (a terminal stopped with Ctrl-S) must not hold the run.
void console_set_stop_flag(const volatile sig_atomic_t* stop);

// Whether what is written to stdout reaches it (the default). With the
// report in place of the trace, the trace is held instead, up to keep bytes
// (room for them is taken once, here), until it is shown again.
void console_show_trace(bool shown, size_t keep = 0);
// What stdout was given while it was not shown, as it would have shown it.
const std::string& console_held_trace();

// Writes text to stdout whole and flushes it; false, with *error (errno, or
// -1 when not known) set to why, when stdout did not take it all. Unlike
// the trace, it is not given up at the first interruption once stopping:
// the run's ticker interrupts it every tick, and it is resumed while the
// reader takes bytes, for up to kWholeStallMs without one and kWholeMs in
// all after the stop, so that a reader that stopped reading cannot hold the
// run. A failed write before it (the trace's) does not count.
inline constexpr int kWholeStallMs = 1000;
inline constexpr int kWholeMs = 5000;
bool console_write_whole(const std::string& text, int* error);
// Flushes and puts the original stdout and stderr back.
void console_close();
