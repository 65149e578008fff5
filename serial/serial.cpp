#include "serial/serial.h"

#include <fcntl.h>
#include <sys/select.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace {

struct speed_entry {
    int baud;
    speed_t code;
};

// Speeds the port can be asked for.
constexpr speed_entry kSupported[] = {{115200, B115200}, {460800, B460800}};

// Speeds a driver may leave in force; used only to name the speed in a warning.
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

// A UART driver may accept a speed in tcsetattr yet keep the old one (a 16550
// whose base clock cannot divide down to it). Only a read-back shows that.
void warn_if_speed_not_taken(int fd, const char* path, int baud, speed_t code) {
    termios now{};
    if (tcgetattr(fd, &now) != 0) return;
    const speed_t in_force = cfgetospeed(&now);
    if (in_force == code) return;
    const int actual = baud_of(in_force);
    if (actual >= 0)
        std::fprintf(stderr, "warning: %s runs at %d baud, not %d\n", path, actual, baud);
    else
        std::fprintf(stderr, "warning: %s runs at speed code %#o, not %d baud\n", path,
                     static_cast<unsigned>(in_force), baud);
}

// perror may change errno (glibc's does when stderr is a pipe); the caller
// reads it to explain the failure.
void report(const char* call) {
    const int err = errno;
    std::perror(call);
    errno = err;
}

}  // namespace

int serial_open(const char* path, int baud) {
    // O_NONBLOCK so a modem line without carrier cannot hang the open.
    const int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        report("open");
        return -1;
    }

    termios tio{};
    if (tcgetattr(fd, &tio) != 0) {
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
    // Reads never block in the driver; all waiting happens in serial_read's select.
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;

    if (tcsetattr(fd, TCSANOW, &tio) != 0) {
        report("tcsetattr");
        close(fd);
        return -1;
    }
    warn_if_speed_not_taken(fd, path, baud, code);

    const int flags = fcntl(fd, F_GETFL);
    if (flags != -1) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);

    // Whatever the MCU sent before we were listening is not an answer to us.
    tcflush(fd, TCIOFLUSH);
    return fd;
}

int serial_read(int fd, uint8_t* buffer, size_t size, int timeout_ms) {
    // FD_SET past FD_SETSIZE writes outside the set.
    if (fd < 0 || fd >= FD_SETSIZE) {
        errno = EBADF;
        return -1;
    }
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(fd, &readable);
    timeval tv{};
    tv.tv_sec = timeout_ms / 1000;
    tv.tv_usec = (timeout_ms % 1000) * 1000;

    const int ready = select(fd + 1, &readable, nullptr, nullptr, &tv);
    if (ready <= 0) return ready;
    return static_cast<int>(read(fd, buffer, size));
}

int serial_write(int fd, const uint8_t* bytes, size_t count) {
    size_t done = 0;
    while (done < count) {
        const ssize_t n = write(fd, bytes + done, count - done);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return -1;
        }
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    // Returning only once the bytes are on the wire keeps the trace honest
    // and the MCU's reply timing measured from the real end of the frame.
    tcdrain(fd);
    return static_cast<int>(done);
}
