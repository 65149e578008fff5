// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The mcu-diag authors
// Every reason an open can fail, staged: stderr byte for byte, and the id the
// report gives it. stderr is worded from the errno and the node, the id from
// the cause the run drew: a wrong id (a driver that refused taken for a
// stale node, a mode that gives read or write alone taken for both, root
// refused by a policy taken for its mode) shows only in the report, so each
// row checks both, from the same staging.
#include <gtest/gtest.h>

#include <linux/landlock.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "tests/e2e_support.h"

namespace {

const std::string kSelf = MCU_DIAG_PATH;

std::string failed(const char* call, const char* error) {
    return std::string(call) + ": " + error + "\nFailed to open /dev/ttyS7\n";
}

struct open_case {
    const char* name;
    std::vector<std::string> sim_args;
    const char* id;   // the conclusion's id in the report
    int err;          // the open's errno, as the report's facts give it
    std::string err_text;  // stderr, byte for byte
    // When set, stderr must match this instead (a count of processes this
    // user may not see varies from machine to machine).
    std::string err_re = {};
    // When set, facts the open's facts in the report must hold (JSON; an
    // object's other members are not looked at).
    const char* open_facts = nullptr;
};

std::ostream& operator<<(std::ostream& os, const open_case& c) { return os << c.name; }

const open_case kOpenCases[] = {
    // ENOENT: a link to nothing, a node the kernel has but /dev lacks, a
    // port the kernel does not have.
    {"port_missing_dangling_link", {"--device-node", "symlink:ttyUSB3", "--sys-tty", ""},
     "port-missing", ENOENT,
     failed("open", "No such file or directory") +
         "hint: /dev/ttyS7 leads nowhere: it links to ttyUSB3, which does not exist\n"
         "hint: /dev has no serial port at all (ttyS*, ttyHS*, ttyMSM*, ttyUSB*, ...)\n"},
    {"port_missing_node_of_a_port_the_kernel_has",
     {"--device-node", "missing", "--sys-tty", "ttyS7/dev=4:71,ttyS7/type=4"}, "port-missing",
     ENOENT,
     failed("open", "No such file or directory") +
         "hint: /dev has no node for ttyS7, though the kernel has it (device 4:71)\n"
         "hint: /dev has no serial port at all (ttyS*, ttyHS*, ttyMSM*, ttyUSB*, ...)\n"},
    {"port_not_in_kernel", {"--device-node", "missing", "--sys-tty", ""}, "port-not-in-kernel",
     ENOENT,
     failed("open", "No such file or directory") +
         "hint: the kernel has no ttyS7: its UART is off in the device tree, or no driver\n"
         "hint: /dev has no serial port at all (ttyS*, ttyHS*, ttyMSM*, ttyUSB*, ...)\n"},
    // EACCES from the mode: read alone, or write alone, is not both.
    {"permission_denied_mode_gives_read_alone",
     {"--as", "2000:2000", "--node-owner", "0:0", "--node-mode", "0644", "--sys-tty", ""},
     "permission-denied", EACCES,
     failed("open", "Permission denied") +
         "hint: the mode of /dev/ttyS7 does not let this user read and write it\n"
         "hint: /dev/ttyS7 is crw-r--r--, owner root (0), group root (0)\n"
         "hint: this program runs as 2000, groups 2000\n"
         "hint: run as root: sudo " + kSelf + "\n"},
    {"permission_denied_mode_gives_write_alone",
     {"--as", "2000:2000", "--node-owner", "0:0", "--node-mode", "0622", "--sys-tty", ""},
     "permission-denied", EACCES,
     failed("open", "Permission denied") +
         "hint: the mode of /dev/ttyS7 does not let this user read and write it\n"
         "hint: /dev/ttyS7 is crw--w--w-, owner root (0), group root (0)\n"
         "hint: this program runs as 2000, groups 2000\n"
         "hint: run as root: sudo " + kSelf + "\n"},
    // Names beside numbers, each from its own database: Debian's base files
    // fix group 20 as dialout and leave uid 20 without a name (seeded slip:
    // the group looked up among the users).
    {"permission_denied_group_named",
     {"--as", "2000:2000:20", "--node-owner", "0:20", "--node-mode", "0600", "--sys-tty", ""},
     "permission-denied", EACCES,
     failed("open", "Permission denied") +
         "hint: the mode of /dev/ttyS7 does not let this user read and write it\n"
         "hint: /dev/ttyS7 is crw-------, owner root (0), group dialout (20)\n"
         "hint: this program runs as 2000, groups 2000 dialout\n"
         "hint: run as root: sudo " + kSelf + "\n",
     "",
     R"({"errno":13,"node":{"exists":true,"mode":8576,"uid":0,"owner":"root","gid":20,)"
     R"("group":"dialout"},"caller":{"uid":2000,"user":null,"groups":[{"gid":2000,"name":null},)"
     R"({"gid":20,"name":"dialout"}]}})"},
    // EACCES where the mode lets the caller in: a policy. Root is let in by
    // any mode, so a refusal of root is always the policy's.
    {"policy_denied_root",
     {"--landlock-deny", "--selinux", "1", "--node-owner", "0:0", "--node-mode", "0600",
      "--sys-tty", ""},
     "policy-denied", EACCES,
     failed("open", "Permission denied") +
         "hint: a security policy refused the open: the mode lets this user in\n"
         "hint: /dev/ttyS7 is crw-------, owner root (0), group root (0)\n"
         "hint: this program runs as root (0), groups root\n"
         "hint: SELinux is enforcing: look for \"avc: denied\" in dmesg or logcat\n"},
    {"policy_denied_user_the_mode_lets_in",
     {"--as", "2000:2000", "--landlock-deny", "--selinux", "0", "--node-owner", "0:0",
      "--node-mode", "0666", "--sys-tty", ""},
     "policy-denied", EACCES,
     failed("open", "Permission denied") +
         "hint: a security policy refused the open: the mode lets this user in\n"
         "hint: /dev/ttyS7 is crw-rw-rw-, owner root (0), group root (0)\n"
         "hint: this program runs as 2000, groups 2000\n"
         "hint: SELinux is permissive: look at other security modules, the device cgroup\n"},
    {"port_exclusive", {"--holder", "excl", "--as", "2000:2000", "--node-mode", "0666"},
     "port-exclusive", EBUSY, "",
     "open: Device or resource busy\nFailed to open /dev/ttyS7\n"
     "hint: another process holds /dev/ttyS7 for itself alone \\(exclusive mode\\)\n"
     "hint: [1-9][0-9]* other process(es)? not checked: this user may not see (its|their) "
     "open files\n"
     "hint: to see who holds the port, run as root: sudo .+\n",
     // Whatever the errno, the caller is the one who ran it (a default
     // named root).
     R"({"node":{"owner":"root","group":"root"},)"
     R"("caller":{"uid":2000,"user":null,"groups":[{"gid":2000,"name":null}]}})"},
    // ENXIO: the number /sys/dev/char lists is a driver's, which refused;
    // a number it does not list is a stale node.
    {"stale_node", {"--device-node", "char:120:7", "--sys-tty", ""}, "stale-node", ENXIO,
     failed("open", "No such device or address") +
         "hint: a stale node, or its driver is not loaded: no driver serves 120:7\n"},
    {"driver_refused",
     {"--device-node", "char:120:7", "--sys-tty", "", "--sys-dev-char", "120:7/type=4"},
     "driver-refused", ENXIO,
     failed("open", "No such device or address") +
         "hint: the driver of /dev/ttyS7 (device 120:7) refused the open: see dmesg\n"},
    // EIO: a pseudo-terminal's slave node outside devpts has no master and
    // fails with EIO, as a UART port with no hardware behind it does; sysfs
    // type 0 names the second.
    {"no_uart",
     {"--device-node", "char:136:0", "--sys-tty", "", "--sys-dev-char", "136:0/type=0"},
     "no-uart", EIO,
     failed("open", "Input/output error") +
         "hint: no UART is behind /dev/ttyS7: absent or disabled hardware (sysfs type 0)\n"},
    {"open_io_error", {"--device-node", "hung-up", "--sys-tty", ""}, "open-io-error", EIO,
     failed("open", "Input/output error") +
         "hint: the device went away (I/O error), or a pseudo-terminal's other end closed\n"},
    // Not a terminal: a directory, a regular file, another character device.
    {"not_a_terminal_directory", {"--device-node", "directory", "--sys-tty", ""},
     "not-a-terminal", EISDIR,
     failed("open", "Is a directory") +
         "hint: /dev/ttyS7 is a directory, not a terminal device\n"},
    {"not_a_terminal_regular_file", {"--device-node", "file", "--sys-tty", ""}, "not-a-terminal",
     ENOTTY,
     failed("tcgetattr", "Inappropriate ioctl for device") +
         "hint: /dev/ttyS7 is a regular file (0 bytes), not a terminal device\n"},
    {"not_a_terminal_null_device", {"--device-node", "char:1:3", "--sys-tty", ""},
     "not-a-terminal", ENOTTY,
     failed("tcgetattr", "Inappropriate ioctl for device") +
         "hint: /dev/ttyS7 is device 1:3 (null), not a terminal device\n"},
    // Any other errno: a link that leads back to itself.
    {"open_failed_link_loop", {"--device-node", "symlink:ttyS7", "--sys-tty", ""}, "open-failed",
     ELOOP,
     failed("open", "Too many levels of symbolic links") +
         "hint: /dev/ttyS7 is a symbolic link in a loop (to ttyS7): it never reaches a device\n",
     "",
     // A link that never reaches a node: no owner or group is named.
     R"({"node":{"exists":true,"symlink_target":"ttyS7","owner":null,"group":null}})"},
};

// Whether got holds want: each member of an object in want, recursively;
// anything else equal.
bool holds(const nlohmann::json& got, const nlohmann::json& want) {
    if (!want.is_object()) return got == want;
    if (!got.is_object()) return false;
    for (auto it = want.begin(); it != want.end(); ++it)
        if (!got.contains(it.key()) || !holds(got[it.key()], it.value())) return false;
    return true;
}

bool has(const std::vector<std::string>& args, const char* word) {
    return std::find(args.begin(), args.end(), word) != args.end();
}

bool needs_root(const std::vector<std::string>& args) {
    for (size_t i = 0; i + 1 < args.size(); ++i)
        if (args[i] == "--as" || args[i] == "--holder" ||
            (args[i] == "--device-node" && args[i + 1].rfind("char:", 0) == 0))
            return true;
    return has(args, "--landlock-deny");
}

bool landlock_available() {
    return syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION) >= 1;
}

