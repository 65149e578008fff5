// The port on a real pty (a pty accepts any speed; a UART that keeps its old
// speed is exercised under system emulation instead).
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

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
        serial_close(fd);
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
    serial_close(fd);
}

// A daemon's settings for blocking reads, every field away from what the
// port applies, and control characters of its own.
termios daemon_settings(int fd) {
    termios t{};
    tcgetattr(fd, &t);
    cfsetispeed(&t, B9600);
    cfsetospeed(&t, B9600);
    t.c_cflag = (t.c_cflag & ~tcflag_t{CSIZE}) | CS7 | CSTOPB | CRTSCTS | HUPCL;
    t.c_iflag |= BRKINT | ICRNL | IXON | IXOFF | ISTRIP;
    t.c_oflag |= OPOST | ONLCR;
    t.c_lflag |= ISIG | ICANON | ECHO | ECHOE | ECHONL | IEXTEN;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 5;
    t.c_cc[VINTR] = 0x07;
    t.c_cc[VEOF] = 0x1A;
    tcsetattr(fd, TCSANOW, &t);
    tcgetattr(fd, &t);  // as the driver keeps them
    return t;
}

void expect_same_settings(const termios& want, const termios& got) {
    EXPECT_EQ(got.c_iflag, want.c_iflag);
    EXPECT_EQ(got.c_oflag, want.c_oflag);
    EXPECT_EQ(got.c_cflag, want.c_cflag);
    EXPECT_EQ(got.c_lflag, want.c_lflag);
    EXPECT_EQ(got.c_line, want.c_line);
    EXPECT_EQ(cfgetispeed(&got), cfgetispeed(&want));
    EXPECT_EQ(cfgetospeed(&got), cfgetospeed(&want));
    for (int i = 0; i < NCCS; ++i) EXPECT_EQ(got.c_cc[i], want.c_cc[i]) << "c_cc[" << i << "]";
}

TEST(SerialClose, PutsBackEveryFieldItFound) {
    test_pty pty;
    const termios before = daemon_settings(pty.slave);
    const int fd = serial_open(pty.slave_name.c_str(), 460800);
    ASSERT_GE(fd, 0);
    termios during{};
    tcgetattr(pty.slave, &during);
    ASSERT_EQ(cfgetospeed(&during), speed_t{B460800}) << "the port was not configured";
    ASSERT_EQ(during.c_cc[VMIN], 0);

    EXPECT_EQ(serial_close(fd), 0);
    EXPECT_EQ(fcntl(fd, F_GETFD), -1) << "descriptor left open";
    termios after{};
    ASSERT_EQ(tcgetattr(pty.slave, &after), 0);
    expect_same_settings(before, after);
}

TEST(SerialClose, ClosesEvenWhenTheRestoreFails) {
    test_pty pty;
    const int fd = serial_open(pty.slave_name.c_str(), 460800);
    ASSERT_GE(fd, 0);
    // The MCU's end gone: the line refuses every setting.
    close(pty.master);
    pty.master = -1;
    EXPECT_EQ(serial_close(fd), -1);
    EXPECT_EQ(fcntl(fd, F_GETFD), -1) << "descriptor left open";

    // A descriptor serial_open did not configure is only closed.
    const int other = dup(pty.slave);
    EXPECT_EQ(serial_close(other), 0);
    EXPECT_EQ(fcntl(other, F_GETFD), -1);
}

TEST(SerialSettingsChanged, SeesAnotherProcessChangeTheLine) {
    test_pty pty;
    const int fd = serial_open(pty.slave_name.c_str(), 460800);
    ASSERT_GE(fd, 0);
    int baud = 0;
    EXPECT_EQ(serial_settings_changed(fd, &baud), 0);
    EXPECT_EQ(baud, 460800);

    struct change {
        const char* what;
        void (*apply)(termios&);
        int baud_now;
    };
    const change changes[] = {
        {"speed", [](termios& t) { cfsetospeed(&t, B115200); cfsetispeed(&t, B115200); }, 115200},
        {"VMIN", [](termios& t) { t.c_cc[VMIN] = 1; }, 460800},
        {"echo", [](termios& t) { t.c_lflag |= ECHO; }, 460800},
        {"hang-up speed", [](termios& t) { cfsetospeed(&t, B0); }, 0},
    };
    termios applied{};
    tcgetattr(pty.slave, &applied);
    for (const auto& c : changes) {
        termios t = applied;
        c.apply(t);
        ASSERT_EQ(tcsetattr(pty.slave, TCSANOW, &t), 0) << c.what;
        baud = 0;
        EXPECT_EQ(serial_settings_changed(fd, &baud), 1) << c.what;
        EXPECT_EQ(baud, c.baud_now) << c.what;
        tcsetattr(pty.slave, TCSANOW, &applied);
        EXPECT_EQ(serial_settings_changed(fd, nullptr), 0) << c.what;
    }
    serial_close(fd);

    EXPECT_EQ(serial_settings_changed(pty.slave, &baud), -1) << "not a port serial_open configured";
    EXPECT_EQ(baud, -1);
}

