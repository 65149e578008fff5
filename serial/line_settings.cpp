#include "serial/line_settings.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cstring>

namespace {

static_assert(sizeof(termios2) <= sizeof(serial_settings::raw));
static_assert(alignof(termios2) <= alignof(serial_settings));

termios2 unpack(const serial_settings& s) {
    termios2 t{};
    std::memcpy(&t, s.raw, sizeof t);
    return t;
}

}  // namespace

int line_settings_get(int fd, serial_settings* out) {
    termios2 t{};
    if (ioctl(fd, TCGETS2, &t) != 0) return -1;
    *out = serial_settings{};
    std::memcpy(out->raw, &t, sizeof t);
    return 0;
}

int line_settings_set(int fd, const serial_settings& s) {
    termios2 t = unpack(s);
    return ioctl(fd, TCSETS2, &t);
}

bool line_settings_same(const serial_settings& a, const serial_settings& b) {
    const termios2 x = unpack(a), y = unpack(b);
    return x.c_iflag == y.c_iflag && x.c_oflag == y.c_oflag && x.c_cflag == y.c_cflag &&
           x.c_lflag == y.c_lflag && x.c_line == y.c_line && x.c_ispeed == y.c_ispeed &&
           x.c_ospeed == y.c_ospeed && std::memcmp(x.c_cc, y.c_cc, sizeof x.c_cc) == 0;
}

long line_settings_standard_baud(const serial_settings& s) {
    const termios2 t = unpack(s);
    if ((t.c_cflag & CBAUD) == BOTHER) return -1;
    // The kernel fills c_ospeed from the code whenever a code is set.
    return static_cast<long>(t.c_ospeed);
}
