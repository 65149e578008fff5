// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The mcu-diag authors
#include "serial/line_settings.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cstring>

namespace {

// One byte after the termios2 says the settings came through the older
// TCGETS: some environments (user-mode emulators among them) have no
// TCGETS2. Those settings go back through TCSETS, without a custom speed.
constexpr size_t kViaTcgets = sizeof(termios2);
static_assert(sizeof(termios2) + 1 <= sizeof(serial_settings::raw));
static_assert(alignof(termios2) <= alignof(serial_settings));

termios2 unpack(const serial_settings& s) {
    termios2 t{};
    std::memcpy(&t, s.raw, sizeof t);
    return t;
}

// The rate of a standard speed code, 0 for an unknown one.
speed_t rate_of(tcflag_t code) {
    static constexpr struct { tcflag_t code; speed_t rate; } kRates[] = {
        {B50, 50},           {B75, 75},           {B110, 110},         {B134, 134},
        {B150, 150},         {B200, 200},         {B300, 300},         {B600, 600},
        {B1200, 1200},       {B1800, 1800},       {B2400, 2400},       {B4800, 4800},
        {B9600, 9600},       {B19200, 19200},     {B38400, 38400},     {B57600, 57600},
        {B115200, 115200},   {B230400, 230400},   {B460800, 460800},   {B500000, 500000},
        {B576000, 576000},   {B921600, 921600},   {B1000000, 1000000}, {B1152000, 1152000},
        {B1500000, 1500000}, {B2000000, 2000000}, {B2500000, 2500000}, {B3000000, 3000000},
        {B3500000, 3500000}, {B4000000, 4000000},
    };
    for (const auto& r : kRates)
        if (r.code == code) return r.rate;
    return 0;
}

// The fields termios and termios2 share: the flags, the line discipline and
// the control characters.
template <typename To, typename From>
void copy_common(To* to, const From& from) {
    to->c_iflag = from.c_iflag;
    to->c_oflag = from.c_oflag;
    to->c_cflag = from.c_cflag;
    to->c_lflag = from.c_lflag;
    to->c_line = from.c_line;
    static_assert(sizeof to->c_cc == sizeof from.c_cc);
    std::memcpy(to->c_cc, from.c_cc, sizeof from.c_cc);
}

}  // namespace

int line_settings_get(int fd, serial_settings* out) {
    termios2 t{};
    bool via_tcgets = false;
    if (ioctl(fd, TCGETS2, &t) != 0) {
        termios old{};
        if (ioctl(fd, TCGETS, &old) != 0) return -1;
        copy_common(&t, old);
        t.c_ospeed = rate_of(old.c_cflag & CBAUD);
        t.c_ispeed = rate_of((old.c_cflag >> IBSHIFT) & CBAUD);
        via_tcgets = true;
    }
    *out = serial_settings{};
    std::memcpy(out->raw, &t, sizeof t);
    out->raw[kViaTcgets] = via_tcgets ? 1 : 0;
    return 0;
}

int line_settings_set(int fd, const serial_settings& s) {
    termios2 t = unpack(s);
    if (s.raw[kViaTcgets] == 0) return ioctl(fd, TCSETS2, &t);
    termios old{};
    copy_common(&old, t);
    return ioctl(fd, TCSETS, &old);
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
    // The kernel fills c_ospeed from the code whenever a code is set; read
    // through TCGETS, an unknown code has no rate.
    if (t.c_ospeed == 0 && (t.c_cflag & CBAUD) != B0) return -1;
    return static_cast<long>(t.c_ospeed);
}

long line_settings_out_rate(const serial_settings& s) {
    return static_cast<long>(unpack(s).c_ospeed);
}
