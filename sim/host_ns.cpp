#include "sim/host_ns.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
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

void make_private_dev(const char* device, const char* tty_path, dev_node node) {
    enter_private_mount_ns();
    // Nothing below may leak back into the real mount tree.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) fail("make / private");

    // Keep the real /dev reachable while a fresh one is laid over it.
    char scratch[] = "/tmp/mcu-sim-dev.XXXXXX";
    if (mkdtemp(scratch) == nullptr) fail("mkdtemp");
    const std::string real = scratch;
    if (mount("/dev", scratch, nullptr, MS_BIND | MS_REC, nullptr) != 0) fail("bind /dev");
    if (mount("tmpfs", "/dev", "tmpfs", MS_NOSUID, "mode=755,size=1m") != 0) fail("tmpfs on /dev");

    for (const char* n : {"null", "zero", "full", "random", "urandom", "tty"})
        bind_node(real + "/" + n, std::string("/dev/") + n);
    symlink("/proc/self/fd", "/dev/fd");
    symlink("/proc/self/fd/0", "/dev/stdin");
    symlink("/proc/self/fd/1", "/dev/stdout");
    symlink("/proc/self/fd/2", "/dev/stderr");

    // The device may sit in a subdirectory of /dev.
    std::string dir(device);
    for (size_t at = dir.find('/', 5); at != std::string::npos; at = dir.find('/', at + 1))
        mkdir(dir.substr(0, at).c_str(), 0755);

    switch (node) {
        case dev_node::pty:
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
    }
    umount2(scratch, MNT_DETACH);
    rmdir(scratch);
}

}  // namespace

void save_inherited_signals() {
    for (size_t i = 0; i < sizeof kOwnSignals / sizeof kOwnSignals[0]; ++i)
        sigaction(kOwnSignals[i], nullptr, &g_inherited_action[i]);
    sigprocmask(SIG_SETMASK, nullptr, &g_inherited_mask);
    g_saved = true;
}

pid_t spawn_with_device(char* const argv[], const char* device, const char* tty_path,
                        dev_node node) {
    const pid_t pid = fork();
    if (pid != 0) return pid;
    restore_inherited_signals();
    make_private_dev(device, tty_path, node);
    execvp(argv[0], argv);
    std::fprintf(stderr, "mcu-sim: cannot run %s: %s\n", argv[0], std::strerror(errno));
    _exit(127);
}
