// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The mcu-diag authors
// The holder scan on a machine where a FUSE server has stopped answering and
// a process holds a file on its mount: the kind of file system on which a
// stat waits for good. The server here is a few lines on /dev/fuse, enough to
// mount, look up one file, open it, and then go silent.
//
// The hazard is machine-wide (any process that stats the file hangs), so it
// is kept to the seconds the test needs and released before anything is
// checked: killing the server aborts the connection, which ends every wait
// on it. Needs root and /dev/fuse; skipped otherwise.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fuse.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "diag/explain.h"
#include "probe/probe.h"

namespace {

// How long the scan may take before it counts as hung: far from health (a
// healthy scan beside 20,000 descriptors takes about 0.1 s; ASan and a busy
// machine make it 20 to 30 times slower), and the hazard is released as soon
// as it answers. How fast it is belongs to the benchmarks
// (bench/probe_bench.cpp, BM_holder_hint).
constexpr int kScanHangMs = 8000;

constexpr uint64_t kFileNode = 2;
// Descriptors other processes hold open, in two processes: one alone may not
// be allowed that many.
constexpr int kCrowd = 20000;
constexpr int kCrowdShare = kCrowd / 2;

// --- the server ----------------------------------------------------------------

void reply(int dev, uint64_t unique, int error, const void* body, size_t len) {
    fuse_out_header h{};
    h.len = static_cast<uint32_t>(sizeof h + len);
    h.error = error;
    h.unique = unique;
    char buf[512];
    std::memcpy(buf, &h, sizeof h);
    if (len != 0) std::memcpy(buf + sizeof h, body, len);
    (void)!write(dev, buf, h.len);
}

fuse_attr attr_of(uint64_t node) {
    fuse_attr a{};
    a.ino = node;
    a.mode = node == FUSE_ROOT_ID ? (S_IFDIR | 0755) : (S_IFREG | 0644);
    a.nlink = 1;
    return a;
}

// Answers until `hang` turns readable, then never again. Attributes are never
// cached (valid for 0 s), so every stat of the file asks the server.
[[noreturn]] void serve(int dev, int hang) {
    std::vector<char> buf(FUSE_MIN_READ_BUFFER + 128 * 1024);
    for (;;) {
        pollfd p[2] = {{dev, POLLIN, 0}, {hang, POLLIN, 0}};
        if (poll(p, 2, -1) < 0 && errno != EINTR) _exit(1);
        if (p[1].revents != 0) {
            for (;;) pause();
        }
        if ((p[0].revents & POLLIN) == 0) continue;
        const ssize_t n = read(dev, buf.data(), buf.size());
        if (n < static_cast<ssize_t>(sizeof(fuse_in_header))) {
            if (n < 0 && (errno == EINTR || errno == ENOENT)) continue;
            _exit(0);
        }
        fuse_in_header in{};
        std::memcpy(&in, buf.data(), sizeof in);
        const char* arg = buf.data() + sizeof in;
        switch (in.opcode) {
            case FUSE_INIT: {
                fuse_init_in init{};
                std::memcpy(&init, arg, sizeof init < n - sizeof in ? sizeof init : n - sizeof in);
                fuse_init_out out{};
                out.major = FUSE_KERNEL_VERSION;
                out.minor = init.minor < FUSE_KERNEL_MINOR_VERSION ? init.minor
                                                                   : FUSE_KERNEL_MINOR_VERSION;
                out.max_readahead = init.max_readahead;
                out.max_write = 4096;
                reply(dev, in.unique, 0, &out, sizeof out);
                break;
            }
            case FUSE_LOOKUP: {
                if (std::strcmp(arg, "f") != 0) {
                    reply(dev, in.unique, -ENOENT, nullptr, 0);
                    break;
                }
                fuse_entry_out out{};
                out.nodeid = kFileNode;
                out.attr = attr_of(kFileNode);
                reply(dev, in.unique, 0, &out, sizeof out);
                break;
            }
            case FUSE_GETATTR: {
                fuse_attr_out out{};
                out.attr = attr_of(in.nodeid);
                reply(dev, in.unique, 0, &out, sizeof out);
                break;
            }
            case FUSE_OPEN:
            case FUSE_OPENDIR: {
                fuse_open_out out{};
                reply(dev, in.unique, 0, &out, sizeof out);
                break;
            }
            case FUSE_FORGET:
            case FUSE_BATCH_FORGET:
                break;  // no reply
            default:
                reply(dev, in.unique, -ENOSYS, nullptr, 0);
                break;
        }
    }
}

// --- the staging ---------------------------------------------------------------

pid_t fork_or_die() {
    const pid_t pid = fork();
    if (pid < 0) std::abort();
    return pid;
}

// Waits up to timeout_ms for a byte on fd; false if none came.
bool wait_byte(int fd, int timeout_ms) {
    pollfd p{fd, POLLIN, 0};
    char c = 0;
    return poll(&p, 1, timeout_ms) == 1 && read(fd, &c, 1) == 1;
}

bool exited_within(pid_t pid, int timeout_ms, int* status) {
    for (int waited = 0; waited <= timeout_ms; waited += 10) {
        if (waitpid(pid, status, WNOHANG) == pid) return true;
        usleep(10 * 1000);
    }
    return false;
}

struct hung_mount {
    std::string dir;          // the mount point
    std::string file;         // dir + "/f"
    pid_t server = -1;
    pid_t holder = -1;        // holds file open, its cwd on the mount
    int hang_w = -1;          // written: the server goes silent
    int holder_fd = -1;       // the holder's descriptor of file

