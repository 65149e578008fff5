// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The mcu-diag authors
// The failure-path probes against real nodes, directories and processes, and
// the receiver's counters that the hints are built from.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <grp.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "diag/explain.h"
#include "link/frame.h"
#include "link/receiver.h"
#include "probe/probe.h"
#include "serial/serial.h"
#include "tests/test_support.h"

namespace {

// A scratch directory, removed with everything in it.
struct scratch_dir {
    std::string path;
    scratch_dir() {
        char t[] = "/tmp/mcu-probe.XXXXXX";
        if (mkdtemp(t) == nullptr) throw std::runtime_error("mkdtemp");
        path = t;
    }
    ~scratch_dir() { std::system(("rm -rf '" + path + "'").c_str()); }
    std::string operator/(const std::string& name) const { return path + "/" + name; }
    void file(const std::string& name, const std::string& text) const {
        std::ofstream(*this / name) << text;
    }
};

// --- names for user and group ids ------------------------------------------------

// A staged /etc: the names come from its passwd and group files, the id being
// the third field; lines that are comments, short, nameless or not numbered
// are passed. Users and groups of the same id have other names here, so that
// each is seen to come from its own file.
TEST(ProbeNames, LinuxNamesFromTheFiles) {
    scratch_dir etc;
    etc.file("passwd",
             "root:x:0:0:root:/root:/bin/bash\n"
             "# a comment:x:1000:\n"
             "broken\n"
             ":x:7:7:no name:/:/bin/false\n"
             "alice:x:1000:1000:Alice:/home/alice:/bin/sh\n"
             "svc:x:12a:0::/:/bin/false\n");
    etc.file("group", "wheel:x:0:\n::9:\ndialout:x:20:alice\nplugdev:x:46:\nstaff:x:1000:\n");
    const char* e = etc.path.c_str();
    EXPECT_EQ(probe_user_name(0, false, e), "root");
    EXPECT_EQ(probe_group_name(0, false, e), "wheel");
    EXPECT_EQ(probe_user_name(1000, false, e), "alice");
    EXPECT_EQ(probe_group_name(1000, false, e), "staff");
    EXPECT_EQ(probe_user_name(7, false, e), "");
    EXPECT_EQ(probe_group_name(9, false, e), "");
    EXPECT_EQ(probe_user_name(12, false, e), "");
    EXPECT_EQ(probe_user_name(2000, false, e), "");
    EXPECT_EQ(probe_group_name(20, false, e), "dialout");
    EXPECT_EQ(probe_group_name(46, false, e), "plugdev");
    EXPECT_EQ(probe_group_name(1001, false, e), "");
    // No files, no names: numbers only (a static binary on a bare system).
    scratch_dir empty;
    EXPECT_EQ(probe_user_name(0, false, empty.path.c_str()), "");
    EXPECT_EQ(probe_group_name(20, false, empty.path.c_str()), "");
}

// A directory's worth of users: files of 2 MiB, the lines that matter past
// the first MiB, and one line across that mark whose id (12345) begins with
// a shorter one's (12). Each file is read whole, a line at a time.
TEST(ProbeNames, FilesLargerThanAMebibyte) {
    constexpr size_t kMiB = 1024 * 1024;
    // Filler lines of other ids up to `upto` bytes; the last one padded.
    const auto filler = [](size_t upto, unsigned first_id) {
        std::string text;
        for (unsigned id = first_id; text.size() < upto;) {
            const std::string n = std::to_string(id);
            std::string line = "u" + n + ":x:" + n + ":100::/:/bin/sh\n";
            if (text.size() + line.size() > upto) {
                const size_t gap = upto - text.size();
                if (gap < 12) {
                    text.append(gap - 1, '#');  // a comment line
                    text += '\n';
                    break;
                }
                line = "p:x:" + std::string(gap - 5, '9') + "\n";  // no third colon: passed
            }
            text += line;
            ++id;
        }
        return text;
    };
    const std::string across = "bob:x:12345:100::/home/bob:/bin/sh\n";
    std::string passwd = filler(kMiB - 8, 200000);
    ASSERT_EQ(passwd.size(), kMiB - 8);
    passwd += across;  // "bob:x:12" ends at the first MiB
    passwd += "twelve:x:12:100::/:/bin/sh\n";
    passwd += filler(2 * kMiB - passwd.size() - 40, 400000);
    passwd += "carol:x:4242:100::/home/carol:/bin/sh";  // the last line, no newline
    ASSERT_GE(passwd.size(), 2 * kMiB - 40);
    std::string group = filler(kMiB + 100, 600000) + "late:x:777:alice\n";
    group += filler(2 * kMiB - group.size(), 800000);
    scratch_dir etc;
    etc.file("passwd", passwd);
    etc.file("group", group);
    const char* e = etc.path.c_str();
    EXPECT_EQ(probe_user_name(12, false, e), "twelve");
    EXPECT_EQ(probe_user_name(12345, false, e), "bob");
    EXPECT_EQ(probe_user_name(4242, false, e), "carol");
    EXPECT_EQ(probe_group_name(777, false, e), "late");
}

// Android keeps its fixed ids in the C library, not in /etc: the built-in
// table names them with no file at all, and a file does not rename them.
TEST(ProbeNames, AndroidFixedIdsWithNothingInEtc) {
    scratch_dir empty;
    const char* e = empty.path.c_str();
    struct row {
        unsigned id;
        const char* name;
    };
    // Every id the table holds.
    const row rows[] = {
        {0, "root"},          {1000, "system"},     {1001, "radio"},        {1002, "bluetooth"},
        {1003, "graphics"},   {1004, "input"},      {1005, "audio"},        {1006, "camera"},
        {1007, "log"},        {1008, "compass"},    {1009, "mount"},        {1010, "wifi"},
        {1011, "adb"},        {1012, "install"},    {1013, "media"},        {1014, "dhcp"},
        {1015, "sdcard_rw"},  {1016, "vpn"},        {1017, "keystore"},     {1018, "usb"},
        {1019, "drm"},        {1020, "mdnsr"},      {1021, "gps"},          {2000, "shell"},
        {2001, "cache"},      {2002, "diag"},       {3001, "net_bt_admin"}, {3002, "net_bt"},
        {3003, "inet"},       {3009, "readproc"}};
    for (const auto& r : rows) {
        EXPECT_EQ(probe_user_name(r.id, true, e), r.name) << r.id;
        EXPECT_EQ(probe_group_name(r.id, true, e), r.name) << r.id;
    }
    EXPECT_EQ(probe_group_name(4242, true, e), "");
    scratch_dir etc;
    etc.file("group", "dialout:x:20:\nother:x:1001:\n");
    EXPECT_EQ(probe_group_name(1001, true, etc.path.c_str()), "radio");
    EXPECT_EQ(probe_group_name(20, true, etc.path.c_str()), "dialout");
    // Off Android the table is not used.
    EXPECT_EQ(probe_group_name(3009, false, e), "");
}

// The C library's own look-up, on this machine: root is always there.
TEST(ProbeNames, TheSystemsLookUp) {
    EXPECT_EQ(probe_user_name(0, false), "root");
    EXPECT_EQ(probe_group_name(0, false), "root");
    EXPECT_FALSE(probe_own_path().empty());
    EXPECT_EQ(probe_own_path().find("unit_tests"), probe_own_path().size() - 10);
}

// --- the device node --------------------------------------------------------

TEST(ProbeNode, SaysWhatThePathReallyIs) {
    scratch_dir d;
    d.file("file", "12345");
    mkdir((d / "dir").c_str(), 0755);
    symlink("/dev/null", (d / "to-null").c_str());
    symlink((d / "gone").c_str(), (d / "dangling").c_str());

    EXPECT_FALSE(probe_node((d / "nothing").c_str()).exists);
    EXPECT_EQ(probe_node((d / "nothing").c_str()).lstat_err, ENOENT);

    const node_facts file = probe_node((d / "file").c_str());
    EXPECT_TRUE(file.exists && S_ISREG(file.mode));
    EXPECT_EQ(file.size, 5);
    EXPECT_EQ(file.uid, geteuid());

    EXPECT_TRUE(S_ISDIR(probe_node((d / "dir").c_str()).mode));

    const node_facts dangling = probe_node((d / "dangling").c_str());
    EXPECT_TRUE(dangling.exists && dangling.is_symlink && dangling.dangling);
    EXPECT_EQ(dangling.link_target, d / "gone");

    // Two links that point at each other: a loop, not a link to nothing.
    symlink("loop-b", (d / "loop-a").c_str());
    symlink("loop-a", (d / "loop-b").c_str());
    const node_facts loop = probe_node((d / "loop-a").c_str());
    EXPECT_TRUE(loop.exists && loop.is_symlink && loop.loops && !loop.dangling);
    EXPECT_EQ(loop.link_target, "loop-b");

    // A fake /sys/dev/char that knows 1:3 as "null".
    mkdir((d / "char").c_str(), 0755);
    mkdir((d / "devices").c_str(), 0755);
    mkdir((d / "devices/null").c_str(), 0755);
    symlink("../devices/null", (d / "char/1:3").c_str());
    const node_facts null = probe_node((d / "to-null").c_str(), (d / "char").c_str());
    EXPECT_TRUE(null.is_symlink && !null.dangling);
    EXPECT_TRUE(S_ISCHR(null.mode));
    EXPECT_EQ(null.rdev_major, 1u);
    EXPECT_EQ(null.rdev_minor, 3u);
    EXPECT_TRUE(null.sys_registered);
    EXPECT_EQ(null.sys_name, "null");
    EXPECT_EQ(null.sys_type, -1);

    // A port the 8250 registered with no UART behind it.
    mkdir((d / "devices/ttyS7").c_str(), 0755);
    d.file("devices/ttyS7/type", "0\n");
    unlink((d / "char/1:3").c_str());
    symlink("../devices/ttyS7", (d / "char/1:3").c_str());
    const node_facts port = probe_node("/dev/null", (d / "char").c_str());
    EXPECT_EQ(port.sys_name, "ttyS7");
    EXPECT_EQ(port.sys_type, 0);

    const node_facts stale = probe_node("/dev/null", (d / "nowhere").c_str());
    EXPECT_FALSE(stale.sys_registered);
}

TEST(ProbeNode, SerialLookingNodesOnlyInNaturalOrder) {
    scratch_dir dev;
    // Character devices by way of links to /dev/null: stat follows them.
    for (const char* n : {"ttyS10", "ttyS2", "ttyUSB0", "ttyHSL1", "ttyHS0", "ttyMSM0", "ttyMT3",
                          "ttyAMA0", "ttyACM1", "ttyS", "ttySAC0", "tty1", "ttyS3x"})
        symlink("/dev/null", (dev / n).c_str());
    dev.file("ttyS4", "not a device");
    EXPECT_EQ(probe_serial_nodes(dev.path.c_str()),
              (std::vector<std::string>{"ttyACM1", "ttyAMA0", "ttyHS0", "ttyHSL1", "ttyMSM0",
                                        "ttyMT3", "ttyS2", "ttyS10", "ttyUSB0"}));
    EXPECT_TRUE(probe_serial_nodes((dev / "absent").c_str()).empty());
}

TEST(ProbeNode, KernelTtysWithoutANode) {
    scratch_dir sys, dev;
    for (const char* n : {"ttyS0", "ttyS1", "ttyS5", "ttyUSB0", "tty3", "console"})
        mkdir((sys / n).c_str(), 0755);
    sys.file("ttyS0/type", "4\n");
    sys.file("ttyS1/type", "0\n");  // no UART: not worth naming
    sys.file("ttyS5/type", "4\n");
    sys.file("ttyS5/dev", "4:69\n");
    symlink("/dev/null", (dev / "ttyS0").c_str());
    EXPECT_EQ(probe_ttys_without_node(sys.path.c_str(), dev.path.c_str()),
              (std::vector<std::string>{"ttyS5", "ttyUSB0"}));

    unsigned maj = 0, min = 0;
    EXPECT_TRUE(probe_tty_devnum(sys.path.c_str(), "ttyS5", &maj, &min));
    EXPECT_EQ(maj, 4u);
    EXPECT_EQ(min, 69u);
    EXPECT_FALSE(probe_tty_devnum(sys.path.c_str(), "ttyS0", &maj, &min));
}

TEST(ProbeSystem, SelinuxModeAndCaller) {
    scratch_dir d;
    d.file("on", "1");
    d.file("off", "0\n");
    EXPECT_EQ(probe_selinux((d / "on").c_str()), 1);
    EXPECT_EQ(probe_selinux((d / "off").c_str()), 0);
    EXPECT_EQ(probe_selinux((d / "absent").c_str()), -1);

    const caller_facts c = probe_caller();
    EXPECT_EQ(c.uid, geteuid());
    ASSERT_FALSE(c.groups.empty());
    EXPECT_EQ(c.groups[0], getegid());
    std::vector<gid_t> sorted = c.groups;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end()) << "a group twice";
}