// The lines of text, each without its newline, those starting with prefix.
std::vector<std::string> lines_starting(const std::string& text, const std::string& prefix) {
    std::vector<std::string> out;
    size_t at = 0;
    for (size_t nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
        if (text.compare(at, prefix.size(), prefix) == 0) out.push_back(text.substr(at, nl - at));
    return out;
}

class OpenFails : public ::testing::TestWithParam<open_case> {};

TEST_P(OpenFails, WordsAndId) {
    const open_case& c = GetParam();
    const bool wrapped = std::getenv("MCU_DIAG_CMD") != nullptr && *std::getenv("MCU_DIAG_CMD");
    const bool valgrind = std::getenv("MCU_E2E_VALGRIND") != nullptr;
    if (needs_root(c.sim_args) && geteuid() != 0) GTEST_SKIP() << "needs root";
    if (has(c.sim_args, "--landlock-deny") && !landlock_available())
        GTEST_SKIP() << "no Landlock in this kernel";
    // The ruleset and another user are made for the program alone: a wrapper
    // opens files by paths they do not foresee.
    if ((has(c.sim_args, "--landlock-deny") || has(c.sim_args, "--as")) && (wrapped || valgrind))
        GTEST_SKIP() << "staged for the program itself, not a wrapper";
    for (const bool json : {false, true}) {
        SCOPED_TRACE(json ? "--json" : "without --json");
        run_options o;
        o.kill_after_s = 20;
        if (json) o.args = {"--json"};
        const outcome r = run_under_sim(c.sim_args, o);
        ASSERT_NE(r.status, -1) << "still running";
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(r.received.empty()) << r.sim_log;
        if (c.err_re.empty())
            EXPECT_EQ(r.err, c.err_text);
        else
            EXPECT_TRUE(std::regex_match(r.err, std::regex(c.err_re))) << r.err;
        if (!json) {
            EXPECT_EQ(r.out, "");
            continue;
        }
        const nlohmann::json doc = nlohmann::json::parse(r.out, nullptr, false);
        ASSERT_FALSE(doc.is_discarded()) << r.out;
        EXPECT_EQ(doc["conclusion"]["id"], c.id);
        EXPECT_EQ(doc["result"], "fail");
        EXPECT_EQ(doc["port"]["opened"], false);
        EXPECT_EQ(doc["step"], "open");
        EXPECT_TRUE(doc["frames"].empty());
        // The failed call's lines come first, with its errno; then the
        // conclusion, whose lines are stderr's hints and whose message
        // carries the open's facts.
        const std::vector<std::string> hints = lines_starting(r.err, "hint: ");
        EXPECT_EQ(doc["conclusion"]["lines"].get<std::vector<std::string>>(), hints);
        ASSERT_EQ(doc["messages"].size(), 2u) << r.out;
        const nlohmann::json& call = doc["messages"][0];
        EXPECT_EQ(call["id"], "call-failed");
        EXPECT_EQ(call["facts"]["errno"], c.err) << call;
        const nlohmann::json& m = doc["messages"][1];
        EXPECT_EQ(m["id"], c.id);
        EXPECT_EQ(m["severity"], "hint");
        EXPECT_EQ(m["lines"].get<std::vector<std::string>>(), hints);
        EXPECT_EQ(m["facts"]["open"]["errno"], c.err) << m;
        if (c.open_facts != nullptr) {
            EXPECT_TRUE(holds(m["facts"]["open"], nlohmann::json::parse(c.open_facts)))
                << "want " << c.open_facts << "\ngot  " << m["facts"]["open"];
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Stagings, OpenFails, ::testing::ValuesIn(kOpenCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