    // True once mounted and the file is held.
    bool start(const char* parent) {
        std::string tmpl = std::string(parent) + "/mcu-fuse-XXXXXX";
        if (mkdtemp(tmpl.data()) == nullptr) return false;
        dir = tmpl;
        file = dir + "/f";
        const int dev = open("/dev/fuse", O_RDWR | O_CLOEXEC);
        if (dev < 0) return false;
        const std::string opts = "fd=" + std::to_string(dev) +
                                 ",rootmode=40000,user_id=0,group_id=0,allow_other";
        if (mount("mcu-test", dir.c_str(), "fuse", MS_NOSUID | MS_NODEV, opts.c_str()) != 0) {
            close(dev);
            return false;
        }
        int hang[2];
        if (pipe2(hang, O_CLOEXEC) != 0) return false;
        server = fork_or_die();
        if (server == 0) {
            close(hang[1]);
            serve(dev, hang[0]);
        }
        close(dev);
        close(hang[0]);
        hang_w = hang[1];

        int ready[2];
        if (pipe2(ready, O_CLOEXEC) != 0) return false;
        holder = fork_or_die();
        if (holder == 0) {
            close(ready[0]);
            const int fd = open(file.c_str(), O_RDONLY);
            if (fd < 0 || chdir(dir.c_str()) != 0) _exit(1);
            (void)!write(ready[1], &fd, sizeof fd);
            for (;;) pause();
        }
        close(ready[1]);
        pollfd p{ready[0], POLLIN, 0};
        const bool held = poll(&p, 1, 5000) == 1 &&
                          read(ready[0], &holder_fd, sizeof holder_fd) == sizeof holder_fd;
        close(ready[0]);
        return held;
    }

    void go_silent() { (void)!write(hang_w, "x", 1); }

    // Kills the server first: that aborts the connection and ends every wait
    // on the mount; then the holder, then the mount itself.
    void release() {
        if (server > 0) {
            kill(server, SIGKILL);
            waitpid(server, nullptr, 0);
            server = -1;
        }
        if (holder > 0) {
            kill(holder, SIGKILL);
            waitpid(holder, nullptr, 0);
            holder = -1;
        }
        if (hang_w >= 0) close(hang_w);
        hang_w = -1;
        if (!dir.empty()) {
            umount2(dir.c_str(), MNT_DETACH);
            rmdir(dir.c_str());
            dir.clear();
        }
    }

    ~hung_mount() { release(); }
};

// A process holding kCrowdShare descriptors of /dev/null (each names a
// device node under /dev, so each passes the scan's first test) and, when
// pty_name is given, the pty's other end. Returns its pid once they are open.
pid_t start_crowd(const char* pty_name) {
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) return -1;
    const pid_t pid = fork_or_die();
    if (pid == 0) {
        close(ready[0]);
        rlimit lim{};
        getrlimit(RLIMIT_NOFILE, &lim);
        lim.rlim_cur = lim.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &lim) != 0) _exit(1);
        const int null = open("/dev/null", O_RDONLY);
        for (int i = 1; i < kCrowdShare; ++i)
            if (dup(null) < 0) _exit(1);
        if (pty_name != nullptr && open(pty_name, O_RDWR | O_NOCTTY) < 0) _exit(1);
        (void)!write(ready[1], "x", 1);
        for (;;) pause();
    }
    close(ready[1]);
    const bool up = wait_byte(ready[0], 20000);
    close(ready[0]);
    if (!up) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return -1;
    }
    return pid;
}

