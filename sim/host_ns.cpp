// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The mcu-diag authors
#include "sim/host_ns.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <signal.h>
#include <linux/landlock.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The signals whose disposition mcu-sim changes for itself.
constexpr int kOwnSignals[] = {SIGPIPE, SIGINT, SIGTERM};
struct sigaction g_inherited_action[sizeof kOwnSignals / sizeof kOwnSignals[0]];
sigset_t g_inherited_mask;
bool g_saved = false;

void restore_inherited_signals() {
    if (!g_saved) return;
    for (size_t i = 0; i < sizeof kOwnSignals / sizeof kOwnSignals[0]; ++i)
        sigaction(kOwnSignals[i], &g_inherited_action[i], nullptr);
    sigprocmask(SIG_SETMASK, &g_inherited_mask, nullptr);
}

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "mcu-sim: %s: %s\n", what, std::strerror(errno));
    _exit(126);
}

void write_file(const char* path, const std::string& text) {
    const int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0 || write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        fail(path);
    close(fd);
}

void enter_private_mount_ns() {
    if (geteuid() == 0) {
        if (unshare(CLONE_NEWNS) == 0) return;
    } else {
        const uid_t uid = geteuid();
        const gid_t gid = getegid();
        if (unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0) {
            // Keep our own ids inside, so the command runs as the same user.
            write_file("/proc/self/setgroups", "deny");
            write_file("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1");
            write_file("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1");
            return;
        }
    }
    std::fprintf(stderr,
                 "mcu-sim: cannot give the command a private /dev (unshare: %s).\n"
                 "mcu-sim: run as root, or allow unprivileged user namespaces "
                 "(sysctl kernel.unprivileged_userns_clone=1, user.max_user_namespaces > 0);\n"
                 "mcu-sim: or serve the line at a path of your own with --link PATH.\n",
                 std::strerror(errno));
    _exit(126);
}

// An empty file at dst with the node at src bind-mounted onto it.
void bind_node(const std::string& src, const std::string& dst) {
    const int fd = open(dst.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) fail(dst.c_str());
    close(fd);
    if (mount(src.c_str(), dst.c_str(), nullptr, MS_BIND, nullptr) != 0) fail(dst.c_str());
}

void make_parents(const std::string& path) {
    for (size_t at = path.find('/', 5); at != std::string::npos; at = path.find('/', at + 1))
        mkdir(path.substr(0, at).c_str(), 0755);
}

void make_char_node(const std::string& path, unsigned major, unsigned minor, mode_t mode) {
    make_parents(path);
    // chmod as well: mknod's mode goes through the umask.
    if (mknod(path.c_str(), S_IFCHR | mode, makedev(major, minor)) != 0 || chmod(path.c_str(), mode) != 0)
        fail(path.c_str());
}

// /sys/class/tty or /sys/dev/char as the view says, so that what the command
// reads there does not depend on the machine the tests run on.
void make_fake_sys_dir(const char* base, const std::vector<std::string>& entries) {
    if (mount("tmpfs", base, "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, "mode=755,size=64k") != 0)
        fail(base);
    for (const auto& e : entries) {
        const size_t slash = e.find('/');
        const std::string dir = std::string(base) + "/" + e.substr(0, slash);
        mkdir(dir.c_str(), 0755);
        if (slash == std::string::npos) continue;
        const size_t eq = e.find('=', slash);
        const std::string file = std::string(base) + "/" + e.substr(0, eq);
        const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0444);
        if (fd < 0) fail(file.c_str());
        const std::string text = (eq == std::string::npos ? "" : e.substr(eq + 1)) + "\n";
        if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) fail(file.c_str());
        close(fd);
    }
}

