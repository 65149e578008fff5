// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The mcu-diag authors
#include "diag/explain.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

// Lists of names stop here, so a board with dozens of ports stays readable.
constexpr size_t kMaxNames = 16;

// "1 byte", "2 bytes": counts are often 1 (one bit error, one stray byte).
const char* plural(unsigned long long n, const char* many = "s") { return n == 1 ? "" : many; }

// One stderr line: its kind ("hint: ", "warning: "), the text, a newline.
void add_line(std::string& out, const char* kind, const char* fmt, va_list ap) {
    char buf[1024];
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    out += kind;
    out += buf;
    out += '\n';
}

void line(std::string& out, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void line(std::string& out, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    add_line(out, "hint: ", fmt, ap);
    va_end(ap);
}

std::string names(const std::vector<std::string>& list) {
    std::string s;
    for (size_t i = 0; i < list.size() && i < kMaxNames; ++i) {
        if (i != 0) s += ' ';
        s += escaped(list[i]);
    }
    if (list.size() > kMaxNames) {
        s += " and ";
        s += std::to_string(list.size() - kMaxNames);
        s += " more";
    }
    return s;
}

std::string hex(const uint8_t* bytes, size_t n) {
    std::string s;
    char two[4];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(two, sizeof two, i == 0 ? "%02X" : " %02X", bytes[i]);
        s += two;
    }
    return s;
}

void append_hex_escape(std::string& s, uint8_t c) {
    char esc[8];
    std::snprintf(esc, sizeof esc, "\\x%02X", c);
    s += esc;
}

// The start of a text as it can be quoted on one line.
std::string quoted(const uint8_t* bytes, size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        const uint8_t c = bytes[i];
        if (c == '\r') s += "\\r";
        else if (c == '\n') s += "\\n";
        else if (c == '\t') s += "\\t";
        else if (c == '"' || c == '\\') { s += '\\'; s += static_cast<char>(c); }
        else if (c >= 0x20 && c <= 0x7E) s += static_cast<char>(c);
        else append_hex_escape(s, c);
    }
    return s;
}

// On Android a shell user cannot join the groups that own ports (radio,
// system); root is how it gets in. AOSP's su takes `su [UID [COMMAND...]]`.
const char* root_remedy(bool android) {
    return android ? "run as root (adb root, or su 0 COMMAND)" : "run as root";
}

bool in_group(const caller_facts& c, long gid) {
    for (gid_t g : c.groups)
        if (static_cast<long>(g) == gid) return true;
    return false;
}

// Which permission bits apply to this caller: the owner's, the group's, or
// everyone else's.
mode_t bits_for(const node_facts& n, const caller_facts& c) {
    if (c.uid == n.uid) return (n.mode >> 6) & 7;
    for (gid_t g : c.groups)
        if (g == n.gid) return (n.mode >> 3) & 7;
    return n.mode & 7;
}

void explain_access(std::string& out, const open_failure_facts& f) {
    const node_facts& n = f.node;
    std::string groups;
    for (gid_t g : f.caller.groups) {
        if (!groups.empty()) groups += ' ';
        groups += std::to_string(g);
    }
    line(out, "%s is owned by uid %u, group %u, mode %04o; this program runs as uid %u with groups %s",
         escaped(f.path).c_str(), static_cast<unsigned>(n.uid), static_cast<unsigned>(n.gid),
         static_cast<unsigned>(n.mode & 07777), static_cast<unsigned>(f.caller.uid), groups.c_str());
    // root passes the mode bits; for anyone else they decide, unless a
    // policy above them says no.
    const bool mode_allows = f.caller.uid == 0 || (bits_for(n, f.caller) & 6) == 6;
    if (!mode_allows) {
        if (f.android)
            line(out, "the mode refuses this user read-write access: %s", root_remedy(true));
        // The owner's bits are the owner's whatever its groups: the group
        // is a remedy only for someone else.
        else if (f.caller.uid != n.uid && ((n.mode >> 3) & 6) == 6)
            line(out, "the mode refuses this user read-write access: run as root, or as a member of group %u",
                 static_cast<unsigned>(n.gid));
        else
            line(out, "the mode refuses this user read-write access: run as root");
        return;
    }
    line(out, "the mode allows this user read-write access, so a security policy refused the open");
    if (f.selinux == 1)
        line(out, "SELinux is enforcing: look for \"avc: denied\" in dmesg or logcat");
    else if (f.selinux == 0)
        line(out, "SELinux is permissive, so it refused nothing: check other security modules and the device cgroup");
    else
        line(out, "SELinux is not enabled: check other security modules and the device cgroup");
}