struct scan_result {
    int holders;
    pid_t first_pid;
    int hint_len;
    char hint[512];
};

// A stat of path through /proc in a child: whether it came back within
// 300 ms. On a silent mount it does not; finish() reaps it once released.
struct stat_check {
    pid_t pid = -1;
    bool returned = false;
};

stat_check stat_in_child(const std::string& path) {
    stat_check c;
    c.pid = fork_or_die();
    if (c.pid == 0) {
        struct stat st{};
        fstatat(AT_FDCWD, path.c_str(), &st, 0);
        _exit(0);
    }
    int status = 0;
    c.returned = exited_within(c.pid, 300, &status);
    return c;
}

// The scan and its wording, in a child so that a hang cannot take the test
// with it; answered is false when it gave nothing within kScanHangMs.
struct child_scan {
    pid_t pid = -1;
    bool answered = false;
    scan_result r{};
};

child_scan scan_in_child(dev_t rdev) {
    child_scan c;
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return c;
    c.pid = fork_or_die();
    if (c.pid == 0) {
        close(out[0]);
        scan_result r{};
        const holder_facts h = probe_holders(rdev, "/proc");
        const std::string hint = explain_holders(h);
        r.holders = static_cast<int>(h.holders.size());
        r.first_pid = h.holders.empty() ? 0 : h.holders[0].pid;
        r.hint_len = static_cast<int>(hint.copy(r.hint, sizeof r.hint - 1));
        (void)!write(out[1], &r, sizeof r);
        _exit(0);
    }
    close(out[1]);
    pollfd p{out[0], POLLIN, 0};
    c.answered = poll(&p, 1, kScanHangMs) == 1 && read(out[0], &c.r, sizeof c.r) == sizeof c.r;
    close(out[0]);
    return c;
}

// After the hazard is released: the scanner ends, and a stat that waited
// on the mount has returned by now.
void finish(const child_scan& scan, const stat_check& check) {
    if (scan.pid > 0) {
        kill(scan.pid, SIGKILL);
        waitpid(scan.pid, nullptr, 0);
    }
    if (!check.returned) waitpid(check.pid, nullptr, 0);
}