// A tmpfs over /sys/fs/selinux, or over /sys/fs where the kernel has none,
// holding only enforce.
void stage_selinux(const std::string& enforce) {
    struct stat st{};
    const char* at = stat("/sys/fs/selinux", &st) == 0 ? "/sys/fs/selinux" : "/sys/fs";
    if (mount("tmpfs", at, "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, "mode=755,size=64k") != 0)
        fail(at);
    if (std::strcmp(at, "/sys/fs") == 0 && mkdir("/sys/fs/selinux", 0755) != 0) fail("/sys/fs/selinux");
    const int fd = open("/sys/fs/selinux/enforce", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0 || write(fd, enforce.data(), enforce.size()) != static_cast<ssize_t>(enforce.size()))
        fail("/sys/fs/selinux/enforce");
    close(fd);
}

// Landlock allows only what its rules name, beneath a directory or on a
// file: so every entry of / but /dev, and every entry of /dev but the
// device, may be read and written; the device may not. Needs a kernel with
// Landlock; fails the setup otherwise.
void landlock_deny(const char* device) {
    const __u64 rw = LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_WRITE_FILE;
    landlock_ruleset_attr attr{};
    attr.handled_access_fs = rw;
    const int rules = static_cast<int>(syscall(SYS_landlock_create_ruleset, &attr, sizeof attr, 0));
    if (rules < 0) fail("landlock_create_ruleset");
    const std::string name = std::strrchr(device, '/') + 1;
    for (const std::string dir : {"/", "/dev/"}) {
        DIR* d = opendir(dir.c_str());
        if (d == nullptr) fail(dir.c_str());
        while (const dirent* e = readdir(d)) {
            const std::string n = e->d_name;
            if (n == "." || n == ".." || (dir == "/" && n == "dev") || (dir == "/dev/" && n == name))
                continue;
            const int fd = open((dir + n).c_str(), O_PATH | O_CLOEXEC);
            if (fd < 0) continue;  // a dangling link leads nowhere to allow
            landlock_path_beneath_attr beneath{};
            beneath.allowed_access = rw;
            beneath.parent_fd = fd;
            // EBADFD: a link to a pipe or socket (/dev/stdin), no file to allow.
            if (syscall(SYS_landlock_add_rule, rules, LANDLOCK_RULE_PATH_BENEATH, &beneath, 0) != 0 &&
                errno != EBADFD)
                fail("landlock_add_rule");
            close(fd);
        }
        closedir(d);
    }
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) fail("no_new_privs");
    if (syscall(SYS_landlock_restrict_self, rules, 0) != 0) fail("landlock_restrict_self");
    close(rules);
}

void make_private_dev(const host_view& view, const char* tty_path) {
    enter_private_mount_ns();
    // Nothing below may leak back into the real mount tree.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) fail("make / private");

    // Keep the real /dev reachable while a fresh one is laid over it.
    char scratch[] = "/tmp/mcu-sim-dev.XXXXXX";
    if (mkdtemp(scratch) == nullptr) fail("mkdtemp");
    const std::string real = scratch;
    if (mount("/dev", scratch, nullptr, MS_BIND | MS_REC, nullptr) != 0) fail("bind /dev");
    if (mount("tmpfs", "/dev", "tmpfs", MS_NOSUID, "mode=755,size=1m") != 0) fail("tmpfs on /dev");

    for (const char* n : {"zero", "full", "random", "urandom", "tty"})
        bind_node(real + "/" + n, std::string("/dev/") + n);
    switch (view.null) {
        case null_node::device: bind_node(real + "/null", "/dev/null"); break;
        case null_node::fifo:
            if (mkfifo("/dev/null", 0666) != 0) fail("mkfifo /dev/null");
            break;
        case null_node::port:
            if (symlink(view.device, "/dev/null") != 0) fail("symlink /dev/null");
            break;
        case null_node::zero: bind_node(real + "/zero", "/dev/null"); break;
    }
    symlink("/proc/self/fd", "/dev/fd");
    symlink("/proc/self/fd/0", "/dev/stdin");
    symlink("/proc/self/fd/1", "/dev/stdout");
    symlink("/proc/self/fd/2", "/dev/stderr");

    for (const auto& n : view.extra_nodes) make_char_node("/dev/" + n.name, n.major, n.minor, 0660);

    const char* device = view.device;
    make_parents(device);
    switch (view.node) {
        case dev_node::pty:
        case dev_node::hung_up:
            // tty_path is /dev/pts/N: reach it through the scratch copy.
            bind_node(real + (tty_path + 4), device);
            break;
        case dev_node::missing:
            break;
        case dev_node::directory:
            if (mkdir(device, 0755) != 0) fail(device);
            break;
        case dev_node::regular_file: {
            const int fd = open(device, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            if (fd < 0) fail(device);
            close(fd);
            break;
        }
        case dev_node::char_node:
            make_char_node(device, view.node_major, view.node_minor, 0660);
            break;
        case dev_node::symlink:
            if (symlink(view.link_target.c_str(), device) != 0) fail(device);
            break;
    }
    // On the simulated line this changes the pty's own node, which lives as
    // long as this run.
    if (view.node_uid >= 0 || view.node_gid >= 0) {
        if (chown(device, static_cast<uid_t>(view.node_uid), static_cast<gid_t>(view.node_gid)) != 0)
            fail("chown the device node");
    }
    if (view.node_mode >= 0 && chmod(device, static_cast<mode_t>(view.node_mode)) != 0)
        fail("chmod the device node");
    umount2(scratch, MNT_DETACH);
    rmdir(scratch);

    if (view.fake_sys_tty) make_fake_sys_dir("/sys/class/tty", view.sys_tty);
    if (view.fake_sys_dev_char) make_fake_sys_dir("/sys/dev/char", view.sys_dev_char);
    if (!view.selinux_enforce.empty()) stage_selinux(view.selinux_enforce);
}

// The command's executable, opened while we may still reach it: a uid we
// switch to may not search the directories on its path.
int open_command(const char* name) {
    if (std::strchr(name, '/') != nullptr) return open(name, O_PATH | O_CLOEXEC);
    const char* path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    for (size_t from = 0; from <= dirs.size();) {
        size_t to = dirs.find(':', from);
        if (to == std::string::npos) to = dirs.size();
        const std::string candidate = (to > from ? dirs.substr(from, to - from) : ".") + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return open(candidate.c_str(), O_PATH | O_CLOEXEC);
        from = to + 1;
    }
    errno = ENOENT;
    return -1;
}

void drop_privileges(const host_view& view) {
    if (setgroups(view.groups.size(), view.groups.data()) != 0) fail("setgroups");
    if (setgid(view.gid) != 0) fail("setgid");
    if (setuid(view.uid) != 0) fail("setuid");
}

}  // namespace

void save_inherited_signals() {
    for (size_t i = 0; i < sizeof kOwnSignals / sizeof kOwnSignals[0]; ++i)
        sigaction(kOwnSignals[i], nullptr, &g_inherited_action[i]);
    sigprocmask(SIG_SETMASK, nullptr, &g_inherited_mask);
    g_saved = true;
}

// Returns in the first process of a new PID namespace with its own /proc;
// the process that called it waits there and ends as that process ends.
void enter_pid_namespace(const std::string& proc_options) {
    if (unshare(CLONE_NEWPID) != 0) fail("unshare(CLONE_NEWPID)");
    const pid_t init = fork();
    if (init < 0) fail("fork");
    if (init > 0) {
        int status = 0;
        while (waitpid(init, &status, 0) < 0 && errno == EINTR) {
        }
        _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    }
    if (mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, proc_options.c_str()) != 0)
        fail("mount /proc");
}

