// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The mcu-diag authors
// Facts about the port's device node, the system around it and the other
// users of the port, gathered to explain a failure. Each probe only reads:
// it opens no device except through the caller's own descriptor, writes
// nothing, and needs no privilege (where it cannot look, it says so in its
// result). Nothing here prints.
//
// Failure paths only, except probe_counts, a single ioctl cheap enough for a
// snapshot on the way in. These allocate; the frame path never calls them.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

// The last component of a path: the port's name in /dev and /sys/class/tty.
std::string base_name(const std::string& path);

// What lstat and stat show at a path.
struct node_facts {
    bool exists = false;        // lstat found something, else
    int lstat_err = 0;          // why not (ENOENT; EACCES, ELOOP: on the way there)
    bool is_symlink = false;
    std::string link_target;    // when is_symlink
    bool dangling = false;      // a symlink whose target does not exist
    bool loops = false;         // a symlink that leads round in a loop (ELOOP)
    mode_t mode = 0;            // from stat (the link followed): type and permissions
    uid_t uid = 0;
    gid_t gid = 0;
    unsigned rdev_major = 0, rdev_minor = 0;  // character and block devices
    long long size = 0;         // regular files
    // Character devices only: whether the kernel has registered MAJ:MIN
    // (/sys/dev/char/MAJ:MIN), the name it gives it, and the port's sysfs
    // `type` (-1 when there is none).
    bool sys_registered = false;
    std::string sys_name;
    int sys_type = -1;
    // Whether stat reached a node: only then are its mode, owner and group
    // facts (and not the zeros of a node that is not there).
    bool reached() const { return exists && !dangling && !loops; }
};
// sys_dev_char_dir is where the kernel lists character devices by number
// (/sys/dev/char).
node_facts probe_node(const char* path, const char* sys_dev_char_dir = "/sys/dev/char");

// Names of serial-looking nodes in dev_dir (ttyS*, ttyHS*, ttyHSL*, ttyMSM*,
// ttyMT*, ttyAMA*, ttyUSB*, ttyACM*, each followed by digits) that are
// character devices, in natural order. Found with stat only, never opened.
std::vector<std::string> probe_serial_nodes(const char* dev_dir);

// Serial-looking ttys in tty_class_dir (/sys/class/tty) that have no node
// in dev_dir, leaving out ports whose `type` says no UART is behind them.
std::vector<std::string> probe_ttys_without_node(const char* tty_class_dir, const char* dev_dir);

// The tty's device number from tty_class_dir/NAME/dev; false when absent.
bool probe_tty_devnum(const char* tty_class_dir, const char* name, unsigned* major,
                      unsigned* minor);

// Whether this is Android: its environment names the system root
// (ANDROID_ROOT), or root_dir/system/build.prop exists.
bool probe_android(const char* root_dir = "/");

// SELinux mode from enforce_path (/sys/fs/selinux/enforce): 1 enforcing,
// 0 permissive, -1 not enabled.
int probe_selinux(const char* enforce_path = "/sys/fs/selinux/enforce");

// The caller's uid and groups (primary group first, no duplicates).
struct caller_facts {
    uid_t uid = 0;
    std::vector<gid_t> groups;
};
caller_facts probe_caller();

// Other processes that have the device open (any path to the same st_rdev).
struct holder {
    pid_t pid = 0;
    std::string comm;
    uid_t uid = 0;
    int access = 0;    // O_RDONLY, O_WRONLY or O_RDWR
    std::string path;  // the name it opened, as /proc shows it
    bool parent = false;     // an ancestor of this process (a shell, su, screen)
    // Every descriptor it has on the port is one this process holds too:
    // inherited from it across fork and exec, the same open file.
    bool inherited = false;
};
struct holder_facts {
    std::vector<holder> holders;
    int unchecked = 0;    // processes whose descriptors could not be read
    std::string hidepid;  // the mount option's value when /proc hides processes
    long hidepid_gid = -1;  // the mount's gid= option: that group sees them all
    caller_facts caller;    // who looked
    bool android = false;   // set by the caller: see probe_android
};
// Scans proc_dir (/proc) for descriptors of the character device rdev,
// leaving out this process alone: an ancestor that has the port open is a
// holder like any other, marked as a parent, and as inherited when this
// process holds the same open file (own_fd, the port itself, aside; told by
// kcmp(2), or, where the kernel cannot compare, by this process holding
// another descriptor on the device). Only descriptors whose link
// names a node directly under /dev are looked at (a port opened through a
// node elsewhere is missed), and those without a round trip to the file
// system behind them: the scan never waits on a FUSE server or NFS mount
// that stopped answering, even one another mount namespace put at a /dev
// name.
holder_facts probe_holders(dev_t rdev, const char* proc_dir, int own_fd = -1);

// The UART driver's counters (TIOCGICOUNT). Returns 0, or -1 when the
// driver keeps none (a pseudo-terminal answers ENOTTY).
struct port_counts {
    long long rx = 0, tx = 0, frame = 0, parity = 0, brk = 0, overrun = 0, buf_overrun = 0;
};
int probe_counts(int fd, port_counts* out);

// The counters where a wait ended, read twice: at once (at_end) and again
// settle_ms later (settled), with the bytes the driver held unread then
// (queued). The UART counts a byte before the tty layer hands it over (in
// batches, from its flip buffer): on a line still streaming when the wait
// ended, some bytes at_end counts are in neither the reads nor the driver's
// buffer yet. By the second reading each is in one of them, or was taken by
// another reader. The wait resumes when a signal interrupts it. Returns 0,
// or -1 when the driver keeps no counters.
struct settled_counts {
    port_counts at_end, settled;
    long queued = 0;
};
int probe_counts_settled(int fd, int settle_ms, settled_counts* out);

// Whether the receive count is kept: it is not when it is below the bytes
// `read` from the port since it was opened (USB CDC-ACM answers TIOCGICOUNT
// but never counts received bytes). Other counters may still be.
bool probe_rx_count_kept(const port_counts& now, uint64_t read);

// Whether the port has hung up (poll reports POLLHUP).
bool probe_hung_up(int fd);

// Bytes received by the driver and not yet read; 0 when unknown.
long probe_queued(int fd);

// The pid of a process holding a flock lock on fd's file, from /proc/locks.
// Returns the pid, 0 when /proc/locks names none (released since, or in a pid
// namespace this process cannot see), or -1 when /proc/locks or fd cannot be
// read (errno says why).
int probe_lock_holder(int fd);

// The pure part of probe_lock_holder: the first line of /proc/locks text
// that is a granted FLOCK lock on the file with the given device (the major
// and minor of st_dev) and inode. Returns its pid, or 0 when there is none.
int lock_holder_in(const char* proc_locks, unsigned dev_major, unsigned dev_minor,
                   unsigned long long inode);

// --- names for user and group ids -----------------------------------------------
//
// The name a person knows an id by, as `ls -l` and `ps` show it, or "" when
// the system has none. On Android the ids of the platform are fixed and kept
// in the C library, not in /etc (a static binary finds no files there): they
// come from a table built in here. Elsewhere the C library's look-up answers
// (getpwuid_r, getgrgid_r), or, when etc_dir is given, its passwd and group
// files alone; a static build reads /etc's files itself, and may find none.
std::string probe_user_name(uid_t uid, bool android, const char* etc_dir = nullptr);
std::string probe_group_name(gid_t gid, bool android, const char* etc_dir = nullptr);

// This program's own path, as a command a person can type to run it again
// (from /proc/self/exe); "" when it cannot be read.
std::string probe_own_path();
