// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The mcu-diag authors
#include "probe/probe.h"

#include <dirent.h>
#include <grp.h>
#include <pwd.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <linux/kcmp.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <set>

namespace {

// Where Android and ordinary Linux put UARTs and USB serial adapters.
constexpr const char* kSerialPrefixes[] = {"ttyS",  "ttyHS", "ttyHSL", "ttyMSM",
                                           "ttyMT", "ttyAMA", "ttyUSB", "ttyACM"};

// The kernel's flag for its own threads, which hold no descriptors.
constexpr unsigned long kKernelThread = 0x00200000;

bool all_digits(const char* s) {
    if (*s == '\0') return false;
    for (; *s != '\0'; ++s)
        if (*s < '0' || *s > '9') return false;
    return true;
}

bool serial_name(const char* name) {
    for (const char* p : kSerialPrefixes) {
        const size_t n = std::strlen(p);
        if (std::strncmp(name, p, n) == 0 && all_digits(name + n)) return true;
    }
    return false;
}

// ttyS2 before ttyS10: the letters, then the number.
bool natural_less(const std::string& a, const std::string& b) {
    const size_t da = a.find_first_of("0123456789");
    const size_t db = b.find_first_of("0123456789");
    const std::string pa = a.substr(0, da), pb = b.substr(0, db);
    if (pa != pb) return pa < pb;
    const long na = da == std::string::npos ? -1 : std::strtol(a.c_str() + da, nullptr, 10);
    const long nb = db == std::string::npos ? -1 : std::strtol(b.c_str() + db, nullptr, 10);
    if (na != nb) return na < nb;
    return a < b;
}

// The whole of a small file (sysfs and /proc text), at most limit bytes;
// false with errno set when it cannot be opened or read. /proc files are
// generated as they are read, so one read is not always the whole.
bool read_file(const std::string& path, std::string* out, size_t limit = 64 * 1024) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    out->clear();
    char buf[4096];
    int error = 0;
    while (out->size() < limit) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) error = errno;
        if (n <= 0) break;
        out->append(buf, std::min(static_cast<size_t>(n), limit - out->size()));
    }
    close(fd);
    errno = error;
    return error == 0;
}

// First line of a small file, without its newline; false when unreadable.
bool read_line(const std::string& path, std::string* out) {
    if (!read_file(path, out, 4096)) return false;
    out->resize(std::strcspn(out->c_str(), "\n"));
    return true;
}

bool read_int(const std::string& path, long* out) {
    std::string line;
    if (!read_line(path, &line) || line.empty()) return false;
    char* end = nullptr;
    *out = std::strtol(line.c_str(), &end, 10);
    return end != line.c_str();
}

std::string read_link(const std::string& path) {
    char buf[4096];
    const ssize_t n = readlink(path.c_str(), buf, sizeof buf - 1);
    if (n < 0) return {};
    return std::string(buf, static_cast<size_t>(n));
}

// A port's node is /dev/NAME, or /dev/pts/N for a pseudo-terminal: places
// only root can mount on. Deeper paths (a FUSE mount a user made in
// /dev/shm), descriptors that are no file (pipe:[N], socket:[N]) and files
// elsewhere are not taken for the port.
bool names_device_node(const std::string& target) {
    for (const char* dir : {"/dev/pts/", "/dev/"}) {
        const size_t n = std::strlen(dir);
        if (target.compare(0, n, dir) == 0)
            return target.size() > n && target.find('/', n) == std::string::npos;
    }
    return false;
}

