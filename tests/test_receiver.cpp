// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The mcu-diag authors
// read_frame on a real pty: the MCU's side writes with chosen chunking and
// timing. Waits are bounded generously; only a hang or a spin fails here.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <atomic>
#include <thread>

#include "link/receiver.h"
#include "tests/test_support.h"

namespace {

const bytes kSetupAck = hex("FF AA 00 07 21 03 D4");
const bytes kVersion = hex("FF AA 00 0D 05 06 01 02 31 2E 32 00 53");
constexpr int kSlackMs = 250;  // scheduling noise on a loaded machine

class ReadFrame : public ::testing::Test {
protected:
    test_pty pty;
    rx_buffer rx{};
    uint8_t frame[kFrameMaxLen]{};
    size_t len = 0;

    int receive(int timeout_ms) { return read_frame(pty.slave, &rx, frame, &len, timeout_ms); }
    bytes got() const { return bytes(frame, frame + len); }

    // Written is not yet readable: the pty hands bytes over asynchronously.
    void wait_readable(int n) {
        for (int queued = 0; queued < n; sleep_ms(1)) ioctl(pty.slave, FIONREAD, &queued);
    }

    // Writes each piece after its delay (ms from the start), in the background.
    std::thread write_later(std::vector<std::pair<int, bytes>> plan) {
        return std::thread([this, plan] {
            const int64_t start = mono_ms();
            for (const auto& [at, b] : plan) {
                const int64_t wait = at - (mono_ms() - start);
                if (wait > 0) sleep_ms(static_cast<int>(wait));
                write_all(pty.master, b);
            }
        });
    }
};

TEST_F(ReadFrame, TimesOutWithinOnePollOfTheDeadline) {
    // Never early; late by at most one 50 ms poll. Load only ever adds to a
    // wait, so the quickest of three calls shows the receiver's own overrun.
    len = 77;
    int64_t quickest = INT64_MAX;
    for (int i = 0; i < 3; ++i) {
        const int64_t start = mono_ms();
        EXPECT_EQ(receive(300), -1);
        const int64_t took = mono_ms() - start;
        EXPECT_GE(took, 300);
        quickest = std::min(quickest, took);
    }
    EXPECT_LE(quickest, 300 + 50 + 100);
    EXPECT_EQ(len, 77u) << "outputs written on timeout";
}

TEST(PollEnd, Is50MsLaterCarriedIntoTheSeconds) {
    const timespec cases[][2] = {
        {{7, 0}, {7, 50000000}},
        {{7, 949999999}, {7, 999999999}},
        {{7, 950000000}, {8, 0}},
        {{7, 999999999}, {8, 49999999}},
    };
    for (const auto& [start, end] : cases) {
        const timespec got = rx_poll_end(start);
        EXPECT_EQ(got.tv_sec, end.tv_sec) << start.tv_nsec;
        EXPECT_EQ(got.tv_nsec, end.tv_nsec) << start.tv_nsec;
    }
}

TEST_F(ReadFrame, ZeroTimeoutStillPollsOnce) {
    const int64_t start = mono_ms();
    EXPECT_EQ(receive(0), -1);
    EXPECT_GE(mono_ms() - start, 50);
}

TEST_F(ReadFrame, RebuildsAFrameSpreadOverManyPolls) {
    std::vector<std::pair<int, bytes>> plan;
    const bytes stream = join({hex("00 FF 13 FF AA 00 03"), kVersion});
    for (size_t i = 0; i < stream.size(); ++i) plan.push_back({int(i) * 20, {stream[i]}});
    auto writer = write_later(plan);
    EXPECT_EQ(receive(3000), 0);
    writer.join();
    EXPECT_EQ(got(), kVersion);
}

TEST_F(ReadFrame, DeliversBothFramesOfOneRead) {
    write_all(pty.master, join({kSetupAck, kVersion}));
    ASSERT_EQ(receive(1000), 0);
    EXPECT_EQ(got(), kSetupAck);
    // Nothing more arrives: the second frame must come from what is held.
    ASSERT_EQ(receive(0), 0);
    EXPECT_EQ(got(), kVersion);
    EXPECT_EQ(receive(0), -1);
}

TEST_F(ReadFrame, FrameCompletedAfterTheDeadlineInTheLastPollIsReturned) {
    // With a timeout of 0 every poll comes after the deadline, so no window
    // has to be hit: the frame's rest is waiting before the call, and the
    // call's one poll brings it.
    const bytes head(kSetupAck.begin(), kSetupAck.begin() + 3);
    write_all(pty.master, head);
    EXPECT_EQ(receive(0), -1);
    write_all(pty.master, bytes(kSetupAck.begin() + 3, kSetupAck.end()));
    wait_readable(4);
    ASSERT_EQ(receive(0), 0);
    EXPECT_EQ(got(), kSetupAck);
}

TEST_F(ReadFrame, StraySyncHoldsTheFrameBehindIt) {
    write_all(pty.master, join({hex("FF AA 01 00"), kSetupAck}));
    EXPECT_EQ(receive(200), -1);
    write_all(pty.master, bytes(256, 0x00));
    EXPECT_EQ(receive(1000), 0);
    EXPECT_EQ(got(), kSetupAck);
}

TEST_F(ReadFrame, StraySyncHoldsOnlyTheCallItCameIn) {
    // Nothing more arrives: the mark holds this call to its deadline...
    write_all(pty.master, join({hex("FF AA 01 00"), kSetupAck, kVersion}));
    EXPECT_EQ(receive(200), -1);
    // ...and is passed by the next, which finds both frames behind it.
    ASSERT_EQ(receive(1000), 0);
    EXPECT_EQ(got(), kSetupAck);
    ASSERT_EQ(receive(0), 0);
    EXPECT_EQ(got(), kVersion);
}

TEST_F(ReadFrame, FrameStillArrivingAtTheNextCallIsNotPassed) {
    // The head comes in one call; the next starts at once (well within
    // 100 ms of that byte) and the rest arrives while it waits.
    write_all(pty.master, bytes(kVersion.begin(), kVersion.begin() + 8));
    EXPECT_EQ(receive(0), -1);
    auto writer = write_later({{30, bytes(kVersion.begin() + 8, kVersion.end())}});
    EXPECT_EQ(receive(1000), 0);
    writer.join();
    EXPECT_EQ(got(), kVersion);
}

TEST_F(ReadFrame, RestOfAHeldFrameWaitingInTheDriverIsNotPassed) {
    // The head arrives early in the first call, which then waits 150 ms; the
    // rest is queued before the next call starts, as when the caller was slow
    // to come back. The head is 150 ms old, but its frame is complete.
    write_all(pty.master, bytes(kVersion.begin(), kVersion.begin() + 8));
    EXPECT_EQ(receive(150), -1);
    write_all(pty.master, bytes(kVersion.begin() + 8, kVersion.end()));
    wait_readable(5);
    ASSERT_EQ(receive(1000), 0);
    EXPECT_EQ(got(), kVersion);
}

TEST_F(ReadFrame, HungUpPortDoesNotSpin) {
    // With the MCU's end closed, poll reports the line readable at once and
    // read returns 0, forever.
    close(pty.master);
    pty.master = -1;
    const double cpu0 = process_cpu_seconds();
    const int64_t start = mono_ms();
    EXPECT_EQ(receive(1000), -1);
    const int64_t took = mono_ms() - start;
    const double cpu = process_cpu_seconds() - cpu0;
    EXPECT_GE(took, 1000);
    EXPECT_LE(took, 1000 + kPollMs + kSlackMs);
    EXPECT_LT(cpu, 0.1) << "the receiver busy-loops on a hung-up port";
}

void on_tick(int) {}

// A port whose read fails on every poll is no silent MCU: the wait ends after
// kReadErrorsInARow (3) polls, each slept out to 50 ms, keeping the error. A
// signal that interrupts every poll (an interval timer) is no read error.
TEST(ReadFrameErrors, ARepeatedReadErrorEndsTheWaitAndIsKept) {
    // Every read of a directory fails (EISDIR), and poll calls it readable.
    const int dir = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dir, 0);
    rx_buffer rx{};
    uint8_t frame[kFrameMaxLen];
    size_t len = 0;
    int64_t start = mono_ms();
    EXPECT_EQ(read_frame(dir, &rx, frame, &len, 10000), -1);
    int64_t took = mono_ms() - start;
    close(dir);
    EXPECT_EQ(rx.stats.read_error, EISDIR);
    EXPECT_GE(took, 2 * kPollMs);
    // How many reads: test_serial_seam.cpp counts them. Here only that the
    // error, not the 10 s timeout, ended the wait (about 0.15 s when healthy).
    EXPECT_LT(took, 5000) << "a read error taken for silence";

