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

#include "link/frame.h"
#include "link/protocol.h"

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

// Lines stop at this width, so an 80-column terminal (an adb shell) never
// wraps them.
constexpr size_t kColumns = 80;

// As many names as fit a line that already holds `used` columns, and how
// many more there are; at most kMaxNames, so a board with dozens of ports
// stays readable.
std::string names(const std::vector<std::string>& list, size_t used) {
    std::string s;
    size_t i = 0;
    for (; i < list.size() && i < kMaxNames; ++i) {
        const std::string name = escaped(list[i]);
        const size_t rest = list.size() - i - 1;
        const size_t tail = rest == 0 ? 0 : std::strlen(" and 999 more");
        // The first name always shows, whatever its length.
        if (i != 0 && used + s.size() + 1 + name.size() + tail > kColumns) break;
        if (i != 0) s += ' ';
        s += name;
    }
    if (i < list.size()) {
        s += " and ";
        s += std::to_string(list.size() - i);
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

// A name the system gives an id, beside its number: "dialout (20)"; the
// number alone where there is none.
std::string named(const std::map<unsigned, std::string>& names, unsigned id) {
    const auto it = names.find(id);
    if (it == names.end() || it->second.empty()) return std::to_string(id);
    return escaped(it->second) + " (" + std::to_string(id) + ")";
}

// A name alone where there is one: lists of groups stay short.
std::string name_or_number(const std::map<unsigned, std::string>& names, unsigned id) {
    const auto it = names.find(id);
    if (it == names.end() || it->second.empty()) return std::to_string(id);
    return escaped(it->second);
}

// The command that runs this program again as root. On Android a shell
// user cannot join the groups that own ports (radio, system): root is how
// it gets in, by adb root or AOSP's su, which takes `su UID COMMAND`.
std::string root_remedy(bool android, const std::string& own_path) {
    const std::string self = own_path.empty() ? std::string("mcu-diag") : escaped(own_path);
    if (android) return "run as root: adb root, or su 0 " + self;
    return "run as root: sudo " + self;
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

// The mode as `ls -l` shows it: crw-rw----.
std::string mode_string(mode_t mode) {
    std::string s = S_ISCHR(mode) ? "c" : S_ISBLK(mode) ? "b" : S_ISDIR(mode) ? "d" : "-";
    const char* rwx = "rwxrwxrwx";
    for (int i = 0; i < 9; ++i) s += (mode & (0400 >> i)) ? rwx[i] : '-';
    return s;
}

void explain_access(std::string& out, const open_failure_facts& f) {
    const node_facts& n = f.node;
    const id_names& names = f.names;
    const std::string path = escaped(f.path);
    // root passes the mode bits; for anyone else they decide, unless a
    // policy above them says no.
    const bool mode_allows = f.caller.uid == 0 || (bits_for(n, f.caller) & 6) == 6;
    if (mode_allows)
        line(out, "a security policy refused the open: the mode lets this user in");
    else
        line(out, "the mode of %s does not let this user read and write it", path.c_str());
    line(out, "%s is %s, owner %s, group %s", path.c_str(), mode_string(n.mode).c_str(),
         named(names.users, n.uid).c_str(), named(names.groups, n.gid).c_str());
    std::string groups;
    for (gid_t g : f.caller.groups) {
        groups += ' ';
        groups += name_or_number(names.groups, g);
    }
    line(out, "this program runs as %s, groups%s", named(names.users, f.caller.uid).c_str(),
         groups.c_str());
    if (!mode_allows) {
        // The owner's bits are the owner's whatever its groups: the group
        // is a remedy only for someone else, and on Android no remedy.
        const bool group_would_do =
            !f.android && f.caller.uid != n.uid && ((n.mode >> 3) & 6) == 6;
        const auto me = names.users.find(f.caller.uid);
        if (group_would_do && me != names.users.end() && !me->second.empty())
            line(out, "join the group, then log in again: sudo usermod -aG %s %s",
                 name_or_number(names.groups, n.gid).c_str(), escaped(me->second).c_str());
        else if (group_would_do)
            line(out, "join group %s, or %s",
                 name_or_number(names.groups, n.gid).c_str(),
                 root_remedy(false, f.own_path).c_str());
        else
            line(out, "%s", root_remedy(f.android, f.own_path).c_str());
        return;
    }
    if (f.selinux == 1)
        line(out, "SELinux is enforcing: look for \"avc: denied\" in dmesg or logcat");
    else if (f.selinux == 0)
        line(out, "SELinux is permissive: look at other security modules, the device cgroup");
    else
        line(out, "SELinux is off: look at other security modules, the device cgroup");
}

void serial_ports_line(std::string& out, const std::vector<std::string>& list) {
    const char* text = "serial ports in /dev: ";
    line(out, "%s%s", text, names(list, std::strlen("hint: ") + std::strlen(text)).c_str());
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
    if (!f.dev_serial.empty()) serial_ports_line(out, f.dev_serial);
}

void explain_missing(std::string& out, const open_failure_facts& f) {
    if (f.node.dangling)
        line(out, "%s leads nowhere: it links to %s, which does not exist", escaped(f.path).c_str(),
             escaped(f.node.link_target).c_str());
    if (f.kernel_has_port)
        line(out, "/dev has no node for %s, though the kernel has it (device %u:%u)",
             escaped(base_name(f.path)).c_str(), f.port_major, f.port_minor);
    if (!f.dev_serial.empty())
        serial_ports_line(out, f.dev_serial);
    else
        line(out, "/dev has no serial port at all (ttyS*, ttyHS*, ttyMSM*, ttyUSB*, ...)");
    if (!f.kernel_only.empty()) {
        const char* text = "ports the kernel has but /dev lacks: ";
        line(out, "%s%s", text, names(f.kernel_only, std::strlen("hint: ") + std::strlen(text)).c_str());
    }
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

std::string explain_holders(const holder_facts& h, const id_names& names,
                            const std::string& own_path) {
    std::string out;
    for (const holder& p : h.holders) {
        const char* how = p.access == O_RDONLY   ? "read"
                          : p.access == O_WRONLY ? "write"
                                                 : "read and write";
        line(out, "%s (pid %d, user %s) has %s open to %s", escaped(p.comm).c_str(),
             static_cast<int>(p.pid), named(names.users, p.uid).c_str(), escaped(p.path).c_str(),
             how);
    }
    // hidepid hides nothing from root, nor from the mount's gid= group.
    const bool hidden = !h.hidepid.empty() && h.caller.uid != 0 && !in_group(h.caller, h.hidepid_gid);
    if (hidden)
        line(out, "other users' processes are hidden (/proc hidepid=%s): not checked",
             escaped(h.hidepid).c_str());
    if (h.unchecked > 0)
        line(out, "%d other process%s not checked: this user may not see %s open files",
             h.unchecked, h.unchecked == 1 ? "" : "es", h.unchecked == 1 ? "its" : "their");
    if (hidden || h.unchecked > 0)
        line(out, "to see who holds the port, %s", root_remedy(h.android, own_path).c_str());
    return out;
}

bool holders_ruled_out(const holder_facts& h) {
    const bool hidden = !h.hidepid.empty() && h.caller.uid != 0 && !in_group(h.caller, h.hidepid_gid);
    return h.holders.empty() && h.unchecked == 0 && !hidden;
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
            line(out, "another process holds %s for itself alone (exclusive mode)", p);
            out += explain_holders(f.holders, f.names, f.own_path);
            break;
        case ENXIO:
        case ENODEV:
            if (!S_ISCHR(f.node.mode)) break;
            if (f.node.sys_registered)
                line(out, "the driver of %s (device %u:%u) refused the open: see dmesg", p,
                     f.node.rdev_major, f.node.rdev_minor);
            else
                line(out, "a stale node, or its driver is not loaded: no driver serves %u:%u",
                     f.node.rdev_major, f.node.rdev_minor);
            break;
        case EIO:
            if (f.node.sys_type == 0)
                line(out, "no UART is behind %s: absent or disabled hardware (sysfs type 0)", p);
            else
                line(out, "the device went away (I/O error), or a pseudo-terminal's other end closed");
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

namespace {

// "hint: " + text + as many of the bytes, in hex, as fit the width.
std::string with_bytes(const std::string& text, const uint8_t* bytes, size_t n) {
    std::string s = text;
    const size_t room = kColumns - std::strlen("hint: ");
    for (size_t i = 0; i < n; ++i) {
        char three[4];
        std::snprintf(three, sizeof three, i == 0 ? "%02X" : " %02X", bytes[i]);
        const size_t more = i + 1 < n ? std::strlen(" ...") : 0;
        if (s.size() + std::strlen(three) + more > room) {
            s += " ...";
            break;
        }
        s += three;
    }
    return s;
}

const char* frame_name(uint8_t ft) {
    switch (ft) {
        case kFtSetup: return "SETUP";
        case kFtAck: return "ACK";
        case kFtSetupAck: return "SETUPACK";
        case kFtClose: return "CLOSE";
        default: return nullptr;
    }
}

// A frame as a person reads it: "a SETUPACK", "a frame of type 0x08".
std::string a_frame(uint8_t ft) {
    const char* name = frame_name(ft);
    char buf[32];
    if (name != nullptr) std::snprintf(buf, sizeof buf, "%s %s", ft == kFtAck ? "an" : "a", name);
    else std::snprintf(buf, sizeof buf, "a frame of type 0x%02X", ft);
    return buf;
}

// The first complete, valid frame among bytes from offset 1 on: what a false
// mark at offset 0 hid. Its type, or -1.
int frame_behind(const uint8_t* bytes, size_t n) {
    for (size_t at = 1; at + kFrameMinLen <= n; ++at) {
        if (bytes[at] != kSync0 || bytes[at + 1] != kSync1) continue;
        const size_t len = (static_cast<size_t>(bytes[at + 2]) << 8) | bytes[at + 3];
        if (len < kFrameMinLen || at + len > n) continue;
        uint8_t seq = 0, ft = 0, payload[kFrameMaxLen];
        size_t payload_len = 0;
        if (parse_frame(bytes + at, len, &seq, &ft, payload, &payload_len) == 0) return ft;
    }
    return -1;
}

uart_errors uart_of(const wait_failure_facts& f) {
    uart_errors uart{f.counts_known, 0, 0};
    if (f.counts_known) {
        uart.framing = f.after.frame - f.before.frame;
        uart.breaks = f.after.brk - f.before.brk;
    }
    return uart;
}

// Whether the bursts of the wait name the cause (explain_sync_speed): a
// vaguer guess about the same bytes would only repeat it.
bool named_cause(const wait_failure_facts& f) {
    return sync_judge(f.rx.sync.tally, uart_of(f)).kind != sync_finding_kind::none;
}

}  // namespace

std::string explain_wait_failure(const wait_failure_facts& f) {
    std::string out;
    const rx_stats& rx = f.rx;
    // The wait had the bytes held from before it and those that came in it;
    // the frames it took may be made of either.
    const uint64_t had = rx.bytes_held + rx.bytes_in;
    // Another reader is ruled out when the scan saw every process, or the
    // UART's count matches what this program read. It is proved when even
    // the count as the wait ended, whose bytes had all reached the driver
    // when its unread bytes were counted, exceeds what this program read.
    long long counted = -1, surely = -1;
    if (f.counts_known && f.rx_count_kept) {
        counted = f.after.rx - f.before.rx - f.queued;
        surely = f.rx_at_end - f.before.rx - f.queued;
    }
    // What proves another reader names the cause; the MCU did send then.
    const bool taken = surely > static_cast<long long>(rx.bytes_in);
    const bool empty = !f.hung_up && rx.empty_reads != 0;
    const bool others_out =
        f.others_ruled_out || (counted >= 0 && counted <= static_cast<long long>(rx.bytes_in));
    if (f.hung_up)
        line(out, "the device went away: the port hung up (reads give end of file)");
    else if (rx.read_error != 0)
        // Not silence: whatever the MCU sent was never read.
        line(out, "the port could not be read: %d reads in a row failed (%s)", kReadErrorsInARow,
             std::strerror(rx.read_error));
    else if (taken)
        line(out, "another process reads this port: the UART got %lld byte%s, this program %llu",
             surely, plural(static_cast<unsigned long long>(surely)),
             static_cast<unsigned long long>(rx.bytes_in));
    else if (empty)
        line(out, "another process reads this port: %llu time%s input was gone when read",
             static_cast<unsigned long long>(rx.empty_reads), plural(rx.empty_reads));
    if (f.hung_up || rx.read_error != 0 || taken || empty) {
        // said
    } else if (rx.bytes_in == 0 && rx.bytes_held == 0) {
        line(out, "not one byte came: the MCU is off or in reset, or its TX is not wired here");
        if (!others_out) line(out, "unless another process that reads this port took the bytes");
    } else if (rx.bytes_in == 0)
        line(out, "the MCU fell silent: nothing came after its last %llu byte%s",
             static_cast<unsigned long long>(rx.bytes_held), plural(rx.bytes_held));

    const uint64_t outside = had > rx.frame_bytes ? had - rx.frame_bytes : 0;
    if (outside > 0) {
        const auto n_had = static_cast<unsigned long long>(had);
        const auto n_held = static_cast<unsigned long long>(rx.bytes_held);
        // One reading of those bytes, the most specific that holds; it names
        // a cause, so it comes first. Where it quotes the bytes, the count
        // after it does not.
        bool quoted_bytes = false;
        if (rx.held_len != 0) {
            const int ft = frame_behind(rx.first, rx.first_n);
            if (ft >= 0)
                line(out, "%s came, hidden behind a false frame start (FF AA %02X %02X)",
                     a_frame(static_cast<uint8_t>(ft)).c_str(),
                     static_cast<unsigned>(rx.held_len >> 8), static_cast<unsigned>(rx.held_len & 0xFF));
            else
                line(out, "a false frame start (FF AA) announced %zu bytes; only %zu came",
                     rx.held_len, rx.held_have);
        } else if (rx.bad_checksum != 0) {
            const size_t n = rx.bad_first_len < kStatsFirstBytes ? rx.bad_first_len : kStatsFirstBytes;
            char text[96];
            std::snprintf(text, sizeof text, "bit errors on the line: %llu frame%s failed %s checksum: ",
                          static_cast<unsigned long long>(rx.bad_checksum), plural(rx.bad_checksum),
                          rx.bad_checksum == 1 ? "its" : "their");
            line(out, "%s", with_bytes(text, rx.bad_first, n).c_str());
            quoted_bytes = rx.bytes_held == 0 && rx.first_n >= n && rx.frame_bytes == 0 &&
                           std::memcmp(rx.first, rx.bad_first, n) == 0;
        } else if (had >= 4 && rx.printable * 10 >= had * 9) {
            std::string text = quoted(rx.first, rx.first_n);
            line(out, "another device's output is on this port: text, \"%s\"", text.c_str());
            quoted_bytes = true;
        } else if (rx.marks == 0 && !named_cause(f))
            line(out, "the MCU may send at another speed, or this is another port: no FF AA");

        char count[96];
        if (rx.bytes_held == 0 && rx.frame_bytes == 0)
            std::snprintf(count, sizeof count, "%llu byte%s came, none in a valid frame", n_had,
                          plural(had));
        else if (rx.bytes_held == 0)
            std::snprintf(count, sizeof count, "%llu bytes came, %llu outside any valid frame", n_had,
                          static_cast<unsigned long long>(outside));
        else if (rx.frame_bytes == 0)
            std::snprintf(count, sizeof count, "%llu byte%s (%llu from before the wait), no valid frame",
                          n_had, plural(had), n_held);
        else
            std::snprintf(count, sizeof count, "%llu bytes (%llu from before the wait), %llu outside frames",
                          n_had, n_held, static_cast<unsigned long long>(outside));
        if (quoted_bytes)
            line(out, "%s", count);
        else
            line(out, "%s", with_bytes(std::string(count) + ": ", rx.first, rx.first_n).c_str());
        if (rx.bytes_cut != 0)
            line(out, "%llu byte%s dropped: the receive buffer filled with no frame",
                 static_cast<unsigned long long>(rx.bytes_cut), rx.bytes_cut == 1 ? " was" : "s were");
    }

    if (f.counts_known) {
        const long long framing = f.after.frame - f.before.frame;
        const long long breaks = f.after.brk - f.before.brk;
        const long long overruns = (f.after.overrun - f.before.overrun) +
                                   (f.after.buf_overrun - f.before.buf_overrun);
        if (framing > 0 || breaks > 0 || overruns > 0)
            line(out, "the UART counted %lld framing error%s, %lld break%s, %lld overrun%s",
                 framing, plural(static_cast<unsigned long long>(framing)), breaks,
                 plural(static_cast<unsigned long long>(breaks)), overruns,
                 plural(static_cast<unsigned long long>(overruns)));
    }
    return out;
}

// --- the MCU's speed, from the image of its sync mark --------------------------

std::string explain_sync_speed(const wait_failure_facts& f) {
    std::string out;
    const uart_errors uart = uart_of(f);
    const sync_finding found = sync_judge(f.rx.sync.tally, uart);
    const unsigned long long times = found.times;
    switch (found.kind) {
        case sync_finding_kind::none:
            break;
        case sync_finding_kind::line_low:
            line(out, "an MCU resetting over and over, a loose connector, or RX held low");
            line(out, "the line only went low, %llu time%s, each read as 00%s", times, plural(times),
                 uart.known ? " and counted a break" : "");
            break;
        case sync_finding_kind::much_slower:
            line(out, "the MCU sends much slower than 460800 baud: 38400 or less");
            line(out, "%llu message%s were 00s only%s, as FF AA sent that slowly reads here", times,
                 plural(times, "s"), uart.known ? " (breaks)" : "");
            break;
        case sync_finding_kind::speed: {
            const sync_image& im = *found.image;
            const std::string image = hex(im.bytes, im.len);
            line(out, "the MCU sends at %d baud, not 460800", im.baud);
            line(out, "%llu message%s began %s%s, as FF AA sent at %d baud reads here", times,
                 plural(times), image.c_str(), im.needs_breaks ? " (a break)" : "",
                 im.baud);
            break;
        }
    }
    return out;
}

// --- a reply that is not the one awaited ---------------------------------------

std::string explain_wrong_reply(const reply_facts& f) {
    std::string out;
    if (f.own) {
        if (f.next_seen && f.next_ft == kFtSetupAck) {
            line(out, "the MCU answered, but this port hears its own SETUP first");
            line(out, "a half-duplex line (RS-485, one wire) or a loop echoes the output");
        } else {
            line(out, "the line echoes this port's output: the reply is the SETUP it sent");
            line(out, "a loopback plug, TX wired to RX, or a far end that echoes");
            if (f.next_seen && f.next_own)
                line(out, "the SETUP came back again after it");
            else if (f.next_seen)
                line(out, "%s followed it", a_frame(f.next_ft).c_str());
        }
        return out;
    }
    switch (f.ft) {
        case kFt05:
        case kFt06:
        case kFt08:
            line(out, "the MCU talks at 460800 (a frame of type 0x%02X) but did not answer SETUP",
                 f.ft);
            line(out, "it may not hear this port (RX wire, TX pin, level shifter) or not be ready");
            break;
        case kFtSetup:
        case kFtAck:
        case kFtClose:
            line(out, "another host talks on this line: %s that this program did not send",
                 a_frame(f.ft).c_str());
            break;
        default:
            line(out, "neither the MCU nor this program sends frames of type 0x%02X", f.ft);
            break;
    }
    return out;
}

std::string explain_own_frames_back(int frames) {
    std::string out;
    if (frames <= 0) return out;
    line(out, "the line echoes this port's output: %d frame%s received %s its own", frames,
         plural(static_cast<unsigned long long>(frames)), frames == 1 ? "was" : "were");
    line(out, "a loopback plug, TX wired to RX, a half-duplex line, or an echoing far end");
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
        case SIGQUIT: return "SIGQUIT";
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
        warning(out, "%s is locked by an unnamed process; the run goes on", p);
    else  // /proc/locks unreadable: whatever its error, the holder stays unknown
        warning(out, "%s is locked by another process; the run goes on", p);
    return out;
}

std::string explain_settings_changed(const settings_changed_facts& f) {
    std::string out;
    if (f.baud_now >= 0)
        line(out, "another process changed the port's settings in the run: now %d baud", f.baud_now);
    else
        line(out, "another process changed the port's settings in the run: now an odd speed");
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
    const char* why = !f.modem_known ? "XOFF received, or CTS held low"
                      : f.cts        ? "XOFF received (CTS is high)"
                                     : "CTS is low";
    line(out, "flow control stopped this port's output: %s", why);
    line(out, "%d frame%s did not leave within %d ms", f.frames,
         plural(static_cast<unsigned long long>(f.frames)), f.limit_ms);
    return out;
}

std::string explain_close(const close_facts& f) {
    std::string out;
    if (f.left || f.accepted == 0 || f.len == 0) return out;
    if (f.accepted < f.len)
        warning(out, "the CLOSE was cut short: the MCU got at most its first %zu of %zu bytes",
                f.accepted, f.len);
    else
        warning(out, "the CLOSE may not have left whole: %s was still sending it",
                escaped(f.path).c_str());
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