// The device number of the character device an open descriptor's link
// (/proc/PID/fd/N, relative to dir) leads to; false when it is something
// else or cannot be looked at. The link's text is the path as the holder
// sees it, and a mount namespace of its own can put any file system at a
// /dev-level name (a FUSE mount at /dev/hung): a plain stat would ask that
// file system, and one whose server stopped answering would hold the scan
// for good. With AT_STATX_DONT_SYNC the kernel answers from what it has
// (FUSE and network file systems take their cached attributes); the type
// and the device number of a node never change.
// (A kernel older than 4.11 has no statx: there a plain stat is all there
// is, and the /dev-level name the only guard.)
bool char_device_of(int dir, const char* name, dev_t* rdev) {
    struct statx sx {};
    if (statx(dir, name, AT_STATX_DONT_SYNC, STATX_TYPE, &sx) != 0) {
        struct stat st {};
        if (errno != ENOSYS || fstatat(dir, name, &st, 0) != 0 || !S_ISCHR(st.st_mode)) return false;
        *rdev = st.st_rdev;
        return true;
    }
    if ((sx.stx_mask & STATX_TYPE) == 0 || !S_ISCHR(sx.stx_mode)) return false;
    *rdev = makedev(sx.stx_rdev_major, sx.stx_rdev_minor);
    return true;
}

// The fields after "(comm)" in /proc/PID/stat, which may itself hold spaces
// and parentheses.
bool stat_fields(const std::string& proc_dir, pid_t pid, pid_t* ppid, unsigned long* flags) {
    std::string text;
    if (!read_file(proc_dir + "/" + std::to_string(pid) + "/stat", &text, 4096)) return false;
    const char* buf = text.c_str();
    const char* close_paren = std::strrchr(buf, ')');
    if (close_paren == nullptr) return false;
    char state = 0;
    int parent = 0, pgrp = 0, session = 0, tty = 0, tpgid = 0;
    unsigned long fl = 0;
    if (std::sscanf(close_paren + 1, " %c %d %d %d %d %d %lu", &state, &parent, &pgrp, &session,
                    &tty, &tpgid, &fl) != 7)
        return false;
    if (ppid != nullptr) *ppid = parent;
    if (flags != nullptr) *flags = fl;
    return true;
}

std::set<pid_t> self_and_ancestors(const std::string& proc_dir) {
    std::set<pid_t> out;
    pid_t pid = getpid();
    while (pid > 0 && out.insert(pid).second) {
        pid_t parent = 0;
        if (!stat_fields(proc_dir, pid, &parent, nullptr)) break;
        pid = parent;
    }
    return out;
}

// The hidepid option of the proc mount at proc_dir (empty when processes
// are not hidden) and its gid= option (-1 when none).
std::string hidepid_of(const std::string& proc_dir, long* gid) {
    *gid = -1;
    std::string mountinfo;
    if (!read_file(proc_dir + "/self/mountinfo", &mountinfo, 1024 * 1024)) return {};
    std::string result;
    for (size_t at = 0, end; at < mountinfo.size(); at = end + 1) {
        end = mountinfo.find('\n', at);
        if (end == std::string::npos) end = mountinfo.size();
        const std::string text = mountinfo.substr(at, end - at);
        const char* line = text.c_str();
        // id parent maj:min root mount-point options ... - fstype source super-options
        char mount_point[1024];
        if (std::sscanf(line, "%*s %*s %*s %*s %1023s", mount_point) != 1) continue;
        if (proc_dir != mount_point) continue;
        const char* super = std::strstr(line, " - ");
        if (super == nullptr) continue;
        const char* gid_opt = std::strstr(super, ",gid=");
        *gid = gid_opt == nullptr ? -1 : std::strtol(gid_opt + std::strlen(",gid="), nullptr, 10);
        const char* opt = std::strstr(super, "hidepid=");
        if (opt == nullptr) {
            result.clear();
            continue;
        }
        opt += std::strlen("hidepid=");
        const std::string value(opt, std::strcspn(opt, ", \n"));
        result = value == "0" || value == "off" ? std::string() : value;
    }
    return result;
}

int access_of(const std::string& fdinfo) {
    std::string text;
    if (!read_file(fdinfo, &text, 4096)) return -1;
    const size_t at = text.find("flags:");
    unsigned long flags = 0;
    if (at == std::string::npos || std::sscanf(text.c_str() + at, "flags: %lo", &flags) != 1)
        return -1;
    return static_cast<int>(flags & O_ACCMODE);
}