// Another process holding flock on path until the returned pipe is closed.
struct lock_holder {
    pid_t pid = -1;
    int release = -1;
    explicit lock_holder(const std::string& path) {
        int ready[2], done[2];
        if (pipe(ready) != 0 || pipe(done) != 0) return;
        pid = fork();
        if (pid == 0) {
            close(ready[0]);
            close(done[1]);
            const int fd = open(path.c_str(), O_RDWR | O_NOCTTY);
            const char ok = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0 ? 1 : 0;
            if (write(ready[1], &ok, 1) != 1) _exit(1);
            char c;
            while (read(done[0], &c, 1) > 0) {
            }
            _exit(0);
        }
        close(ready[1]);
        close(done[0]);
        release = done[1];
        char ok = 0;
        if (read(ready[0], &ok, 1) != 1 || ok != 1) pid = -1;
        close(ready[0]);
    }
    ~lock_holder() {
        close(release);
        if (pid > 0) waitpid(pid, nullptr, 0);
    }
};

TEST(SerialLock, TakesTheLockAndNamesAnotherHolder) {
    test_pty pty;
    {
        const int fd = serial_open(pty.slave_name.c_str(), 460800);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(serial_lock_busy(fd), 0);
        // Other tools see the port in use while it is open, and free after.
        const int other = open(pty.slave_name.c_str(), O_RDWR | O_NOCTTY);
        EXPECT_EQ(flock(other, LOCK_EX | LOCK_NB), -1);
        EXPECT_EQ(errno, EWOULDBLOCK);
        serial_close(fd);
        EXPECT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
        close(other);
    }
    lock_holder holder(pty.slave_name);
    ASSERT_GT(holder.pid, 0);
    const int fd = serial_open(pty.slave_name.c_str(), 460800);
    ASSERT_GE(fd, 0) << "a lock held elsewhere must not stop the open";
    EXPECT_EQ(serial_lock_busy(fd), 1);
    EXPECT_EQ(serial_lock_holder(fd), holder.pid);
    serial_close(fd);
    EXPECT_EQ(serial_lock_busy(fd), -1);
}

TEST(SerialLock, FindsTheHolderInProcLocks) {
    // Device numbers are hex in /proc/locks, the inode decimal.
    const char* text =
        "1: POSIX  ADVISORY  WRITE 100 00:19:7 0 EOF\n"
        "2: FLOCK  ADVISORY  WRITE 200 00:19:8 0 EOF\n"
        "3: FLOCK  ADVISORY  WRITE 300 00:1a:7 0 EOF\n"
        "3: -> FLOCK  ADVISORY  WRITE 400 00:19:7 0 EOF\n"
        "4: OFDLCK ADVISORY  READ  -1 00:19:7 0 EOF\n"
        "5: FLOCK  ADVISORY  WRITE 500 00:19:7 0 EOF\n"
        "6: FLOCK  ADVISORY  WRITE 600 fd:01:123456789012 0 EOF";
    struct lookup {
        unsigned major, minor;
        unsigned long long inode;
        int pid;
    };
    const lookup cases[] = {
        {0x00, 0x19, 7, 500},  // not the POSIX lock, not the waiter
        {0x00, 0x19, 8, 200},
        {0x00, 0x1a, 7, 300},
        {0xfd, 0x01, 123456789012ULL, 600},  // last line, no newline
        {0x00, 0x19, 9, 0},
        {0x01, 0x19, 7, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(lock_holder_in(text, c.major, c.minor, c.inode), c.pid)
            << std::hex << c.major << ":" << c.minor << ":" << std::dec << c.inode;
    EXPECT_EQ(lock_holder_in("", 0, 0x19, 7), 0);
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

TEST(SerialRead, RefusesADescriptorOutsideTheSelectSet) {
    test_pty pty;
    const int high = dup2(pty.slave, FD_SETSIZE + 10);
    ASSERT_EQ(high, FD_SETSIZE + 10);
    uint8_t buf[4];
    EXPECT_EQ(serial_read(high, buf, sizeof buf, 10), -1);
    close(high);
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
