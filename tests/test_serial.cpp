// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The mcu-diag authors
// The port on a real pty (a pty accepts any speed; a UART that keeps its old
// speed is exercised under system emulation instead).
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/select.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <string>

#include "probe/probe.h"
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

// What serial_open must do to each termios field, on top of what it found.
struct flag_rule {
    const char* field;
    tcflag_t termios::*member;
    tcflag_t clear;
    tcflag_t set;
    tcflag_t others;  // bits it must leave alone, set before the open
};

const flag_rule kRawLine[] = {
    {"c_cflag", &termios::c_cflag, PARENB | CSTOPB | CSIZE | CRTSCTS, CS8 | CLOCAL | CREAD,
     HUPCL | PARODD | CMSPAR},
    {"c_iflag", &termios::c_iflag,
     IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IUCLC | INPCK | IXON | IXANY |
         IXOFF,
     0, IGNPAR | IMAXBEL | IUTF8},
    {"c_oflag", &termios::c_oflag, OPOST | ONLCR, 0, OLCUC | OCRNL | ONOCR | ONLRET},
    {"c_lflag", &termios::c_lflag, ISIG | ICANON | ECHO | ECHOE | ECHONL, 0,
     IEXTEN | ECHOK | ECHOCTL | ECHOKE | NOFLSH | XCASE},
};

TEST(SerialOpen, ConfiguresARawLineAndLeavesEveryOtherBit) {
    for (const auto& [baud, code] : {std::pair{460800, B460800}, std::pair{115200, B115200}}) {
        test_pty pty;
        // Start from every flag the port must clear set, every flag it must
        // set cleared (CS5, no CLOCAL, no CREAD), and other bits set that it
        // must keep. A pty forces CREAD on and PARENB off whatever is asked,
        // so this test cannot show those two; the VM rows on a real UART can.
        termios want{};
        tcgetattr(pty.slave, &want);
        for (const auto& r : kRawLine) want.*r.member = r.clear | r.others;
        want.c_cflag = (want.c_cflag & ~CSIZE) | CS5;
        cfsetispeed(&want, B9600);
        cfsetospeed(&want, B9600);
        for (size_t i = 0; i < NCCS; ++i) want.c_cc[i] = static_cast<cc_t>(0x11 + i);
        ASSERT_EQ(tcsetattr(pty.slave, TCSANOW, &want), 0);
        termios before{};
        tcgetattr(pty.slave, &before);
        // The start state really has what the port must change.
        EXPECT_EQ(before.c_iflag & (INLCR | IGNCR | IXANY), tcflag_t{INLCR | IGNCR | IXANY});
        EXPECT_EQ(before.c_lflag & (ECHOK | IEXTEN), tcflag_t{ECHOK | IEXTEN});
        EXPECT_EQ(before.c_cflag & (HUPCL | CSTOPB | CRTSCTS), tcflag_t{HUPCL | CSTOPB | CRTSCTS});

        serial_port port;
        const int fd = serial_open(pty.slave_name.c_str(), baud, &port);
        ASSERT_GE(fd, 0) << baud;
        termios t{};
        ASSERT_EQ(tcgetattr(fd, &t), 0);
        EXPECT_EQ(cfgetispeed(&t), code) << baud;
        EXPECT_EQ(cfgetospeed(&t), code) << baud;
        EXPECT_EQ(t.c_cflag & CSIZE, tcflag_t{CS8});
        for (const auto& r : kRawLine) {
            const tcflag_t speed = r.member == &termios::c_cflag ? CBAUD | CBAUDEX : 0;
            const tcflag_t expected = ((before.*r.member & ~r.clear) | r.set) & ~speed;
            const tcflag_t got = t.*r.member & ~speed;
            for (tcflag_t bit = 1; bit != 0; bit <<= 1) {
                EXPECT_EQ(got & bit, expected & bit)
                    << r.field << " bit 0x" << std::hex << bit << " at " << std::dec << baud;
            }
        }
        for (size_t i = 0; i < NCCS; ++i) {
            const cc_t expected = i == VMIN || i == VTIME ? 0 : before.c_cc[i];
            EXPECT_EQ(t.c_cc[i], expected) << "c_cc[" << i << "]";
        }
        // Reads and writes do their own bounded waiting.
        EXPECT_NE(fcntl(fd, F_GETFL) & O_NONBLOCK, 0) << "left blocking";
        EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
        serial_close(&port);
    }
}

TEST(SerialOpen, DoesNotTakeTheLineAsControllingTerminal) {
    test_pty pty;
    // A session leader without a terminal takes the first one it opens,
    // unless told not to.
    const pid_t child = fork();
    if (child == 0) {
        setsid();
        serial_port port;
        const int fd = serial_open(pty.slave_name.c_str(), 460800, &port);
        _exit(fd < 0 ? 2 : tcgetsid(fd) == getsid(0) ? 1 : 0);
    }
    int st = 0;
    ASSERT_EQ(waitpid(child, &st, 0), child);
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 0) << "1: the port became the controlling terminal";
}