// Reading and writing through several descriptors is reading and writing.
int merge_access(int a, int b) {
    if (a < 0) return b;
    if (b < 0 || a == b) return a;
    return O_RDWR;
}

}  // namespace

node_facts probe_node(const char* path, const char* sys_dev_char_dir) {
    node_facts f;
    struct stat st{};
    if (lstat(path, &st) != 0) {
        f.lstat_err = errno;
        return f;
    }
    f.exists = true;
    if (S_ISLNK(st.st_mode)) {
        f.is_symlink = true;
        f.link_target = read_link(path);
        if (stat(path, &st) != 0) {
            if (errno == ELOOP) f.loops = true;
            else f.dangling = true;
            return f;
        }
    }
    f.mode = st.st_mode;
    f.uid = st.st_uid;
    f.gid = st.st_gid;
    f.size = static_cast<long long>(st.st_size);
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) {
        f.rdev_major = major(st.st_rdev);
        f.rdev_minor = minor(st.st_rdev);
    }
    if (S_ISCHR(st.st_mode)) {
        const std::string sys = std::string(sys_dev_char_dir) + "/" + std::to_string(f.rdev_major) +
                                ":" + std::to_string(f.rdev_minor);
        struct stat sys_st{};
        if (lstat(sys.c_str(), &sys_st) == 0) {
            f.sys_registered = true;
            const std::string target = read_link(sys);
            const size_t slash = target.rfind('/');
            f.sys_name = slash == std::string::npos ? target : target.substr(slash + 1);
            long type = -1;
            if (read_int(sys + "/type", &type)) f.sys_type = static_cast<int>(type);
        }
    }
    return f;
}

std::vector<std::string> probe_serial_nodes(const char* dev_dir) {
    std::vector<std::string> names;
    DIR* d = opendir(dev_dir);
    if (d == nullptr) return names;
    while (const dirent* e = readdir(d)) {
        if (!serial_name(e->d_name)) continue;
        struct stat st{};
        if (fstatat(dirfd(d), e->d_name, &st, 0) == 0 && S_ISCHR(st.st_mode))
            names.emplace_back(e->d_name);
    }
    closedir(d);
    std::sort(names.begin(), names.end(), natural_less);
    return names;
}

std::vector<std::string> probe_ttys_without_node(const char* tty_class_dir, const char* dev_dir) {
    std::vector<std::string> names;
    DIR* d = opendir(tty_class_dir);
    if (d == nullptr) return names;
    while (const dirent* e = readdir(d)) {
        if (!serial_name(e->d_name)) continue;
        const std::string node = std::string(dev_dir) + "/" + e->d_name;
        struct stat st{};
        if (lstat(node.c_str(), &st) == 0) continue;
        // An 8250 driver registers every port it may have; type 0 is one
        // with no UART behind it.
        long type = -1;
        if (read_int(std::string(tty_class_dir) + "/" + e->d_name + "/type", &type) && type == 0)
            continue;
        names.emplace_back(e->d_name);
    }
    closedir(d);
    std::sort(names.begin(), names.end(), natural_less);
    return names;
}

bool probe_tty_devnum(const char* tty_class_dir, const char* name, unsigned* maj,
                      unsigned* min) {
    std::string line;
    if (!read_line(std::string(tty_class_dir) + "/" + name + "/dev", &line)) return false;
    return std::sscanf(line.c_str(), "%u:%u", maj, min) == 2;
}

bool probe_android(const char* root_dir) {
    const char* env = std::getenv("ANDROID_ROOT");
    if (env != nullptr && *env != '\0') return true;
    struct stat st{};
    return stat((std::string(root_dir) + "/system/build.prop").c_str(), &st) == 0;
}

int probe_selinux(const char* enforce_path) {
    long v = -1;
    if (!read_int(enforce_path, &v)) return -1;
    return v == 1 ? 1 : 0;
}

