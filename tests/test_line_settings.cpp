// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The mcu-diag authors
// The port's settings as the run compares and restores them: pairs that
// differ in one field each, exact and custom speeds on a pty, and the older
// TCGETS/TCSETS path, staged by a child whose TCGETS2 and TCSETS2 fail as
// they do under a user-mode emulator. termios2 comes from <asm/termbits.h>,
// which cannot share this file with <termios.h>.
#include <gtest/gtest.h>

#include <asm/termbits.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "serial/line_settings.h"
#include "serial/serial.h"
#include "tests/test_support.h"

namespace {

serial_settings pack(const termios2& t) {
    serial_settings s{};
    std::memcpy(s.raw, &t, sizeof t);
    return s;
}

// A raw line at 460800, as serial_open leaves it.
termios2 raw_460800() {
    termios2 t{};
    t.c_cflag = B460800 | CS8 | CREAD | CLOCAL;
    t.c_ispeed = t.c_ospeed = 460800;
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    t.c_cc[VINTR] = 3;
    return t;
}

// Another process changed one field, and nothing else: each must count.
TEST(LineSettings, EveryFieldCountsInTheComparison) {
    const termios2 base = raw_460800();
    EXPECT_TRUE(line_settings_same(pack(base), pack(base)));
    struct change {
        const char* what;
        void (*apply)(termios2&);
    };
    const change changes[] = {
        {"c_iflag ICRNL", [](termios2& t) { t.c_iflag |= ICRNL; }},
        {"c_oflag OPOST", [](termios2& t) { t.c_oflag |= OPOST; }},
        {"c_cflag CRTSCTS", [](termios2& t) { t.c_cflag |= CRTSCTS; }},
        {"c_lflag ICANON", [](termios2& t) { t.c_lflag |= ICANON; }},
        {"line discipline", [](termios2& t) { t.c_line = 1; }},
        // A custom speed next to the one asked for: same code (BOTHER) on
        // both sides, only the exact rate differs.
        {"input speed", [](termios2& t) { t.c_ispeed = 460801; }},
        {"output speed", [](termios2& t) { t.c_ospeed = 460801; }},
        {"VMIN", [](termios2& t) { t.c_cc[VMIN] = 1; }},
        {"last control character", [](termios2& t) { t.c_cc[NCCS - 1] = 0x7F; }},
    };
    for (const auto& c : changes) {
        termios2 other = base;
        c.apply(other);
        EXPECT_FALSE(line_settings_same(pack(base), pack(other))) << c.what;
        EXPECT_FALSE(line_settings_same(pack(other), pack(base))) << c.what;
    }
    // The exact rate counts between two custom speeds too.
    termios2 a = base, b = base;
    a.c_cflag = b.c_cflag = (base.c_cflag & ~CBAUD) | BOTHER;
    a.c_ospeed = 250000;
    b.c_ospeed = 250001;
    EXPECT_FALSE(line_settings_same(pack(a), pack(b)));
}

// The speed named in the settings-changed line: a standard code's rate, 0
// for the hang-up code B0, and -1 (no standard speed) for a custom rate,
// even one that equals a standard rate, or a code read through TCGETS that
// has no known rate.
TEST(LineSettings, StandardBaudOnlyForAStandardCode) {
    struct row {
        const char* what;
        tcflag_t code;
        speed_t ospeed;
        long want;
    };
    const row rows[] = {
        {"460800", B460800, 460800, 460800},
        {"9600", B9600, 9600, 9600},
        {"B0, the hang-up", B0, 0, 0},
        {"custom 250000", BOTHER, 250000, -1},
        {"custom that equals a standard rate", BOTHER, 115200, -1},
        {"a code TCGETS could not name", B9600, 0, -1},
    };
    for (const auto& r : rows) {
        termios2 t = raw_460800();
        t.c_cflag = (t.c_cflag & ~CBAUD) | r.code;
        t.c_ospeed = r.ospeed;
        EXPECT_EQ(line_settings_standard_baud(pack(t)), r.want) << r.what;
    }
}

// termios2 through the kernel's own ioctls, beside glibc's tcsetattr.
int set2(int fd, const termios2& t) { return ioctl(fd, TCSETS2, &t); }
termios2 get2(int fd) {
    termios2 t{};
    ioctl(fd, TCGETS2, &t);
    return t;
}

// A pty keeps the exact rate of a custom speed: another process that moves
// the line to one is seen, and its speed is no standard one.
TEST(LineSettings, CustomSpeedsOnAPty) {
    test_pty pty;
    serial_port port;
    ASSERT_GE(serial_open(pty.slave_name.c_str(), 460800, &port), 0);
    const termios2 applied = get2(pty.slave);
    ASSERT_EQ(applied.c_ospeed, 460800u);

    struct row {
        const char* what;
        speed_t rate;
    };
    for (const row& r : {row{"250000", 250000}, row{"460800 as a custom rate", 460800}}) {
        termios2 t = applied;
        t.c_cflag = (t.c_cflag & ~CBAUD) | BOTHER;
        t.c_ispeed = t.c_ospeed = r.rate;
        ASSERT_EQ(set2(pty.slave, t), 0) << r.what;
        ASSERT_EQ(get2(pty.slave).c_ospeed, r.rate) << r.what;
        int baud = 0;
        EXPECT_EQ(serial_settings_changed(port, &baud), 1) << r.what;
        EXPECT_EQ(baud, -1) << r.what << ": a custom speed named as a standard one";
    }

    // From one custom rate to the next: only c_ospeed tells them apart.
    termios2 t = applied;
    t.c_cflag = (t.c_cflag & ~CBAUD) | BOTHER;
    t.c_ispeed = t.c_ospeed = 250000;
    ASSERT_EQ(set2(pty.slave, t), 0);
    serial_settings at_250000{};
    ASSERT_EQ(line_settings_get(pty.slave, &at_250000), 0);
    t.c_ospeed = 250001;
    ASSERT_EQ(set2(pty.slave, t), 0);
    serial_settings at_250001{};
    ASSERT_EQ(line_settings_get(pty.slave, &at_250001), 0);
    EXPECT_FALSE(line_settings_same(at_250000, at_250001));

    // The input flags alone.
    t = applied;
    t.c_iflag |= IXON;
    ASSERT_EQ(set2(pty.slave, t), 0);
    EXPECT_EQ(serial_settings_changed(port, nullptr), 1) << "c_iflag";
    ASSERT_EQ(set2(pty.slave, applied), 0);
    EXPECT_EQ(serial_settings_changed(port, nullptr), 0);
    serial_close(&port);
}

// --- where TCGETS2 is missing -----------------------------------------------

// Makes TCGETS2 and the TCSETS2 family fail with EINVAL in this process, as
// a user-mode emulator without them does. Children only: it cannot be undone.
bool refuse_termios2() {
    static constexpr unsigned kRefused[] = {TCGETS2, TCSETS2, TCSETSW2, TCSETSF2};
    sock_filter f[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_ioctl, 0, 5),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[1])),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kRefused[0], 4, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kRefused[1], 3, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kRefused[2], 2, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kRefused[3], 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EINVAL),
    };
    sock_fprog prog{static_cast<unsigned short>(sizeof f / sizeof f[0]), f};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) == 0;
}

