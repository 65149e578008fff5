// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The mcu-diag authors
// The probes against staged system files that break a naive reader: /proc's
// mountinfo and stat lines, a process that holds the port twice, and Android
// roots with and without build.prop.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>

#include "probe/probe.h"
#include "tests/test_support.h"

namespace {

struct staged_dir {
    std::string path;
    staged_dir() {
        char t[] = "/tmp/mcu-proc.XXXXXX";
        if (mkdtemp(t) == nullptr) throw std::runtime_error("mkdtemp");
        path = t;
        chmod(path.c_str(), 0755);
    }
    ~staged_dir() { std::system(("rm -rf '" + path + "'").c_str()); }
    std::string operator/(const std::string& name) const { return path + "/" + name; }
    void file(const std::string& name, const std::string& text) const {
        std::ofstream(*this / name) << text;
    }
    void dir(const std::string& name, mode_t mode = 0755) const {
        mkdir((*this / name).c_str(), mode);
    }
};

// --- hidepid, from the mount of the /proc that is scanned ---------------------

// Each row: the mountinfo text, with @ for the scanned directory's path, and
// what the probe makes of it. Lines other than /proc's own carry options
// that would mislead a reader that looked at them.
TEST(ProcMountinfo, HidepidComesFromTheScannedProcsOwnMount) {
    const std::string other_proc = "24 1 0:22 / /var/chroot/proc rw - proc proc rw,hidepid=2,gid=7\n";
    const std::string devpts = "25 1 0:23 / /dev/pts rw - devpts devpts rw,gid=5,mode=620\n";
    std::string filler;
    // Several reads' worth of mounts before /proc's own line.
    for (int i = 0; filler.size() < 3 * 4096; ++i)
        filler += std::to_string(100 + i) + " 1 0:" + std::to_string(40 + i) +
                  " / /srv/volume" + std::to_string(i) + " rw,relatime - ext4 /dev/sda" +
                  std::to_string(i) + " rw,errors=remount-ro\n";
    struct row {
        const char* what;
        std::string mountinfo;
        std::string hidepid;
        long gid;
    };
    const row rows[] = {
        {"plain", "23 1 0:21 / @ rw - proc proc rw\n", "", -1},
        {"invisible with a group", "23 1 0:21 / @ rw - proc proc rw,hidepid=invisible,gid=3009\n",
         "invisible", 3009},
        {"numeric, last option", "23 1 0:21 / @ rw - proc proc rw,hidepid=2\n", "2", -1},
        {"off", "23 1 0:21 / @ rw - proc proc rw,hidepid=off\n", "", -1},
        {"0", "23 1 0:21 / @ rw - proc proc rw,hidepid=0,gid=9\n", "", 9},
        {"only another proc hides",
         other_proc + "23 1 0:21 / @ rw - proc proc rw\n" + other_proc, "", -1},
        {"another mount's gid", devpts + "23 1 0:21 / @ rw - proc proc rw,hidepid=2\n" + devpts,
         "2", -1},
        {"a mount below it hides", "23 1 0:21 / @ rw - proc proc rw\n"
                                   "26 23 0:24 / @/sys/fs/binfmt_misc rw - proc x rw,hidepid=2\n",
         "", -1},
        {"mounted again over it, without hidepid",
         "23 1 0:21 / @ rw - proc proc rw,hidepid=2,gid=7\n"
         "27 23 0:25 / @ rw - proc proc rw\n",
         "", -1},
        {"mounted again over it, with hidepid",
         "23 1 0:21 / @ rw - proc proc rw\n"
         "27 23 0:25 / @ rw - proc proc rw,hidepid=ptraceable,gid=44\n",
         "ptraceable", 44},
        {"past the first read", filler + "23 1 0:21 / @ rw - proc proc rw,hidepid=invisible\n",
         "invisible", -1},
    };
    for (const auto& r : rows) {
        staged_dir proc;
        proc.dir("self");
        std::string text = r.mountinfo;
        for (size_t at; (at = text.find('@')) != std::string::npos;)
            text.replace(at, 1, proc.path);
        proc.file("self/mountinfo", text);
        const holder_facts h = probe_holders(makedev(4, 71), proc.path.c_str());
        EXPECT_EQ(h.hidepid, r.hidepid) << r.what;
        EXPECT_EQ(h.hidepid_gid, r.gid) << r.what;
    }
}

// --- processes that could not be checked ---------------------------------------

// A staged /proc whose fd directories refuse a reader that is not their
// owner. Counted: a user process whose fd directory is closed to us, even
// when its name holds ") " and a fake tail that reads as a kernel thread's.
// Not counted: kernel threads (flag 0x00200000 in stat's ninth field).
// Returns the count, read by user 65534 when run as root.
int unchecked_in(const char* stat_line) {
    staged_dir proc;
    proc.dir("self");
    proc.file("self/mountinfo", "23 1 0:21 / " + proc.path + " rw - proc proc rw\n");
    proc.dir("300");
    proc.file("300/stat", stat_line);
    proc.dir("300/fd", 0);
    const pid_t pid = fork();
    if (pid == 0) {
        if (geteuid() == 0 &&
            (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
            _exit(100);
        const holder_facts h = probe_holders(makedev(4, 71), proc.path.c_str());
        _exit(h.holders.empty() ? h.unchecked : 101);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ProcStat, KernelThreadsAreToldFromUserProcessesWhateverTheirNames) {
    struct row {
        const char* what;
        const char* stat;
        int unchecked;
    };
    const row rows[] = {
        {"user process", "300 (getty) S 1 300 300 0 -1 4194560 0 0", 1},
        {"kernel thread", "300 (kworker/0:1) I 2 0 0 0 -1 69238880 0 0", 0},
        {"kernel thread named with ) ", "300 (kw) x) I 2 0 0 0 -1 69238880 0 0", 0},
        {"user process whose name ends like a kernel thread's",
         "300 (a) I 2 0 0 0 -1 69238880 0 0) S 1 300 300 0 -1 4194304 0 0", 1},
        {"user process named a) b", "300 (a) b) S 1 300 300 0 -1 4194304 0 0", 1},
    };
    for (const auto& r : rows) EXPECT_EQ(unchecked_in(r.stat), r.unchecked) << r.what;
}

// --- a process holding the port twice ---------------------------------------------

// A child that opens each path with its flags, in order, and holds them.
struct child_with_descriptors {
    pid_t pid = -1;
    int release = -1;
    child_with_descriptors(std::initializer_list<std::pair<std::string, int>> opens) {
        int ready[2], hold[2];
        if (pipe(ready) != 0 || pipe(hold) != 0) throw std::runtime_error("pipe");
        pid = fork();
        if (pid == 0) {
            for (int fd = 3; fd < 1024; ++fd)
                if (fd != ready[1] && fd != hold[0]) close(fd);
            char c = 'y';
            for (const auto& [path, flags] : opens)
                if (open(path.c_str(), flags | O_NOCTTY) < 0) c = 'n';
            (void)!write(ready[1], &c, 1);
            (void)!read(hold[0], &c, 1);
            _exit(0);
        }
        close(ready[1]);
        close(hold[0]);
        char c = 0;
        const bool ok = read(ready[0], &c, 1) == 1 && c == 'y';
        close(ready[0]);
        release = hold[1];
        if (!ok) {
            close(release);
            waitpid(pid, nullptr, 0);
            throw std::runtime_error("child open");
        }
    }
    ~child_with_descriptors() {
        close(release);
        waitpid(pid, nullptr, 0);
    }
};

std::optional<holder> holder_of(const holder_facts& h, pid_t pid) {
    for (const holder& x : h.holders)
        if (x.pid == pid) return x;
    return std::nullopt;
}

// Two read-only descriptors only read; a reader and a writer both do both.
TEST(ProbeHoldersTwice, AccessIsMergedOnlyWhenItDiffers) {
    test_pty pty;
    struct stat st{};
    ASSERT_EQ(fstat(pty.slave, &st), 0);
    struct row {
        const char* what;
        int first, second, access;
    };
    const row rows[] = {
        {"two readers", O_RDONLY, O_RDONLY, O_RDONLY},
        {"two writers", O_WRONLY, O_WRONLY, O_WRONLY},
        {"a reader and a writer", O_RDONLY, O_WRONLY, O_RDWR},
    };
    for (const auto& r : rows) {
        child_with_descriptors child({{pty.slave_name, r.first}, {pty.slave_name, r.second}});
        const auto h = holder_of(probe_holders(st.st_rdev, "/proc"), child.pid);
        ASSERT_TRUE(h.has_value()) << r.what;
        EXPECT_EQ(h->access, r.access) << r.what;
    }
}

// The path shown is the name the first descriptor was opened by: /dev/ptmx
// and /dev/pts/ptmx are two nodes of one device.
TEST(ProbeHoldersTwice, ThePathIsTheFirstDescriptors) {
    struct stat a{}, b{};
    if (stat("/dev/ptmx", &a) != 0 || stat("/dev/pts/ptmx", &b) != 0 || a.st_rdev != b.st_rdev ||
        !S_ISCHR(a.st_mode))
        GTEST_SKIP() << "no /dev/pts/ptmx beside /dev/ptmx";
    if (access("/dev/pts/ptmx", R_OK | W_OK) != 0) GTEST_SKIP() << "/dev/pts/ptmx is closed to us";
    for (const auto& [first, second] :
         {std::pair<std::string, std::string>{"/dev/ptmx", "/dev/pts/ptmx"},
          {"/dev/pts/ptmx", "/dev/ptmx"}}) {
        child_with_descriptors child({{first, O_RDWR}, {second, O_RDWR}});
        const auto h = holder_of(probe_holders(a.st_rdev, "/proc"), child.pid);
        ASSERT_TRUE(h.has_value()) << first;
        EXPECT_EQ(h->path, first);
        EXPECT_EQ(h->access, O_RDWR);
    }
}

// --- Android ---------------------------------------------------------------------

// ANDROID_ROOT as the test found it, put back at the end.
struct saved_env {
    std::optional<std::string> value;
    saved_env() {
        if (const char* v = std::getenv("ANDROID_ROOT")) value = v;
    }
    ~saved_env() {
        if (value) setenv("ANDROID_ROOT", value->c_str(), 1);
        else unsetenv("ANDROID_ROOT");
    }
};

TEST(ProbeAndroid, FromTheEnvironmentOrSystemBuildProp) {
    saved_env keep;
    enum class root { build_prop, prop_elsewhere, no_prop };
    struct row {
        const char* what;
        const char* env;  // null: unset
        root staged;
        bool android;
    };
    const row rows[] = {
        {"build.prop, no variable", nullptr, root::build_prop, true},
        {"build.prop, empty variable", "", root::build_prop, true},
        {"variable set, no build.prop", "/system", root::no_prop, true},
        {"empty variable, no build.prop", "", root::no_prop, false},
        {"neither", nullptr, root::no_prop, false},
        {"build.prop outside system/", nullptr, root::prop_elsewhere, false},
    };
    for (const auto& r : rows) {
        staged_dir dir;
        dir.dir("system");
        dir.dir("vendor");
        switch (r.staged) {
        case root::build_prop:
            dir.file("system/build.prop", "ro.build.version.sdk=34\n");
            break;
        case root::prop_elsewhere:
            dir.file("build.prop", "ro.build.version.sdk=34\n");
            dir.file("vendor/build.prop", "ro.vendor.build.version.sdk=34\n");
            break;
        case root::no_prop:
            break;
        }
        if (r.env != nullptr) setenv("ANDROID_ROOT", r.env, 1);
        else unsetenv("ANDROID_ROOT");
        EXPECT_EQ(probe_android(dir.path.c_str()), r.android) << r.what;
    }
}

}  // namespace