// --- other holders ------------------------------------------------------------

// A child that opens path with flags, says so, and holds it until released.
struct holding_child {
    pid_t pid = -1;
    int release = -1;
    holding_child(const std::string& path, int flags) {
        int ready[2], hold[2];
        if (pipe(ready) != 0 || pipe(hold) != 0) throw std::runtime_error("pipe");
        pid = fork();
        if (pid == 0) {
            // Only what it opens itself: not the test's own pty.
            for (int fd = 3; fd < 1024; ++fd)
                if (fd != ready[1] && fd != hold[0]) close(fd);
            const int fd = open(path.c_str(), flags | O_NOCTTY);
            char c = fd >= 0 ? 'y' : 'n';
            (void)!write(ready[1], &c, 1);
            (void)!read(hold[0], &c, 1);
            _exit(0);
        }
        close(ready[1]);
        close(hold[0]);
        char c = 0;
        if (read(ready[0], &c, 1) != 1 || c != 'y') throw std::runtime_error("child open");
        close(ready[0]);
        release = hold[1];
    }
    ~holding_child() {
        close(release);
        waitpid(pid, nullptr, 0);
    }
};

// A receive count below what was read is no count (USB CDC-ACM keeps it at
// 0); one that covers it may be; a count wrapped negative is none either.
TEST(ProbeCounts, ReceiveCountKeptOnlyWhenItCoversWhatWasRead) {
    struct row {
        long long rx;
        uint64_t read;
        bool kept;
    };
    const row rows[] = {{0, 25, false}, {24, 25, false}, {25, 25, true},
                        {4000, 25, true}, {0, 0, true},  {-5, 0, false}};
    for (const auto& r : rows) {
        port_counts c;
        c.rx = r.rx;
        EXPECT_EQ(probe_rx_count_kept(c, r.read), r.kept) << r.rx << " read " << r.read;
    }
}