caller_facts probe_caller() {
    caller_facts c;
    c.uid = geteuid();
    c.groups.push_back(getegid());
    const int n = getgroups(0, nullptr);
    if (n > 0) {
        std::vector<gid_t> more(static_cast<size_t>(n));
        const int got = getgroups(n, more.data());
        for (int i = 0; i < got; ++i)
            if (std::find(c.groups.begin(), c.groups.end(), more[static_cast<size_t>(i)]) ==
                c.groups.end())
                c.groups.push_back(more[static_cast<size_t>(i)]);
    }
    return c;
}

namespace {

// This process's own descriptors on the device rdev, own_fd aside.
std::vector<int> own_descriptors(const std::string& proc_dir, dev_t rdev, int own_fd) {
    std::vector<int> out;
    const std::string fd_dir = proc_dir + "/" + std::to_string(getpid()) + "/fd";
    DIR* fds = opendir(fd_dir.c_str());
    if (fds == nullptr) return out;
    while (const dirent* fe = readdir(fds)) {
        if (!all_digits(fe->d_name)) continue;
        const int fd = static_cast<int>(std::strtol(fe->d_name, nullptr, 10));
        if (fd == own_fd || fd == dirfd(fds)) continue;
        if (!names_device_node(read_link(fd_dir + "/" + fe->d_name))) continue;
        dev_t found = 0;
        if (char_device_of(dirfd(fds), fe->d_name, &found) && found == rdev) out.push_back(fd);
    }
    closedir(fds);
    return out;
}

// Whether descriptor their_fd of pid is the same open file as one of mine:
// 1 yes, 0 no, -1 the kernel cannot tell (no kcmp, or not allowed).
int same_open_file(pid_t pid, int their_fd, const std::vector<int>& mine) {
    int answer = 0;
    for (const int fd : mine) {
        const long r = syscall(SYS_kcmp, getpid(), pid, KCMP_FILE, fd, their_fd);
        if (r == 0) return 1;
        if (r < 0) answer = -1;
    }
    return answer;
}

}  // namespace

holder_facts probe_holders(dev_t rdev, const char* proc, int own_fd) {
    holder_facts h;
    const std::string proc_dir = proc;
    h.hidepid = hidepid_of(proc_dir, &h.hidepid_gid);
    h.caller = probe_caller();
    std::set<pid_t> parents = self_and_ancestors(proc_dir);
    parents.erase(getpid());
    const std::vector<int> mine = own_descriptors(proc_dir, rdev, own_fd);

    DIR* d = opendir(proc);
    if (d == nullptr) return h;
    while (const dirent* e = readdir(d)) {
        if (!all_digits(e->d_name)) continue;
        const pid_t pid = static_cast<pid_t>(std::strtol(e->d_name, nullptr, 10));
        if (pid == getpid()) continue;
        const bool parent = parents.count(pid) != 0;
        const std::string base = proc_dir + "/" + e->d_name;
        const std::string fd_dir = base + "/fd";
        DIR* fds = opendir(fd_dir.c_str());
        if (fds == nullptr) {
            unsigned long flags = 0;
            if ((errno == EACCES || errno == EPERM) &&
                !(stat_fields(proc_dir, pid, nullptr, &flags) && (flags & kKernelThread) != 0))
                ++h.unchecked;
            continue;  // otherwise gone since the listing
        }
        holder found;
        int access = -1;
        // A parent's descriptors on the port, all of them the open files
        // this process inherited: none of its own.
        bool all_shared = parent;
        while (const dirent* fe = readdir(fds)) {
            if (fe->d_name[0] == '.') continue;
            // The link's text costs the target's file system nothing, and
            // only what names a node under /dev is looked at further.
            const std::string target = read_link(fd_dir + "/" + fe->d_name);
            if (!names_device_node(target)) continue;
            dev_t found_rdev = 0;
            if (!char_device_of(dirfd(fds), fe->d_name, &found_rdev) || found_rdev != rdev) continue;
            if (found.pid == 0) found.path = target;
            found.pid = pid;
            access = merge_access(access, access_of(base + "/fdinfo/" + fe->d_name));
            if (all_shared) {
                const int same = same_open_file(pid, static_cast<int>(std::strtol(fe->d_name, nullptr, 10)),
                                                mine);
                all_shared = same == 1 || (same < 0 && !mine.empty());
            }
        }
        closedir(fds);
        if (found.pid == 0) continue;
        found.parent = parent;
        found.inherited = all_shared;
        found.access = access < 0 ? O_RDWR : access;
        read_line(base + "/comm", &found.comm);
        struct stat owner{};
        if (stat(base.c_str(), &owner) == 0) found.uid = owner.st_uid;
        h.holders.push_back(found);
    }
    closedir(d);
    std::sort(h.holders.begin(), h.holders.end(),
              [](const holder& a, const holder& b) { return a.pid < b.pid; });
    return h;
}

