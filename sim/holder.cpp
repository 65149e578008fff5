// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The mcu-diag authors
#include "sim/holder.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <string>

namespace {

volatile sig_atomic_t g_finish = 0;
void on_finish(int) { g_finish = 1; }

FILE* g_log = stderr;

void logf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void logf(const char* fmt, ...) {
    // One write per line: the simulator writes to the same log.
    char line[512];
    int n = 0;
    if (g_log == stderr) n = std::snprintf(line, sizeof line, "mcu-sim: ");
    va_list ap;
    va_start(ap, fmt);
    n += std::vsnprintf(line + n, sizeof line - static_cast<size_t>(n) - 1, fmt, ap);
    va_end(ap);
    if (n > static_cast<int>(sizeof line) - 2) n = static_cast<int>(sizeof line) - 2;
    line[n++] = '\n';
    std::fflush(g_log);
    if (write(fileno(g_log), line, static_cast<size_t>(n)) < 0) {
    }
}

std::string modes_text(const holder_modes& m) {
    std::string s;
    for (const auto& [on, name] : {std::pair{m.read, "read"}, std::pair{m.vmin1, "vmin1"},
                                   std::pair{m.lock, "lock"}, std::pair{m.excl, "excl"},
                                   std::pair{m.escapes, "escapes"}}) {
        if (!on) continue;
        if (!s.empty()) s += ',';
        s += name;
    }
    return s;
}

// What a daemon that does blocking reads sets up: one byte per read, a
// 0.5 s inter-byte timer, a slower speed, 7 data bits with parity, CR to NL
// on input and NL to CRNL on output. No echo, so the MCU's bytes are not
// sent back to it while these settings are in force.
void set_daemon_settings(termios& t) {
    cfsetispeed(&t, B9600);
    cfsetospeed(&t, B9600);
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE);
    t.c_cflag |= CS7 | PARENB | CREAD | CLOCAL;
    t.c_iflag |= ICRNL;
    t.c_oflag |= OPOST | ONLCR;
    t.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHOE | ECHONL | ISIG);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 5;
}

// One entry per field that differs, "name was -> now".
std::string settings_diff(const termios& was, const termios& now) {
    std::string d;
    char item[96];
    auto add = [&](const char* name, unsigned long a, unsigned long b, const char* fmt) {
        if (a == b) return;
        std::snprintf(item, sizeof item, fmt, name, a, b);
        if (!d.empty()) d += ", ";
        d += item;
    };
    add("c_iflag", was.c_iflag, now.c_iflag, "%s %#lo -> %#lo");
    add("c_oflag", was.c_oflag, now.c_oflag, "%s %#lo -> %#lo");
    add("c_cflag", was.c_cflag, now.c_cflag, "%s %#lo -> %#lo");
    add("c_lflag", was.c_lflag, now.c_lflag, "%s %#lo -> %#lo");
    add("ispeed", cfgetispeed(&was), cfgetispeed(&now), "%s %#lo -> %#lo");
    add("ospeed", cfgetospeed(&was), cfgetospeed(&now), "%s %#lo -> %#lo");
    add("VMIN", was.c_cc[VMIN], now.c_cc[VMIN], "%s %lu -> %lu");
    add("VTIME", was.c_cc[VTIME], now.c_cc[VTIME], "%s %lu -> %lu");
    for (int i = 0; i < NCCS; ++i) {
        if (i == VMIN || i == VTIME) continue;
        char name[16];
        std::snprintf(name, sizeof name, "c_cc[%d]", i);
        add(name, was.c_cc[i], now.c_cc[i], "%s %lu -> %lu");
    }
    return d;
}

// Reads whatever arrives until told to finish. A read entered while VMIN is
// 1 waits inside the driver, as a daemon's blocking read does, and so is
// first to the bytes; once the command has set VMIN 0 a read returns at once
// and the wait moves to poll, which keeps this process off the CPU.
std::string take_bytes(int fd, size_t* total) {
    std::string first;  // up to 16 bytes, in hex
    while (!g_finish) {
        uint8_t buf[256];
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0) {
            for (ssize_t i = 0; i < n && *total + static_cast<size_t>(i) < 16; ++i) {
                char two[4];
                std::snprintf(two, sizeof two, " %02X", buf[i]);
                first += two;
            }
            *total += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno != EINTR && errno != EAGAIN) break;  // the line is gone
        if (n == 0) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, -1) > 0 && (p.revents & (POLLHUP | POLLERR)) != 0) break;
        }
    }
    return first;
}

// A name and a path that would clear the screen and set the window's title
// if printed raw. The path is the pty bound onto a file in a /dev only this
// process sees (a pty opens only through its devpts node).
constexpr char kHostileName[] = "\x1b[2J\x1b]0;pwn\x07";
constexpr char kHostileNode[] = "/dev/\x1b[1mttyS7";

bool bind_hostile_path(const char* tty_path) {
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return false;
    const int pty = open(tty_path, O_PATH | O_CLOEXEC);  // before /dev is covered
    const std::string pty_link = "/proc/self/fd/" + std::to_string(pty);
    int spot = -1;
    if (pty < 0 ||
        mount("tmpfs", "/dev", "tmpfs", MS_NOSUID, "mode=0755") != 0 ||
        (spot = open(kHostileNode, O_CREAT | O_WRONLY | O_CLOEXEC, 0600)) < 0 ||
        mount(pty_link.c_str(), kHostileNode, nullptr, MS_BIND, nullptr) != 0)
        return false;
    close(spot);
    close(pty);
    prctl(PR_SET_NAME, kHostileName);
    return true;
}

