// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The mcu-diag authors
// mcu-sim: plays the MCU's side of the link, for trying and testing mcu-diag
// without hardware.
//
//   mcu-sim [options] -- COMMAND [ARGS...]   run COMMAND with the simulated
//                                            line as its /dev/ttyS7
//   mcu-sim [options] --link PATH            serve the line at PATH (a symlink)
//   mcu-sim [options] --socket PATH          serve one connection on a unix
//                                            socket (an emulator's UART)
#include <fcntl.h>
#include <getopt.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "sim/holder.h"
#include "sim/line_speed.h"
#include "sim/host_ns.h"
#include "sim/mcu.h"
#include "sim/scenarios.h"

namespace {

const char kUsage[] =
    "usage: mcu-sim [options] -- COMMAND [ARGS...]\n"
    "       mcu-sim [options] --link PATH\n"
    "       mcu-sim [options] --socket PATH\n"
    "\n"
    "Plays the MCU's side of the link. With a COMMAND, runs it with the simulated\n"
    "line as its /dev/ttyS7 (in a private mount namespace; the real /dev is not\n"
    "touched) and ends with its exit status.\n"
    "\n"
    "  --scenario NAME       behaviour of the MCU (default healthy); --list shows all\n"
    "  --list                list the scenarios\n"
    "  --log FILE            the simulator's log, one line per frame (default stderr)\n"
    "  --link PATH           serve the pty at PATH (a symlink) until interrupted\n"
    "  --socket PATH         listen on a unix socket at PATH and serve one connection\n"
    "  --device PATH         the device path the COMMAND sees (default /dev/ttyS7)\n"
    "  --device-node KIND    what the COMMAND finds there: pty (default), missing,\n"
    "                        directory, file, char:MAJOR:MINOR (a character node,\n"
    "                        needs root), symlink:TARGET, hung-up (the pty, its MCU\n"
    "                        end closed before the COMMAND starts)\n"
    "  --node-owner UID:GID  the device node's owner and group\n"
    "  --node-mode MODE      the device node's mode, in octal\n"
    "  --extra-node NAME=MAJOR:MINOR  one more character node in the COMMAND's /dev\n"
    "                        (repeatable; needs root), e.g. ttyUSB0=188:0\n"
    "  --sys-tty LIST        the COMMAND sees a /sys/class/tty holding only LIST:\n"
    "                        comma-separated NAME or NAME/FILE=VALUE, e.g.\n"
    "                        ttyS7/type=0,ttyS0 (\"\" for an empty one)\n"
    "  --sys-dev-char LIST   the same for /sys/dev/char: MAJOR:MINOR or\n"
    "                        MAJOR:MINOR/FILE=VALUE, e.g. 120:7/type=0\n"
    "  --as UID:GID[:G,...]  run the COMMAND as this user, group and supplementary\n"
    "                        groups (needs root)\n"
    "  --proc OPTIONS        run the COMMAND in its own PID namespace, /proc mounted\n"
    "                        with OPTIONS, e.g. hidepid=2,gid=3009 (needs root)\n"
    "  --android             the COMMAND's environment says Android (ANDROID_ROOT)\n"
    "  --selinux 0|1         the COMMAND reads this from /sys/fs/selinux/enforce\n"
    "  --landlock-deny       a Landlock rule refuses the COMMAND the device (a node\n"
    "                        in /dev), whatever its mode says\n"
    "  --dev-null KIND       the COMMAND's /dev/null is not the null device: fifo\n"
    "                        (nobody at the other end; logged if the COMMAND opens it),\n"
    "                        port (a symlink to the device) or zero (/dev/zero, 1:5)\n"
    "  --setupack-seq N      seq of the SETUPACK (default 0x21)\n"
    "  --version-seq N       seq of the version response (default 0x05)\n"
    "  --version TEXT        version text; the payload is 01 02 TEXT 00\n"
    "  --version-payload HEX the version response's whole payload, e.g. 01023132\n"
    "  --holder MODE[,MODE]  another process holds the line (not with --socket):\n"
    "                        read   reads it, taking bytes meant for the command\n"
    "                        vmin1  sets VMIN 1 and other non-raw settings, does not\n"
    "                               read, and logs whether they survived the command\n"
    "                        lock   holds flock(LOCK_EX) on it\n"
    "                        excl   sets exclusive mode (TIOCEXCL)\n"
    "                        escapes  opens it by a name with terminal escapes, named\n"
    "                               so itself (needs root)\n"
    "  --line-speed BAUD     set the line to BAUD (any value) before the COMMAND\n"
    "  --output-stopped      the COMMAND's output is stopped from the start\n"
    "                        (tcflow TCOOFF, as after XOFF)\n"
    "  --input-translation   leave IUCLC and INPCK set on the line, with IEXTEN,\n"
    "                        before the COMMAND (as a previous program might)\n";

// Installed only for --link. The handler does no more than set this flag, since a signal can land
// anywhere, and serve_link then leaves its loop and still removes the link.
volatile sig_atomic_t g_stop = 0;
void on_signal(int) { g_stop = 1; }

// Never returns, so the parsers go on as if their input were good. fmt must be a string of our own
// with exactly one %s; the user's text goes in arg.
[[noreturn]] void usage_error(const char* fmt, const char* arg) {
    std::fprintf(stderr, "mcu-sim: ");
    std::fprintf(stderr, fmt, arg);
    std::fprintf(stderr, "\n%s", kUsage);
    std::exit(2);
}

// Base 0 lets 33, 0x21 and 041 all mean the same byte. end == s catches text without a number,
// *end trailing characters as in 12x, and errno, cleared first because success leaves it alone, a
// value too large for strtoul.
uint8_t parse_byte(const char* s) {
    char* end = nullptr;
    errno = 0;
    const unsigned long v = std::strtoul(s, &end, 0);
    if (errno != 0 || end == s || *end != '\0' || v > 0xFF)
        usage_error("not a byte value (0 to 0xFF): %s", s);
    return static_cast<uint8_t>(v);
}

// Spaces and colons are dropped before pairing, so 01:02 31 32 and 01023132 both give the four
// bytes 01 02 31 32. An odd number of digits is refused, as is more than kPayloadMax bytes.
bytes parse_hex(const char* s) {
    bytes out;
    std::string digits;
    for (const char* p = s; *p; ++p)
        if (*p != ' ' && *p != ':') digits += *p;
    if (digits.size() % 2 != 0 || digits.size() / 2 > kPayloadMax)
        usage_error("not a payload in hex: %s", s);
    for (size_t i = 0; i < digits.size(); i += 2) {
        char* end = nullptr;
        const std::string two = digits.substr(i, 2);
        const unsigned long v = std::strtoul(two.c_str(), &end, 16);
        if (*end != '\0') usage_error("not a payload in hex: %s", s);
        out.push_back(static_cast<uint8_t>(v));
    }
    return out;
}

// whole is the full option argument, so an error in one part of 1000:x shows all of it. The top
// value is 0xFFFFFFFE because 0xFFFFFFFF is (uid_t)-1, which chown reads as "leave unchanged".
unsigned long parse_number(const char* s, int base, const char* what, const char* whole) {
    char* end = nullptr;
    errno = 0;
    const unsigned long v = std::strtoul(s, &end, base);
    if (errno != 0 || end == s || *end != '\0' || v > 0xFFFFFFFEul) usage_error(what, whole);
    return v;
}

// Keeps empty parts: a,,b gives three, the middle one empty, and an empty input gives one. The
// result has one element more than there are separators, which the callers' size checks count on.
std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> parts;
    size_t from = 0;
    for (size_t at; (at = s.find(sep, from)) != std::string::npos; from = at + 1)
        parts.push_back(s.substr(from, at - from));
    parts.push_back(s.substr(from));
    return parts;
}

