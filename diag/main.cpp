// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The mcu-diag authors
// mcu-diag: proves that the MCU answers on its UART and reads its version.
// Takes no arguments; the device, speed and exchange are fixed.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "diag/console.h"
#include "diag/run.h"

namespace {
constexpr const char* kDevice = "/dev/ttyS7";
constexpr int kBaud = 460800;

// Started with stdin, stdout or stderr closed (`mcu-diag >&-`, some init
// scripts), the port would open as that descriptor and the trace or the
// hints would go into the MCU's UART.
void fill_standard_descriptors() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free descriptor: this one, as those below are open.
        // Without /dev/null (a bare chroot), the root directory holds the
        // place: every write to it fails, none reaches a device.
        int held = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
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
