// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The mcu-diag authors
#include "diag/gather.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "verdict/conclude.h"

namespace {

constexpr const char* kDevDir = "/dev";
constexpr const char* kTtyClassDir = "/sys/class/tty";
constexpr const char* kProcDir = "/proc";
// Long enough for the tty layer to hand over what the UART counted as a
// wait ended (it does so within a millisecond unless the machine is busy);
// short beside the wait that failed.
constexpr int kCountsSettleMs = 20;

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

// A directory this process can list.
bool listable(const char* dir) {
    struct stat st{};
    return stat(dir, &st) == 0 && S_ISDIR(st.st_mode);
}

std::string comm_at(const char* path) {
    FILE* f = std::fopen(path, "re");
    if (f == nullptr) return {};
    char buf[64] = {};
    const bool got = std::fgets(buf, sizeof buf, f) != nullptr;
    std::fclose(f);
    if (!got) return {};
    std::string s(buf);
    if (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
}

std::string own_comm() { return comm_at("/proc/self/comm"); }

}  // namespace

std::string process_comm(int pid) {
    if (pid <= 0) return {};
    char path[64];
    std::snprintf(path, sizeof path, "%s/%d/comm", kProcDir, pid);
    return comm_at(path);
}

void gather_open_failure(const char* path, int err, open_failure_facts* out) {
    open_failure_facts& f = *out;
    f.path = path;
    f.err = err;
    f.node = probe_node(path);
    // Who asked and whose node it is, named: whatever the errno, the report
    // gives them, and a default would name root.
    f.caller = probe_caller();
    f.android = probe_android();
    if (f.node.reached()) {
        add_user(f.names, f.node.uid, f.android);
        add_group(f.names, f.node.gid, f.android);
    }
    add_user(f.names, f.caller.uid, f.android);
    for (gid_t g : f.caller.groups) add_group(f.names, g, f.android);
    switch (err) {
        case ENOENT:
            f.kernel_has_port = probe_tty_devnum(kTtyClassDir, base_name(path).c_str(),
                                                 &f.port_major, &f.port_minor);
            f.kernel_list_known = listable(kTtyClassDir);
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
            f.selinux = probe_selinux();
            f.own_path = probe_own_path();
            break;
        case EBUSY:
            if (f.node.exists && S_ISCHR(f.node.mode)) {
                struct stat st{};
                if (stat(path, &st) == 0) f.holders = probe_holders(st.st_rdev, kProcDir);
                f.holders.android = f.android;
                const id_names holders = names_of_holders(f.holders);
                f.names.users.insert(holders.users.begin(), holders.users.end());
                f.names.groups.insert(holders.groups.begin(), holders.groups.end());
                f.own_path = probe_own_path();
            }
            break;
        default:
            break;
    }
}

void gather_wait_begin(int fd, rx_buffer* rx, wait_mark* mark) {
    rx_stats_begin(rx);
    mark->counts_known = probe_counts(fd, &mark->before) == 0;
}

void gather_wait(int fd, const rx_buffer& rx, const wait_mark& mark, wait_failure_facts* out) {
    wait_failure_facts& f = *out;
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
}

void gather_holders(int fd, run_record* r) {
    r->own_path = probe_own_path();
    r->own_comm = own_comm();
    // Named at open, while the holder surely ran; it may have ended since.
    if (r->lock_busy && r->lock_holder_comm.empty()) r->lock_holder_comm = process_comm(r->lock_holder);
    struct stat st{};
    if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return;
    r->holders = probe_holders(st.st_rdev, kProcDir, fd);
    r->holders.android = probe_android();
    r->names = names_of_holders(r->holders);
    r->holders_scanned = true;
}