// "MAJOR:MINOR"
void parse_major_minor(const std::string& s, unsigned* major, unsigned* minor, const char* whole) {
    const auto p = split(s, ':');
    if (p.size() != 2) usage_error("not MAJOR:MINOR: %s", whole);
    *major = static_cast<unsigned>(parse_number(p[0].c_str(), 10, "not MAJOR:MINOR: %s", whole));
    *minor = static_cast<unsigned>(parse_number(p[1].c_str(), 10, "not MAJOR:MINOR: %s", whole));
}

void parse_device_node(const char* arg, host_view& view) {
    const std::string a = arg;
    if (a == "pty") view.node = dev_node::pty;
    else if (a == "missing") view.node = dev_node::missing;
    else if (a == "directory") view.node = dev_node::directory;
    else if (a == "file") view.node = dev_node::regular_file;
    else if (a == "hung-up") view.node = dev_node::hung_up;
    else if (a.rfind("char:", 0) == 0) {
        view.node = dev_node::char_node;
        parse_major_minor(a.substr(5), &view.node_major, &view.node_minor, arg);
    } else if (a.rfind("symlink:", 0) == 0 && a.size() > 8) {
        view.node = dev_node::symlink;
        view.link_target = a.substr(8);
    } else {
        usage_error("unknown device node kind: %s", arg);
    }
}