// What the child found, each a fact the parent checks.
struct fallback_facts {
    int refused;           // 1 when TCGETS2 failed as staged, -1 when it cannot be
    int get;               // line_settings_get's result
    long baud;             // the standard speed it names
    int set;               // line_settings_set's result, writing back
    int restored;          // 1 when the write-back put every field back
    int open_fd;           // serial_open's result
    int changed_before;    // serial_settings_changed before and after
    int changed_after;     //   another process's change of c_iflag
    int baud_now;
    int close;             // serial_close's result
    int close_restored;    // 1 when the line is as found after the close
    tcflag_t cflag_after;  // c_cflag after the close, and before the open
    tcflag_t cflag_before;
};

bool same_old(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && a.c_line == b.c_line &&
           std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// The speed a wait on the wire is reckoned at is the output's: a port whose
// input runs at another speed (CIBAUD, or a custom c_ispeed) does not move
// it, through either interface.
TEST(LineSettings, TheSpeedInForceIsTheOutputSpeed) {
    test_pty pty;
    termios2 t = get2(pty.slave);
    t.c_cflag = (t.c_cflag & ~(CBAUD | CIBAUD)) | B460800 | (B9600 << IBSHIFT);
    t.c_ospeed = 460800;
    t.c_ispeed = 9600;
    ASSERT_EQ(set2(pty.slave, t), 0);
    const termios2 back = get2(pty.slave);
    ASSERT_EQ(back.c_ospeed, 460800u);
    ASSERT_EQ(back.c_ispeed, 9600u) << "this kernel keeps no input speed of its own on a pty";
    serial_settings s{};
    ASSERT_EQ(line_settings_get(pty.slave, &s), 0);
    EXPECT_EQ(line_settings_out_rate(s), 460800);
    EXPECT_EQ(line_settings_standard_baud(s), 460800);

    t.c_cflag = (t.c_cflag & ~(CBAUD | CIBAUD)) | BOTHER | (BOTHER << IBSHIFT);
    t.c_ospeed = 250000;
    t.c_ispeed = 115200;
    ASSERT_EQ(set2(pty.slave, t), 0);
    ASSERT_EQ(line_settings_get(pty.slave, &s), 0);
    EXPECT_EQ(line_settings_out_rate(s), 250000);
}

// With only TCGETS and TCSETS: the speed read from the code, the settings
// written back through TCSETS, and the run's open and close leaving the line
// as they found it. The settings found are a daemon's, at 9600 with the
// input flags of its own, so a restore that does nothing shows.
TEST(LineSettingsFallback, WithoutTermios2TheSettingsStillRoundTrip) {
    test_pty pty;
    termios daemon{};
    ASSERT_EQ(ioctl(pty.slave, TCGETS, &daemon), 0);
    daemon.c_cflag = (daemon.c_cflag & ~CBAUD) | B9600 | CSTOPB;
    daemon.c_iflag |= ICRNL | IXON;
    daemon.c_cc[VMIN] = 1;
    ASSERT_EQ(ioctl(pty.slave, TCSETS, &daemon), 0);
    ASSERT_EQ(ioctl(pty.slave, TCGETS, &daemon), 0);

    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        fallback_facts f{};
        termios2 probe{};
        if (!refuse_termios2()) {
            f.refused = -1;
            (void)!write(out[1], &f, sizeof f);
            _exit(0);
        }
        f.refused = ioctl(pty.slave, TCGETS2, &probe) != 0 ? 1 : 0;
        serial_settings found{};
        f.get = line_settings_get(pty.slave, &found);
        f.baud = line_settings_standard_baud(found);
        termios other = daemon;
        other.c_cflag = (other.c_cflag & ~CBAUD) | B115200;
        other.c_iflag &= ~tcflag_t{ICRNL};
        ioctl(pty.slave, TCSETS, &other);
        f.set = line_settings_set(pty.slave, found);
        termios now{};
        ioctl(pty.slave, TCGETS, &now);
        f.restored = same_old(now, daemon);

        serial_port port;
        f.cflag_before = daemon.c_cflag;
        f.open_fd = serial_open(pty.slave_name.c_str(), 460800, &port);
        f.changed_before = serial_settings_changed(port, nullptr);
        termios applied{};
        ioctl(pty.slave, TCGETS, &applied);
        termios changed = applied;
        changed.c_iflag |= IXOFF;
        ioctl(pty.slave, TCSETS, &changed);
        f.changed_after = serial_settings_changed(port, &f.baud_now);
        ioctl(pty.slave, TCSETS, &applied);
        f.close = serial_close(&port);
        ioctl(pty.slave, TCGETS, &now);
        f.close_restored = same_old(now, daemon);
        f.cflag_after = now.c_cflag;
        (void)!write(out[1], &f, sizeof f);
        _exit(0);
    }
    close(out[1]);
    fallback_facts f{};
    const ssize_t n = read(out[0], &f, sizeof f);
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_EQ(n, static_cast<ssize_t>(sizeof f)) << "the child did not report";
    if (f.refused == -1) GTEST_SKIP() << "no seccomp filter here: the older path cannot be staged";
    ASSERT_EQ(f.refused, 1) << "TCGETS2 was not refused: nothing here is staged";

    EXPECT_EQ(f.get, 0);
    EXPECT_EQ(f.baud, 9600) << "the speed read from the code";
    EXPECT_EQ(f.set, 0) << "written back through an ioctl that is missing";
    EXPECT_EQ(f.restored, 1);

    EXPECT_GE(f.open_fd, 0);
    EXPECT_EQ(f.changed_before, 0);
    EXPECT_EQ(f.changed_after, 1) << "c_iflag changed";
    EXPECT_EQ(f.baud_now, 460800);
    EXPECT_EQ(f.close, 0);
    EXPECT_EQ(f.close_restored, 1) << std::hex << "c_cflag " << f.cflag_after << ", found "
                                   << f.cflag_before;
}

}  // namespace

namespace {

// The output-stopped hint tells CTS low from XOFF by the CTS bit alone:
// DSR, DCD and RI beside it say nothing about flow control.
TEST(ModemLines, CtsIsTheCtsBit) {
    struct row {
        const char* what;
        int bits;
        bool cts;
    };
    const row rows[] = {
        {"none", 0, false},
        {"CTS alone", TIOCM_CTS, true},
        {"DSR alone", TIOCM_DSR, false},
        {"all but CTS", TIOCM_DSR | TIOCM_CAR | TIOCM_RNG | TIOCM_RTS | TIOCM_DTR, false},
        {"CTS among the others", TIOCM_CTS | TIOCM_DSR | TIOCM_CAR, true},
    };
    for (const auto& r : rows) {
        const serial_modem m = serial_modem_from_bits(r.bits);
        EXPECT_TRUE(m.known) << r.what;
        EXPECT_EQ(m.cts, r.cts) << r.what;
    }
    // A pty keeps no modem lines: not known, rather than CTS low.
    test_pty pty;
    EXPECT_FALSE(serial_modem_lines(pty.slave).known);
}

}  // namespace