bool opened_since_watched(int watch) {
    alignas(inotify_event) char buf[4096];
    for (;;) {
        const ssize_t n = read(watch, buf, sizeof buf);
        if (n <= 0) return false;
        for (ssize_t at = 0; at < n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
            if ((e->mask & IN_OPEN) != 0) return true;
            at += static_cast<ssize_t>(sizeof *e + e->len);
        }
    }
}

pid_t spawn_with_device(char* const argv[], const host_view& view, const char* tty_path,
                        const std::function<void()>& before_exec, int* null_watch) {
    if (null_watch != nullptr) *null_watch = -1;
    // The child tells us when its /dev is ready, then waits for our go.
    int ready[2], go[2];
    if (pipe2(ready, O_CLOEXEC) != 0) return -1;
    if (pipe2(go, O_CLOEXEC) != 0) {
        close(ready[0]);
        close(ready[1]);
        return -1;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        close(ready[0]);
        close(go[1]);
        restore_inherited_signals();
        make_private_dev(view, tty_path);
        const int exe = view.run_as ? open_command(argv[0]) : -1;
        if (view.run_as && exe < 0) fail(argv[0]);
        char c = 'r';
        if (write(ready[1], &c, 1) != 1 || read(go[0], &c, 1) != 1) _exit(126);
        if (view.android) setenv("ANDROID_ROOT", "/system", 1);
        if (!view.proc_options.empty()) enter_pid_namespace(view.proc_options);
        if (view.landlock_deny) landlock_deny(view.device);
        if (view.run_as) {
            drop_privileges(view);
            fexecve(exe, argv, environ);
        } else {
            execvp(argv[0], argv);
        }
        std::fprintf(stderr, "mcu-sim: cannot run %s: %s\n", argv[0], std::strerror(errno));
        _exit(127);
    }
    close(ready[1]);
    close(go[0]);
    if (pid > 0) {
        char c = 0;
        // Nothing to read means the child failed its setup and has said why.
        const bool ready_now = read(ready[0], &c, 1) == 1;
        if (ready_now && null_watch != nullptr) {
            // Through the child's root: its /dev is its own mount.
            const int w = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
            const std::string path = "/proc/" + std::to_string(pid) + "/root/dev/null";
            if (w >= 0 && inotify_add_watch(w, path.c_str(), IN_OPEN | IN_DONT_FOLLOW) >= 0) {
                *null_watch = w;
            } else if (w >= 0) {
                close(w);
            }
        }
        if (ready_now && before_exec) before_exec();
        c = 'g';
        if (write(go[1], &c, 1) != 1) {
            // The child is gone already; its status tells.
        }
    }
    close(ready[0]);
    close(go[1]);
    return pid;
}