int probe_counts(int fd, port_counts* out) {
    serial_icounter_struct ic{};
    if (ioctl(fd, TIOCGICOUNT, &ic) != 0) return -1;
    out->rx = ic.rx;
    out->tx = ic.tx;
    out->frame = ic.frame;
    out->parity = ic.parity;
    out->brk = ic.brk;
    out->overrun = ic.overrun;
    out->buf_overrun = ic.buf_overrun;
    return 0;
}

int probe_counts_settled(int fd, int settle_ms, settled_counts* out) {
    if (probe_counts(fd, &out->at_end) != 0) return -1;
    timespec until{};
    clock_gettime(CLOCK_MONOTONIC, &until);
    until.tv_nsec += long{settle_ms} * 1000000L;
    until.tv_sec += until.tv_nsec / 1000000000L;
    until.tv_nsec %= 1000000000L;
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
    if (probe_counts(fd, &out->settled) != 0) return -1;
    out->queued = probe_queued(fd);
    return 0;
}

bool probe_rx_count_kept(const port_counts& now, uint64_t read) {
    return now.rx >= 0 && static_cast<uint64_t>(now.rx) >= read;
}

bool probe_hung_up(int fd) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, 0) == 1 && (p.revents & POLLHUP) != 0;
}

long probe_queued(int fd) {
    int n = 0;
    if (ioctl(fd, FIONREAD, &n) != 0 || n < 0) return 0;
    return n;
}

int lock_holder_in(const char* proc_locks, unsigned dev_major, unsigned dev_minor,
                   unsigned long long inode) {
    // "1: FLOCK  ADVISORY  WRITE 1234 00:19:4 0 EOF"; a waiter's line has
    // "->" after the number and holds nothing.
    for (const char* line = proc_locks; line != nullptr && *line != '\0';) {
        const char* end = std::strchr(line, '\n');
        char text[256];
        const size_t len = end != nullptr ? static_cast<size_t>(end - line) : std::strlen(line);
        if (len < sizeof text) {
            std::memcpy(text, line, len);
            text[len] = '\0';
            char type[16], mode[16], access[16];
            int pid = 0;
            unsigned maj = 0, min = 0;
            unsigned long long ino = 0;
            const char* after_number = std::strchr(text, ':');
            if (after_number != nullptr && std::strstr(after_number, "->") == nullptr &&
                std::sscanf(after_number + 1, "%15s %15s %15s %d %x:%x:%llu", type, mode, access,
                            &pid, &maj, &min, &ino) == 7 &&
                std::strcmp(type, "FLOCK") == 0 && maj == dev_major && min == dev_minor &&
                ino == inode && pid > 0)
                return pid;
        }
        line = end != nullptr ? end + 1 : nullptr;
    }
    return 0;
}

int probe_lock_holder(int fd) {
    struct stat st {};
    if (fstat(fd, &st) != 0) return -1;
    // Only asked for when the lock was busy: the allocation is off the
    // ordinary path.
    std::string text;
    if (!read_file("/proc/locks", &text, 1024 * 1024)) return -1;
    return lock_holder_in(text.c_str(), major(st.st_dev), minor(st.st_dev),
                          static_cast<unsigned long long>(st.st_ino));
}

// --- names for user and group ids -----------------------------------------------

