// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The mcu-diag authors
#include "diag/signals.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>

#include "diag/console.h"

namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

volatile sig_atomic_t g_stop_signal = 0;

constexpr long kTickUs = 100 * 1000;

void on_stop_signal(int signo) {
    if (g_stop_signal != 0) return;
    g_stop_signal = signo;
    // setitimer is a plain system call on Linux, safe in a handler.
    const itimerval tick{{0, kTickUs}, {0, kTickUs}};
    setitimer(ITIMER_REAL, &tick, nullptr);
}

// Whether SIGALRM was ignored when the program started.
bool g_alarm_ignored = false;

// The ticker is armed only once stopping: a SIGALRM before that is none of
// ours (an interval timer the parent armed before exec, `alarm N; exec ...`,
// or a kill) and asks for what its default action would do, the end of the
// run by that signal. It is taken as a stop, so the link is closed and the
// line restored first. Ignored at the start, it stays ignored.
void on_alarm(int) {
    if (g_stop_signal != 0 || g_alarm_ignored) return;
    on_stop_signal(SIGALRM);
}

}  // namespace

void signals_catch() {
    // A reader of our stdout that goes away must not end the conversation
    // half way: the write fails instead, and the run says so at the end.
    signal(SIGPIPE, SIG_IGN);
    // One handler at a time: the first signal names the stop.
    sigset_t handled;
    sigemptyset(&handled);
    for (int signo : kStopSignals) sigaddset(&handled, signo);
    sigaddset(&handled, SIGALRM);
    struct sigaction sa {};
    sa.sa_handler = on_stop_signal;
    // No SA_RESTART: the signal must end a poll that is waiting.
    sa.sa_flags = 0;
    sa.sa_mask = handled;
    // A mask survives exec: a parent that blocked these (a daemon that reads
    // its signals from a signalfd) would leave the run deaf to a stop, and
    // without its ticker a blocked write would hold it for good.
    sigset_t ours;
    sigemptyset(&ours);
    for (int signo : kStopSignals) {
        // Ignored when we started (nohup, a background job of a script):
        // whoever started us meant it to stay ignored.
        struct sigaction was {};
        if (sigaction(signo, nullptr, &was) == 0 && was.sa_handler == SIG_IGN) continue;
        sigaction(signo, &sa, nullptr);
        sigaddset(&ours, signo);
    }
    struct sigaction was {};
    g_alarm_ignored = sigaction(SIGALRM, nullptr, &was) == 0 && was.sa_handler == SIG_IGN;
    struct sigaction tick {};
    tick.sa_handler = on_alarm;  // no SA_RESTART either: the tick is there to interrupt
    tick.sa_mask = handled;
    sigaction(SIGALRM, &tick, nullptr);
    sigaddset(&ours, SIGALRM);
    console_set_stop_flag(&g_stop_signal);
    sigprocmask(SIG_UNBLOCK, &ours, nullptr);
}

const volatile sig_atomic_t* stop_flag() { return &g_stop_signal; }

bool stop_requested() { return g_stop_signal != 0; }

int stop_signal() { return g_stop_signal; }

void end_by_signal(int signo) {
    std::fflush(stdout);
    // The run has closed the link and restored the line: a core of it now
    // (SIGQUIT's default action, wherever core dumps are on) would hold
    // nothing worth reading, and would land, root's, in the caller's
    // directory. The death by the signal is all the caller asked for.
    rlimit core{};
    if (getrlimit(RLIMIT_CORE, &core) == 0 && core.rlim_cur != 0) {
        core.rlim_cur = 0;
        setrlimit(RLIMIT_CORE, &core);
    }
    signal(signo, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signo);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    raise(signo);
    _exit(128 + signo);  // not reached: the default action ends the process
}
