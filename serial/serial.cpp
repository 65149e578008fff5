// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The mcu-diag authors
#include "serial/serial.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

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
void report(const char* call) {
    const int err = errno;
    std::perror(call);
    errno = err;
}

bool stopping(const volatile sig_atomic_t* stop) { return stop != nullptr && *stop != 0; }

// Waits until the driver holds no output for us, until deadline_ms or a
// stop. TIOCOUTQ is asked every millisecond instead of tcdrain, which would
// wait without bound on a line whose output is stopped.
bool wait_sent(int fd, int64_t deadline_ms, const volatile sig_atomic_t* stop) {
    for (;;) {
        int queued = 0;
        if (ioctl(fd, TIOCOUTQ, &queued) != 0 || queued <= 0) return true;
        if (stopping(stop) || monotonic_ms() >= deadline_ms) return false;
        const timespec ms{0, 1000000};
        nanosleep(&ms, nullptr);
    }
}

}  // namespace

int serial_open(const char* path, int baud, serial_port* port) {
    *port = serial_port{};
    // O_NONBLOCK so a modem line without carrier cannot hang the open.
    const int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        report("open");
        return -1;
    }

    termios tio{};
    if (tcgetattr(fd, &tio) != 0 || line_settings_get(fd, &port->found) != 0) {
        report("tcgetattr");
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
    tio.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR |
                                          ICRNL | IXON | IXANY | IXOFF);
    tio.c_oflag &= ~static_cast<tcflag_t>(OPOST | ONLCR);
    tio.c_lflag &= ~static_cast<tcflag_t>(ISIG | ICANON | ECHO | ECHOE | ECHONL);
    // Reads never block in the driver; all waiting happens in serial_read's poll.
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;

    // Advisory only: a port another process has locked is still ours to try,
    // and the conversation decides.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) port->lock_busy = errno == EWOULDBLOCK;

    if (tcsetattr(fd, TCSANOW, &tio) != 0) {
        report("tcsetattr");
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
    port->fd = fd;
    return fd;
}

int serial_read(int fd, uint8_t* buffer, size_t size, int timeout_ms, serial_got* got) {
    serial_got dummy;
    if (got == nullptr) got = &dummy;
    *got = serial_got::error;
    // poll, not select: an fd_set ends at descriptor 1023, and a parent that
    // leaves descriptors open can make the port 1024 or higher.
    pollfd p{fd, POLLIN, 0};
    const int ready = poll(&p, 1, timeout_ms);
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
    *got = n > 0 ? serial_got::bytes : serial_got::empty;
    return n > 0 ? static_cast<int>(n) : 0;
}

int serial_write(int fd, const uint8_t* bytes, size_t count, const volatile sig_atomic_t* stop,
                 bool* output_stopped) {
    if (output_stopped != nullptr) *output_stopped = false;
    const int64_t deadline = monotonic_ms() + kSerialWriteLimitMs;
    size_t done = 0;
    bool held = false;
    while (done < count) {
        const ssize_t n = write(fd, bytes + done, count - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n == 0) break;
        if (errno != EINTR && errno != EAGAIN) return -1;
        if (stopping(stop)) break;
        if (errno == EINTR) continue;
        const int64_t left = deadline - monotonic_ms();
        if (left <= 0) {
            held = true;
            break;
        }
        pollfd p{fd, POLLOUT, 0};
        poll(&p, 1, static_cast<int>(left));
    }
    // Returning only once the bytes are on the wire keeps the trace honest
    // and the MCU's reply timing measured from the real end of the frame.
    if (!held && !stopping(stop) && !wait_sent(fd, deadline, stop)) held = !stopping(stop);
    if (held && output_stopped != nullptr) *output_stopped = true;
    return static_cast<int>(done);
}

int serial_close(serial_port* port, const volatile sig_atomic_t* stop) {
    const int fd = port->fd;
    if (fd < 0) return 0;
    port->fd = -1;
    int result = 0;
    // Bytes the line never let out would hold the close itself (a UART's
    // closing wait lasts up to 30 s) and then leave at our speed or not at all.
    // (Once stopping, there is no wait: what is still queued goes.)
    if (!wait_sent(fd, monotonic_ms() + kSerialDrainMs, stop)) tcflush(fd, TCOFLUSH);
    serial_settings now{};
    const bool readable = line_settings_get(fd, &now) == 0;
    // Settings another process made during the run are its own: they stay.
    if (!readable || line_settings_same(now, port->applied)) {
        if (line_settings_set(fd, port->found) != 0) result = -1;
    }
    if (close(fd) != 0) result = -1;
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
