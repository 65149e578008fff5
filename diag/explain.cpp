// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The mcu-diag authors
#include "diag/explain.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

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
    // All of them, when they fit: no room is kept for a count then.
    std::string all;
    for (size_t i = 0; i < list.size() && i < kMaxNames; ++i) {
        if (i != 0) all += ' ';
        all += escaped(list[i]);
    }
    if (list.size() <= kMaxNames && used + all.size() <= kColumns) return all;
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

// The start of a text as it can be quoted on one line, in at most `room`
// columns: escapes are never cut, and " ..." marks a text cut short.
std::string quoted(const uint8_t* bytes, size_t n, size_t room = SIZE_MAX) {
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        const uint8_t c = bytes[i];
        std::string one;
        if (c == '\r') one = "\\r";
        else if (c == '\n') one = "\\n";
        else if (c == '\t') one = "\\t";
        else if (c == '"' || c == '\\') { one = '\\'; one += static_cast<char>(c); }
        else if (c >= 0x20 && c <= 0x7E) one = static_cast<char>(c);
        else append_hex_escape(one, c);
        const size_t more = i + 1 < n ? std::strlen(" ...") : 0;
        if (s.size() + one.size() + more > room) {
            s += " ...";
            break;
        }
        s += one;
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

// The command that runs this program again as root, as it is typed where
// this program runs.
std::string sudo_remedy(const std::string& own_path) {
    return "run as root: sudo " + (own_path.empty() ? std::string("mcu-diag") : shell_word(own_path));
}

// The same as lines, `lead` before the first ("to see who holds the port, ").
// On Android a shell user cannot join the groups that own ports (radio,
// system): root is how it gets in, by AOSP's su on the device (it takes
// `su UID COMMAND`), or by adb root, which is typed on the host, not here:
// each is said where it is typed.
void root_remedy(std::string& out, bool android, const std::string& own_path,
                 const char* lead = "") {
    if (!android) {
        line(out, "%s%s", lead, sudo_remedy(own_path).c_str());
        return;
    }
    const std::string self = own_path.empty() ? std::string("mcu-diag") : shell_word(own_path);
    line(out, "%srun as root on this device: su 0 %s", lead, self.c_str());
    line(out, "or from the host: adb root, then run it again");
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
    const bool mode_allows = mode_allows_caller(f);
    if (mode_allows)
        line(out, "a security policy refused the open: the mode lets this user in");
    else
        line(out, "the mode of %s does not let this user read and write it", path.c_str());
    line(out, "%s is %s, owner %s, group %s", path.c_str(), mode_string(n.mode).c_str(),
         named(names.users, n.uid).c_str(), named(names.groups, n.gid).c_str());
    // As many as fit the line (names() escapes them).
    std::vector<std::string> groups;
    for (gid_t g : f.caller.groups) {
        const auto it = names.groups.find(g);
        groups.push_back(it == names.groups.end() || it->second.empty() ? std::to_string(g)
                                                                        : it->second);
    }
    const std::string who = "this program runs as " + named(names.users, f.caller.uid) + ", groups ";
    line(out, "%s%s", who.c_str(), ::names(groups, std::strlen("hint: ") + who.size()).c_str());
    if (!mode_allows) {
        // The owner's bits are the owner's whatever its groups: the group
        // is a remedy only for someone else, and on Android no remedy.
        const bool group_would_do =
            !f.android && f.caller.uid != n.uid && ((n.mode >> 3) & 6) == 6;
        const auto me = names.users.find(f.caller.uid);
        const auto group = names.groups.find(n.gid);
        // usermod, gpasswd and adduser take only a group /etc/group has:
        // one without a name there has no member to add.
        const bool group_named = group != names.groups.end() && !group->second.empty();
        if (group_would_do && !group_named) {
            line(out, "group %u has no name here: usermod and gpasswd cannot add to it",
                 static_cast<unsigned>(n.gid));
            root_remedy(out, false, f.own_path);
        } else if (group_would_do && me != names.users.end() && !me->second.empty()) {
            line(out, "join the group, then log in again: sudo usermod -aG %s %s",
                 shell_word(group->second).c_str(), shell_word(me->second).c_str());
        } else if (group_would_do) {
            line(out, "join group %s, or %s", escaped(group->second).c_str(),
                 sudo_remedy(f.own_path).c_str());
        } else {
            root_remedy(out, f.android, f.own_path);
        }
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

// What kind of node n is, in the words that follow "is": "a directory",
// "device 4:71 (ttyS7)". Empty for a kind that has no words here.
std::string node_kind(const node_facts& n) {
    char buf[128];
    if (S_ISREG(n.mode)) {
        std::snprintf(buf, sizeof buf, "a regular file (%lld bytes)", n.size);
        return buf;
    }
    if (S_ISDIR(n.mode)) return "a directory";
    if (S_ISCHR(n.mode)) {
        std::snprintf(buf, sizeof buf, "device %u:%u", n.rdev_major, n.rdev_minor);
        std::string s = buf;
        if (!n.sys_name.empty()) s += " (" + escaped(n.sys_name) + ")";
        return s;
    }
    if (S_ISBLK(n.mode)) {
        std::snprintf(buf, sizeof buf, "a block device %u:%u", n.rdev_major, n.rdev_minor);
        return buf;
    }
    if (S_ISFIFO(n.mode)) return "a FIFO";
    if (S_ISSOCK(n.mode)) return "a socket";
    return "";
}

// What the path really is, when it is not a terminal.
void explain_kind(std::string& out, const open_failure_facts& f) {
    const std::string kind = node_kind(f.node);
    if (!kind.empty())
        line(out, "%s is %s, not a terminal device", escaped(f.path).c_str(), kind.c_str());
    if (!f.dev_serial.empty()) serial_ports_line(out, f.dev_serial);
}

void explain_missing(std::string& out, const open_failure_facts& f) {
    if (f.node.dangling)
        line(out, "%s leads nowhere: it links to %s, which does not exist", escaped(f.path).c_str(),
             escaped(f.node.link_target).c_str());
    if (f.kernel_has_port)
        line(out, "/dev has no node for %s, though the kernel has it (device %u:%u)",
             escaped(base_name(f.path)).c_str(), f.port_major, f.port_minor);
    else if (f.kernel_list_known && !f.node.dangling)
        line(out, "the kernel has no %s: its UART is off in the device tree, or no driver",
             escaped(base_name(f.path)).c_str());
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
        char who[256];
        std::snprintf(who, sizeof who, "%s (pid %d, user %s)", escaped(p.comm).c_str(),
                      static_cast<int>(p.pid), named(names.users, p.uid).c_str());
        const std::string path = escaped(p.path);
        const size_t full = std::strlen("hint: ") + std::strlen(who) + std::strlen(" has ") +
                            path.size() + std::strlen(" open to ") + std::strlen(how);
        // A long command name keeps the line within the width in fewer words.
        if (full <= kColumns)
            line(out, "%s has %s open to %s", who, path.c_str(), how);
        else
            line(out, "%s: %s, %s", who, path.c_str(), how);
        if (p.inherited)
            line(out, "this program inherited that descriptor from pid %d: not another reader",
                 static_cast<int>(p.pid));
        else if (p.parent)
            line(out, "pid %d is a parent of this program: it holds the port through the run",
                 static_cast<int>(p.pid));
    }
    const bool hidden = hidden_from_caller(h);
    if (hidden)
        line(out, "other users' processes are hidden (/proc hidepid=%s): not checked",
             escaped(h.hidepid).c_str());
    if (h.unchecked > 0)
        line(out, "%d other process%s not checked: this user may not see %s open files",
             h.unchecked, h.unchecked == 1 ? "" : "es", h.unchecked == 1 ? "its" : "their");
    if (hidden || h.unchecked > 0)
        root_remedy(out, h.android, own_path, "to see who holds the port, ");
    return out;
}


namespace {

// What is at the path, as the end of a sentence: "P is a directory",
// "nothing is at P". A link is followed (its own line names it).
std::string what_is_at(const open_failure_facts& f) {
    const node_facts& n = f.node;
    const std::string p = escaped(f.path);
    // Only a path that leads to a directory without it is known to be empty.
    if (!n.exists && (n.lstat_err == 0 || n.lstat_err == ENOENT)) return "nothing is at " + p;
    if (!n.exists && n.lstat_err == f.err) return p + " cannot be looked at";
    if (!n.exists) return p + " cannot be looked at: " + std::strerror(n.lstat_err);
    if (n.dangling) return p + " leads nowhere";
    if (n.loops) return p + " is a symbolic link in a loop";
    const std::string kind = node_kind(n);
    return kind.empty() ? p + " is there" : p + " is " + kind;
}

// An error with no line of its own: the system's reason, by its name too
// (what to search for), and what the path holds.
void explain_other_error(std::string& out, const open_failure_facts& f) {
    const char* name = strerrorname_np(f.err);
    const std::string number = "errno " + std::to_string(f.err);
    line(out, "error %s (%s); %s", name != nullptr ? name : number.c_str(), std::strerror(f.err),
         what_is_at(f).c_str());
}

}  // namespace

std::string explain_open_failure(const open_failure_facts& f) {
    std::string out;
    const std::string path = escaped(f.path);
    const char* p = path.c_str();
    if (f.node.is_symlink && f.node.loops)
        line(out, "%s is a symbolic link in a loop (to %s): it never reaches a device", p,
             escaped(f.node.link_target).c_str());
    else if (f.node.is_symlink && !f.node.dangling)
        line(out, "%s is a symbolic link to %s", p, escaped(f.node.link_target).c_str());
    const size_t own_lines = out.size();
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
        case ELOOP:
            if (f.node.loops) return out;
            break;
        default:
            break;
    }
    if (out.size() == own_lines) explain_other_error(out, f);
    return out;
}

namespace {

// "hint: " + text + as many of the bytes, in hex, as fit the width.
std::string with_bytes(const std::string& text, const uint8_t* bytes, size_t n) {
    std::string s = text;
    const size_t room = kColumns - std::strlen("hint: ");
    // All of them, when they fit: no room is kept for the " ..." then.
    const bool all_fit = n == 0 || s.size() + 3 * n - 1 <= room;
    for (size_t i = 0; i < n; ++i) {
        char three[4];
        std::snprintf(three, sizeof three, i == 0 ? "%02X" : " %02X", bytes[i]);
        const size_t more = i + 1 < n && !all_fit ? std::strlen(" ...") : 0;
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

}  // namespace

namespace {

// The cause's reading of bytes that formed no frame, when it quotes them:
// then the count line after it does not.
bool cause_quotes_bytes(const rx_stats& rx, cause id) {
    if (id == cause::foreign_text) return true;
    if (id != cause::bit_errors) return false;
    const size_t n = rx.bad_first_len < kStatsFirstBytes ? rx.bad_first_len : kStatsFirstBytes;
    return rx.bytes_held == 0 && rx.first_n >= n && rx.frame_bytes == 0 &&
           std::memcmp(rx.first, rx.bad_first, n) == 0;
}

// What the failed wait delivered: a count and the first bytes, as evidence.
void wait_bytes_lines(std::string& out, const wait_failure_facts& f, const conclusion& c) {
    const rx_stats& rx = f.rx;
    const cause id = c.id;
    const uint64_t had = c.bytes_had;
    const uint64_t outside = c.bytes_outside;
    if (outside == 0) return;
    const auto n_had = static_cast<unsigned long long>(had);
    const auto n_held = static_cast<unsigned long long>(rx.bytes_held);
    // A frame found behind a false start is among these bytes: they are not
    // said to hold none.
    const bool frame_behind_start = id == cause::false_frame_start && c.hidden_frame >= 0;
    char count[96];
    if (frame_behind_start)
        std::snprintf(count, sizeof count, "%llu byte%s came", n_had, plural(had));
    else if (rx.bytes_held == 0 && rx.frame_bytes == 0)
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
    if (cause_quotes_bytes(rx, id))
        line(out, "%s", count);
    else
        line(out, "%s", with_bytes(std::string(count) + ": ", rx.first, rx.first_n).c_str());
    if (rx.bytes_cut != 0)
        line(out, "%llu byte%s dropped: the receive buffer filled with no frame",
             static_cast<unsigned long long>(rx.bytes_cut), rx.bytes_cut == 1 ? " was" : "s were");
}

void uart_count_lines(std::string& out, const uart_deltas& uart) {
    if (!uart.known) return;
    const long long framing = uart.framing, breaks = uart.breaks, overruns = uart.overruns;
    if (framing > 0 || breaks > 0 || overruns > 0)
        line(out, "the UART counted %lld framing error%s, %lld break%s, %lld overrun%s", framing,
             plural(static_cast<unsigned long long>(framing)), breaks,
             plural(static_cast<unsigned long long>(breaks)), overruns,
             plural(static_cast<unsigned long long>(overruns)));
}

const char* step_wait(run_step s) {
    switch (s) {
        case run_step::handshake: return "the wait for the SETUPACK";
        case run_step::request: return "the wait for the first reply";
        default: return "the version wait";
    }
}

// The MCU's frames counted with the version wait, by type, in the order
// they first came: "5 of type 0x07", "1 of type 0x06 with 01 03", "1 ACK";
// as many whole items as fit `room` columns, then how many frames were left
// out: " and 3 more".
std::string counted_frames_list(const conclusion& c, size_t room) {
    const std::vector<conclusion::frame_kind>& items = c.counted_kinds;
    std::vector<std::string> words;
    for (const conclusion::frame_kind& it : items) {
        char one[48];
        const char* name = frame_name(it.ft);
        if (it.tagged)
            std::snprintf(one, sizeof one, "%d of type 0x%02X with %02X %02X", it.n, it.ft, it.tag[0],
                          it.tag[1]);
        else if (name != nullptr)
            std::snprintf(one, sizeof one, "%d %s%s", it.n, name, it.n == 1 ? "" : "s");
        else
            std::snprintf(one, sizeof one, "%d of type 0x%02X", it.n, it.ft);
        words.push_back(one);
    }
    std::string all;
    for (size_t k = 0; k < words.size(); ++k) all += (k == 0 ? "" : ", ") + words[k];
    if (all.size() <= room) return all;
    // Whole items only, and the count of the frames left out.
    std::string s;
    int shown = 0;
    for (size_t k = 0; k < words.size(); ++k) {
        const int rest = c.other_frames - shown - items[k].n;
        const std::string tail = rest > 0 ? " and " + std::to_string(rest) + " more" : "";
        const std::string next = (k == 0 ? "" : ", ") + words[k];
        if (k != 0 && s.size() + next.size() + tail.size() > room) break;
        s += next;
        shown += items[k].n;
    }
    if (shown < c.other_frames) s += " and " + std::to_string(c.other_frames - shown) + " more";
    return s;
}

// The cause's own lines, the cause first and its evidence after.
void cause_lines(std::string& out, const run_record& r, const conclusion& c) {
    const wait_failure_facts& w = r.wait;
    const rx_stats& rx = w.rx;
    switch (c.id) {
        case cause::pass:
        case cause::interrupted:
            break;
        case cause::port_missing:
        case cause::port_not_in_kernel:
        case cause::permission_denied:
        case cause::policy_denied:
        case cause::port_exclusive:
        case cause::stale_node:
        case cause::driver_refused:
        case cause::no_uart:
        case cause::open_io_error:
        case cause::not_a_terminal:
        case cause::open_failed:
            out += explain_open_failure(r.open);
            break;
        case cause::device_gone:
            line(out, "the device went away: the port hung up (reads give end of file)");
            break;
        case cause::read_failed:
            line(out, "the port could not be read: %d reads in a row failed (%s)", kReadErrorsInARow,
                 std::strerror(rx.read_error));
            break;
        case cause::line_hung_up:
            out += explain_settings_changed({r.path, r.baud_now});
            break;
        case cause::output_stopped: {
            out += explain_output_stopped(c.held, r.write_limit_ms);
            break;
        }
        case cause::settings_changed:
            out += explain_settings_changed({r.path, r.baud_now});
            break;
        case cause::reader_took_bytes: {
            // The count as the wait ended, whose bytes had all reached the
            // driver when its unread bytes were counted.
            const long long surely = uart_got(w);
            if (c.bytes_taken > 0)
                line(out, "another process reads this port: the UART got %lld byte%s, this program %llu",
                     surely, plural(static_cast<unsigned long long>(surely)),
                     static_cast<unsigned long long>(rx.bytes_in));
            else
                line(out, "another process reads this port: %llu time%s input was gone when read",
                     static_cast<unsigned long long>(rx.empty_reads), plural(rx.empty_reads));
            break;
        }
        case cause::another_run:
            line(out, "another run of this program (pid %d) uses the port at the same time",
                 c.other_run_pid);
            line(out, "each takes the other's replies: let one run end before the next");
            break;
        case cause::echo:
        case cause::half_duplex: {
            const frame_event* next = r.reply_next >= 0 ? &r.frames[r.reply_next] : nullptr;
            if (c.id == cause::half_duplex) {
                line(out, "the MCU answered, but this port hears its own SETUP first");
                line(out, "a half-duplex line (RS-485, one wire) or a loop echoes the output");
                break;
            }
            line(out, "the line echoes this port's output: the reply is the SETUP it sent");
            line(out, "a loopback plug, TX wired to RX, or a far end that echoes");
            if (next != nullptr && next->twin >= 0)
                line(out, "the SETUP came back again after it");
            else if (next != nullptr)
                line(out, "%s followed it", a_frame(next->ft).c_str());
            break;
        }
        case cause::setupack_behind_frame: {
            const frame_event& f = r.frames[r.reply];
            line(out, "the MCU heard SETUP: its SETUPACK came right behind %s",
                 a_frame(f.ft).c_str());
            line(out, "the first frame after SETUP decides: one sent just before fails the run");
            break;
        }
        case cause::answered_other_type: {
            // Read this soon, the frame fits two causes; the time proves neither.
            const frame_event& f = r.frames[r.reply];
            line(out, "a frame of type 0x%02X came within %lld ms of SETUP, not the SETUPACK (0x03)",
                 f.ft, static_cast<long long>(kAtOnceUs / 1000));
            line(out, "it fits two causes: an answer in another protocol (a firmware mismatch?),");
            line(out, "or the MCU's own frame crossing SETUP: it may not hear this port (RX wire)");
            break;
        }
        case cause::not_hearing:
            line(out, "the MCU talks at 460800 (a frame of type 0x%02X) but did not answer SETUP",
                 r.frames[r.reply].ft);
            line(out, "it may not hear this port (RX wire, TX pin, level shifter) or not be ready");
            break;
        case cause::other_host:
            line(out, "another host talks on this line: %s that this program did not send",
                 a_frame(r.frames[r.reply].ft).c_str());
            break;
        case cause::unknown_type:
            line(out, "neither the MCU nor this program sends frames of type 0x%02X",
                 r.frames[r.reply].ft);
            break;
        case cause::version_as_first_reply:
            line(out, "the version response came as the first reply, where it is shown, not taken");
            line(out, "it came before the MCU's ACK of the request; the version wait got none");
            if (c.other_frames > 0)
                line(out, "%d other frame%s came after it", c.other_frames,
                     plural(static_cast<unsigned long long>(c.other_frames)));
            break;
        case cause::no_version_response: {
            if (c.other_frames > 0) {
                line(out, "%d frame%s came %s, none the version response", c.other_frames,
                     plural(static_cast<unsigned long long>(c.other_frames)),
                     c.first_reply_counted ? "after the request" : "in the version wait");
                const char* they = "they were ";
                line(out, "%s%s", they,
                     counted_frames_list(c, kColumns - std::strlen("hint: ") - std::strlen(they))
                         .c_str());
            }
            if (c.only_acks)
                line(out, "the MCU took the request (its ACK came), but sent no version response");
            else
                line(out, "the version response is type 0x06 with 01 02: a firmware mismatch?");
            if (c.other_frames == 0)
                line(out, "its ACK came as the first reply, then nothing in the version wait");
            if (c.echoes > 0) out += explain_own_frames_back(c.echoes);
            break;
        }
        case cause::own_frames_back:
            out += explain_own_frames_back(c.echoes);
            break;
        case cause::reader_holds_port:
            line(out, "another process has this port open to read: it may take the replies");
            break;
        case cause::mcu_speed:
        case cause::mcu_much_slower:
        case cause::line_low:
            out += explain_sync_speed(w);
            break;
        case cause::false_frame_start: {
            const int ft = c.hidden_frame;
            if (ft >= 0)
                line(out, "%s came, hidden behind a false frame start (FF AA %02X %02X)",
                     a_frame(static_cast<uint8_t>(ft)).c_str(),
                     static_cast<unsigned>(rx.held_len >> 8), static_cast<unsigned>(rx.held_len & 0xFF));
            else
                line(out, "a false frame start (FF AA) announced %zu bytes; only %zu came",
                     rx.held_len, rx.held_have);
            break;
        }
        case cause::bit_errors: {
            const size_t n = rx.bad_first_len < kStatsFirstBytes ? rx.bad_first_len : kStatsFirstBytes;
            char text[96];
            std::snprintf(text, sizeof text, "bit errors on the line: %llu frame%s failed %s checksum: ",
                          static_cast<unsigned long long>(rx.bad_checksum), plural(rx.bad_checksum),
                          rx.bad_checksum == 1 ? "its" : "their");
            line(out, "%s", with_bytes(text, rx.bad_first, n).c_str());
            break;
        }
        case cause::foreign_text:
        {
            const char* text = "another device's output is on this port: text, \"";
            const size_t room = kColumns - std::strlen("hint: ") - std::strlen(text) - 1;
            line(out, "%s%s\"", text, quoted(rx.first, rx.first_n, room).c_str());
        }
            break;
        case cause::no_frames:
            if (c.mcu_answered)
                line(out, "bytes that are no frame came after the MCU's frames at 460800: noise?");
            else if (rx.marks != 0)
                line(out, "frame starts (FF AA) came, but no valid frame followed");
            else
                line(out, "no FF AA: the MCU sends at another speed, RX floats, or it is another port");
            break;
        case cause::silent_after_link:
            line(out, "the MCU fell silent after the handshake: nothing came in %s",
                 step_wait(r.wait_step));
            line(out, "its SETUPACK at 460800 rules out power, wiring and speed: did it reset?");
            break;
        case cause::fell_silent:
            line(out, "the MCU fell silent: nothing came after its last %llu byte%s",
                 static_cast<unsigned long long>(rx.bytes_held), plural(rx.bytes_held));
            // Its last frame cut short.
            if (rx.held_len != 0 && c.hidden_frame < 0)
                line(out, "a false frame start (FF AA) announced %zu bytes; only %zu came",
                     rx.held_len, rx.held_have);
            break;
        case cause::silent:
            line(out, "not one byte came: the MCU is off or in reset, or its TX is not wired here");
            break;
    }
}

}  // namespace

std::vector<explained_part> explain_parts(const run_record& r, const conclusion& c) {
    std::vector<explained_part> parts;
    std::string out;
    cause_lines(out, r, c);
    if (!out.empty()) parts.push_back({cause_id(c.id), out, cause_of(c.id).facts});
    for (const section s : c.sections) {
        out.clear();
        switch (s) {
            case section::wait_bytes:
                wait_bytes_lines(out, r.wait, c);
                break;
            case section::uart_counts:
                uart_count_lines(out, c.uart);
                break;
            case section::unless_reader:
                line(out, "unless another process that reads this port took the bytes");
                break;
            case section::settings:
                out += explain_settings_changed({r.path, r.baud_now});
                break;
            case section::output:
                out += explain_output_stopped(c.held, r.write_limit_ms);
                break;
            case section::holders:
                out += explain_holders(r.holders, r.names, r.own_path);
                break;
            case section::nothing_came:
                line(out, "nothing came in %s", step_wait(r.wait_step));
                break;
        }
        if (!out.empty()) parts.push_back({section_id(s), out, section_of(s).facts});
    }
    return parts;
}

std::string explain_conclusion(const run_record& r, const conclusion& c) {
    std::string out;
    for (const explained_part& p : explain_parts(r, c)) out += p.lines;
    return out;
}

// --- the MCU's speed, from the image of its sync mark --------------------------

std::string explain_sync_speed(const wait_failure_facts& f) {
    std::string out;
    const uart_deltas d = wait_uart(f);
    const uart_errors uart{d.known, d.framing, d.breaks};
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
            // 00s alone name no speed: a sender far slower than this port
            // and a line held low both give them.
            line(out, "only 00s came: an MCU sending far slower than 460800, or RX held low");
            line(out, "%llu message%s were 00s only, as FF AA sent at 38400 or less reads here",
                 times, plural(times, "s"));
            if (uart.known) line(out, "the UART counted each 00 as a break");
            break;
        case sync_finding_kind::speed: {
            const sync_image& im = *found.image;
            const std::string image = hex(im.bytes, im.len);
            line(out, "the MCU sends at %d baud, not 460800", im.baud);
            line(out, "%llu message%s began %s, as FF AA 00 at %d baud reads here", times,
                 plural(times), image.c_str(), im.baud);
            if (im.needs_counts) line(out, "the UART counted each 00 in them as a break");
            break;
        }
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

std::string shell_word(const std::string& path) {
    bool plain = !path.empty(), printable = true;
    for (const char ch : path) {
        const auto c = static_cast<uint8_t>(ch);
        if (c < 0x20 || c > 0x7E) printable = false;
        if (!std::isalnum(c) && (c == 0 || std::strchr("/._-+,:@=%", ch) == nullptr)) plain = false;
    }
    if (plain) return path;
    if (printable) {
        std::string q = "'";
        for (const char ch : path) {
            if (ch == '\'') q += "'\\''";
            else q += ch;
        }
        return q + "'";
    }
    // Bytes no terminal should get raw (a name in UTF-8 included) go in
    // $'...' as three octal digits each: bash and mksh (Android's shell,
    // where su is typed) both take that form, and agree on it, where \x
    // would not (mksh reads on past two hex digits, into the next letter).
    std::string q = "$'";
    for (const char ch : path) {
        const auto c = static_cast<uint8_t>(ch);
        if (c == '\\' || c == '\'') {
            q += '\\';
            q += ch;
        } else if (c >= 0x20 && c <= 0x7E) {
            q += ch;
        } else {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\%03o", c);
            q += esc;
        }
    }
    return q + "'";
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
    const char* name = stop_signal_name(signo);
    return *name != '\0' ? name : "a signal";
}

}  // namespace

std::string explain_argument_ignored(const std::string& argument) {
    // Quoted as other outside text is, and its double quotes as \x22 too,
    // so that the quoting stays unambiguous.
    std::string arg = escaped(argument);
    for (size_t at = arg.find('"'); at != std::string::npos; at = arg.find('"', at))
        arg.replace(at, 1, "\\x22");
    // Formatted, not pieced together: a piece of a literal may be kept
    // without its NUL, right before the version string, which must stay
    // the one string in the binary that begins "mcu-diag "; and sized to
    // the argument, however long.
    constexpr const char* kFormat =
        "warning: argument \"%s\" is ignored: the port, speed and exchange are fixed\n";
    std::string line(static_cast<size_t>(std::snprintf(nullptr, 0, kFormat, arg.c_str())), '\0');
    std::snprintf(line.data(), line.size() + 1, kFormat, arg.c_str());
    return line;
}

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
    // Speed 0 is the hang-up code: DTR drops with it.
    if (f.baud_now == 0)
        line(out, "another process hung up the line in the run: speed 0, DTR dropped");
    else if (f.baud_now > 0)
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

std::string explain_report_incomplete(int error) {
    std::string out;
    if (error == EINTR)
        warning(out, "the report on stdout is incomplete: its reader stopped taking it after the stop");
    else if (error != 0)
        warning(out, "the report on stdout is incomplete: %s",
                error > 0 ? std::strerror(error) : "a write failed");
    return out;
}

std::string explain_output_stopped(int frames, int limit_ms) {
    std::string out;
    if (frames <= 0) return out;
    // The run cleared IXON and CRTSCTS at open: neither an XOFF nor CTS can
    // hold its output. What can is a program's tcflow(TCOOFF), which outlives
    // the program, or a transmitter that does not send.
    line(out, "this port's output is stopped: %d frame%s did not leave within %d ms", frames,
         plural(static_cast<unsigned long long>(frames)), limit_ms);
    line(out, "a program suspended it (tcflow), or the UART's transmitter does not send");
    return out;
}

std::string explain_output_held(int frames, int limit_ms) {
    std::string out;
    if (frames <= 0) return out;
    warning(out, "this port's output is stopped: %d frame%s did not leave within %d ms", frames,
            plural(static_cast<unsigned long long>(frames)), limit_ms);
    return out;
}

std::string explain_close_not_sent(const close_facts& f, bool output_named, int limit_ms) {
    std::string out;
    if (f.len == 0 || f.accepted != 0 || f.left) return out;
    if (output_named) {
        warning(out, "the CLOSE did not leave: the MCU may still think the link is up");
        return out;
    }
    warning(out, "this port's output is stopped: the CLOSE did not leave within %d ms", limit_ms);
    warning(out, "the MCU may still think the link is up");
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

std::string explain_interrupted(const interrupted_facts& f, const std::string& traced_not_sent) {
    std::string out;
    const char* name = signal_name(f.signo);
    if (!traced_not_sent.empty())
        warning(out, "%s did not go to the MCU: the stop came after its trace line",
                traced_not_sent.c_str());
    if (!f.link_up)
        warning(out, "interrupted by %s before the link was up; nothing to close", name);
    else if (f.close_sent)
        warning(out, "interrupted by %s; CLOSE sent to the MCU", name);
    else
        warning(out, "interrupted by %s; CLOSE could not be sent to the MCU", name);
    return out;
}
