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
#include "tests/explain_adapters.h"

namespace {

// --- facts ------------------------------------------------------------------

node_facts char_node(unsigned maj, unsigned min, mode_t perm, uid_t uid = 0, gid_t gid = 0) {
    // The node starts from node_facts' defaults, and cases assign the result over the whole of
    // f.node. A case therefore sets sys_name, sys_type, sys_registered or link fields after its
    // char_node call; set before it, they would be wiped out by the assignment.
    node_facts n;
    n.exists = true;
    // The type bits matter as much as the permissions: the expected lines print both as ls does,
    // so S_IFCHR | 0660 has to come out as crw-rw---- and S_IFCHR | 0460 as cr--rw----.
    n.mode = S_IFCHR | perm;
    n.rdev_major = maj;
    n.rdev_minor = min;
    // Owner and group default to 0, so a case that gives no ids describes a node of root's. With
    // no names in the facts the expected line then reads "owner 0, group 0".
    n.uid = uid;
    n.gid = gid;
    return n;
}

// Builds a node that is not a character device. The permissions are fixed at 0644 because the
// lines for these types do not print them; size, device numbers and link fields stay at their
// defaults until the case sets them.
node_facts of_type(mode_t type) {
    node_facts n;
    n.exists = true;
    n.mode = type | 0644;
    return n;
}

// Gives one case its facts in a single expression, so that the table can be written as a plain
// initializer list. The caller names the errno and passes a lambda for whatever differs from an
// otherwise empty set of facts.
open_failure_facts open_fail(int err, const std::function<void(open_failure_facts&)>& more = {}) {
    open_failure_facts f;
    // The expected lines spell this path out, and also its last part alone ("no node for ttyS7").
    // Changing it here means changing the text of nearly the whole table.
    f.path = "/dev/ttyS7";
    f.err = err;
    // The lambda runs last, so it can replace the path set above, as the escaping cases do. The
    // test for emptiness is needed because calling an empty std::function throws
    // std::bad_function_call, and several cases pass no lambda.
    if (more) more(f);
    return f;
}

// Yields prefix0 up to prefix(n-1), in counting order. The order matters because the expected
// lines show the first names and count the rest: 17 names of which five are shown leave "and 12
// more".
std::vector<std::string> numbered(const char* prefix, int n) {
    std::vector<std::string> v;
    for (int i = 0; i < n; ++i) v.push_back(prefix + std::to_string(i));
    return v;
}

// The adb shell user: uid 2000 and a few groups, none of them system's.
caller_facts shell_user() {
    caller_facts c;
    c.uid = 2000;
    // The order is part of the expectation: the groups are printed as listed here, not sorted. The
    // case that appends 1001 to this list therefore expects it last, after 3009.
    c.groups = {2000, 1004, 1007, 3009};
    return c;
}

// One row of the open table. The name becomes the tail of the test's name, so it must be unique
// and made of letters, digits and underscores, as GoogleTest requires. The lines are the complete
// expected text with each newline, so a hint too many fails as surely as a missing one.
struct open_case {
    const char* name;
    open_failure_facts facts;
    std::string lines;
};


// Rows are grouped by errno: a missing node, a refused one, a busy one, a device that does not
// answer, then things that are no terminal and the remaining errors. A row that leaves a fact at
// its default tests that default too, for example the empty own_path that is printed as plain
// "mcu-diag".
const open_case kOpenCases[] = {
    {"missing_nothing_anywhere", open_fail(ENOENT),
     "hint: /dev has no serial port at all (ttyS*, ttyHS*, ttyMSM*, ttyUSB*, ...)\n"},
    {"missing_others_present",
     open_fail(ENOENT, [](auto& f) { f.dev_serial = {"ttyS0", "ttyS1", "ttyUSB0"}; }),
     "hint: serial ports in /dev: ttyS0 ttyS1 ttyUSB0\n"},
    {"missing_kernel_has_it",
     open_fail(ENOENT,
               [](auto& f) {
                   // The kernel knowing this very port is a separate fact from kernel_only, which
                   // lists other ports without a node. Each gives its own line, and the remark
                   // that /dev has no serial port stands between them because dev_serial is empty.
                   f.kernel_has_port = true;
                   f.port_major = 4;
                   f.port_minor = 71;
                   f.kernel_only = {"ttyHS0"};
               }),
     "hint: /dev has no node for ttyS7, though the kernel has it (device 4:71)\n"
     "hint: /dev has no serial port at all (ttyS*, ttyHS*, ttyMSM*, ttyUSB*, ...)\n"
     "hint: ports the kernel has but /dev lacks: ttyHS0\n"},
    {"missing_long_lists_stop_at_16",
     open_fail(ENOENT,
               [](auto& f) {
                   // The width of the line is what cuts this list. The 28 columns of lead-in and
                   // ttyMT0 to ttyMT4 (34) end at column 62, and " and 12 more" brings it to 74. A
                   // sixth name would end at 69, and a count of 12 columns would then reach 81.
                   f.dev_serial = numbered("ttyMT", 17);
                   // The same cut with a longer lead-in of 43 columns: four names of five letters
                   // and three spaces end at 66, and " and 16 more" ends at 78. A fifth name would
                   // end at 72 and push the count to 84.
                   f.kernel_only = numbered("ttyS", 20);
               }),
     "hint: serial ports in /dev: ttyMT0 ttyMT1 ttyMT2 ttyMT3 ttyMT4 and 12 more\n"
     "hint: ports the kernel has but /dev lacks: ttyS0 ttyS1 ttyS2 ttyS3 and 16 more\n"},
    // The line "hint: serial ports in /dev: " holds 28 columns: names that
    // fill it to exactly 80 all show; a first name longer than the line
    // shows all the same, then the count of the rest.
    {"missing_list_fills_exactly_80_columns",
     open_fail(ENOENT, [](auto& f) { f.dev_serial = {"ttyS0", "ttyUSB" + std::string(40, '1')}; }),
     "hint: serial ports in /dev: ttyS0 ttyUSB" + std::string(40, '1') + "\n"},
    // Many names that fill it to exactly 80: no room is kept for a count
    // that is not needed.
    {"missing_many_names_fill_exactly_80_columns",
     open_fail(ENOENT,
               [](auto& f) {
                   // Six names of six letters, one of ten and six spaces make 52 columns, which
                   // with the lead-in's 28 is exactly 80. If room for a count were kept before
                   // knowing whether one is needed, the last name would be lost.
                   f.dev_serial = {"ttyS10", "ttyS11", "ttyS12", "ttyS13", "ttyS14", "ttyS15",
                                   "ttyUSB1000"};
               }),
     "hint: serial ports in /dev: ttyS10 ttyS11 ttyS12 ttyS13 ttyS14 ttyS15 ttyUSB1000\n"},
    {"missing_first_name_longer_than_the_line",
     open_fail(ENOENT,
               [](auto& f) {
                   // The name alone is 66 columns, so the line is 94 wide before its count. The
                   // limit gives way here, since a line that showed no name at all would tell the
                   // user nothing.
                   f.dev_serial = {"ttyUSB" + std::string(60, '9'), "ttyS0"};
               }),
     "hint: serial ports in /dev: ttyUSB" + std::string(60, '9') + " and 1 more\n"},
    {"dangling_symlink",
     open_fail(ENOENT,
               [](auto& f) {
                   // For a dangling link exists is true: it speaks of the link itself, which is
                   // there, while dangling says that its target is not. The errno is ENOENT all
                   // the same, so these flags are what tells this case from a path with nothing at
                   // it.
                   f.node.exists = true;
                   f.node.is_symlink = true;
                   f.node.dangling = true;
                   f.node.link_target = "/dev/ttyHS1";
                   f.dev_serial = {"ttyHS0"};
               }),
     "hint: /dev/ttyS7 leads nowhere: it links to /dev/ttyHS1, which does not exist\n"
     "hint: serial ports in /dev: ttyHS0\n"},

    // Android's usual case: a 0660 node of a group the shell user is not in.
    {"access_group_would_do",
     open_fail(EACCES,
               [](auto& f) {
                   // The caller is neither uid 1000 nor in group 1001, so the last octal digit, 0,
                   // applies and refuses. Group membership would be enough here, but the facts
                   // hold no name for 1001, so the expected lines say why no group command is
                   // offered and fall back to root.
                   f.node = char_node(4, 71, 0660, 1000, 1001);
                   f.caller = shell_user();
               }),
     "hint: the mode of /dev/ttyS7 does not let this user read and write it\n"
     "hint: /dev/ttyS7 is crw-rw----, owner 1000, group 1001\n"
     "hint: this program runs as 2000, groups 2000 1004 1007 3009\n"
     "hint: group 1001 has no name here: usermod and gpasswd cannot add to it\n"
     "hint: run as root: sudo mcu-diag\n"},
    // On Android the shell user cannot join the port's group: root is the way.
    {"access_on_android_names_root_not_a_group",
     open_fail(EACCES,
               [](auto& f) {
                   f.node = char_node(4, 71, 0660, 1000, 1001);
                   f.caller = shell_user();
                   // The flag changes the remedies and nothing else: the three lines of diagnosis
                   // equal those of the case before, while the remark about the unnamed group and
                   // the sudo line give way to su and adb.
                   f.android = true;
               }),
     "hint: the mode of /dev/ttyS7 does not let this user read and write it\n"
     "hint: /dev/ttyS7 is crw-rw----, owner 1000, group 1001\n"
     "hint: this program runs as 2000, groups 2000 1004 1007 3009\n"
     "hint: run as root on this device: su 0 mcu-diag\n"
     "hint: or from the host: adb root, then run it again\n"},
    // Names beside numbers, as `ls -l` shows them; the group's remedy names
    // the group and this user, typable as printed.
    {"access_names_and_the_group_to_join",
     open_fail(EACCES,
               [](auto& f) {
                   // Group 20 has read and write and the caller lacks it, so joining is a full
                   // remedy and root is not offered beside it.
                   f.node = char_node(4, 71, 0660, 0, 20);
                   f.caller = {1000, {1000, 46}};
                   f.names.users = {{0, "root"}, {1000, "alice"}};
                   // The caller's groups are shown by name alone, in the caller's order (1000,
                   // then 46), while owner and group of the node carry name and number. The name
                   // of 20 is needed for the usermod command.
                   f.names.groups = {{20, "dialout"}, {46, "plugdev"}, {1000, "alice"}};
                   // Set although it must not show up: the remedy here is the group, and the
                   // program's path belongs to the commands that run it as root.
                   f.own_path = "/usr/bin/mcu-diag";
               }),
     "hint: the mode of /dev/ttyS7 does not let this user read and write it\n"
     "hint: /dev/ttyS7 is crw-rw----, owner root (0), group dialout (20)\n"
     "hint: this program runs as alice (1000), groups alice plugdev\n"
     "hint: join the group, then log in again: sudo usermod -aG dialout alice\n"},
    // On Android: the fixed ids' names, and root by the program's own path.
    {"access_on_android_names_and_own_path",
     open_fail(EACCES,
               [](auto& f) {
                   f.node = char_node(4, 71, 0660, 1000, 1001);
                   f.caller = shell_user();
                   f.android = true;
                   f.names.users = {{1000, "system"}, {2000, "shell"}};
                   // The order in this list is not the order of the output. The names are looked
                   // up per group of the caller, so the line follows 2000, 1004, 1007, 3009, and
                   // radio is left to the node's line because the caller is not in 1001.
                   f.names.groups = {{1001, "radio"}, {2000, "shell"}, {1004, "input"},
                                     {1007, "log"}, {3009, "readproc"}};
                   // Stands in the su command in place of the bare program name. A program in a
                   // directory outside root's search path could not be started by its name alone.
                   f.own_path = "/data/local/tmp/mcu-diag";
               }),
     "hint: the mode of /dev/ttyS7 does not let this user read and write it\n"
     "hint: /dev/ttyS7 is crw-rw----, owner system (1000), group radio (1001)\n"
     "hint: this program runs as shell (2000), groups shell input log readproc\n"
     "hint: run as root on this device: su 0 /data/local/tmp/mcu-diag\n"
     "hint: or from the host: adb root, then run it again\n"},
    // The path is text from outside: escaped like any other.
    {"access_own_path_escaped",
     open_fail(EACCES,
               [](auto& f) {
                   f.node = char_node(4, 71, 0600);
                   f.caller = shell_user();
                   // The remedy is meant to be typed into a shell, so this path is escaped
                   // differently from displayed text: the ESC becomes \033 inside $'...', which
                   // the shell turns back into the same byte, and the quotes also keep the space
                   // from splitting the word. A \x1B in plain text would name another file.
                   f.own_path = "/tmp/\x1b[2Jmcu diag";
               }),
     "hint: the mode of /dev/ttyS7 does not let this user read and write it\n"
     "hint: /dev/ttyS7 is crw-------, owner 0, group 0\n"
     "hint: this program runs as 2000, groups 2000 1004 1007 3009\n"
     "hint: run as root: sudo $'/tmp/\\033[2Jmcu diag'\n"},
    {"access_owner_only",
     open_fail(EACCES,
               [](auto& f) {
                   // With mode 0600 the group has no rights, so joining it would change nothing.
                   // That is why the remedy is root alone, without the remark about a group that
                   // has no name.
                   f.node = char_node(4, 71, 0600);
                   f.caller = shell_user();
               }),
     "hint: the mode of /dev/ttyS7 does not let this user read and write it\n"
     "hint: /dev/ttyS7 is crw-------, owner 0, group 0\n"
     "hint: this program runs as 2000, groups 2000 1004 1007 3009\n"
     "hint: run as root: sudo mcu-diag\n"},
    {"access_read_only_group_is_refused",
     open_fail(EACCES,
               [](auto& f) {
                   // The caller is in group 1004, but the group's digit is 4, which is read
                   // without write. The open needs both, so half a permission counts as a refusal
                   // by the mode, and there is no group left to join.
                   f.node = char_node(4, 71, 0640, 1000, 1004);
                   f.caller = shell_user();
               }),
     "hint: the mode of /dev/ttyS7 does not let this user read and write it\n"
     "hint: /dev/ttyS7 is crw-r-----, owner 1000, group 1004\n"
     "hint: this program runs as 2000, groups 2000 1004 1007 3009\n"
     "hint: run as root: sudo mcu-diag\n"},
    {"access_mode_allows_selinux_enforcing",
     open_fail(EACCES,
               [](auto& f) {
                   f.node = char_node(4, 71, 0660, 1000, 1001);
                   f.caller = shell_user();
                   // Membership in 1001 makes the group's digit 6 apply, so the mode no longer
                   // explains EACCES. The first hint must then change from the mode to a security
                   // policy, and the remedies that deal with the mode disappear.
                   f.caller.groups.push_back(1001);
                   // 1 reads as enforcing and 0 as permissive. Cases that leave the field alone
                   // expect the wording "SELinux is off", so its default has to stay different
                   // from both.
                   f.selinux = 1;
               }),
     "hint: a security policy refused the open: the mode lets this user in\n"
     "hint: /dev/ttyS7 is crw-rw----, owner 1000, group 1001\n"
     "hint: this program runs as 2000, groups 2000 1004 1007 3009 1001\n"
     "hint: SELinux is enforcing: look for \"avc: denied\" in dmesg or logcat\n"},
    {"access_root_selinux_permissive",
     open_fail(EACCES,
               [](auto& f) {
                   f.node = char_node(4, 71, 0600, 1000, 1001);
                   // Root passes mode checks by its uid: the node is 0600 and belongs to user
                   // 1000, yet the expected line says that the mode lets this user in. Without
                   // that rule root would be told to run the program as root.
                   f.caller.uid = 0;
                   f.caller.groups = {0};
                   f.selinux = 0;
               }),
     "hint: a security policy refused the open: the mode lets this user in\n"
     "hint: /dev/ttyS7 is crw-------, owner 1000, group 1001\n"
     "hint: this program runs as 0, groups 0\n"
     "hint: SELinux is permissive: look at other security modules, the device cgroup\n"},
    {"access_other_bits_allow_no_selinux",
     open_fail(EACCES,
               [](auto& f) {
                   // The caller matches neither owner nor group, so the last digit decides, and 6
                   // allows reading and writing. This covers the third of the permission classes;
                   // the neighbouring cases cover group and root.
                   f.node = char_node(4, 71, 0666);
                   f.caller = shell_user();
               }),
     "hint: a security policy refused the open: the mode lets this user in\n"
     "hint: /dev/ttyS7 is crw-rw-rw-, owner 0, group 0\n"
     "hint: this program runs as 2000, groups 2000 1004 1007 3009\n"
     "hint: SELinux is off: look at other security modules, the device cgroup\n"},

    // The owner's bits apply to the owner whatever its groups: the group's
    // rw does not help it, and joining the group is no remedy for it.
    {"access_owner_bits_refuse_though_the_group_would_allow",
     open_fail(EACCES,
               [](auto& f) {
                   f.node = char_node(4, 71, 0460, 2000, 1004);
                   f.caller = shell_user();
               }),
     "hint: the mode of /dev/ttyS7 does not let this user read and write it\n"
     "hint: /dev/ttyS7 is cr--rw----, owner 2000, group 1004\n"
     "hint: this program runs as 2000, groups 2000 1004 1007 3009\n"
     "hint: run as root: sudo mcu-diag\n"},
    {"access_owner_bits_refuse_outside_the_group",
     open_fail(EACCES,
               [](auto& f) {
                   // The caller is outside group 1001 and the digits for group and others are both
                   // 6, yet neither is looked at: the uid matches the owner, whose digit is 4.
                   // Hence no hint to join the group and no talk of a policy.
                   f.node = char_node(4, 71, 0466, 2000, 1001);
                   f.caller = shell_user();
               }),
     "hint: the mode of /dev/ttyS7 does not let this user read and write it\n"
     "hint: /dev/ttyS7 is cr--rw-rw-, owner 2000, group 1001\n"
     "hint: this program runs as 2000, groups 2000 1004 1007 3009\n"
     "hint: run as root: sudo mcu-diag\n"},
    // ...and allow it though the group's and everyone's do not.
    {"access_owner_bits_allow_though_the_group_would_refuse",
     open_fail(EACCES,
               [](auto& f) {
                   // The mirror of the two cases before. The owner's digit 6 allows, and group
                   // 1004, which the caller is in, has 0. Checking the group first would wrongly
                   // blame the mode.
                   f.node = char_node(4, 71, 0600, 2000, 1004);
                   f.caller = shell_user();
                   f.selinux = 1;
               }),
     "hint: a security policy refused the open: the mode lets this user in\n"
     "hint: /dev/ttyS7 is crw-------, owner 2000, group 1004\n"
     "hint: this program runs as 2000, groups 2000 1004 1007 3009\n"
     "hint: SELinux is enforcing: look for \"avc: denied\" in dmesg or logcat\n"},
    // EPERM (a device cgroup's answer) is explained as EACCES is.
    {"eperm_mode_allows",
     open_fail(EPERM,
               [](auto& f) {
                   // The facts equal those of access_other_bits_allow_no_selinux apart from the
                   // errno, and so do the expected lines. The two cases have to be changed
                   // together.
                   f.node = char_node(4, 71, 0666);
                   f.caller = shell_user();
               }),
     "hint: a security policy refused the open: the mode lets this user in\n"
     "hint: /dev/ttyS7 is crw-rw-rw-, owner 0, group 0\n"
     "hint: this program runs as 2000, groups 2000 1004 1007 3009\n"
     "hint: SELinux is off: look at other security modules, the device cgroup\n"},
    {"eperm_mode_refuses",
     open_fail(EPERM,
               [](auto& f) {
                   f.node = char_node(4, 71, 0660, 1000, 1001);
                   f.caller = shell_user();
               }),
     "hint: the mode of /dev/ttyS7 does not let this user read and write it\n"
     "hint: /dev/ttyS7 is crw-rw----, owner 1000, group 1001\n"
     "hint: this program runs as 2000, groups 2000 1004 1007 3009\n"
     "hint: group 1001 has no name here: usermod and gpasswd cannot add to it\n"
     "hint: run as root: sudo mcu-diag\n"},

    {"busy_with_holder",
     open_fail(EBUSY,
               [](auto& f) {
                   f.node = char_node(4, 71, 0660);
                   // The fields are pid, command name, uid, open flags and path. The flags are
                   // turned into words, O_RDWR into "to read and write", and a uid without a name
                   // in the facts is printed as a bare number.
                   f.holders.holders = {{812, "vendor.mcud", 1000, O_RDWR, "/dev/ttyS7"}};
               }),
     "hint: another process holds /dev/ttyS7 for itself alone (exclusive mode)\n"
     "hint: vendor.mcud (pid 812, user 1000) has /dev/ttyS7 open to read and write\n"},
    {"stale_node",
     open_fail(ENXIO, [](auto& f) { f.node = char_node(204, 64, 0600); }),
     "hint: a stale node, or its driver is not loaded: no driver serves 204:64\n"},
    {"registered_but_refused",
     open_fail(ENODEV,
               [](auto& f) {
                   f.node = char_node(4, 71, 0600);
                   // Registration in sysfs tells the two causes apart: here a driver has claimed
                   // the number and refused, so the hint points to dmesg. The stale node above
                   // lacks this flag, and its hint says that no driver serves the number.
                   f.node.sys_registered = true;
               }),
     "hint: the driver of /dev/ttyS7 (device 4:71) refused the open: see dmesg\n"},
    {"no_uart_behind_the_port",
     open_fail(EIO,
               [](auto& f) {
                   f.node = char_node(4, 71, 0600);
                   f.node.sys_registered = true;
                   // A sysfs type of 0 is the kernel's way of saying that the serial driver found
                   // no UART at this port. It makes the I/O error a matter of hardware that is
                   // absent, which the next case, with another type, must not be told.
                   f.node.sys_type = 0;
               }),
     "hint: no UART is behind /dev/ttyS7: absent or disabled hardware (sysfs type 0)\n"},
    {"io_error_with_a_uart",
     open_fail(EIO,
               [](auto& f) {
                   f.node = char_node(136, 3, 0620);
                   f.node.sys_type = 4;
               }),
     "hint: the device went away (I/O error), or a pseudo-terminal's other end closed\n"},

    {"regular_file",
     open_fail(ENOTTY,
               [](auto& f) {
                   f.node = of_type(S_IFREG);
                   f.node.size = 4096;
                   // Once something other than a terminal is at the path, the ports that do exist
                   // are a useful pointer. An empty list is passed over in silence here, as the
                   // directory case shows, while after ENOENT it gives a line of its own.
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
                   // The name from sysfs is added in brackets after the numbers. The next case
                   // leaves it empty and expects "device 10:200" with no empty brackets.
                   f.node.sys_name = "null";
               }),
     "hint: /dev/ttyS7 is device 1:3 (null), not a terminal device\n"},
    {"other_char_device_through_a_link",
     open_fail(ENOTTY,
               [](auto& f) {
                   f.node = char_node(10, 200, 0666);
                   // The type and the numbers describe what the link leads to, and the two link
                   // fields are laid over them. So the link gets its own line first, and the
                   // second line says what was found behind it.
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
                   // The text also holds a real backslash followed by x41. It must come out as
                   // \x5Cx41: if the backslash were passed through, a reader could not tell those
                   // four characters from an escaped byte.
                   f.node.link_target = "net/\x1b]0;pwn\x07\\x41";
                   f.node.sys_name = "tun\xff\n";
                   // The literal is split after \x7f because a hex escape in C++ takes every hex
                   // digit that follows; written together, the 1 would become part of the escape.
                   // DEL is escaped although it lies below 0x80, since it is not printable.
                   f.dev_serial = {"ttyS\x7f" "1", "ttyS2"};
               }),
     "hint: /dev/tty\\x1B[2J is a symbolic link to net/\\x1B]0;pwn\\x07\\x5Cx41\n"
     "hint: /dev/tty\\x1B[2J is device 10:200 (tun\\xFF\\x0A), not a terminal device\n"
     "hint: serial ports in /dev: ttyS\\x7F1 ttyS2\n"},
    {"outside_names_escaped_when_missing",
     open_fail(ENOENT,
               [](auto& f) {
                   // 0x9B is a single byte which some terminals take for the start of a control
                   // sequence, just like ESC and a bracket. It shows that bytes above ASCII must
                   // be escaped as well, here in a full path and again in the port's name taken
                   // from it.
                   f.path = "/dev/ttyS7\x9b";
                   f.node.exists = true;
                   f.node.is_symlink = true;
                   f.node.dangling = true;
                   f.node.link_target = "\x1b[31mttyHS1";
                   // A dangling link and a port known to the kernel are reported side by side, in
                   // that order. The case sends outside text through all the lines of the
                   // missing-node branch that print any.
                   f.kernel_has_port = true;
                   f.port_major = 4;
                   f.port_minor = 71;
                   // Split for the same reason as the name with \x7f above: 9 is a hex digit and
                   // would be drawn into the escape.
                   f.kernel_only = {"ttyHS\x1b" "9"};
               }),
     "hint: /dev/ttyS7\\x9B leads nowhere: it links to \\x1B[31mttyHS1, which does not exist\n"
     "hint: /dev has no node for ttyS7\\x9B, though the kernel has it (device 4:71)\n"
     "hint: /dev has no serial port at all (ttyS*, ttyHS*, ttyMSM*, ttyUSB*, ...)\n"
     "hint: ports the kernel has but /dev lacks: ttyHS\\x1B9\n"},
    {"block_device",
     open_fail(ENOTTY,
               [](auto& f) {
                   f.node = of_type(S_IFBLK);
                   // The minor number stays at its default, so the expected text is 8:0. Both
                   // numbers are printed even when one of them is zero.
                   f.node.rdev_major = 8;
               }),
     "hint: /dev/ttyS7 is a block device 8:0, not a terminal device\n"},
    {"fifo", open_fail(ENOTTY, [](auto& f) { f.node = of_type(S_IFIFO); }),
     "hint: /dev/ttyS7 is a FIFO, not a terminal device\n"},
    {"socket", open_fail(ENOTTY, [](auto& f) { f.node = of_type(S_IFSOCK); }),
     "hint: /dev/ttyS7 is a socket, not a terminal device\n"},
    // A link that loops is named as one, and says nothing more.
    {"symlink_loop", open_fail(ELOOP,
                               [](auto& f) {
                                   // The loop is at the node itself, which could be looked at and
                                   // is known to be a link. loop_above_the_node has the same errno
                                   // but failed already at the lookup, and gets the general
                                   // wording instead.
                                   f.node.exists = f.node.is_symlink = f.node.loops = true;
                                   f.node.link_target = "ttyS8";
                               }),
     "hint: /dev/ttyS7 is a symbolic link in a loop (to ttyS8): it never reaches a device\n"},
    // Any other error: the system's reason by name and text, and what is
    // at the path (the link followed); nothing is guessed beyond it.
    {"other_errno_on_a_port", open_fail(EMFILE,
                                        [](auto& f) {
                                            f.node = char_node(4, 71, 0660);
                                            // The node is a good port, and the errno concerns the
                                            // process, not the device. The line therefore only
                                            // states what is at the path, with the sysfs name in
                                            // brackets, and blames nothing.
                                            f.node.sys_name = "ttyS7";
                                        }),
     "hint: error EMFILE (Too many open files); /dev/ttyS7 is device 4:71 (ttyS7)\n"},
    {"other_errno_nothing_there", open_fail(EINVAL),
     "hint: error EINVAL (Invalid argument); nothing is at /dev/ttyS7\n"},
    // A directory on the way that loops, or that this user may not search:
    // what is at the path is unknown, not absent.
    {"loop_above_the_node", open_fail(ELOOP, [](auto& f) { f.node.lstat_err = ELOOP; }),
     "hint: error ELOOP (Too many levels of symbolic links); /dev/ttyS7 cannot be looked at\n"},
    {"refused_on_the_way", open_fail(EACCES, [](auto& f) { f.node.lstat_err = EACCES; }),
     "hint: error EACCES (Permission denied); /dev/ttyS7 cannot be looked at\n"},
    {"unseen_for_another_reason", open_fail(EIO, [](auto& f) { f.node.lstat_err = EACCES; }),
     "hint: the device went away (I/O error), or a pseudo-terminal's other end closed\n"},
    {"refused_unseen_otherwise", open_fail(EPERM, [](auto& f) { f.node.lstat_err = ENOTDIR; }),
     "hint: error EPERM (Operation not permitted); /dev/ttyS7 cannot be looked at: Not a "
     "directory\n"},
    {"other_errno_through_a_link", open_fail(EOVERFLOW,
                                             [](auto& f) {
                                                 f.node = of_type(S_IFREG);
                                                 f.node.size = 12;
                                                 // The link's line comes first and its target is
                                                 // escaped here too. The error line then speaks of
                                                 // the file behind the link, with its 12 bytes, not
                                                 // of the link.
                                                 f.node.is_symlink = true;
                                                 f.node.link_target = "../tmp/\x1b[2J";
                                             }),
     "hint: /dev/ttyS7 is a symbolic link to ../tmp/\\x1B[2J\n"
     "hint: error EOVERFLOW (Value too large for defined data type); /dev/ttyS7 is a "
     "regular file (12 bytes)\n"},
};

// Carries no state of its own: each row holds everything a test needs, so the rows run
// independently and in any order.
class ExplainOpen : public ::testing::TestWithParam<open_case> {};

// Compares the whole text at once, so the order of the hints is checked along with their wording.
// Hints run from what was found to what can be done, and a change of order fails even if each line
// is right.
TEST_P(ExplainOpen, Lines) { EXPECT_EQ(explain_open_failure(GetParam().facts), GetParam().lines); }

// The lambda names each test after its row instead of its index, so that a failure reads
// Facts/ExplainOpen.Lines/stale_node and a row can be picked with a filter. Two rows with the same
// name would be rejected when the tests are registered.
INSTANTIATE_TEST_SUITE_P(Facts, ExplainOpen, ::testing::ValuesIn(kOpenCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- a wait that ended without its frame -------------------------------------

rx_stats seen(const char* hex_bytes, uint64_t total) {
    // Turns a readable dump into the statistics of a wait. Nothing is parsed as a frame: marks,
    // frames, checksum errors and held bytes remain zero until the case sets them, so a row has to
    // keep its counters in agreement with its bytes by hand.
    rx_stats s{};
    // The total is given apart from the dump because the statistics keep only the first bytes.
    // "00" with a total of 35 stands for a wait of 35 bytes of which one is on record.
    s.bytes_in = total;
    // The bound keeps a long dump from running past the array. The text must be hex numbers parted
    // by spaces: strtoul leaves its end pointer where it was on anything else, and the loop would
    // then fill the rest of the array with zeros.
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
    // Facts without counters, hang-up or queued bytes describe a port that offers nothing beyond
    // its bytes, as a pseudo-terminal does. That is the setting of the cases that pass no lambda.
    wait_failure_facts f;
    f.rx = rx;
    // Runs after the statistics are in place, so a case may also adjust them through f.rx, as
    // counts_of_one does with its empty read.
    if (more) more(f);
    return f;
}

struct wait_case {
    const char* name;
    wait_failure_facts facts;
    std::string lines;
    // Goes to explain_wait_failure as its second argument. When true, the line about another
    // process that may have taken the bytes must vanish. The default lets the other rows leave it
    // out, and they then describe a scan that could not rule anyone out.
    bool scan_saw_none = false;  // the holder scan saw every process, and no other holder
};

// Each bit at 115200 lasts four bits at 460800. The low start bit of FF is thus read as the
// receiver's own start bit and three 0 bits, and the high bits after it as five 1s; with the
// lowest bit first that is 11111000, or F8, the first byte here. The frame's FF AA never shows up
// as such.
rx_stats at_115200() {
    // A SETUPACK sent at 115200 as a receiver at 460800 sees it.
    rx_stats s = seen("F8 80 78 F8 00 F8 00 78 80 F8 00 00 78", 13);
    return s;
}

// The rows go from silence through bytes with no frame, damaged frames and valid but unwanted
// frames to what the UART's counters add. Cause comes before evidence in the expected text: the
// first hint names what is likely wrong and a later one shows the bytes.
const wait_case kWaitCases[] = {
    {"silence", wait_fail({}),
     "hint: not one byte came: the MCU is off or in reset, or its TX is not wired here\n"
     "hint: unless another process that reads this port took the bytes\n"},
    // Run as root, the holder scan saw every process and none other has the
    // port: another reader is ruled out and not offered.
    {"silence_no_other_reader", wait_fail({}),
     "hint: not one byte came: the MCU is off or in reset, or its TX is not wired here\n", true},
    {"hung_up_replaces_silence", wait_fail({}, [](auto& f) { f.hung_up = true; }),
     "hint: the device went away: the port hung up (reads give end of file)\n"},
    {"hung_up_says_nothing_of_its_empty_reads",
     wait_fail([] {
         rx_stats s{};
         // Reads that return nothing normally mean that someone else emptied the buffer, as in
         // someone_else_reads. After a hang-up they are just end of file repeated, so even 60 of
         // them must not bring up another reader.
         s.empty_reads = 60;
         return s;
     }(),
               [](auto& f) { f.hung_up = true; }),
     "hint: the device went away: the port hung up (reads give end of file)\n"},
    {"another_speed", wait_fail(at_115200()),
     "hint: no FF AA: the MCU sends at another speed, RX floats, or it is another port\n"
     "hint: 13 bytes came, none in a valid frame: F8 80 78 F8 00 F8 00 78 80 F8 00 ...\n"},
    // The bytes' line at the width's edge: 80 columns with all 12 bytes (they
    // were cut to 10, room kept for an ellipsis they did not need), and with
    // one byte more the line is cut.
    {"bytes_line_of_exactly_80_columns", wait_fail(seen("01 02 03 04 05 06 07 08 09 0A 0B 0C", 100)),
     "hint: no FF AA: the MCU sends at another speed, RX floats, or it is another port\n"
     "hint: 100 bytes came, none in a valid frame: 01 02 03 04 05 06 07 08 09 0A 0B 0C\n"},
    {"bytes_line_one_byte_over",
     wait_fail(seen("01 02 03 04 05 06 07 08 09 0A 0B 0C 0D", 100)),
     "hint: no FF AA: the MCU sends at another speed, RX floats, or it is another port\n"
     "hint: 100 bytes came, none in a valid frame: 01 02 03 04 05 06 07 08 09 0A ...\n"},
    {"first_16_only", wait_fail(seen("00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00", 35)),
     "hint: no FF AA: the MCU sends at another speed, RX floats, or it is another port\n"
     "hint: 35 bytes came, none in a valid frame: 00 00 00 00 00 00 00 00 00 00 00 ...\n"},
    {"held_mark",
     wait_fail([] {
         rx_stats s = seen("FF AA 01 00 FF AA 00 07 21 03 D4", 11);
         s.marks = 2;
         // The two bytes after the first mark, 01 00, announce 256 bytes, of which 11 have come. A
         // receiver waiting for the other 245 does not look at the complete SETUPACK that starts
         // at the fifth byte, and finding it there is what the first hint reports.
         s.held_len = 256;
         s.held_have = 11;
         return s;
     }()),
     "hint: a SETUPACK came, hidden behind a false frame start (FF AA 01 00)\n"
     "hint: 11 bytes came: FF AA 01 00 FF AA 00 07 21 03 D4\n"},
    // A bad frame in front of a held mark: the mark is what keeps every
    // later frame from being looked at, so it is the one named.
    {"held_mark_behind_bad_checksums",
     wait_fail([] {
         rx_stats s = seen("FF AA 00 07 21 03 D5 FF AA 00 20 01", 12);
         s.marks = 2;
         // The counter is set and the bad frame is on record, yet the expected lines do not
         // mention the checksum. Both troubles are real, and the choice between them is what this
         // row checks.
         s.bad_checksum = 1;
         const uint8_t bad[] = {0xFF, 0xAA, 0x00, 0x07, 0x21, 0x03, 0xD5};
         std::memcpy(s.bad_first, bad, sizeof bad);
         s.bad_first_len = 7;
         // 32 is the length 00 20 in the second mark, and five bytes, FF AA 00 20 01, are there.
         // No SETUPACK follows it in the dump, so the wording is the plain one about a false
         // start, not the one about a hidden reply.
         s.held_len = 32;
         s.held_have = 5;
         return s;
     }()),
     "hint: a false frame start (FF AA) announced 32 bytes; only 5 came\n"
     "hint: 12 bytes came, none in a valid frame: FF AA 00 07 21 03 D5 FF AA 00 20 01\n"},
    {"bad_checksum",
     wait_fail([] {
         rx_stats s = seen("FF AA 00 07 21 03 D5", 7);
         s.marks = 1;
         s.bad_checksum = 1;
         // The last byte is D5, where the SETUPACK in held_mark ends in D4: one flipped bit. The
         // same seven bytes are the whole of the input, so the line that counts the bytes does not
         // repeat them after the checksum line has shown them.
         const uint8_t bad[] = {0xFF, 0xAA, 0x00, 0x07, 0x21, 0x03, 0xD5};
         std::memcpy(s.bad_first, bad, sizeof bad);
         s.bad_first_len = 7;
         return s;
     }()),
     "hint: bit errors on the line: 1 frame failed its checksum: FF AA 00 07 21 03 D5\n"
     "hint: 7 bytes came, none in a valid frame\n"},
    {"bad_checksum_long_frame_shows_16",
     wait_fail([] {
         rx_stats s = seen("FF AA 00 20 01 06", 40);
         s.marks = 3;
         s.bad_checksum = 3;
         // Numbers the recorded bytes, so the output shows which were kept and in what order. The
         // lead-in takes 62 columns, five bytes take 14 and " ..." takes 4, which fills the line
         // to exactly 80.
         for (size_t i = 0; i < kStatsFirstBytes; ++i) s.bad_first[i] = static_cast<uint8_t>(i);
         // This is the length of the frame, not of the record: 32 bytes were in the frame while
         // the array holds kStatsFirstBytes. Output code must not use it as a bound for reading
         // bad_first.
         s.bad_first_len = 32;
         return s;
     }()),
     "hint: bit errors on the line: 3 frames failed their checksum: 00 01 02 03 04 ...\n"
     "hint: 40 bytes came, none in a valid frame: FF AA 00 20 01 06\n"},
    {"text",
     wait_fail([] {
         rx_stats s = seen("0D 0A 55 2D 42 6F 6F 74 20 22 32 30 5C 09 31 31", 60);
         // 58 of 60 bytes are printable, which is enough to call the input text although the dump
         // itself holds control characters. Those appear in the quoted sample as \r, \n and \t,
         // and the quote and backslash are escaped so that the sample has a clear end.
         s.printable = 58;
         return s;
     }()),
     "hint: another device's output is on this port: text, \"\\r\\nU-Boot \\\"20\\\\\\t11\"\n"
     "hint: 60 bytes came, none in a valid frame\n"},
    {"mostly_text_is_not_text",
     wait_fail([] {
         rx_stats s = seen("41 42 43 80 81 82 83 84 85 86", 10);
         // Three of ten are printable, so the letters ABC at the front must not be taken for text.
         // The ratio over the whole wait counts, not how the first bytes look.
         s.printable = 3;
         return s;
     }()),
     "hint: no FF AA: the MCU sends at another speed, RX floats, or it is another port\n"
     "hint: 10 bytes came, none in a valid frame: 41 42 43 80 81 82 83 84 85 86\n"},
    {"marks_came_and_were_cut",
     wait_fail([] {
         rx_stats s = seen("FF AA 08 00", 3000);
         s.marks = 1;
         // Dropped bytes still count as received: the total stays at 3000, and the loss gets a
         // line of its own at the end. Nothing is held here, so the hint says that no valid frame
         // followed and names no announced length.
         s.bytes_cut = 1948;
         return s;
     }()),
     "hint: frame starts (FF AA) came, but no valid frame followed\n"
     "hint: 3000 bytes came, none in a valid frame: FF AA 08 00\n"
     "hint: 1948 bytes were dropped: the receive buffer filled with no frame\n"},
    {"junk_among_frames",
     wait_fail([] {
         rx_stats s = seen("FF AA 00 07 10 08 E0 00 13", 23);
         s.frames = 2;
         // 14 of the 23 bytes belong to the two valid frames, which leaves 9 outside, the number
         // in the last line. frame_bytes has to be kept in step with frames for this difference to
         // mean anything.
         s.frame_bytes = 14;
         s.marks = 2;
         return s;
     }()),
     "hint: 2 frames came in the version wait, none the version response\n"
     "hint: they were 2 of type 0x08\n"
     "hint: the version response is type 0x06 with 01 02: a firmware mismatch?\n"
     "hint: 23 bytes came, 9 outside any valid frame: FF AA 00 07 10 08 E0 00 13\n"},
    {"only_frames_says_nothing",
     wait_fail([] {
         rx_stats s = seen("FF AA 00 07 10 08 E0", 7);
         s.frames = 1;
         // All seven bytes are in the frame, so nothing is left over and the line about the bytes
         // is dropped. The row below junk_among_frames thus marks the boundary between 9 bytes
         // outside and none.
         s.frame_bytes = 7;
         return s;
     }()),
     "hint: 1 frame came in the version wait, none the version response\n"
     "hint: they were 1 of type 0x08\n"
     "hint: the version response is type 0x06 with 01 02: a firmware mismatch?\n"},
    // Bytes held in the buffer when the wait began (a frame that came in the
    // same read as the previous reply) count with the wait's own: the frame
    // concludes as it does when it comes in a read of its own.
    {"held_frame_then_silence",
     wait_fail([] {
         rx_stats s = seen("FF AA 00 09 10 08 01 02 D4", 0);
         // Nothing came during the wait itself, but the nine bytes from before it hold a whole
         // frame. The frame decides: there is no hint of silence, and 0 + 9 - 9 leaves no byte to
         // report as stray.
         s.bytes_held = 9;
         s.frames = 1;
         s.frame_bytes = 9;
         s.marks = 1;
         return s;
     }()),
     "hint: 1 frame came in the version wait, none the version response\n"
     "hint: they were 1 of type 0x08\n"
     "hint: the version response is type 0x06 with 01 02: a firmware mismatch?\n"},
    {"held_byte_then_silence",
     wait_fail([] {
         rx_stats s = seen("00", 0);
         // One held byte is enough to show that the MCU had been heard, so the wording is "fell
         // silent" and the hints about power and wiring are not given. The byte count says in
         // brackets how much of it is older than the wait.
         s.bytes_held = 1;
         return s;
     }()),
     "hint: the MCU fell silent: nothing came after its last 1 byte\n"
     "hint: 1 byte (1 from before the wait), no valid frame: 00\n"},
    {"held_part_of_a_frame_then_silence",
     wait_fail([] {
         rx_stats s = seen("FF AA 00 20 01", 0);
         s.bytes_held = 5;
         s.marks = 1;
         s.held_len = 32;
         // Three statements apply and all are given: nothing new came, the held bytes announce
         // more than is there, and here they are. The held part is counted once, in the total of 0
         // + 5.
         s.held_have = 5;
         return s;
     }()),
     "hint: the MCU fell silent: nothing came after its last 5 bytes\n"
     "hint: a false frame start (FF AA) announced 32 bytes; only 5 came\n"
     "hint: 5 bytes (5 from before the wait), no valid frame: FF AA 00 20 01\n"},
    {"held_frame_then_junk",
     wait_fail([] {
         rx_stats s = seen("FF AA 00 07 10 08 E0 00 13", 4);
         // The total is 4 + 7 = 11, and the frame's 7 leave 4 outside. The lead-in takes 59
         // columns, so six bytes and the ellipsis end at column 80, while all nine bytes would
         // need 85.
         s.bytes_held = 7;
         s.frames = 1;
         s.frame_bytes = 7;
         return s;
     }()),
     "hint: 1 frame came in the version wait, none the version response\n"
     "hint: they were 1 of type 0x08\n"
     "hint: the version response is type 0x06 with 01 02: a firmware mismatch?\n"
     "hint: 11 bytes (7 from before the wait), 4 outside frames: FF AA 00 07 10 08 ...\n"},
    {"held_junk_then_junk",
     wait_fail([] {
         rx_stats s = seen("41 42 43 44", 2);
         s.bytes_held = 2;
         // Counts over held and new bytes together: 4 printable of 2 + 2. Compared with the wait's
         // own two bytes alone, the share would come out as more than all.
         s.printable = 4;
         return s;
     }()),
     "hint: another device's output is on this port: text, \"ABCD\"\n"
     "hint: 4 bytes (2 from before the wait), no valid frame\n"},
    {"held_frame_then_frames",
     wait_fail([] {
         rx_stats s = seen("FF AA 00 07 10 08 E0", 14);
         s.bytes_held = 7;
         s.frames = 3;
         // 21 is the sum of 14 new bytes and 7 held ones. If the held bytes were left out, the
         // frames would seem to hold more than had arrived.
         s.frame_bytes = 21;
         return s;
     }()),
     "hint: 3 frames came in the version wait, none the version response\n"
     "hint: they were 3 of type 0x08\n"
     "hint: the version response is type 0x06 with 01 02: a firmware mismatch?\n"},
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
                   // The UART counted 7 and the wait itself brought in 7, so nobody took any. The
                   // 7 held bytes belong to an earlier count; adding them to this side of the
                   // comparison would put the two out of step.
                   f.after.rx = 7;
               }),
     "hint: 2 frames came in the version wait, none the version response\n"
     "hint: they were 2 of type 0x08\n"
     "hint: the version response is type 0x06 with 01 02: a firmware mismatch?\n"},
    {"someone_else_reads",
     wait_fail([] {
         rx_stats s{};
         // Input was announced and gone by the time it was read, twice. That is direct evidence of
         // another reader, so it replaces the hints about a silent MCU instead of following them.
         s.empty_reads = 2;
         return s;
     }()),
     "hint: another process reads this port: 2 times input was gone when read\n"},
    {"uart_framing_errors",
     wait_fail(seen("00", 35),
               [](auto& f) {
                   f.counts_known = true;
                   f.before.rx = 100;
                   // Counters are totals, and only their growth belongs to the wait: framing
                   // errors stay at 4 and give 0, received bytes go from 100 to 135 and match the
                   // 35 read, so no other reader is suspected.
                   f.before.frame = 4;
                   f.after.rx = 135;
                   f.after.frame = 4;
                   f.after.brk = 35;
                   f.after.overrun = 1;
                   // The UART's own overruns and those of the driver's buffer are added, 1 + 1,
                   // and shown as "2 overruns". To the user both mean the same: bytes were lost
                   // because they were not taken in time.
                   f.after.buf_overrun = 1;
               }),
     "hint: no FF AA: the MCU sends at another speed, RX floats, or it is another port\n"
     "hint: 35 bytes came, none in a valid frame: 00\n"
     "hint: the UART counted 0 framing errors, 35 breaks, 2 overruns\n"},
    {"uart_counted_bytes_taken_by_another",
     wait_fail({},
               [](auto& f) {
                   f.counts_known = true;
                   f.before.rx = 10;
                   // The count taken as the wait ended and the settled one agree at 17, and
                   // nothing is queued. So 17 - 10 = 7 bytes reached the UART, none reached this
                   // program, and somebody else must have read them.
                   f.rx_at_end = 17;
                   f.after.rx = 17;
               }),
     "hint: another process reads this port: the UART got 7 bytes, this program 0\n"},
    // A line still streaming as the wait ended: the UART had counted 7
    // bytes the tty layer had not handed over yet; once settled they are in
    // the driver's buffer, with 5 that came after. Nobody took any.
    {"uart_count_of_a_line_still_streaming",
     wait_fail({},
               [](auto& f) {
                   f.counts_known = true;
                   f.before.rx = 10;
                   f.rx_at_end = 17;
                   f.after.rx = 22;
                   // The settled count has grown by 22 - 10 = 12, and all 12 are still in the
                   // driver's buffer, so none are missing. Looking at the count of 17 alone would
                   // accuse another process of taking 7. The counters also rule that process out,
                   // so the "unless" line is absent.
                   f.queued = 12;
               }),
     "hint: not one byte came: the MCU is off or in reset, or its TX is not wired here\n"},
    // USB CDC-ACM: counters, but a receive count of 0 after bytes were read.
    // It rules no reader out, and proves none.
    {"receive_count_not_kept",
     wait_fail({},
               [](auto& f) {
                   f.counts_known = true;
                   // A count that stays at 0 normally means that nothing arrived, which would rule
                   // out another reader. The flag takes that meaning away, so the expected text is
                   // that of a port without counters, with the "unless" line back.
                   f.rx_count_kept = false;
                   f.before.rx = 0;
                   f.rx_at_end = 0;
                   f.after.rx = 0;
               }),
     "hint: not one byte came: the MCU is off or in reset, or its TX is not wired here\n"
     "hint: unless another process that reads this port took the bytes\n"},
    {"counts_of_one",
     wait_fail(seen("00", 1),
               [](auto& f) {
                   // An empty read and a surplus in the UART's count both point to another reader.
                   // The counted evidence is the stronger and is the one shown, so the fact is not
                   // stated twice.
                   f.rx.empty_reads = 1;
                   f.counts_known = true;
                   f.rx_at_end = 2;
                   f.after.rx = 2;
                   // Singular forms throughout: 1 byte, 1 framing error, 1 break, 1 overrun. The
                   // overrun is 1 because the driver buffer's counter adds nothing here.
                   f.after.frame = 1;
                   f.after.brk = 1;
                   f.after.overrun = 1;
               }),
     "hint: another process reads this port: the UART got 2 bytes, this program 1\n"
     "hint: 1 byte came, none in a valid frame: 00\n"
     "hint: the UART counted 1 framing error, 1 break, 1 overrun\n"},
    // A port that could not be read is not called silent.
    {"read_failed",
     wait_fail([] {
         rx_stats s{};
         // A failed read leaves the byte count at 0, just like silence. This errno has to be
         // looked at before the count, or the user would be sent to check the wiring of an MCU
         // that may be sending.
         s.read_error = EIO;
         return s;
     }()),
     "hint: the port could not be read: 3 reads in a row failed (Input/output error)\n"},
    // Bytes still queued in the driver were late, not taken.
    {"uart_bytes_still_queued",
     wait_fail({},
               [](auto& f) {
                   f.counts_known = true;
                   f.after.rx = 7;
                   // Seven counted and seven queued leave none missing. This is the smallest form
                   // of the streaming case above, with no growth after the end of the wait.
                   f.queued = 7;
               }),
     "hint: not one byte came: the MCU is off or in reset, or its TX is not wired here\n"},
};

