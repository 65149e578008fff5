// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The mcu-diag authors
// The port where it does what no pty does on its own. serial_read: input
// signalled by poll is gone by the read (another process on the port took
// it), and the read answers EAGAIN. serial_write and serial_close: a UART
// whose driver takes the bytes only in part or late, and whose driver buffer
// and line status say the transmitter is still sending (a pty says neither),
// or whose line status cannot be read and whose device number is another
// driver's. The program is linked with read, write, ioctl, tcflush, ppoll, poll,
// nanosleep, clock_nanosleep, clock_gettime and fstat wrapped (-Wl,--wrap=...), so one
// descriptor can be made to answer so, on a clock of the test's own: time
// passes only when the code under test sleeps or polls, so a wait is
// measured to the microsecond however busy the machine is, and nothing has
// to keep pace with it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <climits>
#include <csignal>
#include <vector>

#include "link/protocol.h"
#include "link/receiver.h"
#include "serial/serial.h"
#include "tests/test_support.h"

extern "C" ssize_t __real_read(int fd, void* buffer, size_t size);
extern "C" int __real_ioctl(int fd, unsigned long request, ...);
extern "C" ssize_t __real_write(int fd, const void* buffer, size_t size);
extern "C" int __real_tcflush(int fd, int queue);
extern "C" int __real_ppoll(pollfd* fds, nfds_t n, const timespec* timeout, const sigset_t* mask);
extern "C" int __real_nanosleep(const timespec* t, timespec* left);
extern "C" int __real_poll(pollfd* fds, nfds_t n, int timeout_ms);
extern "C" int __real_clock_nanosleep(clockid_t clock, int flags, const timespec* t,
                                      timespec* left);
extern "C" int __real_clock_gettime(clockid_t clock, timespec* t);
extern "C" int __real_fstat(int fd, struct stat* st);

namespace {
int g_fail_fd = -1;
int g_fail_errno = 0;
// Reads on g_script_fd answer from g_script in turn, then with
// g_script_after: an errno, or 0 for one byte 00 read. g_script_reads
// counts them.
int g_script_fd = -1;
std::vector<int> g_script;
int g_script_after = 0;
size_t g_script_reads = 0;
}  // namespace

// The next read on g_fail_fd fails with g_fail_errno, once.
extern "C" ssize_t __wrap_read(int fd, void* buffer, size_t size) {
    if (fd >= 0 && fd == g_fail_fd) {
        g_fail_fd = -1;
        errno = g_fail_errno;
        return -1;
    }
    if (fd >= 0 && fd == g_script_fd && size > 0) {
        const int e = g_script_reads < g_script.size() ? g_script[g_script_reads] : g_script_after;
        ++g_script_reads;
        if (e != 0) {
            errno = e;
            return -1;
        }
        static_cast<uint8_t*>(buffer)[0] = 0x00;
        return 1;
    }
    return __real_read(fd, buffer, size);
}

namespace {
constexpr int64_t kNever = INT64_MAX;

// One descriptor playing a UART, on a clock of the test's own (microseconds
// from the start of the case). The driver takes `room` bytes now and more at
// the times in `more_room`; its buffer holds `queued` bytes until
// queue_empty_at; the line status shows the transmitter empty from
// tx_empty_at, or cannot be read (line_status false: ENOTTY, as from a pty
// or a USB adapter). fstat gives it the device number major:0 unless major
// is 0 (then the pty's own). A stop signal arrives at stop_at: it sets
// *stop and cuts short the sleep or poll it falls in, as a real one would.
struct virtual_uart {
    int fd = -1;
    int64_t now = 0;
    size_t room = SIZE_MAX;
    std::vector<std::pair<int64_t, size_t>> more_room;
    int queued = 0;
    int64_t queue_empty_at = kNever;
    int64_t tx_empty_at = 0;
    bool line_status = true;
    unsigned major = 0;
    int64_t stop_at = kNever;
    volatile sig_atomic_t* stop = nullptr;
    // A signal that is no stop (a timer a parent left armed) at signal_at:
    // it cuts short the sleep or poll it falls in, and sets nothing.
    int64_t signal_at = kNever;
    bytes taken;
    int flushes = 0;
    int waits = 0;  // ppolls and sleeps
    int naps = 0;   // sleeps alone