namespace {

// Android's fixed ids (users and groups share them), which never change from
// release to release.
struct fixed_id {
    unsigned id;
    const char* name;
};
constexpr fixed_id kAndroidIds[] = {
    {0, "root"},          {1000, "system"},     {1001, "radio"},       {1002, "bluetooth"},
    {1003, "graphics"},   {1004, "input"},      {1005, "audio"},       {1006, "camera"},
    {1007, "log"},        {1008, "compass"},    {1009, "mount"},       {1010, "wifi"},
    {1011, "adb"},        {1012, "install"},    {1013, "media"},       {1014, "dhcp"},
    {1015, "sdcard_rw"},  {1016, "vpn"},        {1017, "keystore"},    {1018, "usb"},
    {1019, "drm"},        {1020, "mdnsr"},      {1021, "gps"},         {2000, "shell"},
    {2001, "cache"},      {2002, "diag"},       {3001, "net_bt_admin"}, {3002, "net_bt"},
    {3003, "inet"},       {3009, "readproc"},
};

const char* android_name(unsigned id) {
    for (const auto& e : kAndroidIds)
        if (e.id == id) return e.name;
    return nullptr;
}

// The name on a passwd or group line (name:password:id:...) whose third
// field is id; false when it is another id's or no such line. The id must be
// followed by its colon: both files have fields after it.
bool name_on_line(const std::string& line, unsigned id, std::string* name) {
    const size_t c1 = line.find(':');
    const size_t c2 = c1 == std::string::npos ? c1 : line.find(':', c1 + 1);
    const size_t c3 = c2 == std::string::npos ? c2 : line.find(':', c2 + 1);
    if (c3 == std::string::npos || c1 == 0 || line[0] == '#') return false;
    const std::string field = line.substr(c2 + 1, c3 - c2 - 1);
    if (!all_digits(field.c_str()) || field.size() > 10) return false;
    if (std::strtoul(field.c_str(), nullptr, 10) != id) return false;
    *name = line.substr(0, c1);
    return true;
}

// The name on the first line of a passwd or group file whose third field is
// id. The whole file, however large (a directory's worth of users), a line
// at a time: memory holds one line, not the file.
std::string name_in_file(const std::string& path, unsigned id) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    std::string line, name;
    char buf[4096];
    bool found = false, failed = false;
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        failed = n < 0;
        if (n <= 0) break;
        for (ssize_t i = 0; i < n && !found; ++i) {
            if (buf[i] != '\n') {
                line.push_back(buf[i]);
                continue;
            }
            found = name_on_line(line, id, &name);
            line.clear();
        }
        if (found) break;
    }
    // A last line without its newline is whole only when the file ended.
    if (!found && !failed && !line.empty()) found = name_on_line(line, id, &name);
    close(fd);
    return found ? name : std::string();
}

}  // namespace

std::string probe_user_name(uid_t uid, bool android, const char* etc_dir) {
    if (android) {
        if (const char* n = android_name(uid)) return n;
    }
    if (etc_dir != nullptr) return name_in_file(std::string(etc_dir) + "/passwd", uid);
#ifdef MCU_DIAG_STATIC_LINK
    return name_in_file("/etc/passwd", uid);
#else
    passwd pw{};
    passwd* found = nullptr;
    char buf[4096];
    if (getpwuid_r(uid, &pw, buf, sizeof buf, &found) != 0 || found == nullptr) return {};
    return found->pw_name;
#endif
}

std::string probe_group_name(gid_t gid, bool android, const char* etc_dir) {
    if (android) {
        if (const char* n = android_name(gid)) return n;
    }
    if (etc_dir != nullptr) return name_in_file(std::string(etc_dir) + "/group", gid);
#ifdef MCU_DIAG_STATIC_LINK
    return name_in_file("/etc/group", gid);
#else
    group gr{};
    group* found = nullptr;
    char buf[16384];
    if (getgrgid_r(gid, &gr, buf, sizeof buf, &found) != 0 || found == nullptr) return {};
    return found->gr_name;
#endif
}

std::string base_name(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string probe_own_path() { return read_link("/proc/self/exe"); }
