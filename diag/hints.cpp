// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The mcu-diag authors
#include "diag/hints.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "diag/explain.h"

namespace {

constexpr const char* kDevDir = "/dev";
constexpr const char* kTtyClassDir = "/sys/class/tty";
constexpr const char* kProcDir = "/proc";
// Long enough for the tty layer to hand over what the UART counted as a
// wait ended (it does so within a millisecond unless the machine is busy);
// short beside the wait that failed.
constexpr int kCountsSettleMs = 20;

void print(const std::string& lines) {
    if (lines.empty()) return;
    std::fflush(stdout);
    std::fputs(lines.c_str(), stderr);
}

// The names of the ids a hint shows, as this system knows them.
void add_user(id_names& n, uid_t uid, bool android) {
    if (n.users.count(uid) == 0) n.users[uid] = probe_user_name(uid, android);
}
void add_group(id_names& n, gid_t gid, bool android) {
    if (n.groups.count(gid) == 0) n.groups[gid] = probe_group_name(gid, android);
}

id_names names_of_holders(const holder_facts& h) {
    id_names n;
    for (const holder& p : h.holders) add_user(n, p.uid, h.android);
    return n;
}

// Who else has the port open; false when fd is no character device.
bool scan_holders(int fd, holder_facts* h) {
    struct stat st{};
    if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return false;
    *h = probe_holders(st.st_rdev, kProcDir);
    h->android = probe_android();
    return true;
}

std::string holders_of(int fd) {
    holder_facts h;
    if (!scan_holders(fd, &h)) return {};
    return explain_holders(h, names_of_holders(h), probe_own_path());
}

}  // namespace

void hint_open_failure(const char* path, int err) {
    open_failure_facts f;
    f.path = path;
    f.err = err;
    f.node = probe_node(path);
    switch (err) {
        case ENOENT:
            f.kernel_has_port = probe_tty_devnum(kTtyClassDir, base_name(path).c_str(),
                                                 &f.port_major, &f.port_minor);
            f.dev_serial = probe_serial_nodes(kDevDir);
            f.kernel_only = probe_ttys_without_node(kTtyClassDir, kDevDir);
            // Already said in its own line.
            std::erase(f.kernel_only, base_name(path));
            break;
        case ENOTTY:
        case EISDIR:
            f.dev_serial = probe_serial_nodes(kDevDir);
            std::erase(f.dev_serial, base_name(path));
            break;
        case EACCES:
        case EPERM:
            f.caller = probe_caller();
            f.selinux = probe_selinux();
            f.android = probe_android();
            add_user(f.names, f.node.uid, f.android);
            add_group(f.names, f.node.gid, f.android);
            add_user(f.names, f.caller.uid, f.android);
            for (gid_t g : f.caller.groups) add_group(f.names, g, f.android);
            f.own_path = probe_own_path();
            break;
        case EBUSY:
            if (f.node.exists && S_ISCHR(f.node.mode)) {
                struct stat st{};
                if (stat(path, &st) == 0) f.holders = probe_holders(st.st_rdev, kProcDir);
                f.holders.android = probe_android();
                f.names = names_of_holders(f.holders);
                f.own_path = probe_own_path();
            }
            break;
        default:
            break;
    }
    print(explain_open_failure(f));
}

void hint_wait_begin(int fd, rx_buffer* rx, wait_mark* mark) {
    rx_stats_begin(rx);
    mark->counts_known = probe_counts(fd, &mark->before) == 0;
}

void hint_wait_failure(int fd, const rx_buffer& rx, const wait_mark& mark) {
    wait_failure_facts f;
    f.rx = rx.stats;
    f.hung_up = probe_hung_up(fd);
    settled_counts end;
    f.counts_known = mark.counts_known && probe_counts_settled(fd, kCountsSettleMs, &end) == 0;
    f.before = mark.before;
    if (f.counts_known) {
        f.after = end.settled;
        f.rx_at_end = end.at_end.rx;
        f.queued = end.queued;
        f.rx_count_kept = probe_rx_count_kept(end.settled, rx.stats.stream_in);
    }
    holder_facts h;
    std::string holders;
    if (scan_holders(fd, &h)) {
        f.others_ruled_out = holders_ruled_out(h);
        holders = explain_holders(h, names_of_holders(h), probe_own_path());
    }
    // A finding that names the cause first, then what the line delivered.
    print(explain_sync_speed(f) + explain_wait_failure(f) + holders);
}

void hint_holders(int fd) { print(holders_of(fd)); }

void hint_wrong_reply(int fd, const reply_facts& r) { print(explain_wrong_reply(r) + holders_of(fd)); }

void hint_own_frames_back(int frames) { print(explain_own_frames_back(frames)); }