class ExplainWait : public ::testing::TestWithParam<wait_case> {};

TEST_P(ExplainWait, Lines) {
    // The scan's verdict is passed beside the facts, not within them, because it comes from
    // looking at processes and not from the port.
    EXPECT_EQ(explain_wait_failure(GetParam().facts, GetParam().scan_saw_none), GetParam().lines);
}

INSTANTIATE_TEST_SUITE_P(Facts, ExplainWait, ::testing::ValuesIn(kWaitCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- other holders -----------------------------------------------------------

TEST(ExplainHolders, EachHolderThenWhatCouldNotBeSeen) {
    holder_facts h;
    // The three holders cover the three access modes and also different paths: each is named with
    // the path it opened, which need not be the one the user gave.
    h.holders = {{812, "vendor.mcud", 1000, O_RDONLY, "/dev/ttyS7"},
                 {913, "cat", 0, O_WRONLY, "/dev/pts/3"},
                 {1024, "minicom", 2000, O_RDWR, "/dev/ttyMT7"}};
    h.hidepid = "invisible";
    h.hidepid_gid = 3009;
    // The caller is not in group 3009, so hidepid hides processes from it. That and the 41
    // unchecked processes are two separate gaps with the same cure, which is why the remedy must
    // come once, after both.
    h.caller = {2000, {2000, 1004, 1007}};
    h.unchecked = 41;
    // Users by name where the system has one; the remedy once, for both
    // things this user could not see.
    const id_names names{{{0, "root"}, {1000, "system"}}, {}};
    // A user with a name is shown as name and number, and user 2000, absent from the table, as the
    // number alone. The holders keep the order of the scan.
    EXPECT_EQ(explain_holders(h, names, "/opt/mcu-diag"),
              "hint: vendor.mcud (pid 812, user system (1000)) has /dev/ttyS7 open to read\n"
              "hint: cat (pid 913, user root (0)) has /dev/pts/3 open to write\n"
              "hint: minicom (pid 1024, user 2000) has /dev/ttyMT7 open to read and write\n"
              "hint: other users' processes are hidden (/proc hidepid=invisible): not checked\n"
              "hint: 41 other processes not checked: this user may not see their open files\n"
              "hint: to see who holds the port, run as root: sudo /opt/mcu-diag\n");
    // Empty facts mean that the scan saw everything and found nobody. There is nothing to say, and
    // the silence has a meaning: the next line expects other readers to be ruled out.
    EXPECT_EQ(explain_holders(holder_facts{}), "");
    EXPECT_TRUE(holders_ruled_out(holder_facts{}));
    EXPECT_FALSE(holders_ruled_out(h));
    holder_facts one;
    // A single process whose files could not be seen is enough to leave the question open, though
    // no holder was found. It also takes the singular wording, "its" and not "their".
    one.unchecked = 1;
    EXPECT_FALSE(holders_ruled_out(one));
    EXPECT_EQ(explain_holders(one),
              "hint: 1 other process not checked: this user may not see its open files\n"
              "hint: to see who holds the port, run as root: sudo mcu-diag\n");
    // Hidden from root, no one is: a complete scan that found nobody.
    holder_facts root_saw_all;
    root_saw_all.hidepid = "2";
    // The mount option is set but does not apply to uid 0, so the scan still counts as complete.
    // Going by the option alone would keep root from ever ruling a reader out.
    root_saw_all.caller = {0, {0}};
    EXPECT_TRUE(holders_ruled_out(root_saw_all));
}

// No holder found and none unchecked rules other readers out only when
// /proc hid nothing from the caller: root, or a member of its gid= group.
TEST(ExplainHolders, HidepidRulesOutNothingForThoseItHidesFrom) {
    struct row {
        const char* name;
        // The text of the mount option, empty when /proc is mounted without it. The rows use both
        // a word and a number for it, and either must count as hiding.
        const char* hidepid;
        // -1 stands for a mount with no gid= group, in which case no membership can lift the
        // hiding.
        long gid;
        caller_facts caller;
        bool ruled_out;
    };
    const row rows[] = {
        {"no hidepid", "", -1, {2000, {2000}}, true},
        {"hidden from the shell user", "invisible", 3009, {2000, {2000, 1004}}, false},
        {"hidden, no gid= group", "2", -1, {2000, {2000}}, false},
        {"the gid= group sees all", "invisible", 3009, {2000, {2000, 3009}}, true},
        {"root sees all", "invisible", 3009, {0, {0}}, true},
    };
    for (const auto& r : rows) {
        holder_facts h;
        h.hidepid = r.hidepid;
        h.hidepid_gid = r.gid;
        h.caller = r.caller;
        // Holders and unchecked processes stay at their defaults, so the answer depends on the
        // mount option and the caller alone. The name is added to the message because all rows
        // share one test.
        EXPECT_EQ(holders_ruled_out(h), r.ruled_out) << r.name;
    }
}

// A holder chooses its own name (prctl), and the path it opened may hold
// any byte: neither may reach the caller's terminal raw.
TEST(ExplainHolders, NamesAndPathsAreEscaped) {
    holder_facts h;
    // Both the command name and the path hold an ESC, and the path ends in a backslash, which must
    // turn into \x5C for the same reason as in link targets.
    h.holders = {{4242, "\x1b[2J\x1b]0;pwn\x07", 65534, O_RDWR, "/dev/\x1b[1mttyS7\\"}};
    h.hidepid = "2\x1b";
    h.caller = {2000, {2000}};
    // The literal is split because the b of "body" is a hex digit and would be taken into the
    // escape. User names come from outside as well, so they get the same treatment.
    const id_names names{{{65534, "no\x1b" "body"}}, {}};
    const std::string out = explain_holders(h, names);
    // Covers the whole output, remedy included, so a field added later that is printed raw is
    // caught here even if no line below mentions it.
    EXPECT_EQ(out.find('\x1b'), std::string::npos);
    // Escaped, the line would run past 80 columns: the short form.
    EXPECT_EQ(out.substr(0, out.find('\n') + 1),
              "hint: \\x1B[2J\\x1B]0;pwn\\x07 (pid 4242, user no\\x1Bbody (65534)): "
              "/dev/\\x1B[1mttyS7\\x5C, read and write\n");
    EXPECT_NE(out.find("hidepid=2\\x1B)"), std::string::npos) << out;
}

// Every line stays within 80 columns: a daemon with a long name (82 columns
// in the long form), a user in many groups, a path a shell must have quoted.
TEST(ExplainWidth, LongNamesKeepTheLineAndRemediesTypeAsPrinted) {
    holder_facts h;
    h.holders = {{12345, "ModemManager", 0, O_RDWR, "/dev/ttyS7"}};
    const id_names root{{{0, "root"}}, {}};
    // The long form would pass 80 columns, so the sentence is recast: the path follows a colon and
    // the access comes last. Nothing is left out; name, pid, user, path and mode are all still
    // there.
    EXPECT_EQ(explain_holders(h, root),
              "hint: ModemManager (pid 12345, user root (0)): /dev/ttyS7, read and write\n");
    h.holders = {{812, "vendord", 1001, O_RDONLY, "/dev/ttyS7"}};
    // This line takes 70 columns and keeps the long form, which shows that the switch goes by
    // width and not by the presence of a user name.
    EXPECT_EQ(explain_holders(h, {{{1001, "radio"}}, {}}),
              "hint: vendord (pid 812, user radio (1001)) has /dev/ttyS7 open to read\n");

    open_failure_facts f;
    f.path = "/dev/ttyS7";
    f.err = EACCES;
    f.node.exists = true;
    f.node.mode = S_IFCHR | 0660;
    f.node.gid = 1001;
    f.caller.uid = 2000;
    f.caller.groups = {2000, 1004, 1007, 1011, 1015, 1028, 3001, 3002, 3003};
    // Names the caller's groups but not 1001, the group of the node. The line of groups therefore
    // grows long, while the remedy still cannot name a group and falls back to root, where the
    // program's path is put to use.
    for (gid_t g : f.caller.groups) f.names.groups[g] = "group-named-" + std::to_string(g);
    // Has both a space and an apostrophe. Inside single quotes a shell accepts no escape, so the
    // apostrophe has to be written as '\'' : close the quotes, add an escaped one, open them
    // again.
    f.own_path = "/data/local/tmp/mcu diag's";
    const std::string out = explain_open_failure(f);
    size_t at = 0;
    // Walks the text from newline to newline and measures each line without it. The limit is
    // checked for every line rather than for a chosen few, so a new hint in this branch is covered
    // at once.
    for (size_t nl; (nl = out.find('\n', at)) != std::string::npos; at = nl + 1)
        EXPECT_LE(nl - at, 80u) << out.substr(at, nl - at);
    // The first group ends at column 56 and " and 8 more" takes it to 67. A second name would end
    // at 73 and leave too little for a count, so eight of the nine are counted.
    EXPECT_NE(out.find("hint: this program runs as 2000, groups group-named-2000 and 8 more\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("sudo '/data/local/tmp/mcu diag'\\''s'\n"), std::string::npos) << out;
    // A word of harmless characters stays bare, so that the usual command looks the way a person
    // would type it. Quotes appear where the shell would otherwise split or change the word.
    EXPECT_EQ(shell_word("/usr/bin/mcu-diag"), "/usr/bin/mcu-diag");
    EXPECT_EQ(shell_word("/tmp/a b"), "'/tmp/a b'");
}

// The width's edges: a line of exactly 80 columns is said whole, one of 81
// is cut or takes the shorter form; a first name longer than the whole line
// is still shown (seeded slips: < for <= at each edge, the first name
// dropped).
TEST(ExplainWidth, EightyColumnsFitAndTheFirstNameAlwaysShows) {
    // Cuts the one line under test out of the full text, without its newline, so that the
    // expectations can be written to the column.
    const auto ports_line = [](const std::vector<std::string>& ports) {
        open_failure_facts f;
        f.path = "/dev/ttyS7";
        f.err = ENOENT;
        f.dev_serial = ports;
        const std::string out = explain_open_failure(f);
        const size_t at = out.find("hint: serial ports in /dev: ");
        // If the line is missing, the whole output is returned. The comparison then fails and
        // shows what was said instead, where an empty string would hide it.
        return at == std::string::npos ? out : out.substr(at, out.find('\n', at) - at);
    };
    // "hint: serial ports in /dev: " is 28 columns: names of 52 in all fit,
    // with no room kept for a count; one column more, and the count's room
    // is kept after each name but the last.
    const std::string a20 = "tty" + std::string(17, 'A'), b20 = "tty" + std::string(17, 'B');
    const std::string c10 = "tty" + std::string(7, 'C');
    // 28 + 20 + 1 + 20 + 1 + 10 is exactly 80, so the list is shown whole and no count is needed.
    EXPECT_EQ(ports_line({a20, b20, c10}), "hint: serial ports in /dev: " + a20 + " " + b20 + " " + c10);
    // One more letter makes the full list 81 columns. The first two names would end at column 69,
    // and the 11 columns left are not taken as enough for a count, so the second name goes too and
    // two are counted.
    EXPECT_EQ(ports_line({a20, b20, c10 + "C"}), "hint: serial ports in /dev: " + a20 + " and 2 more");
    const std::string long_name = "tty" + std::string(90, 'L');
    // A single name is shown at its full 93 letters, with no cut and no count, because there is
    // nothing left to count.
    EXPECT_EQ(ports_line({long_name}), "hint: serial ports in /dev: " + long_name);
    EXPECT_EQ(ports_line({long_name, "ttyS0"}),
              "hint: serial ports in /dev: " + long_name + " and 1 more");

    // A holder's line: the long form while it fits in 80 columns.
    const id_names names{{{1001, "radio"}}, {}};
    holder_facts h;
    // The command name has 17 letters where "vendord" above has 7, which lifts that line from 70
    // columns to 80.
    h.holders = {{812, "vendord-123456789", 1001, O_RDONLY, "/dev/ttyS7"}};
    const std::string eighty = explain_holders(h, names);
    EXPECT_EQ(eighty,
              "hint: vendord-123456789 (pid 812, user radio (1001)) has /dev/ttyS7 open to read\n");
    // Guards the test itself: if the wording changes, the line may no longer lie on the limit, and
    // the comparison with the next one would prove nothing.
    EXPECT_EQ(eighty.size(), 81u);  // with its newline
    // One letter more makes 81 columns, and the same facts must switch to the short form.
    h.holders[0].comm += "1";
    EXPECT_EQ(explain_holders(h, names),
              "hint: vendord-1234567891 (pid 812, user radio (1001)): /dev/ttyS7, read\n");
}

// hidepid hides processes from a user who is neither root nor in the mount's
// gid= group; only to that user is it the reason, and on Android the remedy
// is root, never a group.
struct hidepid_case {
    const char* name;
    caller_facts caller;
    bool android;
    // Processes that were visible but whose open files were not. Reading another user's
    // descriptors takes more than seeing the process, so membership in the mount's group does not
    // bring this to zero.
    int unchecked;
    const char* lines;
};

// The mount option is the same in all rows; caller, platform and unchecked count vary. An empty
// expectation means that neither a gap nor a remedy may be mentioned, and a remedy without a gap
// before it would be a failure.
const hidepid_case kHidepidCases[] = {
    {"root_sees_everything", {0, {0}}, false, 0,
     ""},
    {"root_on_android", {0, {0}}, true, 0,
     ""},
    {"in_the_mount_group_sees_processes_not_descriptors", {2000, {2000, 1004, 3009}}, true, 3,
     "hint: 3 other processes not checked: this user may not see their open files\n"
     "hint: to see who holds the port, run as root on this device: su 0 mcu-diag\n"
     "hint: or from the host: adb root, then run it again\n"},
    {"hidden_from_this_user", {2000, {2000, 1004}}, false, 0,
     "hint: other users' processes are hidden (/proc hidepid=invisible): not checked\n"
     "hint: to see who holds the port, run as root: sudo mcu-diag\n"},
    {"hidden_from_the_android_shell", {2000, {2000, 1004}}, true, 0,
     "hint: other users' processes are hidden (/proc hidepid=invisible): not checked\n"
     "hint: to see who holds the port, run as root on this device: su 0 mcu-diag\n"
     "hint: or from the host: adb root, then run it again\n"},
};

class ExplainHidepid : public ::testing::TestWithParam<hidepid_case> {};

TEST_P(ExplainHidepid, Lines) {
    // No holder is ever set, so the output consists of the gaps in the scan and their remedy. The
    // group 3009 fixed here is the one that a row's caller is either in or not.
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
    // Describes bursts that all began alike: the total and the one entry of the table are equal,
    // and the other entries stay at zero. A mixed picture has to be set up through the lambda.
    wait_failure_facts f;
    f.rx.sync.tally.bursts = times;
    f.rx.sync.tally.began[index] = times;
    f.rx.sync.tally.bytes = 19 * times;
    // With zeros set, each byte of the bursts is 00, so the two totals agree. The case of two such
    // bursts depends on it: 2 * 19 = 38 zeros match 38 counted breaks, while 37 breaks are one
    // short and must silence the hint.
    f.rx.sync.tally.zeros = zeros ? 19 * times : 5 * times;
    if (more) more(f);
    return f;
}

// The UART counted these during the wait (from a non-zero start).
std::function<void(wait_failure_facts&)> uart_counted(long long framing, long long breaks) {
    // Captures by copy because the returned function is called after this one has ended, when
    // references to its parameters would no longer be valid.
    return [=](wait_failure_facts& f) {
        // Cases that do not use this helper leave the counters unknown, as on a pseudo-terminal.
        // Known counters can confirm a guess at the speed or refute it: two bursts at 230400 with
        // 0 errors give no hint, since a wrong speed would have left errors.
        f.counts_known = true;
        f.before.frame = 100;
        f.before.brk = 7;
        f.after.frame = 100 + framing;
        f.after.brk = 7 + breaks;
    };
}

// The start bit of FF is low for 460800/speed of the receiver's bits, which shapes the first byte:
// 2 at 230400 give FE, 4 at 115200 give F8, 8 at 57600 give 80. At 38400 it is 12, longer than a
// whole character, so the byte is 00 and its stop bit is low too, which is a break.
struct speed_case {
    const char* name;
    wait_failure_facts facts;
    std::string lines;
};

// GoogleTest finds this operator when it prints a parameter and shows the row's name. Without it a
// failure would list the raw bytes of the struct.
std::ostream& operator<<(std::ostream& os, const speed_case& c) { return os << c.name; }

// Indexes into the image table: 230400 (0), 115200 (8), 76800 (12), 57600
// (16), each the first of its speed's images; much slower (20).
const speed_case kSpeedCases[] = {
    {"named_on_a_pty", bursts_began(8, 3),
     "hint: the MCU sends at 115200 baud, not 460800\n"
     "hint: 3 messages began F8 80 78 F8 00, as FF AA 00 at 115200 baud reads here\n"},
    {"named_with_the_counters", bursts_began(0, 2, false, uart_counted(4, 2)),
     "hint: the MCU sends at 230400 baud, not 460800\n"
     "hint: 2 messages began FE 98 E6 00, as FF AA 00 at 230400 baud reads here\n"},
    {"counters_that_saw_no_errors_refute_it", bursts_began(0, 2, false, uart_counted(0, 0)),
     ""},
    {"break_in_the_image_counted", bursts_began(16, 4, false, uart_counted(0, 12)),
     "hint: the MCU sends at 57600 baud, not 460800\n"
     "hint: 4 messages began 80 00 80 80 80 00, as FF AA 00 at 57600 baud reads here\n"
     "hint: the UART counted each 00 in them as a break\n"},
    // No frame at 57600 gives a framing error but a break; text at another
    // speed does.
    {"framing_errors_beside_the_breaks_refute_it", bursts_began(16, 4, false, uart_counted(3, 12)),
     ""},
    {"break_in_the_image_on_a_pty", bursts_began(12, 4),
     ""},
    {"much_slower_on_a_pty", bursts_began(20, 3, true),
     "hint: only 00s came: an MCU sending far slower than 460800, or RX held low\n"
     "hint: 3 messages were 00s only, as FF AA sent at 38400 or less reads here\n"},
    {"much_slower_counted", bursts_began(20, 2, true, uart_counted(0, 38)),
     "hint: only 00s came: an MCU sending far slower than 460800, or RX held low\n"
     "hint: 2 messages were 00s only, as FF AA sent at 38400 or less reads here\n"
     "hint: the UART counted each 00 as a break\n"},
    {"zeros_the_uart_did_not_count_as_breaks", bursts_began(20, 2, true, uart_counted(0, 37)),
     ""},
    {"one_burst_says_nothing", bursts_began(8, 1),
     ""},
    // Lone 00s after quiet lines: no speed, the line going low.
    {"lone_zeros_on_a_pty",
     [] {
         wait_failure_facts f;
         // Four bursts and four bytes make one byte per burst. No image is recorded in the table,
         // and a lone 00 is too little to tell a speed from, so the hint turns to the line itself.
         f.rx.sync.tally.bursts = 4;
         f.rx.sync.tally.bytes = 4;
         f.rx.sync.tally.zeros = 4;
         return f;
     }(),
     "hint: an MCU resetting over and over, a loose connector, or RX held low\n"
     "hint: the line only went low, 4 times, each read as 00\n"},
    {"lone_breaks_counted",
     [] {
         wait_failure_facts f;
         f.rx.sync.tally.bursts = 4;
         f.rx.sync.tally.bytes = 4;
         f.rx.sync.tally.zeros = 4;
         // Applies the counters straight to the facts built here. The four breaks equal the four
         // 00s, which allows the added words "and counted a break"; before this step the facts are
         // those of the case above.
         uart_counted(0, 4)(f);
         return f;
     }(),
     "hint: an MCU resetting over and over, a loose connector, or RX held low\n"
     "hint: the line only went low, 4 times, each read as 00 and counted a break\n"},
    {"nothing_arrived", wait_failure_facts{},
     ""},
};

class ExplainSpeed : public ::testing::TestWithParam<speed_case> {};

// Many rows expect an empty text. A wrong speed named with confidence would mislead more than
// silence, so one burst, or counters that disagree, must yield nothing at all.
TEST_P(ExplainSpeed, Lines) { EXPECT_EQ(explain_sync_speed(GetParam().facts), GetParam().lines); }

INSTANTIATE_TEST_SUITE_P(Facts, ExplainSpeed, ::testing::ValuesIn(kSpeedCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- a reply that is not the SETUPACK ------------------------------------------

struct reply_case {
    const char* name;
    reply_facts facts;
    std::string lines;
};

std::ostream& operator<<(std::ostream& os, const reply_case& c) { return os << c.name; }

// The first reply is a SETUP, type 0x01, known to be this port's own. The arguments describe the
// frame after it; its type and the question whether it was also an echo mean something only when
// next_seen is true.
reply_facts echo(bool next_seen = false, uint8_t next_ft = 0, bool next_own = false) {
    return {0x01, true, next_seen, next_ft, next_own};
}
// A reply that is not an echo and has nothing after it. The second field is what separates
// reply_of(0x01), another host's SETUP, from echo(), since the type is the same in both.
reply_facts reply_of(uint8_t ft) { return {ft, false, false, 0, false}; }

// The frame after an echo decides the verdict. A SETUPACK, type 0x03, proves that the MCU hears
// and answers, so the trouble is the echo alone; anything else leaves the loop as the main finding
// and is merely added. Without an echo, the type tells who could have sent the frame: the MCU, a
// host or neither.
const reply_case kReplyCases[] = {
    {"own_setup_nothing_after", echo(),
     "hint: the line echoes this port's output: the reply is the SETUP it sent\n"
     "hint: a loopback plug, TX wired to RX, or a far end that echoes\n"},
    {"own_setup_then_setupack", echo(true, 0x03),
     "hint: the MCU answered, but this port hears its own SETUP first\n"
     "hint: a half-duplex line (RS-485, one wire) or a loop echoes the output\n"},
    {"own_setup_twice", echo(true, 0x01, true),
     "hint: the line echoes this port's output: the reply is the SETUP it sent\n"
     "hint: a loopback plug, TX wired to RX, or a far end that echoes\n"
     "hint: the SETUP came back again after it\n"},
    {"own_setup_then_heartbeat", echo(true, 0x08),
     "hint: the line echoes this port's output: the reply is the SETUP it sent\n"
     "hint: a loopback plug, TX wired to RX, or a far end that echoes\n"
     "hint: a frame of type 0x08 followed it\n"},
    {"mcu_type_05", reply_of(0x05),
     "hint: the MCU talks at 460800 (a frame of type 0x05) but did not answer SETUP\n"
     "hint: it may not hear this port (RX wire, TX pin, level shifter) or not be ready\n"},
    {"mcu_type_06", reply_of(0x06),
     "hint: the MCU talks at 460800 (a frame of type 0x06) but did not answer SETUP\n"
     "hint: it may not hear this port (RX wire, TX pin, level shifter) or not be ready\n"},
    {"mcu_type_08", reply_of(0x08),
     "hint: the MCU talks at 460800 (a frame of type 0x08) but did not answer SETUP\n"
     "hint: it may not hear this port (RX wire, TX pin, level shifter) or not be ready\n"},
    {"another_hosts_setup", reply_of(0x01),
     "hint: another host talks on this line: a SETUP that this program did not send\n"},
    {"another_hosts_ack", reply_of(0x02),
     "hint: another host talks on this line: an ACK that this program did not send\n"},
    {"another_hosts_close", reply_of(0x04),
     "hint: another host talks on this line: a CLOSE that this program did not send\n"},
    {"unknown_type", reply_of(0xC1),
     "hint: neither the MCU nor this program sends frames of type 0xC1\n"},
};

class ExplainReply : public ::testing::TestWithParam<reply_case> {};

// An echo has to be recognised before the type is judged. Otherwise the port's own SETUP would be
// reported as the work of another host on the line.
TEST_P(ExplainReply, Lines) { EXPECT_EQ(explain_wrong_reply(GetParam().facts), GetParam().lines); }

INSTANTIATE_TEST_SUITE_P(Facts, ExplainReply, ::testing::ValuesIn(kReplyCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The version wait's own frames coming back: said once, with the count.
TEST(ExplainReply, OwnFramesBackInTheVersionWait) {
    // No echo gives no text, so the caller can print the result without a test of its own. One
    // frame and three differ only in the number and in "was" against "were".
    EXPECT_EQ(explain_own_frames_back(0), "");
    EXPECT_EQ(explain_own_frames_back(1),
              "hint: the line echoes this port's output: 1 frame received was its own\n"
              "hint: a loopback plug, TX wired to RX, a half-duplex line, or an echoing far end\n");
    EXPECT_EQ(explain_own_frames_back(3),
              "hint: the line echoes this port's output: 3 frames received were its own\n"
              "hint: a loopback plug, TX wired to RX, a half-duplex line, or an echoing far end\n");
}

// --- the run's own lines -------------------------------------------------------

TEST(ExplainRun, EachFactGivesItsLine) {
    // Each row pairs a finished text with its expectation. The calls differ in their facts, so the
    // results are formed while the table is built and compared afterwards in one loop.
    struct row {
        std::string got;
        std::string want;
    };
    // The two functions for the CLOSE share the cases between them. With 0 of 7 bytes taken
    // explain_close is silent and explain_close_not_sent speaks; with 3 taken it is the other way
    // round; so one failed CLOSE does not get two accounts. A speed of -1 stands for one that has
    // no baud rate, and the first function then prints its code in octal.
    const row rows[] = {
        {explain_speed_not_taken({"/dev/ttyS7", 460800, 115200, 0}),
         "warning: /dev/ttyS7 runs at 115200 baud, not 460800\n"},
        {explain_speed_not_taken({"/dev/ttyS7", 460800, -1, 010015}),
         "warning: /dev/ttyS7 runs at speed code 010015, not 460800 baud\n"},
        {explain_lock_busy({"/dev/ttyS7", 812, 0}),
         "warning: /dev/ttyS7 is locked by another process (pid 812); the run goes on\n"},
        {explain_lock_busy({"/dev/ttyS7", 0, 0}),
         "warning: /dev/ttyS7 is locked by an unnamed process; the run goes on\n"},
        {explain_lock_busy({"/dev/ttyS7", -1, EACCES}),
         "warning: /dev/ttyS7 is locked by another process; the run goes on\n"},
        {explain_settings_changed({"/dev/ttyS7", 9600}),
         "hint: another process changed the port's settings in the run: now 9600 baud\n"},
        {explain_settings_changed({"/dev/ttyS7", -1}),
         "hint: another process changed the port's settings in the run: now an odd speed\n"},
        {explain_trace_incomplete(0), ""},
        {explain_trace_incomplete(EPIPE), "warning: the trace on stdout is incomplete: Broken pipe\n"},
        {explain_trace_incomplete(-1),
         "warning: the trace on stdout is incomplete: a write failed\n"},
        // The run clears IXON and CRTSCTS: no XOFF or CTS is offered as the cause.
        {explain_output_stopped(0, 100), ""},
        {explain_output_stopped(1, 100),
         "hint: this port's output is stopped: 1 frame did not leave within 100 ms\n"
         "hint: a program suspended it (tcflow), or the UART's transmitter does not send\n"},
        {explain_output_held(2, 100),
         "warning: this port's output is stopped: 2 frames did not leave within 100 ms\n"},
        {explain_close_not_sent({"/dev/ttyS7", 7, 0, false}, true, 100),
         "warning: the CLOSE did not leave: the MCU may still think the link is up\n"},
        // The stopped output not named before: the CLOSE names it.
        {explain_close_not_sent({"/dev/ttyS7", 7, 0, false}, false, 100),
         "warning: this port's output is stopped: the CLOSE did not leave within 100 ms\n"
         "warning: the MCU may still think the link is up\n"},
        {explain_close_not_sent({"/dev/ttyS7", 7, 3, false}, false, 100), ""},
        {explain_interrupted({SIGINT, false, false}),
         "warning: interrupted by SIGINT before the link was up; nothing to close\n"},
        {explain_interrupted({SIGTERM, true, true}),
         "warning: interrupted by SIGTERM; CLOSE sent to the MCU\n"},
        {explain_interrupted({SIGHUP, true, false}),
         "warning: interrupted by SIGHUP; CLOSE could not be sent to the MCU\n"},
        {explain_interrupted({SIGQUIT, true, true}),
         "warning: interrupted by SIGQUIT; CLOSE sent to the MCU\n"},
        // The CLOSE: left, never taken (said elsewhere), taken in part, taken
        // whole but not seen to leave; a path from outside is escaped.
        {explain_close({"/dev/ttyS7", 7, 7, true}), ""},
        {explain_close({"/dev/ttyS7", 7, 0, false}), ""},
        {explain_close({"/dev/ttyS7", 7, 3, false}),
         "warning: the CLOSE was cut short: the MCU got at most its first 3 of 7 bytes\n"},
        {explain_close({"/dev/tty\x1bS7", 7, 7, false}),
         "warning: the CLOSE may not have left whole: /dev/tty\\x1BS7 was still sending it\n"},
    };
    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch. No label is needed,
    // as both texts appear in the failure and tell which row it was.
    for (const auto& r : rows) EXPECT_EQ(r.got, r.want);
}

}  // namespace
