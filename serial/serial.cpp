// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The mcu-diag authors
#include "serial/serial.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "serial/clock.h"
#include "serial/line_settings.h"

namespace {

struct speed_entry {
    int baud;
    speed_t code;
};

// Speeds the port can be asked for.
constexpr speed_entry kSupported[] = {{115200, B115200}, {460800, B460800}};

// Speeds a driver may leave in force; used only to name the speed.
constexpr speed_entry kKnown[] = {
    {0, B0},           {50, B50},         {75, B75},         {110, B110},
    {134, B134},       {150, B150},       {200, B200},       {300, B300},
    {600, B600},       {1200, B1200},     {1800, B1800},     {2400, B2400},
    {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
    {57600, B57600},   {115200, B115200}, {230400, B230400}, {460800, B460800},
    {500000, B500000}, {576000, B576000}, {921600, B921600}, {1000000, B1000000},
};

int baud_of(speed_t code) {
    for (const auto& e : kKnown)
        if (e.code == code) return e.baud;
    return -1;
}

// perror may change errno (glibc's does when stderr is a pipe); the caller
// reads it to explain the failure.
void report(serial_port* port, const char* call) {
    const int err = errno;
    port->failed_call = call;
    std::perror(call);
    errno = err;
}

bool stopping(const volatile sig_atomic_t* stop) { return stop != nullptr && *stop != 0; }

int64_t now_us() {
    const timespec t = monotonic_now();
    return int64_t{t.tv_sec} * 1000000 + t.tv_nsec / 1000;
}

// Sleeps until the monotonic clock reads deadline_us: a nap that a wake-up
// a little late does not push back, and that a signal cuts short (the caller
// looks again and naps on to the same deadline).
void nap_until(int64_t deadline_us) {
    if (deadline_us <= now_us()) return;
    const timespec t{static_cast<time_t>(deadline_us / 1000000),
                     static_cast<long>(deadline_us % 1000000) * 1000};
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr);
}

// The deepest transmit FIFO among the UARTs this runs on (the 16550's holds
// 16 bytes, the PL011's 32, those of Android SoCs up to 64).
constexpr size_t kFifoBytes = 64;
// How often the driver and the UART are asked: a character takes 22 us at
// 460800 baud.
constexpr int64_t kAskEveryUs = 50;
// How late the kernel may wake a nap of ours, while the port is open. By
// default it may let one run 50 us long (the timer slack of a process of
// normal priority, to batch wake-ups), which makes each 50 us look at the
// transmitter last about 140 us: more than six characters at 460800. The
// slack belongs to the process, so it is set here, where the port's waits
// are, for as long as the port is open, and put back at the close.
constexpr unsigned long kTimerSlackNs = 1000;

// Pseudo-terminals, by their device numbers in the kernel's list of
// allocated devices: the old BSD masters (2) and slaves (3), the Unix98
// masters (128-135) and slaves (136-143). What is written to one is at the
// other end at once: there is no transmitter to wait for and no wire.
struct major_range {
    unsigned first, last;
};
constexpr major_range kPtyMajors[] = {{2, 3}, {128, 143}};

bool is_pty(int fd) {
    struct stat st{};
    if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return false;
    const unsigned m = major(st.st_rdev);
    for (const auto& r : kPtyMajors)
        if (m >= r.first && m <= r.last) return true;
    return false;
}

long rate_in_force(int fd) {
    serial_settings now{};
    return line_settings_get(fd, &now) == 0 ? line_settings_out_rate(now) : 0;
}

// A wait that ends at deadline_us or, once *stop is set, grace_us after the
// stop was seen, whichever comes first.
class tx_bound {
public:
    tx_bound(int64_t deadline_us, const volatile sig_atomic_t* stop, int64_t grace_us)
        : deadline_(deadline_us), stop_(stop), grace_(grace_us) {}
    int64_t deadline() {
        if (!stopped_ && stopping(stop_)) {
            stopped_ = true;
            deadline_ = std::min(deadline_, now_us() + grace_);
        }
        return deadline_;
    }
    bool over() { return now_us() >= deadline(); }
    bool stopped() const { return stopped_; }

private:
    int64_t deadline_;
    const volatile sig_atomic_t* stop_;
    int64_t grace_;
    bool stopped_ = false;
};

// Waits until `count` bytes just written have left the transmitter: first
// the driver's buffer (TIOCOUTQ counts only that), then the UART's FIFO and
// shift register, from the line status where the driver reports it. A
// restore that changed the speed before then would send their tail at the
// old speed. Where the line status cannot be read, a pseudo-terminal has
// sent them already; on a real port (some USB adapters) what the FIFO and
// shift register can hold of them gets its time on the wire. tcdrain is not
// used: it waits without bound on a line whose output is stopped, and no
// signal we catch may be left to end it.
bool wait_transmitted(int fd, size_t count, tx_bound& bound, long baud) {
    int queued_most = 0;
    for (;;) {
        int queued = 0;
        if (ioctl(fd, TIOCOUTQ, &queued) != 0 || queued <= 0) break;
        queued_most = std::max(queued_most, queued);
        if (bound.over()) return false;
        nap_until(std::min(now_us() + kAskEveryUs, bound.deadline()));
    }
    for (;;) {
        unsigned status = 0;
        if (ioctl(fd, TIOCSERGETLSR, &status) != 0) break;
        if ((status & TIOCSER_TEMT) != 0) return true;
        if (bound.over()) return false;
        nap_until(std::min(now_us() + kAskEveryUs, bound.deadline()));
    }
    if (is_pty(fd)) return true;
    // Bytes the driver held may have gone on into the FIFO since.
    const size_t in_flight =
        std::min(std::max(count, static_cast<size_t>(queued_most)), kFifoBytes + 1);
    const int64_t end = now_us() + serial_wire_us(in_flight, baud);
    while (now_us() < end) {
        if (bound.over()) return false;
        nap_until(std::min(end, bound.deadline()));
    }
    return true;
}

}  // namespace

