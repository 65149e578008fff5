// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The mcu-diag authors
// The diagnostic conversation with the MCU, from opening the port to the
// verdict. Everything it shows goes to stdout (trace and verdict) and stderr
// (port errors, and lines starting "hint: " or "warning: ").
#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>

// One trace line: "<label> [len=N] " then each byte as "XX ", then a newline.
void print_hex(const char* label, const uint8_t* bytes, size_t count);

// Reads and discards input until one 100 ms poll brings nothing, or for at
// most 1000 ms on a line that never pauses (then says so on stdout). Once
// *stop is set (may be null: a flag a signal handler sets) it ends within
// one poll, silently.
void drain(int fd, const volatile sig_atomic_t* stop = nullptr);

// Runs the whole conversation on path at baud. Returns the exit status:
// 0 when the MCU's version response was received, 1 otherwise.
//
// Ignores SIGPIPE and catches SIGINT, SIGTERM, SIGHUP and SIGQUIT (unless
// they were ignored already). When one of those arrives, the wait under way
// ends, no frame but the CLOSE is sent, the link is closed if it was up, the
// port restored, and the process ends by that signal: this function does not
// return then.
int run_diagnostic(const char* path, int baud);