TEST(SerialOpen, DiscardsOutputStillQueuedAtTheOpen) {
    // Output the MCU has not taken: a pty's far end holds 4095 bytes, the
    // rest waits in the driver, where the flush must drop it.
    test_pty pty;
    write_all(pty.slave, bytes(5000, 0x55));
    serial_port port;
    const int fd = serial_open(pty.slave_name.c_str(), 460800, &port);
    ASSERT_GE(fd, 0);
    fcntl(pty.master, F_SETFL, O_NONBLOCK);
    size_t got = 0;
    for (ssize_t n; (n = read(pty.master, std::array<uint8_t, 8192>{}.data(), 8192)) > 0;)
        got += static_cast<size_t>(n);
    EXPECT_LT(got, 5000u);
    close(fd);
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
        serial_port port;
        const int fd = serial_open(c.path.c_str(), c.baud, &port);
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
    serial_port port;
    const int fd = serial_open(pty.slave_name.c_str(), 460800, &port);
    ASSERT_GE(fd, 0);
    uint8_t buf[16];
    EXPECT_EQ(serial_read(fd, buf, sizeof buf, 100), 0);
    serial_close(&port);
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
    serial_port port;
    const int fd = serial_open(pty.slave_name.c_str(), 460800, &port);
    ASSERT_GE(fd, 0);
    termios during{};
    tcgetattr(pty.slave, &during);
    ASSERT_EQ(cfgetospeed(&during), speed_t{B460800}) << "the port was not configured";
    ASSERT_EQ(during.c_cc[VMIN], 0);

    EXPECT_EQ(serial_close(&port), 0);
    EXPECT_EQ(fcntl(fd, F_GETFD), -1) << "descriptor left open";
    termios after{};
    ASSERT_EQ(tcgetattr(pty.slave, &after), 0);
    expect_same_settings(before, after);
}

// The transmit waits nap tens of microseconds; a timer slack of the usual
// 50 us would let each run twice as long. Tight while the port is open, as
// the process had it once the port is closed, also when the restore fails.
TEST(SerialOpen, TightensTheTimerSlackWhileThePortIsOpen) {
    const int before = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
    ASSERT_EQ(prctl(PR_SET_TIMERSLACK, 77000UL, 0, 0, 0), 0);
    for (const bool far_end_gone : {false, true}) {
        test_pty pty;
        serial_port port;
        ASSERT_GE(serial_open(pty.slave_name.c_str(), 460800, &port), 0);
        const int open_slack = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
        EXPECT_GT(open_slack, 0) << far_end_gone;
        EXPECT_LE(open_slack, 1000) << far_end_gone;
        if (far_end_gone) {
            close(pty.master);
            pty.master = -1;
        }
        serial_close(&port);
        EXPECT_EQ(prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0), 77000) << far_end_gone;
    }
    prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(before), 0, 0, 0);
}

TEST(SerialClose, ClosesEvenWhenTheRestoreFails) {
    test_pty pty;
    serial_port port;
    const int fd = serial_open(pty.slave_name.c_str(), 460800, &port);
    ASSERT_GE(fd, 0);
    // The MCU's end gone: the line refuses every setting.
    close(pty.master);
    pty.master = -1;
    EXPECT_EQ(serial_close(&port), -1);
    EXPECT_EQ(fcntl(fd, F_GETFD), -1) << "descriptor left open";
    // Closed once: a second close does not touch a descriptor reused since.
    const int reused = dup(pty.slave);
    EXPECT_EQ(serial_close(&port), 0);
    EXPECT_NE(fcntl(reused, F_GETFD), -1);
    close(reused);
}

TEST(SerialSettingsChanged, SeesAnotherProcessChangeTheLine) {
    test_pty pty;
    serial_port port;
    const int fd = serial_open(pty.slave_name.c_str(), 460800, &port);
    ASSERT_GE(fd, 0);
    int baud = 0;
    EXPECT_EQ(serial_settings_changed(port, &baud), 0);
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
        EXPECT_EQ(serial_settings_changed(port, &baud), 1) << c.what;
        EXPECT_EQ(baud, c.baud_now) << c.what;
        tcsetattr(pty.slave, TCSANOW, &applied);
        EXPECT_EQ(serial_settings_changed(port, nullptr), 0) << c.what;
    }
    serial_close(&port);

    EXPECT_EQ(serial_settings_changed(port, &baud), -1) << "a port closed";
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
        serial_port port;
        ASSERT_GE(serial_open(pty.slave_name.c_str(), 460800, &port), 0);
        EXPECT_FALSE(port.lock_busy);
        // Other tools see the port in use while it is open, and free after.
        const int other = open(pty.slave_name.c_str(), O_RDWR | O_NOCTTY);
        EXPECT_EQ(flock(other, LOCK_EX | LOCK_NB), -1);
        EXPECT_EQ(errno, EWOULDBLOCK);
        serial_close(&port);
        EXPECT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
        close(other);
    }
    lock_holder holder(pty.slave_name);
    ASSERT_GT(holder.pid, 0);
    serial_port port;
    const int fd = serial_open(pty.slave_name.c_str(), 460800, &port);
    ASSERT_GE(fd, 0) << "a lock held elsewhere must not stop the open";
    EXPECT_TRUE(port.lock_busy);
    EXPECT_EQ(probe_lock_holder(fd), holder.pid);
    serial_close(&port);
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