[[noreturn]] void run_holder(const char* tty_path, const holder_modes& m, int ready_fd) {
    if (m.escapes && !bind_hostile_path(tty_path)) {
        logf("holder: a node with escapes in its name: %s", std::strerror(errno));
        _exit(1);
    }
    const int fd = open(m.escapes ? kHostileNode : tty_path, O_RDWR | O_NOCTTY);
    if (fd < 0) {
        logf("holder: open %s: %s", tty_path, std::strerror(errno));
        _exit(1);
    }
    // Its lowest descriptor of the port (those inherited from mcu-sim come
    // after), so the name it opened is the one a scan reports first.
    if (m.escapes) dup2(fd, 0);
    termios left{};
    if (m.vmin1) {
        termios t{};
        tcgetattr(fd, &t);
        set_daemon_settings(t);
        if (tcsetattr(fd, TCSANOW, &t) != 0 || tcgetattr(fd, &left) != 0) {
            logf("holder: settings: %s", std::strerror(errno));
            _exit(1);
        }
    }
    if (m.lock && flock(fd, LOCK_EX | LOCK_NB) != 0) {
        logf("holder: flock: %s", std::strerror(errno));
        _exit(1);
    }
    if (m.excl && ioctl(fd, TIOCEXCL) != 0) {
        logf("holder: TIOCEXCL: %s", std::strerror(errno));
        _exit(1);
    }
    // Before saying it is up: mcu-sim may ask it to finish at once. Without
    // SA_RESTART, so the signal ends a blocking read or poll.
    struct sigaction sa {};
    sa.sa_handler = on_finish;
    sigaction(SIGTERM, &sa, nullptr);
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    sigprocmask(SIG_UNBLOCK, &term, nullptr);

    logf("holder pid %d (%s) holds %s", static_cast<int>(getpid()), modes_text(m).c_str(), tty_path);
    const char ok = 1;
    if (write(ready_fd, &ok, 1) != 1) _exit(1);
    close(ready_fd);

    if (m.read) {
        size_t total = 0;
        const std::string first = take_bytes(fd, &total);
        logf("holder took %zu bytes%s%s", total, total > 0 ? ":" : "", first.c_str());
    } else {
        sigset_t waiting;
        sigprocmask(SIG_BLOCK, &term, &waiting);
        sigdelset(&waiting, SIGTERM);
        while (!g_finish) sigsuspend(&waiting);
    }
    if (m.vmin1) {
        termios now{};
        if (tcgetattr(fd, &now) != 0) {
            logf("holder: settings unreadable at the end: %s", std::strerror(errno));
        } else {
            const std::string diff = settings_diff(left, now);
            if (diff.empty())
                logf("holder: settings as it left them");
            else
                logf("holder: settings changed: %s", diff.c_str());
        }
    }
    _exit(0);
}

}  // namespace

bool parse_holder_modes(const char* text, holder_modes* modes) {
    holder_modes m;
    std::string s(text);
    size_t at = 0;
    for (;;) {
        const size_t comma = s.find(',', at);
        const std::string word = s.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        if (word == "read") m.read = true;
        else if (word == "vmin1") m.vmin1 = true;
        else if (word == "lock") m.lock = true;
        else if (word == "excl") m.excl = true;
        else if (word == "escapes") m.escapes = true;
        else return false;
        if (comma == std::string::npos) break;
        at = comma + 1;
    }
    *modes = m;
    return true;
}

pid_t holder_start(const char* tty_path, const holder_modes& modes, FILE* log) {
    g_log = log;
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) {
        std::perror("mcu-sim: holder pipe");
        return -1;
    }
    std::fflush(log);
    const pid_t pid = fork();
    if (pid < 0) {
        std::perror("mcu-sim: fork holder");
        return -1;
    }
    if (pid == 0) {
        close(ready[0]);
        run_holder(tty_path, modes, ready[1]);
    }
    close(ready[1]);
    char ok = 0;
    ssize_t n;
    while ((n = read(ready[0], &ok, 1)) < 0 && errno == EINTR) {
    }
    close(ready[0]);
    if (n != 1) {
        std::fprintf(stderr, "mcu-sim: the holder did not come up\n");
        waitpid(pid, nullptr, 0);
        return -1;
    }
    return pid;
}

void holder_stop(pid_t pid) {
    if (pid <= 0) return;
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    // The signal can land just before the holder enters a blocking read, which
    // it then does not end: send it again until the holder is gone.
    for (int i = 0; i < 50; ++i) {
        kill(pid, SIGTERM);
        if (pidfd < 0) {
            usleep(100 * 1000);
            if (waitpid(pid, nullptr, WNOHANG) == pid) return;
            continue;
        }
        pollfd p{pidfd, POLLIN, 0};
        if (poll(&p, 1, 100) > 0) break;
    }
    if (pidfd >= 0) close(pidfd);
    kill(pid, SIGKILL);
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}