    int64_t next_event() const {
        int64_t t = std::min(stop != nullptr && *stop == 0 ? stop_at : kNever, signal_at);
        for (const auto& m : more_room) t = std::min(t, m.first);
        return t;
    }
    // Moves the clock to `to`, or to the first event before it; true when
    // that event was the stop signal (the wait is interrupted).
    bool advance(int64_t to) {
        const int64_t event = next_event();
        const bool signalled = event <= to && event == signal_at;
        const bool interrupted =
            signalled || (event <= to && stop != nullptr && *stop == 0 && event == stop_at);
        now = std::max(now, std::min(to, event));
        if (signalled) signal_at = kNever;
        for (auto it = more_room.begin(); it != more_room.end();) {
            if (it->first <= now) {
                room = room == SIZE_MAX ? SIZE_MAX : room + it->second;
                it = more_room.erase(it);
            } else {
                ++it;
            }
        }
        if (stop != nullptr && now >= stop_at) *stop = SIGINT;
        return interrupted;
    }
};
virtual_uart* g_uart = nullptr;

int64_t us_of(const timespec* t) {
    return t == nullptr ? kNever : int64_t{t->tv_sec} * 1000000 + (t->tv_nsec + 999) / 1000;
}
}  // namespace

extern "C" int __wrap_ioctl(int fd, unsigned long request, ...) {
    va_list ap;
    va_start(ap, request);
    void* arg = va_arg(ap, void*);
    va_end(ap);
    if (g_uart != nullptr && fd == g_uart->fd) {
        if (request == TIOCOUTQ) {
            *static_cast<int*>(arg) = g_uart->now >= g_uart->queue_empty_at ? 0 : g_uart->queued;
            return 0;
        }
        if (request == TIOCSERGETLSR) {
            if (!g_uart->line_status) {
                errno = ENOTTY;
                return -1;
            }
            *static_cast<unsigned*>(arg) = g_uart->now >= g_uart->tx_empty_at ? TIOCSER_TEMT : 0;
            return 0;
        }
    }
    return __real_ioctl(fd, request, arg);
}

extern "C" ssize_t __wrap_write(int fd, const void* buffer, size_t size) {
    if (g_uart == nullptr || fd != g_uart->fd) return __real_write(fd, buffer, size);
    if (g_uart->room == 0) {
        errno = EAGAIN;
        return -1;
    }
    const size_t n = std::min(size, g_uart->room);
    if (g_uart->room != SIZE_MAX) g_uart->room -= n;
    const auto* b = static_cast<const uint8_t*>(buffer);
    g_uart->taken.insert(g_uart->taken.end(), b, b + n);
    return static_cast<ssize_t>(n);
}

extern "C" int __wrap_tcflush(int fd, int queue) {
    if (g_uart != nullptr && fd == g_uart->fd) ++g_uart->flushes;
    return __real_tcflush(fd, queue);
}

extern "C" int __wrap_ppoll(pollfd* fds, nfds_t n, const timespec* timeout, const sigset_t* mask) {
    if (g_uart == nullptr || n != 1 || fds[0].fd != g_uart->fd)
        return __real_ppoll(fds, n, timeout, mask);
    ++g_uart->waits;
    fds[0].revents = 0;
    for (;;) {
        if (g_uart->room > 0 && (fds[0].events & POLLOUT) != 0) {
            fds[0].revents = POLLOUT;
            return 1;
        }
        const int64_t until = timeout == nullptr ? kNever : g_uart->now + us_of(timeout);
        if (until == kNever && g_uart->next_event() == kNever) {
            ADD_FAILURE() << "a wait without end on a line that never takes the bytes";
            return 0;
        }
        const int64_t was = g_uart->now;
        if (g_uart->advance(until)) {
            errno = EINTR;
            return -1;
        }
        if (g_uart->now >= until) return 0;
        if (g_uart->now == was) return 0;
    }
}

// poll as ppoll, on the same clock.
extern "C" int __wrap_poll(pollfd* fds, nfds_t n, int timeout_ms) {
    if (g_uart == nullptr || n != 1 || fds[0].fd != g_uart->fd) return __real_poll(fds, n, timeout_ms);
    if (timeout_ms < 0) return __wrap_ppoll(fds, n, nullptr, nullptr);
    const timespec t{timeout_ms / 1000, (timeout_ms % 1000) * 1000000L};
    return __wrap_ppoll(fds, n, &t, nullptr);
}