TEST(ProbeHolders, FindsEveryOtherProcessOnTheSameDevice) {
    test_pty pty;  // this process holds the slave too, and is left out
    struct stat st{};
    ASSERT_EQ(fstat(pty.slave, &st), 0);
    // A second name for the same device: it must count as the same port.
    scratch_dir d;
    ASSERT_EQ(symlink(pty.slave_name.c_str(), (d / "alias").c_str()), 0);

    holding_child reader(pty.slave_name, O_RDONLY);
    holding_child writer(d / "alias", O_WRONLY);
    holding_child unrelated("/dev/null", O_RDWR);

    const holder_facts h = probe_holders(st.st_rdev, "/proc");
    ASSERT_EQ(h.holders.size(), 2u);
    const holder& a = h.holders[0].pid == reader.pid ? h.holders[0] : h.holders[1];
    const holder& b = h.holders[0].pid == reader.pid ? h.holders[1] : h.holders[0];
    EXPECT_EQ(a.pid, reader.pid);
    EXPECT_EQ(a.access, O_RDONLY);
    EXPECT_EQ(a.path, pty.slave_name);
    EXPECT_EQ(a.uid, geteuid());
    EXPECT_EQ(a.comm, "unit_tests");
    EXPECT_EQ(b.pid, writer.pid);
    EXPECT_EQ(b.access, O_WRONLY);
    EXPECT_EQ(b.path, pty.slave_name) << "/proc names the device, not the link";
    EXPECT_TRUE(h.hidepid.empty());
}