    struct sigaction sa {}, old {};
    sa.sa_handler = on_tick;  // no SA_RESTART: every poll is cut short
    sigaction(SIGALRM, &sa, &old);
    const itimerval every_10ms{{0, 10000}, {0, 10000}}, off{};
    test_pty pty;
    rx_buffer quiet{};
    setitimer(ITIMER_REAL, &every_10ms, nullptr);
    start = mono_ms();
    EXPECT_EQ(read_frame(pty.slave, &quiet, frame, &len, 300), -1);
    took = mono_ms() - start;
    setitimer(ITIMER_REAL, &off, nullptr);
    sigaction(SIGALRM, &old, nullptr);
    EXPECT_EQ(quiet.stats.read_error, 0);
    EXPECT_GE(took, 300) << "signals taken for read errors";
}

volatile sig_atomic_t g_stop = 0;
std::atomic<int64_t> g_stopped_at{0};
// The stop's time taken where the flag is set, so the bound below measures
// the receiver and not when the setting thread got the CPU back.
void set_stop(int) {
    g_stopped_at = mono_ms();
    g_stop = 1;
}

// A stop flag ends the wait within one poll, at once when the signal that set
// it interrupted the wait; a hung-up port (every poll slept out) included.
TEST_F(ReadFrame, EndsWithinOnePollOfTheStopFlag) {
    struct sigaction sa {}, old {};
    sa.sa_handler = set_stop;  // no SA_RESTART, as the program installs it
    sigaction(SIGUSR1, &sa, &old);
    struct row {
        const char* what;
        bool by_signal;
        bool hung_up;
        int64_t most_ms;
    };
    const row rows[] = {
        {"signal", true, false, kSlackMs},
        {"flag set by another thread", false, false, kPollMs + kSlackMs},
        {"signal, port hung up", true, true, kPollMs + kSlackMs},
    };
    for (const auto& r : rows) {
        g_stop = 0;
        test_pty line;
        if (r.hung_up) {
            close(line.master);
            line.master = -1;
        }
        const pthread_t self = pthread_self();
        g_stopped_at = 0;
        std::thread stopper([&] {
            sleep_ms(300);
            if (r.by_signal)
                pthread_kill(self, SIGUSR1);
            else
                set_stop(0);
        });
        EXPECT_EQ(read_frame(line.slave, &rx, frame, &len, 3000, &g_stop), -1) << r.what;
        const int64_t end = mono_ms();
        stopper.join();
        const int64_t stopped_at = g_stopped_at;
        ASSERT_NE(stopped_at, 0) << r.what << ": ended before the stop";
        EXPECT_GE(end, stopped_at) << r.what << ": ended before the stop";
        EXPECT_LE(end - stopped_at, r.most_ms) << r.what;
    }
    // Already set: no wait at all, but a frame already held still comes first.
    g_stop = 1;
    const int64_t start = mono_ms();
    EXPECT_EQ(read_frame(pty.slave, &rx, frame, &len, 3000, &g_stop), -1);
    EXPECT_LE(mono_ms() - start, kSlackMs);
    write_all(pty.master, kSetupAck);
    sleep_ms(20);
    EXPECT_EQ(read_frame(pty.slave, &rx, frame, &len, 3000, &g_stop), -1) << "stop checked first";
    rx_append(&rx, kSetupAck.data(), kSetupAck.size());
    EXPECT_EQ(read_frame(pty.slave, &rx, frame, &len, 3000, &g_stop), 0);
    EXPECT_EQ(got(), kSetupAck);
    sigaction(SIGUSR1, &old, nullptr);
}