// What the path really is, when it is not a terminal.
void explain_kind(std::string& out, const open_failure_facts& f) {
    const node_facts& n = f.node;
    const std::string path = escaped(f.path);
    const char* p = path.c_str();
    if (S_ISREG(n.mode))
        line(out, "%s is a regular file (%lld bytes), not a terminal device", p, n.size);
    else if (S_ISDIR(n.mode))
        line(out, "%s is a directory, not a terminal device", p);
    else if (S_ISCHR(n.mode) && !n.sys_name.empty())
        line(out, "%s is device %u:%u (%s), not a terminal device", p, n.rdev_major, n.rdev_minor,
             escaped(n.sys_name).c_str());
    else if (S_ISCHR(n.mode))
        line(out, "%s is device %u:%u, not a terminal device", p, n.rdev_major, n.rdev_minor);
    else if (S_ISBLK(n.mode))
        line(out, "%s is a block device %u:%u, not a terminal device", p, n.rdev_major, n.rdev_minor);
    else if (S_ISFIFO(n.mode))
        line(out, "%s is a FIFO, not a terminal device", p);
    else if (S_ISSOCK(n.mode))
        line(out, "%s is a socket, not a terminal device", p);
    if (!f.dev_serial.empty()) line(out, "serial ports in /dev: %s", names(f.dev_serial).c_str());
}

void explain_missing(std::string& out, const open_failure_facts& f) {
    if (f.node.dangling)
        line(out, "%s is a symbolic link to %s, which does not exist", escaped(f.path).c_str(),
             escaped(f.node.link_target).c_str());
    if (f.kernel_has_port)
        line(out, "the kernel has %s (device %u:%u) but /dev has no node for it",
             escaped(base_name(f.path)).c_str(), f.port_major, f.port_minor);
    if (!f.dev_serial.empty())
        line(out, "serial ports in /dev: %s", names(f.dev_serial).c_str());
    else
        line(out, "no serial ports in /dev (ttyS*, ttyHS*, ttyHSL*, ttyMSM*, ttyMT*, ttyAMA*, ttyUSB*, ttyACM*)");
    if (!f.kernel_only.empty())
        line(out, "serial ports the kernel has with no node in /dev: %s", names(f.kernel_only).c_str());
}

}  // namespace

