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
//   --read-port PATH  opens PATH for itself (the command does not inherit
//                  it), starts the command as its child and reads the port
//                  until the command ends, as a terminal program's server
//                  does for the shells in its windows; ends as the command did
//   --share-port PATH  opens PATH and leaves it open across exec (the command
//                  inherits it), starts the command as its child, reads
//                  nothing, and ends as the command did
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <poll.h>
#include <sys/time.h>
#include <sys/wait.h>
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
    const char* read_port = nullptr;
    const char* share_port = nullptr;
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
        } else if (std::strcmp(argv[i], "--read-port") == 0) {
            read_port = argv[i + 1];
        } else if (std::strcmp(argv[i], "--share-port") == 0) {
            share_port = argv[i + 1];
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
    if (read_port == nullptr && share_port == nullptr) {
        execvp(command[0], command);
        die(command[0]);
    }
    const char* port = read_port != nullptr ? read_port : share_port;
    const int fd = open(port, O_RDWR | O_NOCTTY | (read_port != nullptr ? O_CLOEXEC : 0));
    if (fd < 0) die(port);
    const pid_t child = fork();
    if (child < 0) die("fork");
    if (child == 0) {
        execvp(command[0], command);
        die(command[0]);
    }
    int status = 0;
    for (;;) {
        const pid_t done = waitpid(child, &status, read_port != nullptr ? WNOHANG : 0);
        if (done == child) break;
        if (done < 0 && errno != EINTR) die("waitpid");
        if (read_port == nullptr) continue;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 20) == 1 && (p.revents & POLLIN) != 0) {
            char buf[256];
            if (read(fd, buf, sizeof buf) < 0 && errno != EAGAIN && errno != EINTR) die("read");
        }
    }
    if (WIFSIGNALED(status)) {
        signal(WTERMSIG(status), SIG_DFL);
        raise(WTERMSIG(status));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
