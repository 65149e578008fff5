// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The mcu-diag authors
// mcu-diag: proves that the MCU answers on its UART and reads its version.
// Takes no arguments; the device, speed and exchange are fixed.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>

#include "diag/console.h"
#include "diag/run.h"

namespace {
constexpr const char* kDevice = "/dev/ttyS7";
constexpr int kBaud = 460800;

// The null device is character device 1:3 wherever /dev/null leads.
constexpr unsigned kNullMajor = 1;
constexpr unsigned kNullMinor = 3;

bool is_null_device(const struct stat& st) {
    return S_ISCHR(st.st_mode) && major(st.st_rdev) == kNullMajor && minor(st.st_rdev) == kNullMinor;
}

// /dev/null, opened as the lowest free descriptor, only when it is the null
// device: a FIFO there would block the open for good, a link to the port
// would send the trace into the MCU. It may itself be a symbolic link (some
// systems make it one), so what counts is the node it leads to, not the name:
// a stat first, so that nothing else is ever opened (opening a tty has
// effects of its own, and its last close may hang it up), and a fstat of
// what was opened, in case it was replaced in between. -1 when it is not.
int open_null(int flags) {
    struct stat st {};
    if (stat("/dev/null", &st) != 0 || !is_null_device(st)) return -1;
    const int fd = open("/dev/null", flags | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return -1;
    if (fstat(fd, &st) != 0 || !is_null_device(st)) {
        close(fd);
        return -1;
    }
    return fd;
}

// Started with stdin, stdout or stderr closed (`mcu-diag >&-`, some init
// scripts), the port would open as that descriptor and the trace or the
// hints would go into the MCU's UART.
void fill_standard_descriptors() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free descriptor: this one, as those below are open.
        // Without the null device (a bare chroot, or something else at its
        // name), the root directory holds the place: every write to it
        // fails, none reaches a device.
        int held = open_null(fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (held < 0) held = open("/", O_RDONLY | O_DIRECTORY);
        if (held != fd && held >= 0) close(held);
    }
}
}  // namespace

int main() {
    fill_standard_descriptors();
    console_open();
    const int status = run_diagnostic(kDevice, kBaud);
    console_close();
    return status;
}
