// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The mcu-diag authors
// probe_counts_settled on a UART whose line still streams as a wait ends:
// its counters run ahead of what the tty layer has handed over. No pty
// counts, so the program is linked with ioctl wrapped (-Wl,--wrap=ioctl)
// and one descriptor answers TIOCGICOUNT and FIONREAD as such a UART would.
#include <gtest/gtest.h>

#include <linux/serial.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdint>

#include "probe/probe.h"
#include "tests/test_support.h"

extern "C" int __real_ioctl(int fd, unsigned long request, ...);

namespace {
// The descriptor that plays a UART receiving a byte a millisecond since
// g_stream_from_ms, its count starting at 10: the tty layer hands each byte
// over kFlipLagMs after the UART counted it, and nobody reads them.
std::atomic<int> g_stream_fd{-1};
std::atomic<int64_t> g_stream_from_ms{0};
constexpr int64_t kFlipLagMs = 3;
int counted_at(int64_t ms) {
    return 10 + static_cast<int>(std::max<int64_t>(0, ms - g_stream_from_ms.load()));
}
}  // namespace

extern "C" int __wrap_ioctl(int fd, unsigned long request, ...) {
    va_list ap;
    va_start(ap, request);
    void* arg = va_arg(ap, void*);
    va_end(ap);
    if (fd >= 0 && fd == g_stream_fd.load()) {
        if (request == TIOCGICOUNT) {
            serial_icounter_struct ic{};
            ic.rx = counted_at(mono_ms());
            *static_cast<serial_icounter_struct*>(arg) = ic;
            return 0;
        }
        if (request == FIONREAD) {
            *static_cast<int*>(arg) = counted_at(mono_ms() - kFlipLagMs) - 10;
            return 0;
        }
    }
    return __real_ioctl(fd, request, arg);
}

namespace {

// After the settle every byte counted at the end is in the driver's buffer,
// so the count at the end less what the buffer holds then shows no byte
// taken by another reader. The settle is a specified wait of 20 ms: at
// least that; the upper bound is a hang check.
TEST(CountsSeam, SettledCountsCoverWhatTheUartCountedAtTheEnd) {
    test_pty pty;
    g_stream_from_ms = mono_ms();
    g_stream_fd = pty.slave;
    sleep_ms(20);
    // Read at once, without the settle, the count runs ahead of the buffer.
    port_counts now;
    ASSERT_EQ(probe_counts(pty.slave, &now), 0);
    EXPECT_GT(now.rx - 10, probe_queued(pty.slave)) << "the stand-in shows no lag";
    settled_counts c;
    const int64_t start = mono_ms();
    ASSERT_EQ(probe_counts_settled(pty.slave, 20, &c), 0);
    const int64_t took = mono_ms() - start;
    g_stream_fd = -1;
    EXPECT_GE(took, 20);
    EXPECT_LE(took, 10'000) << "the settle hung";
    EXPECT_GE(c.settled.rx, c.at_end.rx);
    EXPECT_LE(c.at_end.rx - 10, c.queued)
        << "a byte counted at the end was not in the buffer after the settle";
}

}  // namespace
