// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The mcu-diag authors
// stdout for the trace: line-buffered even into a pipe, so `mcu-diag | tee
// log` shows progress live, and remembering why a write to it first failed
// (stdio itself keeps only an error flag), so the run can say that its trace
// is incomplete and why.
#pragma once

#include <csignal>

// Puts the stream in place of stdout. Without it (it cannot fail but for
// memory) stdout stays as it was, line-buffered.
void console_open();

// The errno of the first write to stdout that failed, -1 when one failed for
// a reason not known, or 0 when none failed. Flushes stdout first.
int console_error();

// A flag a stop signal sets (may be null). Once it is set, a write to stdout
// that a signal interrupts is given up instead of tried again: a reader that
// stopped reading (a terminal stopped with Ctrl-S) must not hold the run.
void console_set_stop_flag(const volatile sig_atomic_t* stop);

// Whether what is written to stdout reaches it (the default). With the
// report in place of the trace, the trace is dropped until it is shown again.
void console_show_trace(bool shown);
// Flushes and puts the original stdout back.
void console_close();