TEST(SerialRead, WaitsWholeSecondsAndTheRest) {
    // A wait longer than a second is waited whole, not cut to its seconds.
    test_pty pty;
    uint8_t buf[4];
    const int64_t start = mono_ms();
    EXPECT_EQ(serial_read(pty.slave, buf, sizeof buf, 1500), 0);
    const int64_t took = mono_ms() - start;
    EXPECT_GE(took, 1500);
    EXPECT_LE(took, 1500 + 250);
}

// A parent that leaves descriptors open can make the port 1024 or higher,
// past the end of an fd_set: it is read like any other.
TEST(SerialRead, ReadsAnyDescriptorNumber) {
    rlimit lim{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &lim), 0);
    if (lim.rlim_cur < FD_SETSIZE + 64) {
        lim.rlim_cur = FD_SETSIZE + 64;
        if (lim.rlim_max < lim.rlim_cur || setrlimit(RLIMIT_NOFILE, &lim) != 0)
            GTEST_SKIP() << "the descriptor limit stays below " << FD_SETSIZE + 64;
    }
    test_pty pty;
    uint8_t buf[4];
    for (const int fd : {FD_SETSIZE - 1, FD_SETSIZE, FD_SETSIZE + 10}) {
        ASSERT_EQ(dup2(pty.slave, fd), fd);
        // Nothing waiting: a timeout, not an error.
        serial_got got = serial_got::error;
        EXPECT_EQ(serial_read(fd, buf, sizeof buf, 20, &got), 0) << fd;
        EXPECT_EQ(got, serial_got::timeout) << fd;
        write_all(pty.master, hex("01 02 03"));
        EXPECT_EQ(serial_read(fd, buf, sizeof buf, 1000, &got), 3) << fd;
        EXPECT_EQ(got, serial_got::bytes) << fd;
        close(fd);
    }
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

// The bound a frame gets on a line whose transmitter cannot be asked, and
// after a stop: 10 bits a character (8N1), rounded up.
TEST(SerialWrite, TimeOnTheWire) {
    struct row {
        size_t count;
        long baud;
        int64_t us;
    };
    const row rows[] = {
        {7, 460800, 152},    // a CLOSE at the link's speed: 70 bits
        {8, 460800, 174},    // and the shift register's character
        {7, 115200, 608},
        {65, 460800, 1411},  // a FIFO's worth and one
        {7, 9600, 7292},
        {7, 0, 7292},        // unknown: as 9600
        {0, 460800, 0},
    };
    for (const auto& r : rows) EXPECT_EQ(serial_wire_us(r.count, r.baud), r.us) << r.count << "@" << r.baud;
}

// The lock is exclusive: a tool that only reads the port (a shared lock)
// sees it in use too, and while it is open no other process gets either kind.
TEST(SerialLock, IsExclusive) {
    test_pty pty;
    serial_port port;
    ASSERT_GE(serial_open(pty.slave_name.c_str(), 460800, &port), 0);
    for (const int kind : {LOCK_SH, LOCK_EX}) {
        const pid_t pid = fork();
        if (pid == 0) {
            const int fd = open(pty.slave_name.c_str(), O_RDWR | O_NOCTTY);
            if (fd < 0) _exit(2);
            if (flock(fd, kind | LOCK_NB) == 0) _exit(1);
            _exit(errno == EWOULDBLOCK ? 0 : 3);
        }
        int st = -1;
        ASSERT_EQ(waitpid(pid, &st, 0), pid);
        ASSERT_TRUE(WIFEXITED(st));
        EXPECT_EQ(WEXITSTATUS(st), 0) << (kind == LOCK_SH ? "shared" : "exclusive")
                                      << " lock taken by another process while the port is open";
    }
    serial_close(&port);
}

// (A line that takes the bytes more slowly than they are written, through
// EAGAIN: test_serial_seam.cpp, on a clock of its own.)

}  // namespace
