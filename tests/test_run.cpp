// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The mcu-diag authors
// The run's drain on a pty: how long it listens before it calls the line quiet.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <thread>

#include "diag/run.h"
#include "tests/test_support.h"

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

TEST(Drain, WaitsOneFullQuietPollOf100Ms) {
    test_pty pty;
    write_all(pty.master, hex("FF AA 00 07 99 03 6A 00 13"));
    CaptureStdout();
    const int64_t start = mono_ms();
    drain(pty.slave);
    const int64_t took = mono_ms() - start;
    EXPECT_EQ(GetCapturedStdout(), "");
    // Bytes waiting, then the 100 ms poll that brings nothing.
    EXPECT_GE(took, 100) << "quiet window cut short";
    EXPECT_LE(took, 100 + 250);
    pollfd p{pty.slave, POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 0), 0) << "stale bytes left on the line";
}

TEST(Drain, StopOnABusyLineEndsItSilently) {
    // Bytes back to back: every poll returns at once, so a stop signal
    // lands outside it and interrupts nothing. Here the flag is set from
    // another thread, with no signal at all: only the flag can end the drain.
    test_pty pty;
    fcntl(pty.master, F_SETFL, O_NONBLOCK);
    static volatile sig_atomic_t stop = 0;
    stop = 0;
    std::atomic<bool> done{false};
    std::atomic<int64_t> stopped_at{0};
    std::thread mcu([&] {
        const bytes noise(256, 0x55);
        const int64_t start = mono_ms();
        while (!done) {
            if (stopped_at == 0 && mono_ms() - start >= 200) {
                stopped_at = mono_ms();
                stop = 1;
            }
            if (write(pty.master, noise.data(), noise.size()) < 0 && errno == EAGAIN) sleep_ms(1);
        }
    });
    CaptureStdout();
    drain(pty.slave, &stop);
    const int64_t end = mono_ms();
    const std::string said = GetCapturedStdout();
    done = true;
    mcu.join();
    ASSERT_NE(stopped_at.load(), 0) << "the line went quiet before the stop";
    EXPECT_GE(end, stopped_at.load());
    // Without the flag it would run on to its 1000 ms bound.
    EXPECT_LE(end - stopped_at, 100 + 250);
    EXPECT_EQ(said, "") << "a stopped drain is no never-quiet line";
}

}  // namespace
