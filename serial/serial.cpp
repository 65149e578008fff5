#include "serial/serial.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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
void warn_if_speed_not_taken(const termios& now, const char* path, int baud, speed_t code) {
    const speed_t in_force = cfgetospeed(&now);
    if (in_force == code) return;
    const int actual = baud_of(in_force);
    if (actual >= 0)
        std::fprintf(stderr, "warning: %s runs at %d baud, not %d\n", path, actual, baud);
    else
        std::fprintf(stderr, "warning: %s runs at speed code %#o, not %d baud\n", path,
                     static_cast<unsigned>(in_force), baud);
}

// What serial_open learnt about a port it configured, until serial_close.
struct port_record {
    int fd = -1;           // -1: free slot
    termios found{};       // as the port was at open
    termios applied{};     // as read back after configuring
    bool lock_busy = false;
};

port_record g_ports[kSerialPortsMax];

port_record* find_record(int fd) {
    if (fd < 0) return nullptr;
    for (auto& r : g_ports)
        if (r.fd == fd) return &r;
    return nullptr;
}

port_record* new_record(int fd) {
    // A descriptor closed without serial_close and then reused.
    if (port_record* r = find_record(fd)) return r;
    for (auto& r : g_ports)
        if (r.fd < 0) return &r;
    // Slots of descriptors closed without serial_close.
    for (auto& r : g_ports)
        if (fcntl(r.fd, F_GETFD) == -1) return &r;
    return nullptr;
}

bool same_settings(const termios& a, const termios& b) {
    if (a.c_iflag != b.c_iflag || a.c_oflag != b.c_oflag || a.c_cflag != b.c_cflag ||
        a.c_lflag != b.c_lflag || a.c_line != b.c_line)
        return false;
    if (cfgetispeed(&a) != cfgetispeed(&b) || cfgetospeed(&a) != cfgetospeed(&b)) return false;
    return std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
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

    termios found{};
    if (tcgetattr(fd, &found) != 0) {
        report("tcgetattr");
        close(fd);
        return -1;
    }
    termios tio = found;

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

    // Advisory only: a port another process has locked is still ours to try,
    // and the conversation decides.
    bool lock_busy = false;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) lock_busy = errno == EWOULDBLOCK;

    if (tcsetattr(fd, TCSANOW, &tio) != 0) {
        report("tcsetattr");
        close(fd);
        return -1;
    }
    termios applied{};
    if (tcgetattr(fd, &applied) != 0) applied = tio;
    warn_if_speed_not_taken(applied, path, baud, code);

    if (port_record* r = new_record(fd)) {
        r->fd = fd;
        r->found = found;
        r->applied = applied;
        r->lock_busy = lock_busy;
    }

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

int serial_close(int fd) {
    int result = 0;
    if (port_record* r = find_record(fd)) {
        r->fd = -1;
        // After the output has drained, so the last frame leaves at the speed
        // it was sent with. A signal may interrupt the wait: the restore is
        // what matters, so try again.
        int rc;
        while ((rc = tcsetattr(fd, TCSADRAIN, &r->found)) != 0 && errno == EINTR) {
        }
        if (rc != 0) result = -1;
    }
    if (close(fd) != 0) result = -1;
    return result;
}

int serial_settings_changed(int fd, int* baud_now) {
    if (baud_now != nullptr) *baud_now = -1;
    const port_record* r = find_record(fd);
    termios now{};
    if (r == nullptr || tcgetattr(fd, &now) != 0) return -1;
    if (baud_now != nullptr) *baud_now = baud_of(cfgetospeed(&now));
    return same_settings(r->applied, now) ? 0 : 1;
}

int serial_lock_busy(int fd) {
    const port_record* r = find_record(fd);
    if (r == nullptr) return -1;
    return r->lock_busy ? 1 : 0;
}

int lock_holder_in(const char* proc_locks, unsigned dev_major, unsigned dev_minor,
                   unsigned long long inode) {
    // "1: FLOCK  ADVISORY  WRITE 1234 00:19:4 0 EOF"; a waiter's line has
    // "->" after the number and holds nothing.
    for (const char* line = proc_locks; line != nullptr && *line != '\0';) {
        const char* end = std::strchr(line, '\n');
        char text[256];
        const size_t len = end != nullptr ? static_cast<size_t>(end - line) : std::strlen(line);
        if (len < sizeof text) {
            std::memcpy(text, line, len);
            text[len] = '\0';
            char type[16], mode[16], access[16];
            int pid = 0;
            unsigned maj = 0, min = 0;
            unsigned long long ino = 0;
            const char* after_number = std::strchr(text, ':');
            if (after_number != nullptr && std::strstr(after_number, "->") == nullptr &&
                std::sscanf(after_number + 1, "%15s %15s %15s %d %x:%x:%llu", type, mode, access,
                            &pid, &maj, &min, &ino) == 7 &&
                std::strcmp(type, "FLOCK") == 0 && maj == dev_major && min == dev_minor &&
                ino == inode && pid > 0)
                return pid;
        }
        line = end != nullptr ? end + 1 : nullptr;
    }
    return 0;
}

int serial_lock_holder(int fd) {
    struct stat st {};
    if (fstat(fd, &st) != 0) return -1;
    // Read whole: the kernel generates it as it is read, a few kB on a
    // device. Only asked for when the lock was busy, so the allocation is off
    // the ordinary path.
    const int locks = open("/proc/locks", O_RDONLY | O_CLOEXEC);
    if (locks < 0) return -1;
    size_t size = 0, cap = 8192;
    char* text = static_cast<char*>(std::malloc(cap));
    int error = text == nullptr ? ENOMEM : 0;
    while (error == 0) {
        if (size + 1 >= cap) {
            char* bigger = static_cast<char*>(std::realloc(text, cap * 2));
            if (bigger == nullptr) {
                error = ENOMEM;
                break;
            }
            text = bigger;
            cap *= 2;
        }
        const ssize_t n = read(locks, text + size, cap - size - 1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) error = errno;
        if (n <= 0) break;
        size += static_cast<size_t>(n);
    }
    close(locks);
    if (error != 0) {
        std::free(text);
        errno = error;
        return -1;
    }
    text[size] = '\0';
    const int pid = lock_holder_in(text, major(st.st_dev), minor(st.st_dev),
                                   static_cast<unsigned long long>(st.st_ino));
    std::free(text);
    return pid;
}
