// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The mcu-diag authors
// The diagnostic conversation with the MCU, from opening the port to the
// verdict. Everything it shows goes to stdout (trace and verdict) and stderr
// (port errors, and lines starting "hint: " or "warning: ").
#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// One trace line: "<label> [len=N] " then each byte as "XX ", then a newline.
void print_hex(const char* label, const uint8_t* bytes, size_t count);

// Reads and discards input until one 100 ms poll brings nothing, or for at
// most 1000 ms on a line that never pauses (then says so on stdout with
// drain_cut_line(), and returns true). Once *stop is set (may be null: a flag
// a signal handler sets) it ends within one poll, silently. *bytes (may be
// null) gets how many it threw away.
bool drain(int fd, const volatile sig_atomic_t* stop = nullptr, uint64_t* bytes = nullptr);
// The trace's line for a drain cut short.
const char* drain_cut_line();

// Runs the whole conversation on path at baud. Returns the exit status:
// 0 when the MCU's version response was received, 1 otherwise. With
// opt.json, stdout carries the report instead of the trace.
//
// Ignores SIGPIPE and catches SIGINT, SIGTERM, SIGHUP and SIGQUIT (unless
// they were ignored already). When one of those arrives, the wait under way
// ends, no frame but the CLOSE is sent, the link is closed if it was up, the
// port restored, and the process ends by that signal: this function does not
// return then.
struct run_options {
    // Write the report (report/document.h) to stdout in place of the trace.
    bool json = false;
    const char* version_string = nullptr;  // "mcu-diag 1.0.0 (git 1a2b3c4)"
    std::vector<std::string> argv;         // for the report
    std::vector<std::string> ignored_args;  // arguments the program ignored,
    std::string ignored_lines;              // and the warnings it printed for them
    const char* build_target = "";          // the processor it was built for,
    bool build_static = false;              // and whether it is linked statically
};
int run_diagnostic(const char* path, int baud, const run_options& opt = {});
