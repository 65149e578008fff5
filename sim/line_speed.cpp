// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The mcu-diag authors
#include "sim/line_speed.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

bool set_line_speed(int fd, unsigned baud) {
    termios2 t{};
    if (ioctl(fd, TCGETS2, &t) != 0) return false;
    // Clears the output and the input rate fields and selects BOTHER in both, so that the kernel
    // takes the two numeric speeds below instead of a fixed rate code.
    t.c_cflag = (t.c_cflag & ~static_cast<tcflag_t>(CBAUD | (CBAUD << IBSHIFT))) | BOTHER |
                (BOTHER << IBSHIFT);
    t.c_ispeed = baud;
    t.c_ospeed = baud;
    return ioctl(fd, TCSETS2, &t) == 0;
}

long line_speed(int fd) {
    termios2 t{};
    if (ioctl(fd, TCGETS2, &t) != 0) return -1;
    return static_cast<long>(t.c_ospeed);
}
