// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The mcu-diag authors
// The port where it does what no pty does on its own. serial_read: input
// signalled by poll is gone by the read (another process on the port took
// it), and the read answers EAGAIN. serial_write and serial_close: a UART
// whose driver buffer and line status say the transmitter is still sending
// (a pty says neither). The program is linked with read and ioctl wrapped
// (-Wl,--wrap=read,--wrap=ioctl), so one descriptor can be made to answer so.
// probe_counts_settled: a UART whose line still streams, whose counters run
// ahead of what the tty layer has handed over.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <climits>
#include <csignal>
#include <thread>

#include "probe/probe.h"
#include "serial/serial.h"
#include "tests/test_support.h"

extern "C" ssize_t __real_read(int fd, void* buffer, size_t size);
extern "C" int __real_ioctl(int fd, unsigned long request, ...);

namespace {
int g_fail_fd = -1;
int g_fail_errno = 0;
}  // namespace

// The next read on g_fail_fd fails with g_fail_errno, once.
extern "C" ssize_t __wrap_read(int fd, void* buffer, size_t size) {
    if (fd >= 0 && fd == g_fail_fd) {
        g_fail_fd = -1;
        errno = g_fail_errno;
        return -1;
    }
    return __real_read(fd, buffer, size);
}

namespace {
// The descriptor that plays a UART still sending: its driver buffer holds
// g_uart_queued bytes; its line status reports the transmitter empty from
// g_uart_empty_at_ms (mono_ms) on.
std::atomic<int> g_uart_fd{-1};
std::atomic<int> g_uart_queued{0};
std::atomic<int64_t> g_uart_empty_at_ms{INT64_MAX};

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
    if (fd >= 0 && fd == g_uart_fd.load()) {
        if (request == TIOCOUTQ) {
            *static_cast<int*>(arg) = g_uart_queued.load();
            return 0;
        }
        if (request == TIOCSERGETLSR) {
            *static_cast<unsigned*>(arg) = mono_ms() >= g_uart_empty_at_ms.load() ? TIOCSER_TEMT : 0;
            return 0;
        }
    }
    return __real_ioctl(fd, request, arg);
}

