// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The mcu-diag authors
// The run's ownership of its signals, as signals_catch leaves the process:
// each case in a child of its own, since dispositions and the mask are the
// whole process's.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "diag/signals.h"

namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Runs body in a child and returns what it exited with (body's return
// value), or -1 when the child did not exit by itself.
int in_child(const std::function<int()>& body) {
    const pid_t pid = fork();
    if (pid == 0) _exit(body());
    int st = 0;
    if (pid < 0 || waitpid(pid, &st, 0) != pid || !WIFEXITED(st)) return -1;
    return WEXITSTATUS(st);
}

// A parent that blocked the stop signals and SIGALRM (a mask survives exec)
// leaves none of them blocked: a SIGTERM then stops the run.
TEST(Signals, NoneOfOursStaysBlocked) {
    for (int blocked : {SIGINT, SIGTERM, SIGHUP, SIGALRM}) {
        const int r = in_child([blocked] {
            sigset_t set;
            sigemptyset(&set);
            for (int s : {SIGINT, SIGTERM, SIGHUP, SIGALRM}) sigaddset(&set, s);
            sigprocmask(SIG_BLOCK, &set, nullptr);
            signals_catch();
            sigset_t now;
            sigprocmask(SIG_BLOCK, nullptr, &now);
            if (sigismember(&now, blocked)) return 1;
            if (blocked == SIGALRM) return 0;
            raise(blocked);
            return stop_signal() == blocked ? 0 : 2;
        });
        EXPECT_EQ(r, 0) << strsignal(blocked) << (r == 1 ? ": still blocked" : ": no stop");
    }
}

// While one stop handler runs, the other stop signals and SIGALRM wait for
// it: the first signal names the stop, and the ticker cannot run inside it.
TEST(Signals, HandlersDoNotInterruptEachOther) {
    const int r = in_child([] {
        signals_catch();
        for (int signo : {SIGINT, SIGTERM, SIGHUP, SIGALRM}) {
            struct sigaction sa {};
            if (sigaction(signo, nullptr, &sa) != 0) return 10;
            for (int other : {SIGINT, SIGTERM, SIGHUP, SIGALRM})
                if (!sigismember(&sa.sa_mask, other)) return signo;
        }
        raise(SIGTERM);
        raise(SIGINT);
        return stop_signal() == SIGTERM ? 0 : 11;
    });
    EXPECT_EQ(r, 0) << (r > 0 && r < 10 ? strsignal(r) : "")
                    << ": its handler may be interrupted by another of ours";
}

// A stop signal ignored at the start (nohup) stays ignored; the others are
// caught.
TEST(Signals, AStopSignalIgnoredAtTheStartStaysIgnored) {
    const int r = in_child([] {
        signal(SIGHUP, SIG_IGN);
        signals_catch();
        struct sigaction sa {};
        for (int signo : kStopSignals) {
            sigaction(signo, nullptr, &sa);
            const bool ignored = sa.sa_handler == SIG_IGN;
            if (ignored != (signo == SIGHUP)) return signo;
        }
        raise(SIGHUP);
        return stop_signal() == 0 ? 0 : 20;
    });
    EXPECT_EQ(r, 0);
}

}  // namespace
