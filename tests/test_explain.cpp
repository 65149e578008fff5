// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The mcu-diag authors
// The wording of the failure hints: one table of facts and the exact lines
// they must give. Covers branches no machine here can stage (SELinux, a
// stale node, an 8250 port with no UART, other users' processes).
#include <gtest/gtest.h>

#include <csignal>

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <functional>

#include "diag/explain.h"

namespace {

// --- facts ------------------------------------------------------------------

node_facts char_node(unsigned maj, unsigned min, mode_t perm, uid_t uid = 0, gid_t gid = 0) {
    node_facts n;
    n.exists = true;
    n.mode = S_IFCHR | perm;
    n.rdev_major = maj;
    n.rdev_minor = min;
    n.uid = uid;
    n.gid = gid;
    return n;
}

node_facts of_type(mode_t type) {
    node_facts n;
    n.exists = true;
    n.mode = type | 0644;
    return n;
}

open_failure_facts open_fail(int err, const std::function<void(open_failure_facts&)>& more = {}) {
    open_failure_facts f;
    f.path = "/dev/ttyS7";
    f.err = err;
    if (more) more(f);
    return f;
}

std::vector<std::string> numbered(const char* prefix, int n) {
    std::vector<std::string> v;
    for (int i = 0; i < n; ++i) v.push_back(prefix + std::to_string(i));
    return v;
}

// The adb shell user: uid 2000 and a few groups, none of them system's.
caller_facts shell_user() {
    caller_facts c;
    c.uid = 2000;
    c.groups = {2000, 1004, 1007, 3009};
    return c;
}

struct open_case {
    const char* name;
    open_failure_facts facts;
    std::string lines;
};

const char kNoSerial[] =
    "hint: no serial ports in /dev (ttyS*, ttyHS*, ttyHSL*, ttyMSM*, ttyMT*, ttyAMA*, ttyUSB*, "
    "ttyACM*)\n";
const char kOwned1000[] =
    "hint: /dev/ttyS7 is owned by uid 1000, group 1001, mode 0660; this program runs as uid 2000 "
    "with groups 2000 1004 1007 3009\n";
const char kPolicy[] =
    "hint: the mode allows this user read-write access, so a security policy refused the open\n";

const open_case kOpenCases[] = {
    {"missing_nothing_anywhere", open_fail(ENOENT), kNoSerial},
    {"missing_others_present",
     open_fail(ENOENT, [](auto& f) { f.dev_serial = {"ttyS0", "ttyS1", "ttyUSB0"}; }),
     "hint: serial ports in /dev: ttyS0 ttyS1 ttyUSB0\n"},
    {"missing_kernel_has_it",
     open_fail(ENOENT,
               [](auto& f) {
                   f.kernel_has_port = true;
                   f.port_major = 4;
                   f.port_minor = 71;
                   f.kernel_only = {"ttyHS0"};
               }),
     std::string("hint: the kernel has ttyS7 (device 4:71) but /dev has no node for it\n") +
         kNoSerial + "hint: serial ports the kernel has with no node in /dev: ttyHS0\n"},
    {"missing_long_lists_stop_at_16",
     open_fail(ENOENT,
               [](auto& f) {
                   f.dev_serial = numbered("ttyMT", 17);
                   f.kernel_only = numbered("ttyS", 20);
               }),
     "hint: serial ports in /dev: ttyMT0 ttyMT1 ttyMT2 ttyMT3 ttyMT4 ttyMT5 ttyMT6 ttyMT7 ttyMT8 "
     "ttyMT9 ttyMT10 ttyMT11 ttyMT12 ttyMT13 ttyMT14 ttyMT15 and 1 more\n"
     "hint: serial ports the kernel has with no node in /dev: ttyS0 ttyS1 ttyS2 ttyS3 ttyS4 ttyS5 "
     "ttyS6 ttyS7 ttyS8 ttyS9 ttyS10 ttyS11 ttyS12 ttyS13 ttyS14 ttyS15 and 4 more\n"},
    {"dangling_symlink",
     open_fail(ENOENT,
               [](auto& f) {
                   f.node.exists = true;
                   f.node.is_symlink = true;
                   f.node.dangling = true;
                   f.node.link_target = "/dev/ttyHS1";
                   f.dev_serial = {"ttyHS0"};
               }),
     "hint: /dev/ttyS7 is a symbolic link to /dev/ttyHS1, which does not exist\n"
     "hint: serial ports in /dev: ttyHS0\n"},

    // Android's usual case: a 0660 node of a group the shell user is not in.
    {"access_group_would_do",
     open_fail(EACCES,
               [](auto& f) {
                   f.node = char_node(4, 71, 0660, 1000, 1001);
                   f.caller = shell_user();
               }),
     std::string(kOwned1000) +
         "hint: the mode refuses this user read-write access: run as root, or as a member of group "
         "1001\n"},
    // On Android the shell user cannot join the port's group: root is the way.
    {"access_on_android_names_root_not_a_group",
     open_fail(EACCES,
               [](auto& f) {
                   f.node = char_node(4, 71, 0660, 1000, 1001);
                   f.caller = shell_user();
                   f.android = true;
               }),
     std::string(kOwned1000) +
         "hint: the mode refuses this user read-write access: run as root (adb root, or su 0 "
         "COMMAND)\n"},
    {"access_owner_only",
     open_fail(EACCES,
               [](auto& f) {
                   f.node = char_node(4, 71, 0600);
                   f.caller = shell_user();
               }),
     "hint: /dev/ttyS7 is owned by uid 0, group 0, mode 0600; this program runs as uid 2000 with "
     "groups 2000 1004 1007 3009\n"
     "hint: the mode refuses this user read-write access: run as root\n"},
    {"access_read_only_group_is_refused",
     open_fail(EACCES,
               [](auto& f) {
                   f.node = char_node(4, 71, 0640, 1000, 1004);
                   f.caller = shell_user();
               }),
     "hint: /dev/ttyS7 is owned by uid 1000, group 1004, mode 0640; this program runs as uid 2000 "
     "with groups 2000 1004 1007 3009\n"
     "hint: the mode refuses this user read-write access: run as root\n"},
    {"access_mode_allows_selinux_enforcing",
     open_fail(EACCES,
               [](auto& f) {
                   f.node = char_node(4, 71, 0660, 1000, 1001);
                   f.caller = shell_user();
                   f.caller.groups.push_back(1001);
                   f.selinux = 1;
               }),
     "hint: /dev/ttyS7 is owned by uid 1000, group 1001, mode 0660; this program runs as uid 2000 "
     "with groups 2000 1004 1007 3009 1001\n" +
         std::string(kPolicy) +
         "hint: SELinux is enforcing: look for \"avc: denied\" in dmesg or logcat\n"},
    {"access_root_selinux_permissive",
     open_fail(EACCES,
               [](auto& f) {
                   f.node = char_node(4, 71, 0600, 1000, 1001);
                   f.caller.uid = 0;
                   f.caller.groups = {0};
                   f.selinux = 0;
               }),
     "hint: /dev/ttyS7 is owned by uid 1000, group 1001, mode 0600; this program runs as uid 0 with "
     "groups 0\n" +
         std::string(kPolicy) +
         "hint: SELinux is permissive, so it refused nothing: check other security modules and "
         "the device cgroup\n"},
    {"access_other_bits_allow_no_selinux",
     open_fail(EACCES,
               [](auto& f) {
                   f.node = char_node(4, 71, 0666);
                   f.caller = shell_user();
               }),
     "hint: /dev/ttyS7 is owned by uid 0, group 0, mode 0666; this program runs as uid 2000 with "
     "groups 2000 1004 1007 3009\n" +
         std::string(kPolicy) +
         "hint: SELinux is not enabled: check other security modules and the device cgroup\n"},

    // The owner's bits apply to the owner whatever its groups: the group's
    // rw does not help it, and joining the group is no remedy for it.
    {"access_owner_bits_refuse_though_the_group_would_allow",
     open_fail(EACCES,
               [](auto& f) {
                   f.node = char_node(4, 71, 0460, 2000, 1004);
                   f.caller = shell_user();
               }),
     "hint: /dev/ttyS7 is owned by uid 2000, group 1004, mode 0460; this program runs as uid 2000 "
     "with groups 2000 1004 1007 3009\n"
     "hint: the mode refuses this user read-write access: run as root\n"},
    {"access_owner_bits_refuse_outside_the_group",
     open_fail(EACCES,
               [](auto& f) {
                   f.node = char_node(4, 71, 0466, 2000, 1001);
                   f.caller = shell_user();
               }),
     "hint: /dev/ttyS7 is owned by uid 2000, group 1001, mode 0466; this program runs as uid 2000 "
     "with groups 2000 1004 1007 3009\n"
     "hint: the mode refuses this user read-write access: run as root\n"},
    // ...and allow it though the group's and everyone's do not.
    {"access_owner_bits_allow_though_the_group_would_refuse",
     open_fail(EACCES,
               [](auto& f) {
                   f.node = char_node(4, 71, 0600, 2000, 1004);
                   f.caller = shell_user();
                   f.selinux = 1;
               }),
     "hint: /dev/ttyS7 is owned by uid 2000, group 1004, mode 0600; this program runs as uid 2000 "
     "with groups 2000 1004 1007 3009\n" +
         std::string(kPolicy) +
         "hint: SELinux is enforcing: look for \"avc: denied\" in dmesg or logcat\n"},
    // EPERM (a device cgroup's answer) is explained as EACCES is.
    {"eperm_mode_allows",
     open_fail(EPERM,
               [](auto& f) {
                   f.node = char_node(4, 71, 0666);
                   f.caller = shell_user();
               }),
     "hint: /dev/ttyS7 is owned by uid 0, group 0, mode 0666; this program runs as uid 2000 with "
     "groups 2000 1004 1007 3009\n" +
         std::string(kPolicy) +
         "hint: SELinux is not enabled: check other security modules and the device cgroup\n"},
    {"eperm_mode_refuses",
     open_fail(EPERM,
               [](auto& f) {
                   f.node = char_node(4, 71, 0660, 1000, 1001);
                   f.caller = shell_user();
               }),
     std::string(kOwned1000) +
         "hint: the mode refuses this user read-write access: run as root, or as a member of group "
         "1001\n"},

    {"busy_with_holder",
     open_fail(EBUSY,
               [](auto& f) {
                   f.node = char_node(4, 71, 0660);
                   f.holders.holders = {{812, "vendor.mcud", 1000, O_RDWR, "/dev/ttyS7"}};
               }),
     "hint: another process holds /dev/ttyS7 in exclusive mode (TIOCEXCL)\n"
     "hint: pid 812 (vendor.mcud, uid 1000) has this port open for reading and writing "
     "(/dev/ttyS7)\n"},
    {"stale_node",
     open_fail(ENXIO, [](auto& f) { f.node = char_node(204, 64, 0600); }),
     "hint: /dev/ttyS7 is device 204:64, which no driver serves (no /sys/dev/char/204:64): a "
     "stale node, or the driver is not loaded\n"},
    {"registered_but_refused",
     open_fail(ENODEV,
               [](auto& f) {
                   f.node = char_node(4, 71, 0600);
                   f.node.sys_registered = true;
               }),
     "hint: /dev/ttyS7 is device 4:71; the kernel lists it, but its driver refused the open\n"},
    {"no_uart_behind_the_port",
     open_fail(EIO,
               [](auto& f) {
                   f.node = char_node(4, 71, 0600);
                   f.node.sys_registered = true;
                   f.node.sys_type = 0;
               }),
     "hint: the driver found no UART behind /dev/ttyS7 (sysfs type 0): the port is configured but "
     "the hardware is absent or disabled\n"},
    {"io_error_with_a_uart",
     open_fail(EIO,
               [](auto& f) {
                   f.node = char_node(136, 3, 0620);
                   f.node.sys_type = 4;
               }),
     "hint: /dev/ttyS7 answered with an I/O error: the device went away or, for a "
     "pseudo-terminal, its other end closed\n"},

    {"regular_file",
     open_fail(ENOTTY,
               [](auto& f) {
                   f.node = of_type(S_IFREG);
                   f.node.size = 4096;
                   f.dev_serial = {"ttyMSM0"};
               }),
     "hint: /dev/ttyS7 is a regular file (4096 bytes), not a terminal device\n"
     "hint: serial ports in /dev: ttyMSM0\n"},
    {"directory", open_fail(EISDIR, [](auto& f) { f.node = of_type(S_IFDIR); }),
     "hint: /dev/ttyS7 is a directory, not a terminal device\n"},
    {"other_char_device_named",
     open_fail(ENOTTY,
               [](auto& f) {
                   f.node = char_node(1, 3, 0666);
                   f.node.sys_name = "null";
               }),
     "hint: /dev/ttyS7 is device 1:3 (null), not a terminal device\n"},
    {"other_char_device_through_a_link",
     open_fail(ENOTTY,
               [](auto& f) {
                   f.node = char_node(10, 200, 0666);
                   f.node.is_symlink = true;
                   f.node.link_target = "net/tun";
               }),
     "hint: /dev/ttyS7 is a symbolic link to net/tun\n"
     "hint: /dev/ttyS7 is device 10:200, not a terminal device\n"},
    // Names that come from /dev, /sys and link text reach a terminal only
    // as \xNN outside printable ASCII (an ESC would drive the terminal).
    {"outside_names_escaped",
     open_fail(ENOTTY,
               [](auto& f) {
                   f.path = "/dev/tty\x1b[2J";
                   f.node = char_node(10, 200, 0666);
                   f.node.is_symlink = true;
                   f.node.link_target = "net/\x1b]0;pwn\x07\\x41";
                   f.node.sys_name = "tun\xff\n";
                   f.dev_serial = {"ttyS\x7f" "1", "ttyS2"};
               }),
     "hint: /dev/tty\\x1B[2J is a symbolic link to net/\\x1B]0;pwn\\x07\\x5Cx41\n"
     "hint: /dev/tty\\x1B[2J is device 10:200 (tun\\xFF\\x0A), not a terminal device\n"
     "hint: serial ports in /dev: ttyS\\x7F1 ttyS2\n"},
    {"outside_names_escaped_when_missing",
     open_fail(ENOENT,
               [](auto& f) {
                   f.path = "/dev/ttyS7\x9b";
                   f.node.exists = true;
                   f.node.is_symlink = true;
                   f.node.dangling = true;
                   f.node.link_target = "\x1b[31mttyHS1";
                   f.kernel_has_port = true;
                   f.port_major = 4;
                   f.port_minor = 71;
                   f.kernel_only = {"ttyHS\x1b" "9"};
               }),
     "hint: /dev/ttyS7\\x9B is a symbolic link to \\x1B[31mttyHS1, which does not exist\n"
     "hint: the kernel has ttyS7\\x9B (device 4:71) but /dev has no node for it\n"
     "hint: no serial ports in /dev (ttyS*, ttyHS*, ttyHSL*, ttyMSM*, ttyMT*, ttyAMA*, ttyUSB*, "
     "ttyACM*)\n"
     "hint: serial ports the kernel has with no node in /dev: ttyHS\\x1B9\n"},
    {"block_device",
     open_fail(ENOTTY,
               [](auto& f) {
                   f.node = of_type(S_IFBLK);
                   f.node.rdev_major = 8;
               }),
     "hint: /dev/ttyS7 is a block device 8:0, not a terminal device\n"},
    {"fifo", open_fail(ENOTTY, [](auto& f) { f.node = of_type(S_IFIFO); }),
     "hint: /dev/ttyS7 is a FIFO, not a terminal device\n"},
    {"socket", open_fail(ENOTTY, [](auto& f) { f.node = of_type(S_IFSOCK); }),
     "hint: /dev/ttyS7 is a socket, not a terminal device\n"},
    // Nothing known to say: no line rather than a guess.
    {"other_errno", open_fail(EINVAL), ""},
};

class ExplainOpen : public ::testing::TestWithParam<open_case> {};

TEST_P(ExplainOpen, Lines) { EXPECT_EQ(explain_open_failure(GetParam().facts), GetParam().lines); }

INSTANTIATE_TEST_SUITE_P(Facts, ExplainOpen, ::testing::ValuesIn(kOpenCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- a wait that ended without its frame -------------------------------------

rx_stats seen(const char* hex_bytes, uint64_t total) {
    rx_stats s{};
    s.bytes_in = total;
    for (const char* p = hex_bytes; *p != '\0' && s.first_n < kStatsFirstBytes;) {
        char* end = nullptr;
        s.first[s.first_n++] = static_cast<uint8_t>(std::strtoul(p, &end, 16));
        p = end;
        while (*p == ' ') ++p;
    }
    return s;
}

wait_failure_facts wait_fail(const rx_stats& rx,
                             const std::function<void(wait_failure_facts&)>& more = {}) {
    wait_failure_facts f;
    f.rx = rx;
    if (more) more(f);
    return f;
}

struct wait_case {
    const char* name;
    wait_failure_facts facts;
    std::string lines;
};

const char kNothing[] =
    "hint: not one byte arrived during the wait: the MCU is off or held in reset, its TX is not "
    "wired to this port, or another process took the bytes\n";
const char kHungUp[] = "hint: the port hung up (reads give end of file): the device went away\n";
const char kNoMark[] =
    "hint: no sync mark (FF AA and a length of 7 to 2048) among them: the MCU may send at another "
    "speed, or this is another port\n";

rx_stats at_115200() {
    // A SETUPACK sent at 115200 as a receiver at 460800 sees it.
    rx_stats s = seen("F8 80 78 F8 00 F8 00 78 80 F8 00 00 78", 13);
    return s;
}

const wait_case kWaitCases[] = {
    {"silence", wait_fail({}), kNothing},
    {"hung_up_replaces_silence", wait_fail({}, [](auto& f) { f.hung_up = true; }), kHungUp},
    {"hung_up_says_nothing_of_its_empty_reads",
     wait_fail([] {
         rx_stats s{};
         s.empty_reads = 60;
         return s;
     }(),
               [](auto& f) { f.hung_up = true; }),
     kHungUp},
    {"another_speed", wait_fail(at_115200()),
     "hint: 13 bytes arrived but formed no valid frame; the first: F8 80 78 F8 00 F8 00 78 80 F8 "
     "00 00 78\n" +
         std::string(kNoMark)},
    {"first_16_only", wait_fail(seen("00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00", 35)),
     "hint: 35 bytes arrived but formed no valid frame; the first: 00 00 00 00 00 00 00 00 00 00 "
     "00 00 00 00 00 00\n" +
         std::string(kNoMark)},
    {"held_mark",
     wait_fail([] {
         rx_stats s = seen("FF AA 01 00 FF AA 00 07 21 03 D4", 11);
         s.marks = 2;
         s.held_len = 256;
         s.held_have = 11;
         return s;
     }()),
     "hint: 11 bytes arrived but formed no valid frame; the first: FF AA 01 00 FF AA 00 07 21 03 "
     "D4\n"
     "hint: a sync mark announcing a 256-byte frame holds the receiver with only 11 of its bytes: "
     "nothing behind it is looked at\n"},
    // A bad frame in front of a held mark: the mark is what keeps every
    // later frame from being looked at, so it is the one named.
    {"held_mark_behind_bad_checksums",
     wait_fail([] {
         rx_stats s = seen("FF AA 00 07 21 03 D5 FF AA 00 20 01", 12);
         s.marks = 2;
         s.bad_checksum = 1;
         const uint8_t bad[] = {0xFF, 0xAA, 0x00, 0x07, 0x21, 0x03, 0xD5};
         std::memcpy(s.bad_first, bad, sizeof bad);
         s.bad_first_len = 7;
         s.held_len = 32;
         s.held_have = 5;
         return s;
     }()),
     "hint: 12 bytes arrived but formed no valid frame; the first: FF AA 00 07 21 03 D5 FF AA 00 "
     "20 01\n"
     "hint: a sync mark announcing a 32-byte frame holds the receiver with only 5 of its bytes: "
     "nothing behind it is looked at\n"},
    {"bad_checksum",
     wait_fail([] {
         rx_stats s = seen("FF AA 00 07 21 03 D5", 7);
         s.marks = 1;
         s.bad_checksum = 1;
         const uint8_t bad[] = {0xFF, 0xAA, 0x00, 0x07, 0x21, 0x03, 0xD5};
         std::memcpy(s.bad_first, bad, sizeof bad);
         s.bad_first_len = 7;
         return s;
     }()),
     "hint: 7 bytes arrived but formed no valid frame; the first: FF AA 00 07 21 03 D5\n"
     "hint: 1 frame dropped for a bad checksum, the first: FF AA 00 07 21 03 D5: bit errors on "
     "the line\n"},
    {"bad_checksum_long_frame_shows_16",
     wait_fail([] {
         rx_stats s = seen("FF AA 00 20 01 06", 40);
         s.marks = 3;
         s.bad_checksum = 3;
         for (size_t i = 0; i < kStatsFirstBytes; ++i) s.bad_first[i] = static_cast<uint8_t>(i);
         s.bad_first_len = 32;
         return s;
     }()),
     "hint: 40 bytes arrived but formed no valid frame; the first: FF AA 00 20 01 06\n"
     "hint: 3 frames dropped for a bad checksum, the first: 00 01 02 03 04 05 06 07 08 09 0A 0B "
     "0C 0D 0E 0F: bit errors on the line\n"},
    {"text",
     wait_fail([] {
         rx_stats s = seen("0D 0A 55 2D 42 6F 6F 74 20 22 32 30 5C 09 31 31", 60);
         s.printable = 58;
         return s;
     }()),
     "hint: 60 bytes arrived but formed no valid frame; the first: 0D 0A 55 2D 42 6F 6F 74 20 22 "
     "32 30 5C 09 31 31\n"
     "hint: the bytes are text, starting \"\\r\\nU-Boot \\\"20\\\\\\t11\": another device's output "
     "is on this port\n"},
    {"mostly_text_is_not_text",
     wait_fail([] {
         rx_stats s = seen("41 42 43 80 81 82 83 84 85 86", 10);
         s.printable = 3;
         return s;
     }()),
     "hint: 10 bytes arrived but formed no valid frame; the first: 41 42 43 80 81 82 83 84 85 86\n" +
         std::string(kNoMark)},
    {"marks_came_and_were_cut",
     wait_fail([] {
         rx_stats s = seen("FF AA 08 00", 3000);
         s.marks = 1;
         s.bytes_cut = 1948;
         return s;
     }()),
     "hint: 3000 bytes arrived but formed no valid frame; the first: FF AA 08 00\n"
     "hint: 1948 bytes were discarded when the receive buffer filled with no frame\n"},
    {"junk_among_frames",
     wait_fail([] {
         rx_stats s = seen("FF AA 00 07 10 08 E0 00 13", 23);
         s.frames = 2;
         s.frame_bytes = 14;
         s.marks = 2;
         return s;
     }()),
     "hint: 23 bytes arrived, 9 of them outside any valid frame; the first: FF AA 00 07 10 08 E0 00 "
     "13\n"},
    {"only_frames_says_nothing",
     wait_fail([] {
         rx_stats s = seen("FF AA 00 07 10 08 E0", 7);
         s.frames = 1;
         s.frame_bytes = 7;
         return s;
     }()),
     ""},
    // Bytes held in the buffer when the wait began (a frame that came in the
    // same read as the previous reply) count with the wait's own.
    {"held_frame_then_silence",
     wait_fail([] {
         rx_stats s = seen("FF AA 00 09 10 08 01 02 D4", 0);
         s.bytes_held = 9;
         s.frames = 1;
         s.frame_bytes = 9;
         s.marks = 1;
         return s;
     }()),
     "hint: nothing arrived during the wait after the 9 bytes already received when it began: "
     "the MCU fell silent after sending them\n"},
    {"held_byte_then_silence",
     wait_fail([] {
         rx_stats s = seen("00", 0);
         s.bytes_held = 1;
         return s;
     }()),
     "hint: nothing arrived during the wait after the 1 byte already received when it began: the "
     "MCU fell silent after sending them\n"
     "hint: the wait had 1 byte (1 received before it began), none of them in a valid frame; "
     "the first: 00\n" +
         std::string(kNoMark)},
    {"held_part_of_a_frame_then_silence",
     wait_fail([] {
         rx_stats s = seen("FF AA 00 20 01", 0);
         s.bytes_held = 5;
         s.marks = 1;
         s.held_len = 32;
         s.held_have = 5;
         return s;
     }()),
     "hint: nothing arrived during the wait after the 5 bytes already received when it began: "
     "the MCU fell silent after sending them\n"
     "hint: the wait had 5 bytes (5 received before it began), none of them in a valid frame; "
     "the first: FF AA 00 20 01\n"
     "hint: a sync mark announcing a 32-byte frame holds the receiver with only 5 of its bytes: "
     "nothing behind it is looked at\n"},
    {"held_frame_then_junk",
     wait_fail([] {
         rx_stats s = seen("FF AA 00 07 10 08 E0 00 13", 4);
         s.bytes_held = 7;
         s.frames = 1;
         s.frame_bytes = 7;
         return s;
     }()),
     "hint: the wait had 11 bytes (7 received before it began), 4 of them outside any valid "
     "frame; the first: FF AA 00 07 10 08 E0 00 13\n" +
         std::string(kNoMark)},
    {"held_junk_then_junk",
     wait_fail([] {
         rx_stats s = seen("41 42 43 44", 2);
         s.bytes_held = 2;
         s.printable = 4;
         return s;
     }()),
     "hint: the wait had 4 bytes (2 received before it began), none of them in a valid frame; "
     "the first: 41 42 43 44\n"
     "hint: the bytes are text, starting \"ABCD\": another device's output is on this port\n"},
    {"held_frame_then_frames",
     wait_fail([] {
         rx_stats s = seen("FF AA 00 07 10 08 E0", 14);
         s.bytes_held = 7;
         s.frames = 3;
         s.frame_bytes = 21;
         return s;
     }()),
     ""},
    // The UART's count covers only what came during the wait.
    {"held_frame_and_the_uart_count",
     wait_fail([] {
         rx_stats s = seen("FF AA 00 07 10 08 E0", 7);
         s.bytes_held = 7;
         s.frames = 2;
         s.frame_bytes = 14;
         return s;
     }(),
               [](auto& f) {
                   f.counts_known = true;
                   f.after.rx = 7;
               }),
     ""},
    {"someone_else_reads",
     wait_fail([] {
         rx_stats s{};
         s.empty_reads = 2;
         return s;
     }()),
     std::string(kNothing) +
         "hint: the port signalled input 2 times but the read found nothing: another process is "
         "reading this port\n"},
    {"uart_framing_errors",
     wait_fail(seen("00", 35),
               [](auto& f) {
                   f.counts_known = true;
                   f.before.rx = 100;
                   f.before.frame = 4;
                   f.after.rx = 135;
                   f.after.frame = 4;
                   f.after.brk = 35;
                   f.after.overrun = 1;
                   f.after.buf_overrun = 1;
               }),
     "hint: 35 bytes arrived but formed no valid frame; the first: 00\n" + std::string(kNoMark) +
         "hint: the UART counted 0 framing errors, 35 breaks and 2 overruns during the wait: the "
         "MCU may send at another speed\n"},
    {"uart_counted_bytes_taken_by_another",
     wait_fail({},
               [](auto& f) {
                   f.counts_known = true;
                   f.before.rx = 10;
                   f.after.rx = 17;
               }),
     std::string(kNothing) +
         "hint: the UART received 7 bytes during the wait but this program read 0: another "
         "process is reading this port\n"},
    // Counts of one read as one: a single stray byte, one framing error.
    {"counts_of_one",
     wait_fail(seen("00", 1),
               [](auto& f) {
                   f.rx.empty_reads = 1;
                   f.counts_known = true;
                   f.after.rx = 2;
                   f.after.frame = 1;
                   f.after.brk = 1;
                   f.after.overrun = 1;
               }),
     "hint: 1 byte arrived but formed no valid frame; the first: 00\n" + std::string(kNoMark) +
         "hint: the port signalled input 1 time but the read found nothing: another process is "
         "reading this port\n"
         "hint: the UART counted 1 framing error, 1 break and 1 overrun during the wait: the MCU "
         "may send at another speed\n"
         "hint: the UART received 2 bytes during the wait but this program read 1: another process "
         "is reading this port\n"},
    // A port that could not be read is not called silent.
    {"read_failed",
     wait_fail([] {
         rx_stats s{};
         s.read_error = EIO;
         return s;
     }()),
     "hint: reading the port failed 3 times in a row (Input/output error): the wait ended "
     "there, and what the MCU sent, if anything, was not read\n"},
    // Bytes still queued in the driver were late, not taken.
    {"uart_bytes_still_queued",
     wait_fail({},
               [](auto& f) {
                   f.counts_known = true;
                   f.after.rx = 7;
                   f.queued = 7;
               }),
     kNothing},
};

class ExplainWait : public ::testing::TestWithParam<wait_case> {};

TEST_P(ExplainWait, Lines) { EXPECT_EQ(explain_wait_failure(GetParam().facts), GetParam().lines); }

INSTANTIATE_TEST_SUITE_P(Facts, ExplainWait, ::testing::ValuesIn(kWaitCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- other holders -----------------------------------------------------------

TEST(ExplainHolders, EachHolderThenWhatCouldNotBeSeen) {
    holder_facts h;
    h.holders = {{812, "vendor.mcud", 1000, O_RDONLY, "/dev/ttyS7"},
                 {913, "cat", 0, O_WRONLY, "/dev/pts/3"},
                 {1024, "minicom", 2000, O_RDWR, "/dev/ttyMT7"}};
    h.hidepid = "invisible";
    h.hidepid_gid = 3009;
    h.caller = {2000, {2000, 1004, 1007}};
    h.unchecked = 41;
    EXPECT_EQ(explain_holders(h),
              "hint: pid 812 (vendor.mcud, uid 1000) has this port open for reading (/dev/ttyS7)\n"
              "hint: pid 913 (cat, uid 0) has this port open for writing (/dev/pts/3)\n"
              "hint: pid 1024 (minicom, uid 2000) has this port open for reading and writing "
              "(/dev/ttyMT7)\n"
              "hint: /proc is mounted with hidepid=invisible, so other users' processes cannot be "
              "checked for this port: run as root\n"
              "hint: 41 other processes could not be checked for this port: this user sees them "
              "but may not read their descriptors; run as root to see them\n");
    EXPECT_EQ(explain_holders(holder_facts{}), "");
    holder_facts one;
    one.unchecked = 1;
    EXPECT_EQ(explain_holders(one),
              "hint: 1 other process could not be checked for this port: this user sees it but may "
              "not read its descriptors; run as root to see them\n");
}

// A holder chooses its own name (prctl), and the path it opened may hold
// any byte: neither may reach the caller's terminal raw.
TEST(ExplainHolders, NamesAndPathsAreEscaped) {
    holder_facts h;
    h.holders = {{4242, "\x1b[2J\x1b]0;pwn\x07", 65534, O_RDWR, "/dev/\x1b[1mttyS7\\"}};
    h.hidepid = "2\x1b";
    h.caller = {2000, {2000}};
    const std::string out = explain_holders(h);
    EXPECT_EQ(out.find('\x1b'), std::string::npos);
    EXPECT_EQ(out.substr(0, out.find('\n') + 1),
              "hint: pid 4242 (\\x1B[2J\\x1B]0;pwn\\x07, uid 65534) has this port open for reading "
              "and writing (/dev/\\x1B[1mttyS7\\x5C)\n");
    EXPECT_NE(out.find("hidepid=2\\x1B,"), std::string::npos) << out;
}

// hidepid hides processes from a user who is neither root nor in the mount's
// gid= group; only to that user is it the reason, and on Android the remedy
// is root, never a group.
struct hidepid_case {
    const char* name;
    caller_facts caller;
    bool android;
    int unchecked;
    const char* lines;
};

const hidepid_case kHidepidCases[] = {
    {"root_sees_everything", {0, {0}}, false, 0, ""},
    {"root_on_android", {0, {0}}, true, 0, ""},
    {"in_the_mount_group_sees_processes_not_descriptors", {2000, {2000, 1004, 3009}}, true, 3,
     "hint: 3 other processes could not be checked for this port: this user sees them but may "
     "not read their descriptors; run as root (adb root, or su 0 COMMAND) to see them\n"},
    {"hidden_from_this_user", {2000, {2000, 1004}}, false, 0,
     "hint: /proc is mounted with hidepid=invisible, so other users' processes cannot be checked "
     "for this port: run as root\n"},
    {"hidden_from_the_android_shell", {2000, {2000, 1004}}, true, 0,
     "hint: /proc is mounted with hidepid=invisible, so other users' processes cannot be checked "
     "for this port: run as root (adb root, or su 0 COMMAND)\n"},
};

class ExplainHidepid : public ::testing::TestWithParam<hidepid_case> {};

TEST_P(ExplainHidepid, Lines) {
    holder_facts h;
    h.hidepid = "invisible";
    h.hidepid_gid = 3009;
    h.caller = GetParam().caller;
    h.android = GetParam().android;
    h.unchecked = GetParam().unchecked;
    EXPECT_EQ(explain_holders(h), GetParam().lines);
}

INSTANTIATE_TEST_SUITE_P(Facts, ExplainHidepid, ::testing::ValuesIn(kHidepidCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- the MCU's speed, from the image of its sync mark ---------------------------

// A wait whose bursts began with an image: `times` of them with image
// `index`, among `bursts`, and every byte 00 when zeros.
wait_failure_facts bursts_began(size_t index, uint32_t times, bool zeros = false,
                                const std::function<void(wait_failure_facts&)>& more = {}) {
    wait_failure_facts f;
    f.rx.sync.tally.bursts = times;
    f.rx.sync.tally.began[index] = times;
    f.rx.sync.tally.bytes = 19 * times;
    f.rx.sync.tally.zeros = zeros ? 19 * times : 5 * times;
    if (more) more(f);
    return f;
}

// The UART counted these during the wait (from a non-zero start).
std::function<void(wait_failure_facts&)> uart_counted(long long framing, long long breaks) {
    return [=](wait_failure_facts& f) {
        f.counts_known = true;
        f.before.frame = 100;
        f.before.brk = 7;
        f.after.frame = 100 + framing;
        f.after.brk = 7 + breaks;
    };
}

struct speed_case {
    const char* name;
    wait_failure_facts facts;
    std::string lines;
};

std::ostream& operator<<(std::ostream& os, const speed_case& c) { return os << c.name; }

// Indexes into the image table: 230400, 115200, 76800, 57600, much slower.
const speed_case kSpeedCases[] = {
    {"named_on_a_pty", bursts_began(1, 3),
     "hint: 3 bursts after a quiet line began F8 80 78, as a sync mark (FF AA) sent at 115200 baud "
     "reads at 460800: the MCU sends at 115200 baud\n"},
    {"named_with_the_counters", bursts_began(0, 2, false, uart_counted(4, 2)),
     "hint: 2 bursts after a quiet line began FE 98 E6, as a sync mark (FF AA) sent at 230400 baud "
     "reads at 460800, and the UART counted the framing errors and breaks that follow it: the MCU "
     "sends at 230400 baud\n"},
    {"counters_that_saw_no_errors_refute_it", bursts_began(0, 2, false, uart_counted(0, 0)), ""},
    {"break_in_the_image_counted", bursts_began(3, 4, false, uart_counted(0, 12)),
     "hint: 4 bursts after a quiet line began 80 00, the 00 a break the UART counted, as a sync mark "
     "(FF AA) sent at 57600 baud reads at 460800: the MCU sends at 57600 baud\n"},
    {"break_in_the_image_on_a_pty", bursts_began(2, 4), ""},
    {"much_slower_on_a_pty", bursts_began(4, 3, true),
     "hint: 3 bursts after a quiet line, every byte in them 00: each start bit of a sender at 38400 "
     "baud or slower reads so at 460800, so the MCU sends much slower than 460800 (38400 baud or "
     "less)\n"},
    {"much_slower_counted", bursts_began(4, 2, true, uart_counted(0, 38)),
     "hint: 2 bursts after a quiet line, every byte in them a break the UART counted: each start bit "
     "of a sender at 38400 baud or slower reads so at 460800, so the MCU sends much slower than "
     "460800 (38400 baud or less)\n"},
    {"zeros_the_uart_did_not_count_as_breaks", bursts_began(4, 2, true, uart_counted(0, 37)), ""},
    {"one_burst_says_nothing", bursts_began(1, 1), ""},
    {"nothing_arrived", wait_failure_facts{}, ""},
};

class ExplainSpeed : public ::testing::TestWithParam<speed_case> {};

TEST_P(ExplainSpeed, Lines) { EXPECT_EQ(explain_sync_speed(GetParam().facts), GetParam().lines); }

INSTANTIATE_TEST_SUITE_P(Facts, ExplainSpeed, ::testing::ValuesIn(kSpeedCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- the run's own lines -------------------------------------------------------

TEST(ExplainRun, EachFactGivesItsLine) {
    struct row {
        std::string got;
        std::string want;
    };
    const row rows[] = {
        {explain_speed_not_taken({"/dev/ttyS7", 460800, 115200, 0}),
         "warning: /dev/ttyS7 runs at 115200 baud, not 460800\n"},
        {explain_speed_not_taken({"/dev/ttyS7", 460800, -1, 010015}),
         "warning: /dev/ttyS7 runs at speed code 010015, not 460800 baud\n"},
        {explain_lock_busy({"/dev/ttyS7", 812, 0}),
         "warning: /dev/ttyS7 is locked by another process (pid 812); the run goes on\n"},
        {explain_lock_busy({"/dev/ttyS7", 0, 0}),
         "warning: /dev/ttyS7 is locked by another process (not named in /proc/locks); the run "
         "goes on\n"},
        {explain_lock_busy({"/dev/ttyS7", -1, EACCES}),
         "warning: /dev/ttyS7 is locked by another process (/proc/locks unreadable: Permission "
         "denied); the run goes on\n"},
        {explain_settings_changed({"/dev/ttyS7", 9600}),
         "hint: another process changed the settings of /dev/ttyS7 during the run; it now runs at "
         "9600 baud\n"},
        {explain_settings_changed({"/dev/ttyS7", -1}),
         "hint: another process changed the settings of /dev/ttyS7 during the run; it now runs at "
         "a non-standard speed\n"},
        {explain_trace_incomplete(0), ""},
        {explain_trace_incomplete(EPIPE), "warning: the trace on stdout is incomplete: Broken pipe\n"},
        {explain_trace_incomplete(-1),
         "warning: the trace on stdout is incomplete: a write failed\n"},
        {explain_output_stopped({"/dev/ttyS7", 0, 100, false, false}), ""},
        {explain_output_stopped({"/dev/ttyS7", 1, 100, false, false}),
         "hint: the output of /dev/ttyS7 is stopped: 1 frame did not leave within 100 ms (flow "
         "control: XOFF received, or CTS held low)\n"},
        {explain_output_stopped({"/dev/ttyS7", 3, 100, true, false}),
         "hint: the output of /dev/ttyS7 is stopped: 3 frames did not leave within 100 ms (flow "
         "control: CTS is low)\n"},
        {explain_output_stopped({"/dev/ttyS7", 2, 100, true, true}),
         "hint: the output of /dev/ttyS7 is stopped: 2 frames did not leave within 100 ms (flow "
         "control: XOFF received; CTS is high)\n"},
        {explain_interrupted({SIGINT, false, false}),
         "warning: interrupted by SIGINT before the link was up; nothing to close\n"},
        {explain_interrupted({SIGTERM, true, true}),
         "warning: interrupted by SIGTERM; CLOSE sent to the MCU\n"},
        {explain_interrupted({SIGHUP, true, false}),
         "warning: interrupted by SIGHUP; CLOSE could not be sent to the MCU\n"},
        // The CLOSE: left, never taken (said elsewhere), taken in part, taken
        // whole but not seen to leave; a path from outside is escaped.
        {explain_close({"/dev/ttyS7", 7, 7, true}), ""},
        {explain_close({"/dev/ttyS7", 7, 0, false}), ""},
        {explain_close({"/dev/ttyS7", 7, 3, false}),
         "warning: the CLOSE was cut short: the MCU may have received its first 3 of 7 bytes; the "
         "rest was discarded\n"},
        {explain_close({"/dev/tty\x1bS7", 7, 7, false}),
         "warning: the CLOSE may not have left whole: /dev/tty\\x1BS7 was still sending it when "
         "the wait for it ended; the rest was discarded\n"},
    };
    for (const auto& r : rows) EXPECT_EQ(r.got, r.want);
}

}  // namespace