TEST(HungMount, HolderScanNeverWaitsOnAnotherFileSystem) {
    if (geteuid() != 0 || access("/dev/fuse", R_OK | W_OK) != 0)
        GTEST_SKIP() << "needs root and /dev/fuse";

    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const std::string pty_name = ptsname(master);
    struct stat pty{};
    ASSERT_EQ(stat(pty_name.c_str(), &pty), 0);

    const pid_t crowd = start_crowd(pty_name.c_str());
    const pid_t crowd2 = start_crowd(nullptr);
    const auto end_crowd = [&] {
        for (pid_t pid : {crowd, crowd2}) {
            if (pid <= 0) continue;
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    };
    if (crowd <= 0 || crowd2 <= 0) {
        end_crowd();
        FAIL() << "could not open " << kCrowd << " descriptors";
    }

    // Under /dev/shm where there is one: a path that starts with /dev/ but
    // is no device node's.
    hung_mount m;
    struct stat shm{};
    const char* parent = stat("/dev/shm", &shm) == 0 && S_ISDIR(shm.st_mode) ? "/dev/shm" : "/tmp";
    if (!m.start(parent)) {
        m.release();
        end_crowd();
        close(master);
        GTEST_SKIP() << "could not mount a FUSE file system at " << parent;
    }
    m.go_silent();

    // The hazard is real: a stat of the held file through /proc waits.
    const std::string held = "/proc/" + std::to_string(m.holder) + "/fd/" +
                             std::to_string(m.holder_fd);
    const stat_check check = stat_in_child(held);
    const child_scan scan = scan_in_child(pty.st_rdev);
    const scan_result& r = scan.r;

    // Released before anything is checked.
    m.release();
    finish(scan, check);
    end_crowd();
    close(master);

    ASSERT_GT(scan.pid, 0) << "no pipe for the scan's result";
    EXPECT_FALSE(check.returned) << "the mount did not hang: the test proves nothing";
    ASSERT_TRUE(scan.answered) << "the holder scan hung on the silent FUSE mount";
    EXPECT_EQ(r.holders, 1);
    EXPECT_EQ(r.first_pid, crowd);
    const std::string hint(r.hint, static_cast<size_t>(r.hint_len));
    EXPECT_NE(hint.find(" has " + pty_name + " open to "), std::string::npos) << hint;
}

// Another process's own mount namespace can put any file system at a name
// that looks like a device node: here a FUSE mount at /dev/hung, its root
// held open there, so the holder's descriptor link reads "/dev/hung" (the
// path as that namespace sees it). The same process holds the port. The
// scan must find it without waiting on the silent server.
TEST(HungMount, HolderScanNeverWaitsOnADevNameInAnotherNamespace) {
    if (geteuid() != 0 || access("/dev/fuse", R_OK | W_OK) != 0)
        GTEST_SKIP() << "needs root and /dev/fuse";

    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const std::string pty_name = ptsname(master);
    struct stat pty{};
    ASSERT_EQ(stat(pty_name.c_str(), &pty), 0);

    const int dev = open("/dev/fuse", O_RDWR | O_CLOEXEC);
    ASSERT_GE(dev, 0);
    int hang[2], ready[2];
    ASSERT_EQ(pipe2(hang, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
    const pid_t server = fork_or_die();
    if (server == 0) {
        close(hang[1]);
        serve(dev, hang[0]);
    }
    close(hang[0]);
    const pid_t holder = fork_or_die();
    if (holder == 0) {
        close(ready[0]);
        const std::string opts = "fd=" + std::to_string(dev) +
                                 ",rootmode=40000,user_id=0,group_id=0,allow_other";
        int fd = -1;
        // The port first, from the shared /dev; then a /dev of its own.
        if (open(pty_name.c_str(), O_RDWR | O_NOCTTY) >= 0 && unshare(CLONE_NEWNS) == 0 &&
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
            mount("tmpfs", "/dev", "tmpfs", MS_NOSUID, "size=64k") == 0 &&
            mkdir("/dev/hung", 0755) == 0 &&
            mount("mcu-test", "/dev/hung", "fuse", MS_NOSUID | MS_NODEV, opts.c_str()) == 0)
            fd = open("/dev/hung", O_RDONLY | O_DIRECTORY);
        (void)!write(ready[1], &fd, sizeof fd);
        for (;;) pause();
    }
    close(dev);
    close(ready[1]);
    int held_fd = -1;
    pollfd p{ready[0], POLLIN, 0};
    const bool up = poll(&p, 1, 5000) == 1 && read(ready[0], &held_fd, sizeof held_fd) == sizeof held_fd;
    close(ready[0]);
    // Killing the server aborts the connection and ends every wait on the
    // mount; the holder's end takes its namespace and the mount with it.
    // Once, and on every way out of the test, a failed assertion included.
    bool released = false;
    const auto release = [&] {
        if (released) return;
        released = true;
        kill(server, SIGKILL);
        waitpid(server, nullptr, 0);
        kill(holder, SIGKILL);
        waitpid(holder, nullptr, 0);
        close(hang[1]);
    };
    struct on_exit {
        std::function<void()> f;
        ~on_exit() { f(); }
    } guard{release};
    if (!up || held_fd < 0) {
        release();
        close(master);
        GTEST_SKIP() << "could not mount a FUSE file system in a mount namespace of its own";
    }
    (void)!write(hang[1], "x", 1);  // the server goes silent

    // The hazard is real: a stat of the held root through /proc waits.
    const std::string held = "/proc/" + std::to_string(holder) + "/fd/" + std::to_string(held_fd);
    char link[64] = {};
    (void)!readlink(held.c_str(), link, sizeof link - 1);
    const stat_check check = stat_in_child(held);
    const child_scan scan = scan_in_child(pty.st_rdev);
    const scan_result& r = scan.r;

    // Released before anything is checked.
    release();
    finish(scan, check);
    close(master);

    ASSERT_GT(scan.pid, 0) << "no pipe for the scan's result";
    EXPECT_STREQ(link, "/dev/hung") << "the link does not read as a /dev-level name";
    EXPECT_FALSE(check.returned) << "the mount did not hang: the test proves nothing";
    ASSERT_TRUE(scan.answered) << "the holder scan hung on the silent FUSE mount";
    EXPECT_EQ(r.holders, 1);
    EXPECT_EQ(r.first_pid, holder);
}

}  // namespace
