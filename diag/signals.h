// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The mcu-diag authors
// How the run ends when it is asked to stop.
//
// SIGINT, SIGTERM, SIGHUP and SIGQUIT (Ctrl-C, kill, an adb connection
// dropping, Ctrl-\) are stop signals: the handler only records the signal;
// every wait of the run checks the flag and ends within one poll, no new
// frame but the CLOSE starts, and the run then closes the link, restores the
// port, says so and ends by the same signal (end_by_signal), so a shell still
// sees 128 + the signal's number, SIGQUIT's included, but without the core
// its default action would leave (the run has done its cleaning up: there is
// nothing in it to debug).
//
// Once stopping, nothing may block for long: the port's writes and its drain
// look at the flag, and a ticker (SIGALRM every 100 ms, armed by the first
// stop signal) interrupts any other write that would wait without bound
// (stdout or stderr on a terminal stopped with Ctrl-S, a pipe nobody reads),
// which then gives up. So a stop ends the run within about a second.
//
// SIGALRM drives that ticker, and only once stopping. One that comes before
// (an interval timer armed by the parent before exec, as `alarm N; exec
// mcu-diag` does, or a kill) is not ours: it stops the run like the signals
// above, and the run ends by SIGALRM as its default action would have, but
// with the link closed and the line restored first.
//
// The run owns these signals: they are unblocked whatever mask it inherited.
// A stop signal ignored at the start (nohup, a background job of a script)
// stays ignored. So does a SIGALRM ignored at the start: one that comes
// before a stop is let pass (the handler is there for the ticker).
//
// SIGPIPE is ignored: a reader of stdout that goes away must not end the
// conversation half way; the write fails instead.
#pragma once

#include <csignal>

// Installs the handlers above, unblocks the signals they serve, and hands
// the flag to the console.
void signals_catch();

// The flag the handlers set: 0, or the stop signal that came first. For the
// waits and writes that must end once it is set.
const volatile sig_atomic_t* stop_flag();

// Whether a stop signal (or a SIGALRM not ours) came; stop_signal() names
// it (0 when none).
bool stop_requested();
int stop_signal();

// Ends the process by signo's default action, stdout flushed first and no
// core dumped; exits with 128 + signo should the signal not end it.
[[noreturn]] void end_by_signal(int signo);