std::string base_name(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string escaped(const std::string& text) {
    std::string s;
    for (const char ch : text) {
        const auto c = static_cast<uint8_t>(ch);
        if (c >= 0x20 && c <= 0x7E && c != '\\') s += ch;
        else append_hex_escape(s, c);
    }
    return s;
}

std::string explain_holders(const holder_facts& h) {
    std::string out;
    for (const holder& p : h.holders) {
        const char* how = p.access == O_RDONLY   ? "reading"
                          : p.access == O_WRONLY ? "writing"
                                                 : "reading and writing";
        line(out, "pid %d (%s, uid %u) has this port open for %s (%s)", static_cast<int>(p.pid),
             escaped(p.comm).c_str(), static_cast<unsigned>(p.uid), how, escaped(p.path).c_str());
    }
    // hidepid hides nothing from root, nor from the mount's gid= group.
    const bool hidden = !h.hidepid.empty() && h.caller.uid != 0 && !in_group(h.caller, h.hidepid_gid);
    if (hidden)
        line(out, "/proc is mounted with hidepid=%s, so other users' processes cannot be checked for this port: %s",
             escaped(h.hidepid).c_str(), root_remedy(h.android));
    if (h.unchecked > 0) {
        const bool one = h.unchecked == 1;
        line(out, "%d other process%s could not be checked for this port: this user sees %s but may not read %s descriptors; %s to see them",
             h.unchecked, one ? "" : "es", one ? "it" : "them", one ? "its" : "their",
             root_remedy(h.android));
    }
    return out;
}

std::string explain_open_failure(const open_failure_facts& f) {
    std::string out;
    const std::string path = escaped(f.path);
    const char* p = path.c_str();
    if (f.node.is_symlink && !f.node.dangling)
        line(out, "%s is a symbolic link to %s", p, escaped(f.node.link_target).c_str());
    switch (f.err) {
        case ENOENT:
            explain_missing(out, f);
            break;
        case EACCES:
        case EPERM:
            if (f.node.exists && !f.node.dangling) explain_access(out, f);
            break;
        case EBUSY:
            line(out, "another process holds %s in exclusive mode (TIOCEXCL)", p);
            out += explain_holders(f.holders);
            break;
        case ENXIO:
        case ENODEV:
            if (!S_ISCHR(f.node.mode)) break;
            if (f.node.sys_registered)
                line(out, "%s is device %u:%u; the kernel lists it, but its driver refused the open", p,
                     f.node.rdev_major, f.node.rdev_minor);
            else
                line(out, "%s is device %u:%u, which no driver serves (no /sys/dev/char/%u:%u): a stale node, or the driver is not loaded",
                     p, f.node.rdev_major, f.node.rdev_minor, f.node.rdev_major, f.node.rdev_minor);
            break;
        case EIO:
            if (f.node.sys_type == 0)
                line(out, "the driver found no UART behind %s (sysfs type 0): the port is configured but the hardware is absent or disabled", p);
            else
                line(out, "%s answered with an I/O error: the device went away or, for a pseudo-terminal, its other end closed", p);
            break;
        case ENOTTY:
        case EISDIR:
            if (f.node.exists && !f.node.dangling) explain_kind(out, f);
            break;
        default:
            break;
    }
    return out;
}

std::string explain_wait_failure(const wait_failure_facts& f) {
    std::string out;
    const rx_stats& rx = f.rx;
    // The wait had the bytes held from before it and those that came in it;
    // the frames it took may be made of either.
    const uint64_t had = rx.bytes_held + rx.bytes_in;
    if (f.hung_up)
        line(out, "the port hung up (reads give end of file): the device went away");
    else if (rx.read_error != 0)
        // Not silence: whatever the MCU sent was never read.
        line(out, "reading the port failed %d times in a row (%s): the wait ended there, and what the MCU sent, if anything, was not read",
             kReadErrorsInARow, std::strerror(rx.read_error));
    else if (rx.bytes_in == 0 && rx.bytes_held == 0)
        line(out, "not one byte arrived during the wait: the MCU is off or held in reset, its TX is not wired to this port, or another process took the bytes");
    else if (rx.bytes_in == 0)
        line(out, "nothing arrived during the wait after the %llu byte%s already received when it began: the MCU fell silent after sending them",
             static_cast<unsigned long long>(rx.bytes_held), plural(rx.bytes_held));

    const uint64_t outside = had > rx.frame_bytes ? had - rx.frame_bytes : 0;
    if (outside > 0) {
        const std::string first = hex(rx.first, rx.first_n);
        const auto n_had = static_cast<unsigned long long>(had);
        const auto n_held = static_cast<unsigned long long>(rx.bytes_held);
        if (rx.bytes_held == 0 && rx.frame_bytes == 0)
            line(out, "%llu byte%s arrived but formed no valid frame; the first: %s", n_had,
                 plural(had), first.c_str());
        else if (rx.bytes_held == 0)
            line(out, "%llu bytes arrived, %llu of them outside any valid frame; the first: %s",
                 n_had, static_cast<unsigned long long>(outside), first.c_str());
        else if (rx.frame_bytes == 0)
            line(out, "the wait had %llu byte%s (%llu received before it began), none of them in a valid frame; the first: %s",
                 n_had, plural(had), n_held, first.c_str());
        else
            line(out, "the wait had %llu bytes (%llu received before it began), %llu of them outside any valid frame; the first: %s",
                 n_had, n_held, static_cast<unsigned long long>(outside), first.c_str());
        // One reading of those bytes, the most specific that holds.
        if (rx.held_len != 0)
            line(out, "a sync mark announcing a %zu-byte frame holds the receiver with only %zu of its bytes: nothing behind it is looked at",
                 rx.held_len, rx.held_have);
        else if (rx.bad_checksum != 0) {
            const size_t n = rx.bad_first_len < kStatsFirstBytes ? rx.bad_first_len : kStatsFirstBytes;
            line(out, "%llu frame%s dropped for a bad checksum, the first: %s: bit errors on the line",
                 static_cast<unsigned long long>(rx.bad_checksum), plural(rx.bad_checksum),
                 hex(rx.bad_first, n).c_str());
        } else if (had >= 4 && rx.printable * 10 >= had * 9)
            line(out, "the bytes are text, starting \"%s\": another device's output is on this port",
                 quoted(rx.first, rx.first_n).c_str());
        else if (rx.marks == 0)
            line(out, "no sync mark (FF AA and a length of 7 to 2048) among them: the MCU may send at another speed, or this is another port");
        if (rx.bytes_cut != 0)
            line(out, "%llu byte%s discarded when the receive buffer filled with no frame",
                 static_cast<unsigned long long>(rx.bytes_cut), rx.bytes_cut == 1 ? " was" : "s were");
    }

    if (!f.hung_up && rx.empty_reads != 0)
        line(out, "the port signalled input %llu time%s but the read found nothing: another process is reading this port",
             static_cast<unsigned long long>(rx.empty_reads), plural(rx.empty_reads));

    if (f.counts_known) {
        const long long framing = f.after.frame - f.before.frame;
        const long long breaks = f.after.brk - f.before.brk;
        const long long overruns = (f.after.overrun - f.before.overrun) +
                                   (f.after.buf_overrun - f.before.buf_overrun);
        if (framing > 0 || breaks > 0 || overruns > 0)
            line(out, "the UART counted %lld framing error%s, %lld break%s and %lld overrun%s during the wait: the MCU may send at another speed",
                 framing, plural(static_cast<unsigned long long>(framing)), breaks,
                 plural(static_cast<unsigned long long>(breaks)), overruns,
                 plural(static_cast<unsigned long long>(overruns)));
        // Bytes still queued in the driver at the end are not taken, only late.
        const long long counted = f.after.rx - f.before.rx - f.queued;
        if (counted > static_cast<long long>(rx.bytes_in))
            line(out, "the UART received %lld byte%s during the wait but this program read %llu: another process is reading this port",
                 counted, plural(static_cast<unsigned long long>(counted)),
                 static_cast<unsigned long long>(rx.bytes_in));
    }
    return out;
}

// --- the MCU's speed, from the image of its sync mark --------------------------

std::string explain_sync_speed(const wait_failure_facts& f) {
    std::string out;
    uart_errors uart{f.counts_known, 0, 0};
    if (f.counts_known) {
        uart.framing = f.after.frame - f.before.frame;
        uart.breaks = f.after.brk - f.before.brk;
    }
    const sync_finding found = sync_judge(f.rx.sync.tally, uart);
    if (found.kind == sync_finding_kind::none) return out;
    const sync_image& im = *found.image;
    const std::string image = hex(im.bytes, im.len);
    const unsigned long long times = found.times;
    if (found.kind == sync_finding_kind::much_slower) {
        line(out, "%llu burst%s after a quiet line, every byte in them %s: each start bit of a sender at 38400 baud or slower reads so at 460800, so the MCU sends much slower than 460800 (38400 baud or less)",
             times, plural(times), uart.known ? "a break the UART counted" : "00");
    } else if (im.needs_breaks) {
        line(out, "%llu burst%s after a quiet line began %s, the 00 a break the UART counted, as a sync mark (FF AA) sent at %d baud reads at 460800: the MCU sends at %d baud",
             times, plural(times), image.c_str(), im.baud, im.baud);
    } else {
        line(out, "%llu burst%s after a quiet line began %s, as a sync mark (FF AA) sent at %d baud reads at 460800%s: the MCU sends at %d baud",
             times, plural(times), image.c_str(), im.baud,
             uart.known ? ", and the UART counted the framing errors and breaks that follow it" : "",
             im.baud);
    }
    return out;
}

// --- the run's own lines ------------------------------------------------------

namespace {

void warning(std::string& out, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void warning(std::string& out, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    add_line(out, "warning: ", fmt, ap);
    va_end(ap);
}

const char* signal_name(int signo) {
    switch (signo) {
        case SIGINT: return "SIGINT";
        case SIGTERM: return "SIGTERM";
        case SIGHUP: return "SIGHUP";
        case SIGALRM: return "SIGALRM";
        default: return "a signal";
    }
}

}  // namespace

std::string explain_speed_not_taken(const speed_facts& f) {
    std::string out;
    if (f.in_force >= 0)
        warning(out, "%s runs at %d baud, not %d", f.path.c_str(), f.in_force, f.asked);
    else
        warning(out, "%s runs at speed code %#o, not %d baud", f.path.c_str(), f.code, f.asked);
    return out;
}

std::string explain_lock_busy(const lock_facts& f) {
    std::string out;
    const char* p = f.path.c_str();
    if (f.holder > 0)
        warning(out, "%s is locked by another process (pid %d); the run goes on", p, f.holder);
    else if (f.holder == 0)
        warning(out, "%s is locked by another process (not named in /proc/locks); the run goes on", p);
    else
        warning(out, "%s is locked by another process (/proc/locks unreadable: %s); the run goes on",
                p, std::strerror(f.err));
    return out;
}

std::string explain_settings_changed(const settings_changed_facts& f) {
    std::string out;
    if (f.baud_now >= 0)
        line(out, "another process changed the settings of %s during the run; it now runs at %d baud",
             f.path.c_str(), f.baud_now);
    else
        line(out, "another process changed the settings of %s during the run; it now runs at a non-standard speed",
             f.path.c_str());
    return out;
}

std::string explain_trace_incomplete(int error) {
    std::string out;
    if (error != 0)
        warning(out, "the trace on stdout is incomplete: %s",
                error > 0 ? std::strerror(error) : "a write failed");
    return out;
}

std::string explain_output_stopped(const output_stopped_facts& f) {
    std::string out;
    if (f.frames <= 0) return out;
    const char* why = !f.modem_known ? "flow control: XOFF received, or CTS held low"
                      : f.cts        ? "flow control: XOFF received; CTS is high"
                                     : "flow control: CTS is low";
    line(out, "the output of %s is stopped: %d frame%s did not leave within %d ms (%s)",
         f.path.c_str(), f.frames, plural(static_cast<unsigned long long>(f.frames)), f.limit_ms,
         why);
    return out;
}

std::string explain_close(const close_facts& f) {
    std::string out;
    if (f.left || f.accepted == 0 || f.len == 0) return out;
    if (f.accepted < f.len)
        warning(out, "the CLOSE was cut short: the MCU may have received its first %zu of %zu bytes; "
                "the rest was discarded", f.accepted, f.len);
    else
        warning(out, "the CLOSE may not have left whole: %s was still sending it when the wait for "
                "it ended; the rest was discarded", escaped(f.path).c_str());
    return out;
}

std::string explain_interrupted(const interrupted_facts& f) {
    std::string out;
    const char* name = signal_name(f.signo);
    if (!f.link_up)
        warning(out, "interrupted by %s before the link was up; nothing to close", name);
    else if (f.close_sent)
        warning(out, "interrupted by %s; CLOSE sent to the MCU", name);
    else
        warning(out, "interrupted by %s; CLOSE could not be sent to the MCU", name);
    return out;
}