// A signal that ends a poll's wait ends the call there; sleeping the poll
// out to its 50 ms would cost up to a poll more for every signal. The signal
// comes 10 ms into the first poll, so a poll slept out ends the call no
// sooner than 50 ms after its start, however the threads are scheduled; load
// only ever adds, so the quickest of three calls shows the receiver's own.
TEST_F(ReadFrame, SignalThatEndsAPollIsNotSleptOut) {
    struct sigaction sa {}, old {};
    sa.sa_handler = set_stop;  // no SA_RESTART, as the program installs it
    sigaction(SIGUSR1, &sa, &old);
    int64_t quickest = INT64_MAX;
    for (int i = 0; i < 3; ++i) {
        g_stop = 0;
        g_stopped_at = 0;
        const pthread_t self = pthread_self();
        const int64_t start = mono_ms();
        std::thread stopper([self] {
            sleep_ms(10);
            pthread_kill(self, SIGUSR1);
        });
        EXPECT_EQ(read_frame(pty.slave, &rx, frame, &len, 3000, &g_stop), -1);
        const int64_t end = mono_ms();
        stopper.join();
        ASSERT_NE(g_stopped_at.load(), 0) << "ended before the signal";
        EXPECT_GE(end, g_stopped_at.load());
        quickest = std::min(quickest, end - start);
    }
    sigaction(SIGUSR1, &old, nullptr);
    EXPECT_LT(quickest, 50) << "the poll the signal ended was slept out";
}

// A 0 ms timeout makes one poll and no more. With nothing queued that poll
// waits its 50 ms; with input queued it brings the input at once and the call
// ends there: a second poll would wait 50 ms for nothing.
TEST_F(ReadFrame, ZeroTimeoutMakesOnePollAndNoMore) {
    int64_t quickest_quiet = INT64_MAX, quickest_junk = INT64_MAX;
    for (int i = 0; i < 3; ++i) {
        int64_t start = mono_ms();
        EXPECT_EQ(receive(0), -1);
        const int64_t quiet = mono_ms() - start;
        EXPECT_GE(quiet, 50);
        quickest_quiet = std::min(quickest_quiet, quiet);

        const size_t held = rx.fill;
        write_all(pty.master, bytes(20, 0x55));
        wait_readable(20);
        start = mono_ms();
        EXPECT_EQ(receive(0), -1);
        quickest_junk = std::min(quickest_junk, mono_ms() - start);
        EXPECT_EQ(rx.fill, held + 20) << "the queued input was not taken";
    }
    EXPECT_LT(quickest_quiet, 100) << "a quiet line got a second poll";
    EXPECT_LT(quickest_junk, 50) << "input queued and a second poll after it";
}

}  // namespace