int serial_open(const char* path, int baud, serial_port* port) {
    *port = serial_port{};
    // O_NONBLOCK so a modem line without carrier cannot hang the open.
    const int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        report(port, "open");
        return -1;
    }

    termios tio{};
    if (tcgetattr(fd, &tio) != 0 || line_settings_get(fd, &port->found) != 0) {
        report(port, "tcgetattr");
        close(fd);
        return -1;
    }

    speed_t code = 0;
    bool supported = false;
    for (const auto& e : kSupported) {
        if (e.baud == baud) {
            code = e.code;
            supported = true;
        }
    }
    if (!supported) {
        std::fprintf(stderr, "unsupported baud: %d\n", baud);
        close(fd);
        return -1;
    }

    cfsetispeed(&tio, code);
    cfsetospeed(&tio, code);
    tio.c_cflag &= ~static_cast<tcflag_t>(PARENB | CSTOPB | CSIZE | CRTSCTS);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    // IUCLC (with IEXTEN, which stays) would lower every byte the kernel
    // takes for a capital, checksums included; INPCK would turn a byte with
    // a framing error into 00 or drop it, hiding what a wrong speed shows.
    tio.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR |
                                          ICRNL | IUCLC | INPCK | IXON | IXANY | IXOFF);
    tio.c_oflag &= ~static_cast<tcflag_t>(OPOST | ONLCR);
    tio.c_lflag &= ~static_cast<tcflag_t>(ISIG | ICANON | ECHO | ECHOE | ECHONL);
    // Reads never block in the driver; all waiting happens in serial_read's poll.
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;

    // Advisory only: a port another process has locked is still ours to try,
    // and the conversation decides.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) port->lock_busy = errno == EWOULDBLOCK;

    if (tcsetattr(fd, TCSANOW, &tio) != 0) {
        report(port, "tcsetattr");
        close(fd);
        return -1;
    }
    termios now{};
    if (tcgetattr(fd, &now) != 0) now = tio;
    if (line_settings_get(fd, &port->applied) != 0) port->applied = port->found;
    // A UART driver may accept a speed in tcsetattr yet keep the old one;
    // only a read-back shows that.
    const speed_t in_force = cfgetospeed(&now);
    port->speed_taken = in_force == code;
    port->speed_in_force = baud_of(in_force);
    port->speed_code = static_cast<unsigned>(in_force);

    // Whatever the MCU sent before we were listening is not an answer to us.
    tcflush(fd, TCIOFLUSH);
    const int slack = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
    if (slack > 0 && prctl(PR_SET_TIMERSLACK, kTimerSlackNs, 0, 0, 0) == 0)
        port->timer_slack_found = slack;
    port->fd = fd;
    return fd;
}

int serial_read(int fd, uint8_t* buffer, size_t size, int timeout_ms, serial_got* got,
                const volatile sig_atomic_t* stop) {
    serial_got dummy;
    if (got == nullptr) got = &dummy;
    *got = serial_got::error;
    // poll, not select: an fd_set ends at descriptor 1023, and a parent that
    // leaves descriptors open can make the port 1024 or higher.
    pollfd p{fd, POLLIN, 0};
    const int64_t end_us = now_us() + int64_t{timeout_ms} * 1000;
    int ready = 0;
    for (int wait_ms = timeout_ms;; ) {
        ready = poll(&p, 1, wait_ms);
        if (ready >= 0 || errno != EINTR || stopping(stop)) break;
        if (timeout_ms < 0) continue;
        // Rounded up: a wait resumed must not end before its time.
        const int64_t left_us = end_us - now_us();
        wait_ms = left_us > 0 ? static_cast<int>((left_us + 999) / 1000) : 0;
    }
    if (ready < 0) return -1;
    if (ready == 0) {
        *got = serial_got::timeout;
        return 0;
    }
    if ((p.revents & POLLNVAL) != 0) {
        errno = EBADF;
        return -1;
    }
    // Input, or a hang-up or error (POLLHUP, POLLERR): the read says which.
    const ssize_t n = read(fd, buffer, size);
    if (n < 0 && errno != EAGAIN) return -1;
    *got = n > 0 ? serial_got::bytes : n == 0 ? serial_got::end : serial_got::empty;
    return n > 0 ? static_cast<int>(n) : 0;
}