extern "C" int __wrap_nanosleep(const timespec* t, timespec* left) {
    if (g_uart == nullptr) return __real_nanosleep(t, left);
    ++g_uart->waits;
    ++g_uart->naps;
    if (g_uart->advance(g_uart->now + us_of(t))) {
        errno = EINTR;
        return -1;
    }
    return 0;
}

extern "C" int __wrap_clock_nanosleep(clockid_t clock, int flags, const timespec* t,
                                      timespec* left) {
    if (g_uart == nullptr || clock != CLOCK_MONOTONIC)
        return __real_clock_nanosleep(clock, flags, t, left);
    ++g_uart->waits;
    ++g_uart->naps;
    const int64_t until = (flags & TIMER_ABSTIME) != 0 ? us_of(t) : g_uart->now + us_of(t);
    return g_uart->advance(until) ? EINTR : 0;
}

extern "C" int __wrap_fstat(int fd, struct stat* st) {
    const int r = __real_fstat(fd, st);
    if (r == 0 && g_uart != nullptr && fd == g_uart->fd && g_uart->major != 0)
        st->st_rdev = makedev(g_uart->major, 0);
    return r;
}

extern "C" int __wrap_clock_gettime(clockid_t clock, timespec* t) {
    if (g_uart == nullptr || clock != CLOCK_MONOTONIC) return __real_clock_gettime(clock, t);
    t->tv_sec = static_cast<time_t>(g_uart->now / 1000000);
    t->tv_nsec = static_cast<long>(g_uart->now % 1000000) * 1000;
    return 0;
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

// A pty playing a UART on the virtual clock for the life of the object, the
// port set to `out` (and `in`, which may differ) as the speed.
struct fake_uart {
    test_pty pty;
    virtual_uart v;
    volatile sig_atomic_t stop = 0;
    fake_uart(speed_t out, speed_t in, int64_t stop_at) {
        termios t{};
        tcgetattr(pty.slave, &t);
        cfsetospeed(&t, out);
        cfsetispeed(&t, in);
        tcsetattr(pty.slave, TCSANOW, &t);
        fcntl(pty.slave, F_SETFL, fcntl(pty.slave, F_GETFL) | O_NONBLOCK);
        v.fd = pty.slave;
        v.stop = &stop;
        v.stop_at = stop_at;
        g_uart = &v;
    }
    ~fake_uart() { g_uart = nullptr; }
    fake_uart(const fake_uart&) = delete;
    fake_uart& operator=(const fake_uart&) = delete;
};

constexpr int64_t kMs = 1000;
// How often the code asks the driver (50 us), and the rounding of a wait.
constexpr int64_t kStepUs = 60;

// A signal that is no stop interrupts a read's poll 30.4 ms in: the wait
// resumes for what is left, rounded up, so it never ends before the 100 ms
// asked (seeded slip: rounded down, it ended up to 1 ms early).
TEST(SerialReadSeam, AWaitResumedAfterASignalEndsNoSoonerThanAsked) {
    fake_uart uart(B460800, B460800, kNever);
    uart.v.signal_at = 30 * kMs + 400;
    uint8_t buf[16];
    serial_got got = serial_got::bytes;
    EXPECT_EQ(serial_read(uart.pty.slave, buf, sizeof buf, 100, &got, &uart.stop), 0);
    EXPECT_EQ(got, serial_got::timeout);
    EXPECT_EQ(uart.v.signal_at, kNever) << "the signal never came";
    EXPECT_EQ(uart.stop, 0);
    EXPECT_GE(uart.v.now, 100 * kMs);
    EXPECT_LE(uart.v.now, 101 * kMs);
}

// A frame is written, then waited for until the line status shows the
// transmitter empty, for at most 100 ms; a stop cuts the wait to twice the
// frame's moment on the wire at the output speed in force (8 characters:
// 348 us at 460800 baud, 16.7 ms at 9600), never past the 100 ms, and is not
// taken for output the line held. A driver that takes only part of the
// frame has the rest flushed and the write said to be cut; one that takes
// none has nothing flushed. (That the input speed plays no part:
// test_line_settings.cpp, where a port's two speeds can be set apart.)
TEST(SerialWriteSeam, WaitsAndReportsAsTheLineShows) {
    struct row {
        const char* name;
        speed_t out, in;
        size_t room;
        int64_t tx_empty_at, stop_at;
        int64_t took_us;  // within kStepUs above
        size_t accepted;
        bool left, held, cut;
    };
    const row rows[] = {
        {"empties after 30 ms", B460800, B460800, SIZE_MAX, 30 * kMs, kNever, 30 * kMs, 7, true,
         false, false},
        {"never empties", B460800, B460800, SIZE_MAX, kNever, kNever, 100 * kMs, 7, false, true,
         false},
        {"never empties, stop at 30 ms", B460800, B460800, SIZE_MAX, kNever, 30 * kMs,
         30 * kMs + 348, 7, false, false, false},
        {"at 9600, never empties, stop at 30 ms", B9600, B9600, SIZE_MAX, kNever, 30 * kMs,
         30 * kMs + 16668, 7, false, false, false},
        {"at 9600, never empties, stop at 95 ms", B9600, B9600, SIZE_MAX, kNever, 95 * kMs,
         100 * kMs, 7, false, false, false},
        {"takes nothing", B460800, B460800, 0, 0, kNever, 100 * kMs, 0, false, true, false},
        {"takes 3 bytes", B460800, B460800, 3, 0, kNever, 100 * kMs, 3, false, true, true},
        {"takes nothing, stop at 30 ms", B460800, B460800, 0, 0, 30 * kMs, 30 * kMs + 348, 0,
         false, false, false},
        {"takes 3 bytes, stop at 30 ms", B460800, B460800, 3, 0, 30 * kMs, 30 * kMs + 348, 3,
         false, false, true},
    };
    const bytes setup = hex("FF AA 00 07 01 01 F6");
    for (const auto& c : rows) {
        fake_uart uart(c.out, c.in, c.stop_at);
        uart.v.room = c.room;
        uart.v.tx_empty_at = c.tx_empty_at;
        serial_sent sent;
        const int n = serial_write(uart.pty.slave, setup.data(), setup.size(), &uart.stop, &sent);
        EXPECT_EQ(n, static_cast<int>(c.accepted)) << c.name;
        EXPECT_GE(uart.v.now, c.took_us) << c.name;
        EXPECT_LE(uart.v.now, c.took_us + kStepUs) << c.name;
        EXPECT_EQ(sent.accepted, c.accepted) << c.name;
        EXPECT_EQ(sent.left, c.left) << c.name;
        EXPECT_EQ(sent.held, c.held) << c.name;
        EXPECT_EQ(sent.cut, c.cut) << c.name;
        EXPECT_EQ(uart.v.flushes, c.cut ? 1 : 0) << c.name;
        // Waiting for room sleeps until the line has some or the bound is
        // reached: a handful of polls, not a spin.
        if (c.room != SIZE_MAX) {
            EXPECT_LE(uart.v.waits, 3) << c.name;
        }
    }
}

// A line that takes the bytes more slowly than they are written: the writes
// come back short, then with EAGAIN, and the rest goes as the line makes
// room (4 KiB a millisecond here, 256 KiB in all, within the 100 ms).
TEST(SerialWriteSeam, GoesOnThroughEAGAINUntilAllIsWritten) {
    fake_uart uart(B460800, B460800, kNever);
    bytes out(256 * 1024);
    for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(i % 251);
    uart.v.room = 4096;
    for (int64_t ms = 1; ms < 64; ++ms) uart.v.more_room.push_back({ms * kMs, 4096});
    serial_sent sent;
    sent.held = true;
    const int n = serial_write(uart.pty.slave, out.data(), out.size(), &uart.stop, &sent);
    EXPECT_EQ(n, static_cast<int>(out.size()));
    EXPECT_FALSE(sent.held);
    EXPECT_TRUE(sent.left);
    EXPECT_FALSE(sent.cut);
    EXPECT_EQ(uart.v.flushes, 0);
    EXPECT_TRUE(uart.v.taken == out) << uart.v.taken.size() << " bytes taken";
    EXPECT_GE(uart.v.now, 63 * kMs);
    EXPECT_LE(uart.v.now, 63 * kMs + kStepUs);
}

// Where the line status cannot be read, the device number tells whether
// there is a wire: a pseudo-terminal (the old BSD masters 2 and slaves 3,
// the Unix98 masters 128-135 and slaves 136-143) has sent the bytes once it
// took them, and the write returns without a nap; any other port gives them
// their time on the wire (7 characters: 152 us at 460800 baud), in one nap
// to that moment.
TEST(SerialWriteSeam, WaitsOutTheWireOnlyWhereThereIsOne) {
    struct row {
        const char* name;
        unsigned major;  // 0: the pty's own
        int64_t took_us;
        int naps;
    };
    const row rows[] = {
        {"a pty", 0, 0, 0},
        {"Unix98 slave 136", 136, 0, 0},
        {"Unix98 slave 143", 143, 0, 0},
        {"Unix98 master 128", 128, 0, 0},
        {"BSD slave 3", 3, 0, 0},
        {"BSD master 2", 2, 0, 0},
        {"ttyS (4)", 4, 152, 1},
        {"ttyUSB (188)", 188, 152, 1},
        {"ttyAMA (204)", 204, 152, 1},
        {"144, past the pty slaves", 144, 152, 1},
        {"127, below the pty masters", 127, 152, 1},
    };
    const bytes setup = hex("FF AA 00 07 01 01 F6");
    for (const auto& c : rows) {
        fake_uart uart(B460800, B460800, kNever);
        uart.v.line_status = false;
        uart.v.major = c.major;
        serial_sent sent;
        EXPECT_EQ(serial_write(uart.pty.slave, setup.data(), setup.size(), &uart.stop, &sent), 7)
            << c.name;
        EXPECT_TRUE(sent.left) << c.name;
        EXPECT_FALSE(sent.held) << c.name;
        EXPECT_GE(uart.v.now, c.took_us) << c.name;
        EXPECT_LE(uart.v.now, c.took_us + 1) << c.name;
        EXPECT_EQ(uart.v.naps, c.naps) << c.name;
    }
}

// At the close, what the line has not sent within the bound (100 ms, or,
// once stopping, the FIFO's moment on the wire: twice 65 characters, 2.8 ms
// at 460800 baud) is discarded and said to be. (A pty hands bytes to its
// other end at once, so whether they really go is for a UART to show: the
// VM rows.)
TEST(SerialCloseSeam, OutputTheLineNeverTookIsDiscarded) {
    struct row {
        const char* name;
        int64_t queue_empty_at, stop_at;
        int64_t took_us;  // within kStepUs above
        bool discarded;
    };
    const row rows[] = {
        {"sent after 30 ms", 30 * kMs, kNever, 30 * kMs, false},
        {"no stop", kNever, kNever, 100 * kMs, true},
        {"stop at 30 ms", kNever, 30 * kMs, 30 * kMs + 2822, true},
        {"stop at 99 ms", kNever, 99 * kMs, 100 * kMs, true},
    };
    for (const auto& c : rows) {
        test_pty pty;
        serial_port port;
        ASSERT_GE(serial_open(pty.slave_name.c_str(), 460800, &port), 0) << c.name;
        const bytes close_frame = hex("FF AA 00 07 03 04 F1");
        ASSERT_EQ(write(port.fd, close_frame.data(), close_frame.size()), 7) << c.name;
        // The driver still holds them until queue_empty_at.
        volatile sig_atomic_t stop = 0;
        virtual_uart v;
        v.fd = port.fd;
        v.queued = 7;
        v.queue_empty_at = c.queue_empty_at;
        v.tx_empty_at = c.queue_empty_at;
        v.stop = &stop;
        v.stop_at = c.stop_at;
        g_uart = &v;
        bool discarded = false;
        EXPECT_EQ(serial_close(&port, &stop, &discarded), 0) << c.name;
        g_uart = nullptr;
        EXPECT_EQ(discarded, c.discarded) << c.name;
        EXPECT_EQ(v.flushes, c.discarded ? 1 : 0) << c.name;
        EXPECT_GE(v.now, c.took_us) << c.name;
        EXPECT_LE(v.now, c.took_us + kStepUs) << c.name;
    }
}

// The close waits once for the transmitter: a CLOSE whose write saw it leave
// is not waited for again, where the line status says the line is empty and
// where it cannot be read (no FIFO's worth of wire time: 65 characters, 1411
// us at 460800). One the line held or cut, or none known, still gets the
// whole wait: the driver's buffer, then the FIFO's worth on a port without
// line status; a pty only the driver's buffer, since it has no wire.
TEST(SerialCloseSeam, WaitsOnceForTheTransmitter) {
    enum class last { none, left, held, cut };
    struct row {
        const char* name;
        bool line_status;
        unsigned major;  // 0: the pty's own
        int64_t queue_empty_at, tx_empty_at;
        last was;
        int64_t took_us;  // to the microsecond
        bool discarded;
    };
    const row rows[] = {
        {"UART, CLOSE left", true, 4, 0, 0, last::left, 0, false},
        {"UART, CLOSE held, driver holds it", true, 4, kNever, kNever, last::held, 100 * kMs,
         true},
        {"UART, CLOSE held, sent at 30 ms", true, 4, 30 * kMs, 30 * kMs, last::held, 30 * kMs,
         false},
        {"no line status, CLOSE left", false, 188, 0, 0, last::left, 0, false},
        {"no line status, CLOSE held, driver empty at 30 ms", false, 188, 30 * kMs, 0,
         last::held, 30 * kMs + 1411, false},
        {"no line status, CLOSE cut", false, 188, 0, 0, last::cut, 1411, false},
        {"no line status, nothing known", false, 188, 0, 0, last::none, 1411, false},
        {"pty, CLOSE left", false, 0, 0, 0, last::left, 0, false},
        {"pty, CLOSE held, driver empty at 30 ms", false, 0, 30 * kMs, 0, last::held, 30 * kMs,
         false},
    };
    for (const auto& c : rows) {
        test_pty pty;
        serial_port port;
        ASSERT_GE(serial_open(pty.slave_name.c_str(), 460800, &port), 0) << c.name;
        volatile sig_atomic_t stop = 0;
        virtual_uart v;
        v.fd = port.fd;
        v.queued = 7;
        v.queue_empty_at = c.queue_empty_at;
        v.tx_empty_at = c.tx_empty_at;
        v.line_status = c.line_status;
        v.major = c.major;
        v.stop = &stop;
        g_uart = &v;
        serial_sent sent;
        sent.accepted = c.was == last::cut ? 3 : 7;
        sent.left = c.was == last::left;
        sent.held = c.was == last::held;
        sent.cut = c.was == last::cut;
        bool discarded = false;
        EXPECT_EQ(serial_close(&port, &stop, &discarded, c.was == last::none ? nullptr : &sent), 0)
            << c.name;
        g_uart = nullptr;
        EXPECT_EQ(discarded, c.discarded) << c.name;
        EXPECT_EQ(v.now, c.took_us) << c.name;
        if (c.took_us == 0) {
            EXPECT_EQ(v.naps, 0) << c.name;
        }
    }
}

// A port whose read fails ends the receiver's wait after three failed reads
// in a row, keeping the last errno; a read that brings bytes starts the
// count again, and one cut short by a signal (EINTR) neither counts nor
// starts it again. Counted in reads, so the machine's load plays no part;
// the 10 s timeout is only a hang check.
TEST(ReadFrameSeam, ThreeFailedReadsInARowEndTheWait) {
    struct row {
        const char* name;
        std::vector<int> script;
        size_t reads;
    };
    const row rows[] = {
        {"three in a row", {EIO, EIO, ENXIO}, 3},
        {"good reads between", {EIO, EIO, 0, EIO, EIO, 0, EIO, 0, EIO, EIO, ENXIO}, 11},
        {"a signal between", {EIO, EIO, EINTR, ENXIO}, 4},
    };
    for (const auto& c : rows) {
        test_pty pty;
        write_all(pty.master, hex("00"));  // poll calls the port readable throughout
        g_script = c.script;
        g_script_after = EIO;
        g_script_reads = 0;
        g_script_fd = pty.slave;
        rx_buffer rx{};
        uint8_t frame[kFrameMaxLen];
        size_t len = 0;
        EXPECT_EQ(read_frame(pty.slave, &rx, frame, &len, 10000), -1) << c.name;
        g_script_fd = -1;
        EXPECT_EQ(g_script_reads, c.reads) << c.name;
        EXPECT_EQ(rx.stats.read_error, ENXIO) << c.name;
    }
}

}  // namespace