// The comma-separated entries of a staged sysfs directory: names beneath it,
// never a path out of it.
std::vector<std::string> sys_entries(const char* list, const char* not_one) {
    // Empty parts are skipped, so an empty list stages an empty directory.
    std::vector<std::string> out;
    for (const auto& e : split(list, ','))
        if (!e.empty()) {
            // make_fake_sys_dir appends each entry to the path of the mounted tmpfs, so a leading
            // slash or any .. is refused, even one inside a VALUE.
            if (e[0] == '/' || e.find("..") != std::string::npos) usage_error(not_one, e.c_str());
            out.push_back(e);
        }
    return out;
}

void parse_run_as(const char* arg, host_view& view) {
    const auto p = split(arg, ':');
    if (p.size() < 2 || p.size() > 3) usage_error("not UID:GID[:GROUP,...]: %s", arg);
    view.run_as = true;
    view.uid = static_cast<uid_t>(parse_number(p[0].c_str(), 10, "not UID:GID[:GROUP,...]: %s", arg));
    view.gid = static_cast<gid_t>(parse_number(p[1].c_str(), 10, "not UID:GID[:GROUP,...]: %s", arg));
    // With no group list this stays empty, and drop_privileges then leaves the command no
    // supplementary groups instead of the simulator's own. 1000:1000:3009,20 gives the two groups
    // 3009 and 20.
    view.groups.clear();
    if (p.size() == 3 && !p[2].empty())
        for (const auto& g : split(p[2], ','))
            view.groups.push_back(static_cast<gid_t>(parse_number(g.c_str(), 10, "not UID:GID[:GROUP,...]: %s", arg)));
}

struct pty_pair {
    int master = -1;
    int tty = -1;  // the host's end, held open by us to watch the line
    std::string name;
};

bool open_pty(pty_pair& p) {
    // grantpt and unlockpt have to succeed before the other end can be opened. O_NOCTTY keeps the
    // pty from becoming our controlling terminal, and O_CLOEXEC keeps both ends out of the
    // command, which opens the line by its path.
    p.master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (p.master < 0 || grantpt(p.master) != 0 || unlockpt(p.master) != 0) {
        std::perror("mcu-sim: pty");
        return false;
    }
    const char* name = ptsname(p.master);
    if (name == nullptr) {
        std::perror("mcu-sim: ptsname");
        return false;
    }
    p.name = name;
    p.tty = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (p.tty < 0) {
        std::perror("mcu-sim: open pty");
        return false;
    }
    // A pty starts out as a cooked terminal that would echo our bytes back;
    // a UART echoes nothing.
    termios t{};
    // The settings belong to the terminal, not to this descriptor, so whoever opens the line later
    // starts from raw mode at 38400. Keeping tty open also stops reads on the master from failing
    // with EIO while nobody else has the line open.
    tcgetattr(p.tty, &t);
    cfmakeraw(&t);
    cfsetspeed(&t, B38400);
    tcsetattr(p.tty, TCSANOW, &t);
    return true;
}

