// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The mcu-diag authors
// Starting the host program with the simulated line at its fixed device path,
// in a private mount namespace so the real /dev is never touched.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

// Records the signal dispositions and mask mcu-sim was started with, before it
// sets any of its own; the command is started with these.
void save_inherited_signals();

enum class dev_node {
    pty,           // the simulated line
    missing,
    directory,
    regular_file,
    char_node,     // a character node of a chosen major:minor (needs root)
    symlink,       // a symbolic link to a chosen target, which may not exist
    hung_up,       // the simulated line, its MCU end closed before the command starts
};

// What the command finds at /dev/null.
enum class null_node {
    device,  // the null device itself
    fifo,    // a FIFO nobody has open: opening it blocks
    port,    // a symbolic link to the device path
    zero,    // /dev/zero (1:5): a character device of the null device's major
};

// Another character node in the command's /dev, e.g. ttyUSB0 as 188:0.
struct extra_node {
    std::string name;
    unsigned major = 0;
    unsigned minor = 0;
};

// What the command finds when it starts, and who it runs as.
struct host_view {
    const char* device = "/dev/ttyS7";
    dev_node node = dev_node::pty;
    unsigned node_major = 0, node_minor = 0;  // char_node
    std::string link_target;                  // symlink
    // The device node's owner and mode; -1 leaves what it was made with.
    long node_uid = -1, node_gid = -1, node_mode = -1;
    std::vector<extra_node> extra_nodes;
    // With fake_sys_tty, /sys/class/tty is a tmpfs holding only these:
    // "NAME" (a directory) or "NAME/FILE=VALUE" (a file of one line).
    bool fake_sys_tty = false;
    std::vector<std::string> sys_tty;
    // The same for /sys/dev/char, where the kernel lists character devices by
    // number: "MAJOR:MINOR" or "MAJOR:MINOR/FILE=VALUE" (a driver's device).
    bool fake_sys_dev_char = false;
    std::vector<std::string> sys_dev_char;
    // Run the command as this uid, gid and supplementary groups (needs root).
    bool run_as = false;
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;
    // Run the command in its own PID namespace with /proc mounted with these
    // options (e.g. hidepid=2,gid=3009), as Android mounts it (needs root).
    std::string proc_options;
    bool android = false;  // its environment says Android (ANDROID_ROOT=/system)
    // /sys/fs/selinux/enforce as the command reads it: "0" or "1" (empty: as is).
    std::string selinux_enforce;
    // A Landlock ruleset refuses the command reading and writing device
    // (a node directly in /dev), whatever its mode says.
    bool landlock_deny = false;
    null_node null = null_node::device;
};

// Forks and execs argv with view.device (e.g. /dev/ttyS7) being tty_path in
// its own view of /dev, or what view.node says instead. before_exec, if
// given, runs in this process once the child's /dev is ready and before the
// child execs. Returns the child's pid, or -1. Setup failures inside the
// child are reported on stderr and end it with status 126.
//
// null_watch, if given, receives an inotify descriptor watching the child's
// /dev/null for opens from before the child execs (-1 when it cannot be
// watched); opened_since_watched tells whether it was opened.
pid_t spawn_with_device(char* const argv[], const host_view& view, const char* tty_path,
                        const std::function<void()>& before_exec = {}, int* null_watch = nullptr);
bool opened_since_watched(int watch);
