// The port on a real pty (a pty accepts any speed; a UART that keeps its old
// speed is exercised under system emulation instead).
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "serial/serial.h"
#include "tests/test_support.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

int open_fd_count() {
    int n = 0;
    DIR* d = opendir("/proc/self/fd");
    while (readdir(d) != nullptr) ++n;
    closedir(d);
    return n;
}

TEST(SerialOpen, ConfiguresARawLine) {
    for (const auto& [baud, code] : {std::pair{460800, B460800}, std::pair{115200, B115200}}) {
        test_pty pty;
        // Start from a cooked line with flags the port must clear, and one
        // (IEXTEN) it must leave alone.
        termios before{};
        tcgetattr(pty.slave, &before);
        before.c_cflag |= PARENB | CSTOPB | CRTSCTS;
        before.c_iflag |= BRKINT | ICRNL | IXON | IXOFF | ISTRIP;
        before.c_oflag |= OPOST | ONLCR;
        before.c_lflag |= ISIG | ICANON | ECHO | ECHOE | ECHONL | IEXTEN;
        before.c_cc[VMIN] = 1;
        before.c_cc[VTIME] = 5;
        tcsetattr(pty.slave, TCSANOW, &before);

        const int fd = serial_open(pty.slave_name.c_str(), baud);
        ASSERT_GE(fd, 0) << baud;
        termios t{};
        ASSERT_EQ(tcgetattr(fd, &t), 0);
        EXPECT_EQ(cfgetispeed(&t), code) << baud;
        EXPECT_EQ(cfgetospeed(&t), code) << baud;
        EXPECT_EQ(t.c_cflag & CSIZE, tcflag_t{CS8});
        EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
        EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), tcflag_t{CLOCAL | CREAD});
        EXPECT_EQ(t.c_iflag & (IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON |
                               IXANY | IXOFF), 0u);
        EXPECT_EQ(t.c_oflag & (OPOST | ONLCR), 0u);
        EXPECT_EQ(t.c_lflag & (ISIG | ICANON | ECHO | ECHOE | ECHONL), 0u);
        EXPECT_NE(t.c_lflag & IEXTEN, 0u) << "IEXTEN is not the port's to change";
        EXPECT_EQ(t.c_cc[VMIN], 0);
        EXPECT_EQ(t.c_cc[VTIME], 0);
        EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0) << "left non-blocking";
        close(fd);
    }
}

TEST(SerialOpen, ReportsEachFailureAndLeavesNothingOpen) {
    test_pty pty;
    char dir[] = "/tmp/serial-test.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string file = std::string(dir) + "/plain";
    close(open(file.c_str(), O_WRONLY | O_CREAT, 0644));

    struct failure {
        std::string path;
        int baud;
        const char* stderr_text;
    };
    const failure cases[] = {
        {std::string(dir) + "/missing", 460800, "open: No such file or directory\n"},
        {dir, 460800, "open: Is a directory\n"},
        {file, 460800, "tcgetattr: Inappropriate ioctl for device\n"},
        {pty.slave_name, 9600, "unsupported baud: 9600\n"},
        // The speed is checked only after the device was opened and read.
        {std::string(dir) + "/missing", 9600, "open: No such file or directory\n"},
    };
    for (const auto& c : cases) {
        const int fds = open_fd_count();
        CaptureStderr();
        const int fd = serial_open(c.path.c_str(), c.baud);
        EXPECT_EQ(GetCapturedStderr(), c.stderr_text) << c.path;
        EXPECT_EQ(fd, -1) << c.path;
        EXPECT_EQ(open_fd_count(), fds) << c.path << ": descriptor left open";
    }
    unlink(file.c_str());
    rmdir(dir);
}

TEST(SerialOpen, DiscardsInputQueuedBeforeTheOpen) {
    test_pty pty;
    write_all(pty.master, hex("FF AA 00 07 99 03 6A"));
    sleep_ms(20);
    const int fd = serial_open(pty.slave_name.c_str(), 460800);
    ASSERT_GE(fd, 0);
    uint8_t buf[16];
    EXPECT_EQ(serial_read(fd, buf, sizeof buf, 100), 0);
    close(fd);
}

TEST(SerialRead, ReadsAtMostSizeAndWaitsAtMostTheTimeout) {
    test_pty pty;
    uint8_t buf[16] = {};
    const int64_t start = mono_ms();
    EXPECT_EQ(serial_read(pty.slave, buf, sizeof buf, 0), 0);
    EXPECT_EQ(serial_read(pty.slave, buf, sizeof buf, 150), 0);
    EXPECT_LT(mono_ms() - start, 1000);

    write_all(pty.master, hex("01 02 03 04 05 06 07 08 09 0A"));
    sleep_ms(20);
    EXPECT_EQ(serial_read(pty.slave, buf, 4, 100), 4);
    EXPECT_EQ(bytes(buf, buf + 4), hex("01 02 03 04"));
    EXPECT_EQ(buf[4], 0);
    EXPECT_EQ(serial_read(pty.slave, buf, sizeof buf, 100), 6);
}

TEST(SerialRead, WaitsWholeSecondsAndTheRest) {
    // 1500 ms is 1 s and 500000 us in the select timeout.
    test_pty pty;
    uint8_t buf[4];
    const int64_t start = mono_ms();
    EXPECT_EQ(serial_read(pty.slave, buf, sizeof buf, 1500), 0);
    const int64_t took = mono_ms() - start;
    EXPECT_GE(took, 1500);
    EXPECT_LE(took, 1500 + 250);
}

TEST(SerialRead, UsesOnlyDescriptorsInsideTheSelectSet) {
    // Input is waiting, so a descriptor let through would be read.
    test_pty pty;
    write_all(pty.master, hex("01 02 03"));
    for (int queued = 0; queued < 3; sleep_ms(1)) ioctl(pty.slave, FIONREAD, &queued);
    uint8_t buf[4];
    for (const int fd : {FD_SETSIZE, FD_SETSIZE + 10}) {
        ASSERT_EQ(dup2(pty.slave, fd), fd);
        errno = 0;
        EXPECT_EQ(serial_read(fd, buf, sizeof buf, 10), -1) << fd;
        EXPECT_EQ(errno, EBADF) << fd;
        close(fd);
    }
    // The last descriptor the set holds works.
    ASSERT_EQ(dup2(pty.slave, FD_SETSIZE - 1), FD_SETSIZE - 1);
    EXPECT_EQ(serial_read(FD_SETSIZE - 1, buf, sizeof buf, 100), 3);
    close(FD_SETSIZE - 1);
}

TEST(SerialWrite, WritesEverythingOrNothing) {
    test_pty pty;
    const bytes setup = hex("FF AA 00 07 01 01 F6");
    EXPECT_EQ(serial_write(pty.slave, setup.data(), setup.size()), 7);
    EXPECT_EQ(read_for(pty.master, 100), setup);
    EXPECT_EQ(serial_write(pty.slave, setup.data(), 0), 0);
    EXPECT_TRUE(read_for(pty.master, 50).empty());
    EXPECT_EQ(serial_write(-1, setup.data(), setup.size()), -1);
}

}  // namespace