void write_all(int fd, const bytes& b) {
    size_t done = 0;
    // A write may take only part, so the loop goes on from where it stopped. On an error or a zero
    // return the rest is dropped and the caller is not told.
    while (done < b.size()) {
        const ssize_t n = write(fd, b.data() + done, b.size() - done);
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

// The command's wait status, as waitpid gives it.
int wait_command(pid_t pid) {
    int st = 0;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    return st;
}

// A caller must see the command's end as it was: a shell stops a script on a
// child killed by SIGINT, and goes on after a child that exited with 130.
int end_as_the_command_did(int st) {
    if (WIFEXITED(st)) return WEXITSTATUS(st);
    if (!WIFSIGNALED(st)) return 1;
    const int signo = WTERMSIG(st);
    // Death by a signal skips the flushing that exit does, so log lines still buffered would be
    // lost without this.
    std::fflush(nullptr);
    // For a signal such as SIGSEGV the simulator would otherwise dump a core of its own besides
    // the command's.
    const rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    // main ignores SIGPIPE, so a command killed by it needs the default restored here. For SIGKILL
    // the call just fails, which does not matter, as raise kills anyway.
    signal(signo, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signo);
    // main blocks SIGINT, SIGTERM, SIGHUP and SIGQUIT before a command runs; raised while blocked,
    // the signal would only stay pending. If Ctrl-C has already left it pending, it strikes at
    // this call.
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    raise(signo);
    return 128 + signo;  // a signal whose default is to be ignored
}

void summary(mcu& m) {
    if (m.deviations() == 0)
        m.logf("conversation as expected");
    else
        m.logf("conversation deviated: %d unexpected frame(s)", m.deviations());
}

// Set before the command starts, by --line-speed and --output-stopped.
unsigned g_line_speed = 0;
// Like the settings above and below it, read by run_command alone, so it changes nothing with
// --link or --socket. The stop belongs to the terminal and is still in force when the command
// opens it.
bool g_output_stopped = false;
bool g_input_translation = false;

// Must come after open_pty, whose cfmakeraw clears IEXTEN. Linux applies IUCLC only while IEXTEN
// is set, and then lowers upper case letters on input: a byte 0x41 reaches the reader as 0x61.
void set_input_translation(int tty) {
    termios t{};
    tcgetattr(tty, &t);
    t.c_iflag |= IUCLC | INPCK;
    t.c_lflag |= IEXTEN;
    if (tcsetattr(tty, TCSANOW, &t) != 0) std::perror("mcu-sim: input translation");
}

// The input translations a previous program may leave, as set at the end.
std::string translation_left(const termios& t) {
    // IEXTEN is named only beside one of the others. The text is made to follow the VTIME number
    // directly: IUCLC with IEXTEN set gives ", IUCLC IEXTEN", and neither IUCLC nor INPCK gives
    // nothing.
    std::string out;
    if ((t.c_iflag & IUCLC) != 0) out += " IUCLC";
    if ((t.c_iflag & INPCK) != 0) out += " INPCK";
    if (!out.empty() && (t.c_lflag & IEXTEN) != 0) out += " IEXTEN";
    return out.empty() ? out : "," + out;
}

// Prepares the line, starts the holder, then the command, plays the scenario against it and reaps
// it before logging any result. Returns the command's status, or 1 when the pty, the holder or the
// fork failed. A setup that fails inside the child is not seen as a failed spawn: it shows as
// status 126.
int run_command(char* const argv[], const scenario& sc, const sim_options& opt, FILE* log,
                const host_view& view, const holder_modes* holder) {
    pty_pair p;
    if (!open_pty(p)) return 1;
    // 0 means no --line-speed and keeps the 38400 of open_pty. A failure is only reported, and the
    // run goes on.
    if (g_line_speed != 0 && !set_line_speed(p.tty, g_line_speed)) std::perror("mcu-sim: line speed");
    if (g_output_stopped) tcflow(p.tty, TCOOFF);
    if (g_input_translation) set_input_translation(p.tty);
    // Queued before the command exists, so it finds these bytes waiting, and after the settings
    // above, which therefore apply to them.
    if (sc.stale) write_all(p.master, sc.stale());

    // Up before the command starts, as a daemon would be.
    const pid_t holder_pid = holder != nullptr ? holder_start(p.name.c_str(), *holder, log) : 0;
    if (holder_pid < 0) return 1;
    const bool hang_up = view.node == dev_node::hung_up;
    const int64_t started_us = mcu_clock_us();
    // The command's node must be bound to the pty before its MCU end closes:
    // closing it removes the /dev/pts name.
    // A FIFO at the command's /dev/null must never be opened, not even to
    // look at it: watched from before the command starts (its inode is the
    // command's alone), and any open logged at the end.
    int null_watch = -1;
    // The lambda runs in this process, once the child has bound its node and before it execs. p is
    // captured by reference so that mcu below is built with the -1 written here, not with the
    // number of a closed descriptor. Only a FIFO at /dev/null asks for the watch; otherwise
    // null_watch stays -1.
    const pid_t pid = spawn_with_device(argv, view, p.name.c_str(), [&p, hang_up] {
        if (!hang_up) return;
        close(p.master);
        close(p.tty);
        p.master = p.tty = -1;
    }, view.null == null_node::fifo ? &null_watch : nullptr);
    if (pid < 0) {
        std::perror("mcu-sim: fork");
        holder_stop(holder_pid);
        return 1;
    }
    // A pidfd becomes readable when the process ends, so it can be polled together with the line.
    // The child is not reaped before wait_command, so pid still names it even if it has already
    // exited.
    const int exit_fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    mcu m(p.master, p.tty, exit_fd, log, opt);
    m.set_start_us(started_us);
    m.logf("scenario %s on %s as %s", sc.name, p.name.c_str(), view.device);
    m.logf("command pid %d", static_cast<int>(pid));
    m.set_host_pid(pid);
    if (exit_fd < 0) m.logf("pidfd_open: %s; the command's exit is noticed late", std::strerror(errno));
    if (hang_up) {
        m.logf("the MCU's end of the line was closed before the command started");
    } else {
        sc.play(m);
        m.drain_unexpected();
    }
    // Blocks until the command ends, even if the scenario is over sooner. The time is taken
    // straight after, before stopping the holder can add to it.
    const int st = wait_command(pid);
    const int64_t ended_us = mcu_clock_us();
    if (null_watch >= 0) {
        if (opened_since_watched(null_watch)) m.logf("the command opened its /dev/null (a FIFO)");
        close(null_watch);
    }
    // Stopped only now, with the command gone, so that what the holder reports covers the whole
    // run and the settings the command left.
    holder_stop(holder_pid);
    summary(m);
    if (m.bytes_outside_frames() != 0)
        m.logf("the host sent %llu bytes outside any frame",
               static_cast<unsigned long long>(m.bytes_outside_frames()));
    termios end{};
    long end_baud = 0;
    if (m.host_line(&end, &end_baud))
        m.logf("line at the end: %ld baud, VMIN %d, VTIME %d%s", end_baud, end.c_cc[VMIN],
               end.c_cc[VTIME], translation_left(end).c_str());
    m.logf("command ended at %.1f ms", static_cast<double>(m.since_start_us(ended_us)) / 1000);
    if (WIFSIGNALED(st))
        m.logf("command killed by signal %d%s", WTERMSIG(st), WCOREDUMP(st) ? " (core dumped)" : "");
    else
        m.logf("command exited with status %d", WIFEXITED(st) ? WEXITSTATUS(st) : 1);
    // Comes last because it may end this process by a signal instead of returning: whatever is to
    // be logged has to be logged before.
    return end_as_the_command_did(st);
}

int serve_link(const char* link_path, const scenario& sc, const sim_options& opt, FILE* log,
               const holder_modes* holder) {
    pty_pair p;
    if (!open_pty(p)) return 1;
    const pid_t holder_pid = holder != nullptr ? holder_start(p.name.c_str(), *holder, log) : 0;
    if (holder_pid < 0) return 1;
    // symlink does not replace an existing name, so a link left by an earlier run has to go first.
    // Any other file at that path is removed as well.
    unlink(link_path);
    if (symlink(p.name.c_str(), link_path) != 0) {
        std::fprintf(stderr, "mcu-sim: symlink %s: %s\n", link_path, std::strerror(errno));
        return 1;
    }
    std::fprintf(stderr, "mcu-sim: serving scenario %s at %s (%s); Ctrl-C to stop\n", sc.name,
                 link_path, p.name.c_str());
    if (sc.stale) write_all(p.master, sc.stale());
    mcu m(p.master, p.tty, -1, log, opt);
    // Given to mcu as well as tested below, since the loop looks at it only between plays.
    m.set_stop_flag(&g_stop);
    // A new conversation starts whenever the host sends SETUP again.
    while (!g_stop && !m.vanished()) sc.play(m);
    // SIGINT and SIGTERM lead here too, as the handler only sets g_stop. Without that the link
    // would stay behind, naming a pty that is gone.
    holder_stop(holder_pid);
    unlink(link_path);
    return 0;
}

int serve_socket(const char* path, const scenario& sc, const sim_options& opt, FILE* log) {
    sockaddr_un addr{};
    // sun_path holds 108 bytes on Linux, closing NUL included, so 107 characters is the longest
    // path. This check is what makes the strcpy below fit.
    if (std::strlen(path) >= sizeof addr.sun_path) usage_error("socket path too long: %s", path);
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, path);
    const int ls = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // bind refuses a name that already exists, even one left by a server that has ended.
    unlink(path);
    if (ls < 0 || bind(ls, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(ls, 1) != 0) {
        std::fprintf(stderr, "mcu-sim: socket %s: %s\n", path, std::strerror(errno));
        return 1;
    }
    const int fd = accept4(ls, nullptr, nullptr, SOCK_CLOEXEC);
    // Closing the listener and removing the name does not disturb the accepted socket, while later
    // callers find nothing to connect to.
    close(ls);
    unlink(path);
    if (fd < 0) {
        std::perror("mcu-sim: accept");
        return 1;
    }
    mcu m(fd, -1, -1, log, opt);
    m.logf("scenario %s on socket %s", sc.name, path);
    if (sc.stale) m.send("stale", sc.stale());
    sc.play(m);
    m.drain_unexpected();
    summary(m);
    return 0;
}

}  // namespace

// The options only fill opt, view, holder and a few globals; nothing is opened or started until
// the whole set has been checked. Then come the log, the saved signal state and the signal setup
// for the chosen mode, and one of the three modes gives the exit status. Wrong usage ends with 2;
// --help and --list end at once, so options after them are not looked at.
int main(int argc, char** argv) {
    enum { kScenario = 1, kList, kLog, kLink, kSocket, kDevice, kDeviceNode, kSetupAckSeq,
           kVersionSeq, kVersion, kVersionPayload, kHolder, kNodeOwner, kNodeMode, kExtraNode,
           kSysTty, kSysDevChar, kAs, kLineSpeed, kOutputStopped, kInputTranslation, kProc, kAndroid, kSelinux, kLandlockDeny, kDevNull, kHelp };
    static const option longopts[] = {
        {"scenario", required_argument, nullptr, kScenario},
        {"list", no_argument, nullptr, kList},
        {"log", required_argument, nullptr, kLog},
        {"link", required_argument, nullptr, kLink},
        {"socket", required_argument, nullptr, kSocket},
        {"device", required_argument, nullptr, kDevice},
        {"device-node", required_argument, nullptr, kDeviceNode},
        {"setupack-seq", required_argument, nullptr, kSetupAckSeq},
        {"version-seq", required_argument, nullptr, kVersionSeq},
        {"version", required_argument, nullptr, kVersion},
        {"version-payload", required_argument, nullptr, kVersionPayload},
        {"holder", required_argument, nullptr, kHolder},
        {"node-owner", required_argument, nullptr, kNodeOwner},
        {"node-mode", required_argument, nullptr, kNodeMode},
        {"extra-node", required_argument, nullptr, kExtraNode},
        {"sys-tty", required_argument, nullptr, kSysTty},
        {"sys-dev-char", required_argument, nullptr, kSysDevChar},
        {"as", required_argument, nullptr, kAs},
        {"line-speed", required_argument, nullptr, kLineSpeed},
        {"output-stopped", no_argument, nullptr, kOutputStopped},
        {"input-translation", no_argument, nullptr, kInputTranslation},
        {"proc", required_argument, nullptr, kProc},
        {"android", no_argument, nullptr, kAndroid},
        {"selinux", required_argument, nullptr, kSelinux},
        {"landlock-deny", no_argument, nullptr, kLandlockDeny},
        {"dev-null", required_argument, nullptr, kDevNull},
        {"help", no_argument, nullptr, kHelp},
        {nullptr, 0, nullptr, 0},
    };

    sim_options opt;
    const char* scenario_name = "healthy";
    const char* log_path = nullptr;
    const char* link_path = nullptr;
    const char* socket_path = nullptr;
    host_view view;
    holder_modes holder;
    bool has_holder = false;

    int c;
    // The leading + stops the parsing at the first word that is not an option, so mcu-sim
    // --android ls -l leaves -l to ls.
    while ((c = getopt_long(argc, argv, "+h", longopts, nullptr)) != -1) {
        switch (c) {
            case kScenario: scenario_name = optarg; break;
            case kList:
                for (const auto& s : all_scenarios()) std::printf("%-24s %s\n", s.name, s.summary);
                return 0;
            case kLog: log_path = optarg; break;
            case kLink: link_path = optarg; break;
            case kSocket: socket_path = optarg; break;
            case kDevice: view.device = optarg; break;
            case kDeviceNode: parse_device_node(optarg, view); break;
            case kSetupAckSeq: opt.setupack_seq = parse_byte(optarg); break;
            case kVersionSeq: opt.version_seq = parse_byte(optarg); break;
            case kVersion: {
                // The two bytes before the text and the 00 after it take three of kPayloadMax. The
                // text 12 gives 01 02 31 32 00.
                if (std::strlen(optarg) > kPayloadMax - 3) usage_error("version text too long: %s", optarg);
                bytes p{0x01, 0x02};
                p.insert(p.end(), optarg, optarg + std::strlen(optarg));
                p.push_back(0x00);
                opt.version_payload = p;
                break;
            }
            // Sets the same field as --version, so the later of the two counts.
            case kVersionPayload: opt.version_payload = parse_hex(optarg); break;
            case kHolder:
                if (!parse_holder_modes(optarg, &holder)) usage_error("unknown holder mode in: %s", optarg);
                has_holder = true;
                break;
            case kNodeOwner: {
                const auto p = split(optarg, ':');
                if (p.size() != 2) usage_error("not UID:GID: %s", optarg);
                // The default -1 tells chown to leave an id alone. parse_number refuses that
                // value, so an owner given here is always applied.
                view.node_uid = static_cast<long>(parse_number(p[0].c_str(), 10, "not UID:GID: %s", optarg));
                view.node_gid = static_cast<long>(parse_number(p[1].c_str(), 10, "not UID:GID: %s", optarg));
                break;
            }
            case kNodeMode:
                // Read in base 8, so 660 becomes 432 in decimal. The limit 07777 covers the
                // permission bits with setuid, setgid and sticky.
                view.node_mode = static_cast<long>(parse_number(optarg, 8, "not an octal mode: %s", optarg));
                if (view.node_mode > 07777) usage_error("not an octal mode: %s", optarg);
                break;
            case kExtraNode: {
                const std::string a = optarg;
                const size_t eq = a.find('=');
                extra_node n;
                // Without an = the whole text lands in the name and the test below refuses it. The
                // name is later appended to /dev/, hence no "..". ttyUSB0=188:0 gives ttyUSB0, 188
                // and 0.
                n.name = a.substr(0, eq);
                if (eq == std::string::npos || n.name.empty() || n.name.find("..") != std::string::npos)
                    usage_error("not NAME=MAJOR:MINOR: %s", optarg);
                parse_major_minor(a.substr(eq + 1), &n.major, &n.minor, optarg);
                view.extra_nodes.push_back(n);
                break;
            }
            case kSysTty:
                view.fake_sys_tty = true;
                // Replaces the list of an earlier --sys-tty. The flag is separate because an empty
                // list still asks for a directory, an empty one.
                view.sys_tty = sys_entries(optarg, "not a /sys/class/tty entry: %s");
                break;
            case kSysDevChar:
                view.fake_sys_dev_char = true;
                view.sys_dev_char = sys_entries(optarg, "not a /sys/dev/char entry: %s");
                break;
            case kAs: parse_run_as(optarg, view); break;
            case kLineSpeed:
                g_line_speed = static_cast<unsigned>(parse_number(optarg, 10, "not a speed: %s", optarg));
                break;
            case kOutputStopped: g_output_stopped = true; break;
            case kInputTranslation: g_input_translation = true; break;
            case kProc: view.proc_options = optarg; break;
            case kAndroid: view.android = true; break;
            case kSelinux:
                if (std::strcmp(optarg, "0") != 0 && std::strcmp(optarg, "1") != 0)
                    usage_error("--selinux takes 0 or 1: %s", optarg);
                view.selinux_enforce = optarg;
                break;
            case kLandlockDeny: view.landlock_deny = true; break;
            case kDevNull:
                if (std::strcmp(optarg, "fifo") == 0) view.null = null_node::fifo;
                else if (std::strcmp(optarg, "port") == 0) view.null = null_node::port;
                else if (std::strcmp(optarg, "zero") == 0) view.null = null_node::zero;
                else usage_error("--dev-null takes fifo, port or zero: %s", optarg);
                break;
            case kHelp: std::printf("%s", kUsage); return 0;
            default: std::fprintf(stderr, "%s", kUsage); return 2;
        }
    }

    const scenario* sc = find_scenario(scenario_name);
    if (sc == nullptr) usage_error("unknown scenario: %s (see --list)", scenario_name);
    const bool has_command = optind < argc;
    // Each test counts 0 or 1, so the sum is 1 only when exactly one mode was asked for.
    if (int(has_command) + int(link_path != nullptr) + int(socket_path != nullptr) != 1)
        usage_error("%s", "give exactly one of: -- COMMAND, --link PATH, --socket PATH");
    if (has_holder && socket_path != nullptr)
        usage_error("%s", "--holder needs a pty: not with --socket");
    // make_private_dev creates this path inside the tmpfs it mounts on /dev. A path elsewhere, or
    // one that climbs out through /.., would land in the real file system.
    if (std::strncmp(view.device, "/dev/", 5) != 0 || std::strstr(view.device, "/..") != nullptr)
        usage_error("the device must be a path under /dev: %s", view.device);

    FILE* log = stderr;
    // The e in "we" opens the log close-on-exec, so the command does not inherit it.
    if (log_path != nullptr && (log = std::fopen(log_path, "we")) == nullptr) {
        std::fprintf(stderr, "mcu-sim: %s: %s\n", log_path, std::strerror(errno));
        return 2;
    }

    // Before any of our own: the command gets the dispositions and mask we were given.
    save_inherited_signals();
    // Writing to a line whose host end has gone must not kill the simulator.
    signal(SIGPIPE, SIG_IGN);
    // sa_flags stays 0, without SA_RESTART, so a blocking wait is broken off with EINTR instead of
    // being resumed, and g_stop can be noticed.
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    if (link_path != nullptr) {
        sigaction(SIGINT, &sa, nullptr);
        sigaction(SIGTERM, &sa, nullptr);
    } else {
        // Ctrl-C reaches the whole process group: the simulator outlives the
        // command, to log what the MCU received until it ended and to end
        // with its status. (The command gets the inherited mask back.)
        sigset_t group;
        // Blocked signals stay pending here instead of being lost. The child drops this mask in
        // restore_inherited_signals, so the command itself can still be interrupted.
        sigemptyset(&group);
        for (int signo : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&group, signo);
        sigprocmask(SIG_BLOCK, &group, nullptr);
    }

    // view goes to run_command alone, so the options about the device node, /sys, /proc, the user
    // and /dev/null have no effect with --socket or --link.
    if (socket_path != nullptr) return serve_socket(socket_path, *sc, opt, log);
    const holder_modes* h = has_holder ? &holder : nullptr;
    if (link_path != nullptr) return serve_link(link_path, *sc, opt, log, h);
    // argv ends with a null pointer, so its tail from optind is already a complete argument vector
    // for exec, the command's name first.
    return run_command(argv + optind, *sc, opt, log, view, h);
}