// A parent that has the port open is a holder like any other: the scan
// leaves out only the process that scans. When the scanner holds the very
// open file the parent has (inherited across fork), it says so.
TEST(ProbeHolders, AParentIsNamedAndItsInheritedDescriptorToo) {
    test_pty pty;
    struct stat st{};
    ASSERT_EQ(fstat(pty.slave, &st), 0);
    for (const bool keep : {true, false}) {
        // The child scans; its parent (this process) holds the port.
        const pid_t pid = fork();
        if (pid == 0) {
            if (!keep) close(pty.slave);
            const holder_facts h = probe_holders(st.st_rdev, "/proc");
            if (h.holders.size() != 1 || h.holders[0].pid != getppid()) _exit(1);
            if (!h.holders[0].parent) _exit(2);
            _exit(h.holders[0].inherited == keep ? 0 : 3);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status)) << keep;
        EXPECT_EQ(WEXITSTATUS(status), 0) << (keep ? "kept the inherited descriptor" : "closed it");
    }
}

TEST(ProbeHolders, OtherUsersProcessesAreCountedAsUnchecked) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
    // A root process that is no ancestor of the prober (those are left out
    // unread), so there is one to count on any machine, however quiet.
    const pid_t other = fork();
    if (other == 0) {
        pause();
        _exit(0);
    }
    const pid_t pid = fork();
    if (pid == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
        // Root's processes are not readable now; kernel threads hold no
        // descriptors and are not counted.
        const holder_facts h = probe_holders(makedev(1, 3), "/proc");
        _exit(h.unchecked > 0 ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    kill(other, SIGKILL);
    waitpid(other, nullptr, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A staged /proc: processes whose descriptors cannot be listed count, kernel
// threads (flag 0x00200000 in stat's ninth field) and processes gone since
// the listing do not. Read by a user other than the directories' owner, so
// the mode 000 fd directories refuse it as they would another user's.
TEST(ProbeHolders, CountsExactlyTheProcessesThatCouldNotBeChecked) {
    scratch_dir proc;
    chmod(proc.path.c_str(), 0755);
    const auto process = [&](const std::string& pid, const char* stat, bool fd_readable) {
        mkdir((proc / pid).c_str(), 0755);
        if (stat != nullptr) proc.file(pid + "/stat", stat);
        mkdir((proc / (pid + "/fd")).c_str(), fd_readable ? 0755 : 0);
    };
    process("100", "100 (sshd) S 1 100 100 0 -1 4194560 0 0", false);        // counted
    process("101", "101 (kworker/0:1) I 2 0 0 0 -1 69238880 0 0", false);    // kernel thread
    process("102", "102 (kthreadd) S 0 0 0 0 -1 2129984 0 0", false);        // kernel thread
    process("103", nullptr, false);                                          // stat unreadable: counted
    process("104", "104 (a) b) (c) S 1 104 104 0 -1 4194304 0 0", false);  // counted, name with ") "
    process("105", "105 (cat) S 1 105 105 0 -1 4194304 0 0", true);          // readable, holds nothing
    mkdir((proc / "106").c_str(), 0755);                                     // gone: no fd directory
    proc.file("106/stat", "106 (gone) Z 1 106 106 0 -1 4194304 0 0");
    mkdir((proc / "self").c_str(), 0755);
    proc.file("self/mountinfo", "23 1 0:21 / /proc rw - proc proc rw\n");

    const pid_t pid = fork();
    if (pid == 0) {
        if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
            _exit(100);
        const holder_facts h = probe_holders(makedev(4, 71), proc.path.c_str());
        _exit(h.holders.empty() ? h.unchecked : 101);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3);
}

TEST(ProbeHolders, RecognisesAProcMountedWithHidepid) {
    scratch_dir proc;
    mkdir((proc / "self").c_str(), 0755);
    proc.file("self/mountinfo",
              "22 1 0:5 / /dev rw,nosuid - tmpfs tmpfs rw\n"
              "23 1 0:21 / " + proc.path + " rw,nosuid - proc proc rw,hidepid=invisible,gid=3009\n");
    EXPECT_EQ(probe_holders(makedev(4, 71), proc.path.c_str()).hidepid, "invisible");
    proc.file("self/mountinfo", "23 1 0:21 / " + proc.path + " rw - proc proc rw,hidepid=0\n");
    EXPECT_EQ(probe_holders(makedev(4, 71), proc.path.c_str()).hidepid, "");
}

// --- the port itself ------------------------------------------------------------

TEST(ProbePort, PtyHasNoCountersAndHangsUpWhenItsFarEndCloses) {
    test_pty pty;
    port_counts c;
    EXPECT_EQ(probe_counts(pty.slave, &c), -1) << "a pty keeps no UART counters";
    EXPECT_FALSE(probe_hung_up(pty.slave));
    write_all(pty.master, hex("01 02 03"));
    for (int i = 0; i < 100 && probe_queued(pty.slave) < 3; ++i) sleep_ms(5);
    EXPECT_EQ(probe_queued(pty.slave), 3);
    // Unread input on a live line makes it readable, not hung up.
    EXPECT_FALSE(probe_hung_up(pty.slave)) << "unread bytes taken for a hang-up";
    close(pty.master);
    pty.master = -1;
    EXPECT_TRUE(probe_hung_up(pty.slave));
}

TEST(SerialOpen, LeavesTheFailingCallsErrno) {
    // The hints are chosen by it, and perror may change it.
    scratch_dir d;
    d.file("file", "");
    errno = 0;
    serial_port port;
    EXPECT_EQ(serial_open((d / "absent").c_str(), 460800, &port), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(serial_open(d.path.c_str(), 460800, &port), -1);
    EXPECT_EQ(errno, EISDIR);
    EXPECT_EQ(serial_open((d / "file").c_str(), 460800, &port), -1);
    EXPECT_EQ(errno, ENOTTY);
}

// /proc/locks shows pid 0 for a holder in a PID namespace this process
// cannot see: that line names nobody. A visible holder of a shared lock on
// the same file is still named, and with none the holder is "not named",
// never pid 0 taken for a process.
TEST(ProbeLock, AHolderShownAsPid0IsNotNamed) {
    const char* text =
        "1: FLOCK  ADVISORY  WRITE 0 00:19:7 0 EOF\n"
        "2: FLOCK  ADVISORY  READ  0 00:19:8 0 EOF\n"
        "3: FLOCK  ADVISORY  READ  700 00:19:8 0 EOF\n";
    EXPECT_EQ(lock_holder_in(text, 0x00, 0x19, 7), 0);
    EXPECT_EQ(lock_holder_in(text, 0x00, 0x19, 8), 700);
    const std::string said = explain_lock_busy({"/dev/ttyS7", lock_holder_in(text, 0, 0x19, 7), 0});
    EXPECT_EQ(said,
              "warning: /dev/ttyS7 is locked by an unnamed process; the run goes on\n");
}

// --- the receiver's counters ------------------------------------------------------

bytes frame_of(uint8_t seq, uint8_t type) {
    bytes f(kFrameOverhead);
    build_frame(f.data(), seq, type, nullptr, 0);
    return f;
}

struct counted {
    rx_buffer rx{};
    uint8_t frame[kFrameMaxLen]{};
    size_t len = 0;
    int frames = 0;
    // Appends, then scans until nothing more comes out, as read_frame does.
    void feed(const bytes& b) {
        for (size_t at = 0; at < b.size(); at += kReadChunk) {
            const size_t n = std::min(kReadChunk, b.size() - at);
            rx_append(&rx, b.data() + at, n);
            while (rx_scan(&rx, frame, &len) == 0) ++frames;
        }
    }
};

TEST(RxStats, ABadChecksumCountsOnceThoughTheScanMeetsItAgain) {
    counted c;
    bytes bad = frame_of(0x77, 0x03);
    bad.back() ^= 0x01;
    // The bad frame stays in front of a held mark, so every poll rescans it.
    c.feed(join({{0x00}, bad, hex("FF AA 00 20 01")}));
    for (int i = 0; i < 5; ++i) c.feed(hex("00"));
    const rx_stats& s = c.rx.stats;
    EXPECT_EQ(s.bad_checksum, 1u);
    EXPECT_EQ(bytes(s.bad_first, s.bad_first + 7), bad);
    EXPECT_EQ(s.bad_first_len, 7u);
    EXPECT_EQ(s.held_len, 32u);
    EXPECT_EQ(s.held_have, 10u);
    EXPECT_EQ(s.marks, 2u);
    EXPECT_EQ(s.bytes_in, 18u);
    EXPECT_EQ(c.frames, 0);

    // A second bad frame later in the stream is a second drop.
    c.feed(bytes(22, 0x00));  // covers the held mark: it fails its checksum too
    c.feed(bad);
    EXPECT_EQ(c.rx.stats.bad_checksum, 3u);
    EXPECT_EQ(c.rx.stats.held_len, 0u);
}

TEST(RxStats, FirstBytesTextFramesAndTheOverflowCut) {
    counted c;
    const std::string text = "U-Boot 2020.10\r\n";
    c.feed(bytes(text.begin(), text.end()));
    c.feed(hex("80 81"));
    const rx_stats& s = c.rx.stats;
    EXPECT_EQ(bytes(s.first, s.first + s.first_n), bytes(text.begin(), text.end()));
    EXPECT_EQ(s.printable, 16u);
    EXPECT_EQ(s.marks, 0u);

    c.feed(frame_of(0x21, 0x03));
    EXPECT_EQ(c.frames, 1);
    EXPECT_EQ(s.frames, 1u);
    EXPECT_EQ(s.frame_bytes, 7u);

    // 2100 junk bytes: the buffer is cut back to its newest 100 once.
    c.feed(bytes(2100, 0x55));
    EXPECT_EQ(s.bytes_cut, 18u + 2048u - 100u - 18u);
    EXPECT_EQ(s.bytes_in, 18u + 7u + 2100u);
}

TEST(RxStats, AMarkSplitAcrossReadsIsSeenAndANewWindowKeepsTheStream) {
    counted c;
    c.feed(hex("00 FF"));
    c.feed(hex("AA 00"));
    c.feed(hex("07"));
    EXPECT_EQ(c.rx.stats.marks, 1u);
    c.feed(hex("21 03 D4"));  // completes a valid SETUPACK
    EXPECT_EQ(c.frames, 1);

    rx_stats_begin(&c.rx);
    EXPECT_EQ(c.rx.stats.bytes_in, 0u);
    EXPECT_EQ(c.rx.stats.first_n, 0u);
    EXPECT_EQ(c.rx.stats.marks, 0u);
    // The stream position survives, so a bad frame still counts once.
    bytes bad = frame_of(0x10, 0x08);
    bad.back() ^= 0x80;
    c.feed(bad);
    c.feed(hex("00"));
    EXPECT_EQ(c.rx.stats.bad_checksum, 1u);
    EXPECT_EQ(c.rx.stats.first[0], 0xFF);
}

// A reply and the next frame in one read: the wait that takes the second
// frame from the buffer counts its bytes, its mark and its first bytes, so
// frames never outnumber the bytes they came from.
TEST(RxStats, ANewWindowCountsTheBytesItBeginsWith) {
    const bytes next = frame_of(0x10, 0x08);
    // Only the first frame is taken, as read_frame returns one per call.
    counted d;
    const bytes both = join({frame_of(0x21, 0x03), next});
    rx_append(&d.rx, both.data(), both.size());
    ASSERT_EQ(rx_scan(&d.rx, d.frame, &d.len), 0);
    ASSERT_EQ(d.rx.fill, 7u);

    rx_stats_begin(&d.rx);
    const rx_stats& s = d.rx.stats;
    EXPECT_EQ(s.bytes_in, 0u);
    EXPECT_EQ(s.bytes_held, 7u);
    EXPECT_EQ(bytes(s.first, s.first + s.first_n), next);
    ASSERT_EQ(rx_scan(&d.rx, d.frame, &d.len), 0);
    EXPECT_EQ(s.frames, 1u);
    EXPECT_EQ(s.frame_bytes, 7u);
    EXPECT_EQ(s.marks, 1u);

    // A bad frame held from before counts in the new window too, once.
    counted e;
    bytes bad = frame_of(0x10, 0x08);
    bad.back() ^= 0x01;
    e.feed(join({bad, hex("FF AA 00 20")}));
    EXPECT_EQ(e.rx.stats.bad_checksum, 1u);
    rx_stats_begin(&e.rx);
    e.feed(hex("00"));
    e.feed(hex("00"));
    EXPECT_EQ(e.rx.stats.bad_checksum, 1u);
    EXPECT_EQ(e.rx.stats.marks, 2u);
    EXPECT_EQ(e.rx.stats.held_len, 32u);
    EXPECT_EQ(e.rx.stats.held_have, 6u);
}

TEST(RxStats, AHungUpPortIsNoEmptyRead) {
    test_pty pty;
    close(pty.master);
    pty.master = -1;
    rx_buffer rx{};
    uint8_t frame[kFrameMaxLen];
    size_t len = 0;
    EXPECT_EQ(read_frame(pty.slave, &rx, frame, &len, 200), -1);
    // poll says readable at once and read meets the end of file, poll after
    // poll: no input was there to be taken by anyone.
    EXPECT_EQ(rx.stats.empty_reads, 0u);

    // A quiet line that stays up is no empty read.
    test_pty quiet;
    rx_buffer rx2{};
    EXPECT_EQ(read_frame(quiet.slave, &rx2, frame, &len, 200), -1);
    EXPECT_EQ(rx2.stats.empty_reads, 0u);
}

}  // namespace