int64_t serial_wire_us(size_t count, long baud) {
    if (baud <= 0) baud = 9600;
    const int64_t bits = static_cast<int64_t>(count) * 10;
    return (bits * 1000000 + baud - 1) / baud;
}

int serial_write(int fd, const uint8_t* bytes, size_t count, const volatile sig_atomic_t* stop,
                 serial_sent* sent) {
    serial_sent dummy;
    if (sent == nullptr) sent = &dummy;
    *sent = serial_sent{};
    const long baud = rate_in_force(fd);
    // After a stop, the frame gets twice its own time on the wire (and one
    // character for the shift register): enough for bytes already under way,
    // too little to notice.
    tx_bound bound(now_us() + int64_t{kSerialWriteLimitMs} * 1000, stop,
                   2 * serial_wire_us(count + 1, baud));
    size_t done = 0;
    bool failed = false;
    while (done < count) {
        const ssize_t n = write(fd, bytes + done, count - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n == 0) break;
        if (errno != EINTR && errno != EAGAIN) {
            failed = true;
            break;
        }
        const int64_t left = bound.deadline() - now_us();
        if (left <= 0) {
            sent->held = !bound.stopped();
            break;
        }
        if (errno == EINTR) continue;
        pollfd p{fd, POLLOUT, 0};
        const timespec wait{static_cast<time_t>(left / 1000000), static_cast<long>(left % 1000000) * 1000};
        ppoll(&p, 1, &wait, nullptr);
    }
    sent->accepted = done;
    if (done < count) {
        // Half a frame left queued would reach the MCU glued to the next one.
        if (done > 0) {
            const int err = errno;
            tcflush(fd, TCOFLUSH);
            errno = err;
            sent->cut = true;
        }
        return failed ? -1 : static_cast<int>(done);
    }
    // Returning only once the bytes are on the wire keeps the trace honest
    // and the MCU's reply timing measured from the real end of the frame.
    sent->left = wait_transmitted(fd, count, bound, baud);
    if (!sent->left && !bound.stopped()) sent->held = true;
    return static_cast<int>(done);
}

int serial_close(serial_port* port, const volatile sig_atomic_t* stop, bool* discarded,
                 const serial_sent* last) {
    if (discarded != nullptr) *discarded = false;
    const int fd = port->fd;
    if (fd < 0) return 0;
    port->fd = -1;
    int result = 0;
    // The restore changes the speed at once: whatever is still being sent
    // would leave at the old one. Bytes the line never let out would also
    // hold the close itself (a UART's closing wait lasts up to 30 s). After a
    // write that saw its bytes leave, nothing can still be under way; the
    // driver and the line status are asked all the same, without a nap when
    // they say the line is empty.
    const size_t in_flight = last != nullptr && last->left ? 0 : kFifoBytes + 1;
    const long baud = rate_in_force(fd);
    tx_bound bound(now_us() + int64_t{kSerialDrainMs} * 1000, stop,
                   2 * serial_wire_us(kFifoBytes + 1, baud));
    if (!wait_transmitted(fd, in_flight, bound, baud)) {
        tcflush(fd, TCOFLUSH);
        if (discarded != nullptr) *discarded = true;
    }
    serial_settings now{};
    const bool readable = line_settings_get(fd, &now) == 0;
    // Settings another process made during the run are its own: they stay.
    if (!readable || line_settings_same(now, port->applied)) {
        if (line_settings_set(fd, port->found) != 0) result = -1;
    }
    if (close(fd) != 0) result = -1;
    if (port->timer_slack_found > 0) {
        prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(port->timer_slack_found), 0, 0, 0);
        port->timer_slack_found = 0;
    }
    return result;
}

int serial_settings_changed(const serial_port& port, int* baud_now) {
    if (baud_now != nullptr) *baud_now = -1;
    serial_settings now{};
    if (port.fd < 0 || line_settings_get(port.fd, &now) != 0) return -1;
    if (baud_now != nullptr) *baud_now = static_cast<int>(line_settings_standard_baud(now));
    return line_settings_same(port.applied, now) ? 0 : 1;
}

serial_modem serial_modem_lines(int fd) {
    serial_modem m;
    int bits = 0;
    if (ioctl(fd, TIOCMGET, &bits) != 0) return m;
    return serial_modem_from_bits(bits);
}

serial_modem serial_modem_from_bits(int bits) {
    serial_modem m;
    m.known = true;
    m.cts = (bits & TIOCM_CTS) != 0;
    return m;
}
