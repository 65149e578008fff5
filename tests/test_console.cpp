// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The mcu-diag authors
// The trace's stdout, written through a pipe nobody reads yet: every write
// blocks, so a signal is sure to interrupt one.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "diag/console.h"
#include "tests/test_support.h"

namespace {

volatile sig_atomic_t g_alarmed = 0;
void on_alarm(int) { g_alarmed = 1; }

// Whether thread tid is blocked in write(2) now.
bool blocked_in_write(pid_t tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
    long nr = -1;
    return (in >> nr) && nr == SYS_write;
}

// A signal that is not a stop (a timer's, a child's, with a handler and no
// SA_RESTART) interrupts the write: it is tried again, the whole line gets
// out and the trace is not reported incomplete. (A stop gives the write up:
// the end-to-end run with a stdout that never drains shows that.)
TEST(Console, WriteInterruptedByASignalThatIsNotAStopIsRetried) {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    // The smallest pipe, filled: the trace's first write blocks.
    fcntl(p[1], F_SETPIPE_SZ, 4096);
    fcntl(p[1], F_SETFL, O_NONBLOCK);
    const std::string fill(4096, '.');
    size_t filled = 0;
    for (ssize_t n; (n = write(p[1], fill.data(), fill.size())) > 0;) filled += size_t(n);
    fcntl(p[1], F_SETFL, 0);

    struct sigaction sa {}, old {};
    sa.sa_handler = on_alarm;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGALRM, &sa, &old);

    std::fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    dup2(p[1], STDOUT_FILENO);
    close(p[1]);
    static volatile sig_atomic_t stop = 0;
    console_open();
    console_set_stop_flag(&stop);

    const std::string line = "TX SETUP [len=7] FF AA 00 07 01 01 F6 \n";
    std::atomic<pid_t> tid{0};
    std::atomic<int> error{-2};
    std::thread writer([&] {
        tid = static_cast<pid_t>(syscall(SYS_gettid));
        std::fputs(line.c_str(), stdout);
        error = console_error();
    });
    while (tid == 0) sleep_ms(1);
    bool interrupted = false;
    for (int64_t give_up = mono_ms() + 5000; !interrupted && mono_ms() < give_up; sleep_ms(1))
        if (blocked_in_write(tid)) interrupted = pthread_kill(writer.native_handle(), SIGALRM) == 0;
    // The handler runs as the interrupted write returns: only then does the
    // reader make room.
    for (int64_t give_up = mono_ms() + 5000; interrupted && !g_alarmed && mono_ms() < give_up;)
        sleep_ms(1);
    std::string got;
    for (int64_t give_up = mono_ms() + 5000; got.size() < filled + line.size() && mono_ms() < give_up;) {
        pollfd pf{p[0], POLLIN, 0};
        if (poll(&pf, 1, 100) <= 0) continue;
        char buf[8192];
        const ssize_t n = read(p[0], buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, size_t(n));
    }
    writer.join();
    console_set_stop_flag(nullptr);
    console_close();
    dup2(saved, STDOUT_FILENO);
    close(saved);
    close(p[0]);
    sigaction(SIGALRM, &old, nullptr);

    ASSERT_TRUE(interrupted) << "the write never blocked";
    ASSERT_TRUE(g_alarmed);
    EXPECT_EQ(error, 0) << "an interrupted write reported as a lost trace";
    ASSERT_GE(got.size(), filled);
    EXPECT_EQ(got.substr(filled), line) << "the line lost";
}

}  // namespace