namespace {

TEST(SerialReadSeam, InputGoneByTheReadIsAnEmptyReadNotAnError) {
    test_pty pty;
    write_all(pty.master, hex("FF"));
    uint8_t buf[16];
    g_fail_fd = pty.slave;
    g_fail_errno = EAGAIN;
    serial_got got = serial_got::bytes;
    EXPECT_EQ(serial_read(pty.slave, buf, sizeof buf, 1000, &got), 0);
    EXPECT_EQ(got, serial_got::empty);
    ASSERT_EQ(g_fail_fd, -1) << "the read was never reached";
    // The byte itself was left where it was: the next read has it.
    EXPECT_EQ(serial_read(pty.slave, buf, sizeof buf, 1000, &got), 1);
    EXPECT_EQ(got, serial_got::bytes);
    EXPECT_EQ(buf[0], 0xFF);
}

// Any other error of the read is one: -1 with its errno.
TEST(SerialReadSeam, OtherReadErrorsAreErrors) {
    test_pty pty;
    write_all(pty.master, hex("FF"));
    uint8_t buf[16];
    g_fail_fd = pty.slave;
    g_fail_errno = EIO;
    serial_got got = serial_got::bytes;
    errno = 0;
    EXPECT_EQ(serial_read(pty.slave, buf, sizeof buf, 1000, &got), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(got, serial_got::error);
}

}  // namespace

namespace {

constexpr int kNever = -1;
// A loaded two-core machine delays each wake-up.
constexpr int64_t kSlackMs = 40;

// A pty at `speed`, playing a UART that still sends for `empty_ms` (kNever:
// never); the driver's buffer is empty.
struct fake_uart {
    test_pty pty;
    fake_uart(int empty_ms, speed_t speed) {
        termios t{};
        tcgetattr(pty.slave, &t);
        cfsetospeed(&t, speed);
        tcsetattr(pty.slave, TCSANOW, &t);
        fcntl(pty.slave, F_SETFL, fcntl(pty.slave, F_GETFL) | O_NONBLOCK);
        g_uart_queued = 0;
        g_uart_empty_at_ms = empty_ms == kNever ? INT64_MAX : mono_ms() + empty_ms;
        g_uart_fd = pty.slave;
    }
    ~fake_uart() {
        g_uart_fd = -1;
        g_uart_queued = 0;
        g_uart_empty_at_ms = INT64_MAX;
    }
};

// Sets *flag to SIGINT after ms (kNever: never), as a stop signal would.
struct stop_after {
    volatile sig_atomic_t flag = 0;
    std::thread t;
    explicit stop_after(int ms) {
        if (ms != kNever) t = std::thread([this, ms] {
            sleep_ms(ms);
            flag = SIGINT;
        });
    }
    ~stop_after() {
        if (t.joinable()) t.join();
    }
};

// A frame is written, then waited for until the line status shows the
// transmitter empty, for at most 100 ms; a stop cuts the wait to twice the
// frame's moment on the wire at the speed in force (8 characters: 0.35 ms at
// 460800 baud, 16.7 ms at 9600, where a 16550 without its faster clock
// stays), and is not taken for output the line held.
TEST(SerialWriteSeam, WaitsForTheTransmitterAsTheLineStatusShows) {
    struct row {
        const char* name;
        int empty_ms;
        int stop_ms;
        speed_t speed;
        int64_t at_least_ms, at_most_ms;
        bool left, held;
    };
    const row rows[] = {
        {"empties after 30 ms", 30, kNever, B460800, 30, 30 + kSlackMs, true, false},
        {"never empties", kNever, kNever, B460800, 100, 100 + kSlackMs, false, true},
        {"never empties, stop at 30 ms", kNever, 30, B460800, 30, 30 + kSlackMs, false, false},
        {"at 9600, never empties, stop at 30 ms", kNever, 30, B9600, 30 + 16, 30 + 17 + kSlackMs,
         false, false},
    };
    const bytes setup = hex("FF AA 00 07 01 01 F6");
    for (const auto& c : rows) {
        fake_uart uart(c.empty_ms, c.speed);
        stop_after stop(c.stop_ms);
        serial_sent sent;
        const int64_t start = mono_ms();
        EXPECT_EQ(serial_write(uart.pty.slave, setup.data(), setup.size(), &stop.flag, &sent), 7)
            << c.name;
        const int64_t took = mono_ms() - start;
        EXPECT_GE(took, c.at_least_ms) << c.name;
        EXPECT_LE(took, c.at_most_ms) << c.name;
        EXPECT_EQ(sent.accepted, 7u) << c.name;
        EXPECT_EQ(sent.left, c.left) << c.name;
        EXPECT_EQ(sent.held, c.held) << c.name;
        EXPECT_FALSE(sent.cut) << c.name;
    }
}

// At the close, what the line has not sent within the bound (100 ms, or the
// FIFO's moment on the wire once stopping) is discarded and said to be. (A
// pty hands bytes to its other end at once, so whether they really go is
// for a UART to show: the VM rows.)
TEST(SerialCloseSeam, OutputTheLineNeverTookIsDiscarded) {
    struct row {
        const char* name;
        int stop_ms;
        int64_t at_least_ms, at_most_ms;
    };
    const row rows[] = {
        {"no stop", kNever, 100, 100 + kSlackMs},
        {"stop at 30 ms", 30, 30, 30 + kSlackMs},
    };
    for (const auto& c : rows) {
        test_pty pty;
        serial_port port;
        ASSERT_GE(serial_open(pty.slave_name.c_str(), 460800, &port), 0) << c.name;
        const bytes close_frame = hex("FF AA 00 07 03 04 F1");
        ASSERT_EQ(write(port.fd, close_frame.data(), close_frame.size()), 7) << c.name;
        // The driver still holds them and never sends them.
        g_uart_queued = 7;
        g_uart_empty_at_ms = INT64_MAX;
        g_uart_fd = port.fd;
        stop_after stop(c.stop_ms);
        bool discarded = false;
        const int64_t start = mono_ms();
        EXPECT_EQ(serial_close(&port, &stop.flag, &discarded), 0) << c.name;
        const int64_t took = mono_ms() - start;
        g_uart_fd = -1;
        g_uart_queued = 0;
        EXPECT_TRUE(discarded) << c.name;
        EXPECT_GE(took, c.at_least_ms) << c.name;
        EXPECT_LE(took, c.at_most_ms) << c.name;
    }
}

// A line still streaming as a wait ended: the counts at its end include
// bytes the tty layer has not handed over yet. After the settle every one of
// them is in the driver's buffer, so the count at the end less what the
// buffer holds then shows no byte taken by another reader.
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
    EXPECT_LE(took, 20 + kSlackMs);
    EXPECT_GE(c.settled.rx, c.at_end.rx);
    EXPECT_LE(c.at_end.rx - 10, c.queued)
        << "a byte counted at the end was not in the buffer after the settle";
}

}  // namespace
