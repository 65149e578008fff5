// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The mcu-diag authors
// serial_read where the port's read does what no pty does on its own: input
// signalled by poll is gone by the read (another process on the port took
// it), and the read answers EAGAIN. The program is linked with read wrapped
// (-Wl,--wrap=read), so one read on one descriptor can be made to fail.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>

#include "serial/serial.h"
#include "tests/test_support.h"

extern "C" ssize_t __real_read(int fd, void* buffer, size_t size);

namespace {
int g_fail_fd = -1;
int g_fail_errno = 0;
}  // namespace

// The next read on g_fail_fd fails with g_fail_errno, once.
extern "C" ssize_t __wrap_read(int fd, void* buffer, size_t size) {
    if (fd >= 0 && fd == g_fail_fd) {
        g_fail_fd = -1;
        errno = g_fail_errno;
        return -1;
    }
    return __real_read(fd, buffer, size);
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
