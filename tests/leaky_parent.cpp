// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The mcu-diag authors
// leaky-parent: starts a command with what a careless parent leaves behind
// across exec, for the end-to-end tests.
//
//   leaky-parent [--block SIGNO]... [--pending SIGNO]... [--alarm-ms MS] [--interval-ms MS]
//                [--open-to FD] -- COMMAND [ARG]...
//
//   --block SIGNO  the signal is blocked (a mask survives exec)
//   --pending SIGNO  the signal is blocked and already pending at exec, as
//                  for a parent that was sent it while it had it blocked: it
//                  arrives the moment the command unblocks it
//   --alarm-ms MS  the real-time interval timer fires once after MS ms, as
//                  after `alarm N` (a timer survives exec)
//   --interval-ms MS  the same timer fires every MS ms, for good
//   --open-to FD   every descriptor from 3 to FD is open (on /dev/null), the
//                  descriptor limit raised past it
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

[[noreturn]] void die(const char* what) {
    std::fprintf(stderr, "leaky-parent: %s: %s\n", what, std::strerror(errno));
    _exit(126);
}

}  // namespace

int main(int argc, char** argv) {
    sigset_t blocked, pending;
    sigemptyset(&blocked);
    sigemptyset(&pending);
    long alarm_ms = -1;
    long interval_ms = -1;
    int open_to = -1;
    int i = 1;
    for (; i < argc && std::strcmp(argv[i], "--") != 0; i += 2) {
        if (i + 1 >= argc) die("option without a value");
        const long v = std::strtol(argv[i + 1], nullptr, 10);
        if (std::strcmp(argv[i], "--block") == 0) {
            sigaddset(&blocked, static_cast<int>(v));
        } else if (std::strcmp(argv[i], "--pending") == 0) {
            sigaddset(&blocked, static_cast<int>(v));
            sigaddset(&pending, static_cast<int>(v));
        } else if (std::strcmp(argv[i], "--alarm-ms") == 0) {
            alarm_ms = v;
        } else if (std::strcmp(argv[i], "--interval-ms") == 0) {
            interval_ms = v;
        } else if (std::strcmp(argv[i], "--open-to") == 0) {
            open_to = static_cast<int>(v);
        } else {
            die(argv[i]);
        }
    }
    if (i + 1 >= argc) die("no command");
    char** command = argv + i + 1;

    if (open_to >= 3) {
        rlimit lim{};
        if (getrlimit(RLIMIT_NOFILE, &lim) != 0) die("getrlimit");
        const rlim_t want = static_cast<rlim_t>(open_to) + 64;
        if (lim.rlim_cur < want) {
            lim.rlim_cur = want;
            if (lim.rlim_max < want) lim.rlim_max = want;
            if (setrlimit(RLIMIT_NOFILE, &lim) != 0) die("setrlimit");
        }
        const int null = open("/dev/null", O_RDONLY);
        if (null < 0) die("/dev/null");
        for (int fd = 3; fd <= open_to; ++fd)
            if (fd != null && dup2(null, fd) != fd) die("dup2");
    }
    if (sigprocmask(SIG_BLOCK, &blocked, nullptr) != 0) die("sigprocmask");
    for (int signo = 1; signo < NSIG; ++signo)
        if (sigismember(&pending, signo) == 1 && raise(signo) != 0) die("raise");
    if (alarm_ms >= 0) {
        itimerval once{};
        once.it_value.tv_sec = alarm_ms / 1000;
        once.it_value.tv_usec = (alarm_ms % 1000) * 1000;
        if (setitimer(ITIMER_REAL, &once, nullptr) != 0) die("setitimer");
    }
    if (interval_ms > 0) {
        const timeval every{interval_ms / 1000, (interval_ms % 1000) * 1000};
        const itimerval repeating{every, every};
        if (setitimer(ITIMER_REAL, &repeating, nullptr) != 0) die("setitimer");
    }
    execvp(command[0], command);
    die(command[0]);
}
