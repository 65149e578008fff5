// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The mcu-diag authors
#include "sim/mcu.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "link/frame.h"
#include "sim/line_speed.h"

namespace {

// Uses the monotonic clock, so the deadlines computed from it are not moved when the wall clock is
// set.
int64_t now_ms() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t{t.tv_sec} * 1000 + t.tv_nsec / 1000000;
}

// nanosleep writes the unslept time back into t, so a signal only splits the sleep: the loop goes
// on with the remainder. 1500 ms becomes 1 s plus 500000000 ns, which keeps the nanosecond field
// below one second.
void sleep_ms(int ms) {
    timespec t{ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
}

const char* host_frame_name(uint8_t ft) {
    switch (ft) {
        case kFtSetup: return "SETUP";
        case kFtAck: return "ACK";
        case kFtSetupAck: return "SETUPACK";
        case kFtClose: return "CLOSE";
        case kFt06: return "REQ_TYPE";
        default: return "FRAME";
    }
}

constexpr uint8_t kRequestPayload[] = {0x01, 0x86, 0x02};

}  // namespace

// The buffer is sized up front because build_frame writes through a bare pointer: payload length
// plus the fixed kFrameOverhead.
bytes make_frame(uint8_t seq, uint8_t ft, std::span<const uint8_t> payload) {
    bytes out(payload.size() + kFrameOverhead);
    build_frame(out.data(), seq, ft, payload.data(), payload.size());
    return out;
}

// The same monotonic clock as now_ms, in microseconds; log_received_at subtracts start_us_ from
// it.
int64_t mcu_clock_us() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t{t.tv_sec} * 1000000 + t.tv_nsec / 1000;
}

mcu::mcu(int fd, int tty, int exit_fd, FILE* log, const sim_options& o)
    : opt(o), fd_(fd), tty_(tty), exit_fd_(exit_fd), log_(log) {
    // Non-blocking mode lets the read loops stop at an empty line and makes a full line show up as
    // EAGAIN in send_split instead of hanging the simulator.
    fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
    if (tty_ >= 0) {
        char link[64];
        // The path is kept so host_end can reopen the line after tty_ has been closed, and the
        // device number so log_host_descriptor can recognise the line among the host's
        // descriptors. readlink does not terminate its result, hence the assignment by length.
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", tty_);
        char path[256];
        const ssize_t n = readlink(link, path, sizeof path - 1);
        if (n > 0) tty_path_.assign(path, static_cast<size_t>(n));
        struct stat st {};
        if (fstat(tty_, &st) == 0) tty_rdev_ = st.st_rdev;
    }
}

mcu::~mcu() {
    if (tty_ >= 0) close(tty_);
}

// Hands out either the long-lived tty_ or a freshly opened descriptor, so each successful call
// must be paired with done_with, which closes just the fresh one. O_NOCTTY keeps the reopened
// terminal from becoming the simulator's controlling terminal. Gives -1 when there is no line to
// reach.
int mcu::host_end() const {
    if (tty_ >= 0) return tty_;
    if (tty_path_.empty()) return -1;
    return open(tty_path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
}

void mcu::done_with(int fd) const {
    if (fd >= 0 && fd != tty_) close(fd);
}

// While the simulator itself holds the host's side open, the host closing its own descriptor
// cannot hang up the line. The simulator therefore lets go, but not before the speed reads
// B460800, the sign that the host has configured the line. Without an exit descriptor or a path to
// reopen, tty_ stays open. Calling it again is harmless.
void mcu::release_host_end_once_configured() {
    if (tty_ < 0 || exit_fd_ < 0 || tty_path_.empty()) return;
    termios t{};
    if (tcgetattr(tty_, &t) != 0 || cfgetospeed(&t) != B460800) return;
    close(tty_);
    tty_ = -1;
}

// baud may be null, and is written only if the terminal settings could be read.
bool mcu::host_line(termios* t, long* baud) {
    const int fd = host_end();
    if (fd < 0) return false;
    const bool ok = tcgetattr(fd, t) == 0;
    if (ok && baud != nullptr) *baud = line_speed(fd);
    done_with(fd);
    return ok;
}

void mcu::logf(const char* fmt, ...) {
    // On the shared stderr, say whose line it is.
    if (log_ == stderr) std::fputs("mcu-sim: ", log_);
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(log_, fmt, ap);
    va_end(ap);
    std::fputc('\n', log_);
    // Flushed line by line, so the log is up to date even if the process ends abruptly.
    std::fflush(log_);
}

void mcu::log_received_at() {
    logf("received at %.1f ms", static_cast<double>(mcu_clock_us() - start_us_) / 1000);
}

void mcu::log_frame(const char* dir, const char* what, const bytes& b) {
    std::string hex;
    // Room for a space, two hex digits and the terminator.
    char two[4];
    for (uint8_t c : b) {
        std::snprintf(two, sizeof two, " %02X", c);
        hex += two;
    }
    logf("%s %s [len=%zu]%s", dir, what, b.size(), hex.c_str());
}

// Reads what the host sent into rx_, waiting up to timeout_ms (-1: no limit).
// Returns false when nothing came within the wait.
bool mcu::fill_once(int timeout_ms) {
    if (gone_ || fd_ < 0) {
        gone_ = true;
        return false;
    }
    pollfd fds[2] = {{fd_, POLLIN, 0}, {exit_fd_, POLLIN, 0}};
    const nfds_t n_fds = exit_fd_ >= 0 ? 2 : 1;
    int r = 0;
    // The wait is cut into slices of at most 5 ms so the release can be retried between them. With
    // a timeout of 12 the slices are about 5, 5 and 2 ms; with -1 they stay at 5 until tty_ is
    // released, after which left is passed on whole and poll waits without limit.
    if (tty_ >= 0 && exit_fd_ >= 0) {
        // Looked at every few ms until the host has configured its end,
        // then let go.
        const int64_t end = timeout_ms < 0 ? -1 : now_ms() + timeout_ms;
        for (;;) {
            release_host_end_once_configured();
            const int64_t left = end < 0 ? -1 : std::max<int64_t>(0, end - now_ms());
            const int slice = tty_ < 0 ? static_cast<int>(left)
                              : left < 0 ? 5 : static_cast<int>(std::min<int64_t>(5, left));
            r = poll(fds, n_fds, slice);
            if (r != 0 || tty_ < 0 || (end >= 0 && now_ms() >= end)) break;
        }
    } else {
        r = poll(fds, n_fds, timeout_ms);
    }
    // A poll interrupted by a signal also ends up here and looks like "nothing came", which gives
    // callers such as next the chance to look at stop_ again.
    if (r <= 0) return false;
    bool got = false;
    // Any event counts, not just POLLIN: a hang-up or error is followed by a read, whose result
    // tells whether data is left or the peer is gone.
    if (fds[0].revents != 0) {
        uint8_t buf[kReadChunk];
        const ssize_t n = read(fd_, buf, sizeof buf);
        if (n > 0) {
            rx_append(&rx_, buf, static_cast<size_t>(n));
            bytes_read_ += static_cast<uint64_t>(n);
            got = true;
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
            gone_ = true;  // socket closed by the peer
        }
    }
    // Exit is acted on only when the read above brought nothing, so queued bytes are taken first.
    // gone_ is set once a further read comes back empty.
    if (exit_fd_ >= 0 && fds[1].revents != 0 && !got) {
        // The host has exited; whatever it wrote is already queued for us.
        uint8_t buf[kReadChunk];
        const ssize_t n = read(fd_, buf, sizeof buf);
        if (n > 0) {
            rx_append(&rx_, buf, static_cast<size_t>(n));
            bytes_read_ += static_cast<uint64_t>(n);
            return true;
        }
        gone_ = true;
    }
    return got;
}

// Blocks until a whole frame is available, the host is gone or stop_ is set. A SETUP put back by
// expect is delivered first, without being logged or counted a second time. Frames already
// buffered are handed out before gone_ is looked at, so a host that writes and exits is still
// heard.
bool mcu::next(host_frame& f) {
    if (held_setup_) {
        held_setup_ = false;
        f = held_;
        return true;
    }
    uint8_t frame[kFrameMaxLen];
    size_t len = 0;
    int64_t next_noise = now_ms() + noise_ms_;
    for (;;) {
        if (rx_scan(&rx_, frame, &len) == 0) {
            f.raw.assign(frame, frame + len);
            // The payload is what remains after the fixed overhead: a frame of kFrameOverhead + 3
            // bytes gives 3 payload bytes. It must be sized before parse_frame writes into it.
            f.payload.resize(len - kFrameOverhead);
            size_t plen = 0;
            parse_frame(frame, len, &f.seq, &f.ft, f.payload.data(), &plen);
            char what[48];
            std::snprintf(what, sizeof what, "%s seq=0x%02X", host_frame_name(f.ft), f.seq);
            log_frame("rx", what, f.raw);
            log_received_at();
            frame_bytes_ += len;
            if (!descriptor_logged_) log_host_descriptor();
            return true;
        }
        if (gone_ || (stop_ != nullptr && *stop_)) return false;
        int wait = -1;
        // With noise on, a zero byte goes to the host each noise_ms_ while no frame has come, and
        // the wait is cut to the time left until the next one. Advancing next_noise by the period
        // rather than from the current time keeps the rhythm: with a period of 50, bytes are due
        // at 50, 100 and 150 ms even if one goes out late.
        if (noise_ms_ > 0) {
            const int64_t left = next_noise - now_ms();
            if (left <= 0) {
                const uint8_t b = 0x00;
                if (write(fd_, &b, 1) < 0 && errno != EAGAIN) gone_ = true;
                next_noise += noise_ms_;
                continue;
            }
            wait = static_cast<int>(left);
        }
        // The result is not needed: the loop scans the buffer again and then checks gone_ and
        // stop_.
        fill_once(wait);
    }
}

// Takes one frame and compares type, sequence number and payload exactly. A mismatch is counted in
// deviations_ and the frame is consumed, except for an unexpected SETUP. False means either a
// mismatch or no frame at all; only the former counts as a deviation.
bool mcu::expect(const char* what, uint8_t ft, uint8_t seq, std::span<const uint8_t> payload) {
    host_frame f;
    if (!next(f)) {
        logf("host gone while waiting for %s", what);
        return false;
    }
    // The sizes are compared before std::equal, which would otherwise read past the end of a
    // shorter received payload.
    const bool ok = f.ft == ft && f.seq == seq &&
                    f.payload.size() == payload.size() &&
                    std::equal(payload.begin(), payload.end(), f.payload.begin());
    if (!ok) {
        ++deviations_;
        logf("unexpected: wanted %s seq=0x%02X", what, seq);
        // A SETUP out of turn means the host has started over, so it is kept for the next call of
        // next, where the opening of a new conversation can be matched against it.
        if (f.ft == kFtSetup && ft != kFtSetup) {
            held_ = f;
            held_setup_ = true;
        }
    }
    return ok;
}

// Takes bytes as they come, without looking for frames. It waits without limit for the first byte,
// then collects until quiet_ms pass with nothing new, and empties rx_ so that next does not see
// the same bytes again.
bool mcu::hear_raw(bytes& raw, int quiet_ms) {
    while (rx_.fill == 0) {
        if (gone_ || (stop_ != nullptr && *stop_)) return false;
        fill_once(-1);
    }
    while (fill_once(quiet_ms)) {
    }
    raw.assign(rx_.data, rx_.data + rx_.fill);
    rx_.fill = 0;
    return true;
}

bool mcu::expect_setup() { return expect("SETUP", kFtSetup, 0x01); }
bool mcu::expect_ack(uint8_t seq) { return expect("ACK", kFtAck, seq); }
bool mcu::expect_request() { return expect("REQ_TYPE", kFt06, 0x02, kRequestPayload); }
bool mcu::expect_close() { return expect("CLOSE", kFtClose, 0x03); }

void mcu::send(const char* what, const bytes& b) { send_split(what, b, b.size(), 0); }

// Writes b in pieces with a pause between them, but none after the last: 10 bytes with a piece of
// 4 go out as 4, 4 and 2, with two pauses. It logs the frame before writing, so a failed write
// still leaves a tx line, followed by the error.
void mcu::send_split(const char* what, const bytes& b, size_t piece, int gap_ms) {
    if (fd_ < 0) return;
    release_host_end_once_configured();
    log_frame("tx", what, b);
    // A piece of zero would never advance off. This also covers send with an empty frame, where
    // the loop does not run at all.
    if (piece == 0) piece = 1;
    for (size_t off = 0; off < b.size();) {
        const size_t n = std::min(piece, b.size() - off);
        size_t done = 0;
        while (done < n) {
            const ssize_t w = write(fd_, b.data() + off + done, n - done);
            if (w > 0) {
                done += static_cast<size_t>(w);
            } else if (w < 0 && errno == EAGAIN) {
                // The line is full: wait up to 100 ms for room, then try the same remainder again.
                // There is no overall limit, so a host that never reads holds the simulator here.
                pollfd p{fd_, POLLOUT, 0};
                poll(&p, 1, 100);
            } else if (w < 0 && errno == EINTR) {
                continue;
            } else {
                logf("write failed: %s", std::strerror(errno));
                return;
            }
        }
        off += n;
        if (gap_ms > 0 && off < b.size()) sleep_ms(gap_ms);
    }
}

// Waits until the host has read its input queue empty, for at most 2 s. Without access to the
// host's side it falls back on a fixed 100 ms.
void mcu::wait_delivered() {
    const int tty = host_end();
    if (tty < 0) {
        sleep_ms(100);
        return;
    }
    // Bytes written to the master pass through the pty's flip buffer before
    // the host's side counts them, so an empty input queue only means
    // "delivered" once that hand-over has had time to happen.
    const int64_t start = now_ms();
    while (now_ms() - start < 2000) {
        int queued = 0;
        if (ioctl(tty, FIONREAD, &queued) != 0 || (queued == 0 && now_ms() - start >= 5)) break;
        sleep_ms(1);
    }
    done_with(tty);
}

void mcu::wait_host_configured() {
    const int tty = host_end();
    if (tty < 0) return;
    // The simulator leaves the line at its default speed; the host sets 460800.
    const int64_t start = now_ms();
    bool configured = false;
    while (!configured && now_ms() - start < 10000) {
        termios t{};
        configured = tcgetattr(tty, &t) == 0 && cfgetospeed(&t) == B460800;
        if (!configured) sleep_ms(1);
    }
    // This must come before the release: tty may be tty_ itself, and done_with recognises that
    // only while tty_ still holds the number. After a release it would close the same number
    // twice.
    done_with(tty);
    release_host_end_once_configured();
    if (!configured) logf("host never configured the line");
}

// Terminal settings belong to the line, not to a descriptor, so a change made here also applies to
// the host's open descriptor. The current settings are read first so that the other fields are
// kept.
void mcu::reconfigure_host_line(unsigned speed_code) {
    const int tty = host_end();
    if (tty < 0) return;
    termios t{};
    tcgetattr(tty, &t);
    cfsetispeed(&t, static_cast<speed_t>(speed_code));
    cfsetospeed(&t, static_cast<speed_t>(speed_code));
    // In non-canonical mode, a read waits for a first byte and then returns once 0.5 s pass
    // without another, VTIME being in tenths of a second.
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 5;
    if (tcsetattr(tty, TCSANOW, &t) != 0)
        logf("reconfigure: %s", std::strerror(errno));
    else
        logf("line reconfigured under the host");
    done_with(tty);
}

// TCOOFF suspends output on the terminal itself, so what the host writes no longer reaches the
// MCU's side.
void mcu::stop_host_output() {
    const int tty = host_end();
    if (tty < 0) return;
    if (tcflow(tty, TCOOFF) != 0)
        logf("tcflow: %s", std::strerror(errno));
    else
        logf("the host's output stopped (TCOOFF)");
    done_with(tty);
}

// Leaves the line able to take just `room` more bytes from the host, by stuffing it with zero
// filler. A room of kHoldStep or more is ignored, as the method works by freeing one step and
// refilling part of it. log_after_filler later skips the filler.
void mcu::hold_host_output(size_t room) {
    if (room >= kHoldStep) return;
    const int tty = host_end();
    if (tty < 0) return;
    // The filler loops find the line full by a failing write, which would block without
    // O_NONBLOCK. The old flags are put back at the end because tty may be the long-lived tty_.
    const int flags = fcntl(tty, F_GETFL);
    fcntl(tty, F_SETFL, flags | O_NONBLOCK);
    const uint8_t filler = 0x00;
    // Filler one byte at a time until the line takes no more, even once the
    // kernel has moved what it could to the MCU's side.
    const auto fill = [&] {
        long n = 0;
        for (;;) {
            if (write(tty, &filler, 1) == 1) {
                ++n;
                continue;
            }
            // A refused write is final only if it fails again after 20 ms, the time given to the
            // kernel to move bytes across.
            sleep_ms(20);
            if (write(tty, &filler, 1) != 1) return n;
            ++n;
        }
    };
    // The kernel frees the line's buffers in pieces: once full, taking a
    // whole step off the MCU's side makes room for exactly that step again.
    // A few rounds settle that, then a step less `room` is written.
    const auto take_step = [&] {
        // Reads fd_ directly, past rx_, so the filler never reaches the frame scanner. The 2 s
        // limit ends the loop if the line holds less than a step.
        uint8_t buf[kHoldStep];
        size_t got = 0;
        const int64_t give_up = now_ms() + 2000;
        while (got < kHoldStep && now_ms() < give_up) {
            const ssize_t n = read(fd_, buf, kHoldStep - got);
            if (n > 0)
                got += static_cast<size_t>(n);
            else
                sleep_ms(1);
        }
        sleep_ms(20);
    };
    fill();
    int steady = 0;
    for (int round = 0; round < 10 && steady < 2; ++round) {
        take_step();
        // Two rounds in a row must take exactly kHoldStep bytes; any other count starts over at 0.
        // Ten rounds are the limit, and the log then reports that the room could not be set.
        steady = fill() == static_cast<long>(kHoldStep) ? steady + 1 : 0;
    }
    // One more step is freed and refilled short by `room`: for a room of 10, kHoldStep - 10 filler
    // bytes are written and 10 are left for the host.
    take_step();
    long written = 0;
    while (written < static_cast<long>(kHoldStep - room) && write(tty, &filler, 1) == 1) ++written;
    fcntl(tty, F_SETFL, flags);
    done_with(tty);
    if (steady < 2 || written != static_cast<long>(kHoldStep - room))
        logf("hold: the line's room could not be set (%ld filler bytes taken)", written);
    else
        logf("the host's output held: the line takes %zu more bytes", room);
}

void mcu::log_after_filler() {
    // Waits up to 30 s for the host to exit, so that its last writes are on the line before it is
    // read out.
    if (exit_fd_ >= 0) {
        pollfd p{exit_fd_, POLLIN, 0};
        poll(&p, 1, 30000);
    }
    bytes rest;
    uint8_t buf[4096];
    bool past_filler = false;
    for (;;) {
        const ssize_t n = read(fd_, buf, sizeof buf);
        if (n <= 0) break;
        for (ssize_t i = 0; i < n; ++i) {
            // Only leading zeros are dropped. Once another value has been seen, zeros are kept
            // too: 00 00 05 00 is logged as 05 00.
            past_filler = past_filler || buf[i] != 0x00;
            if (past_filler) rest.push_back(buf[i]);
        }
    }
    if (rest.empty())
        logf("after the filler: nothing");
    else
        log_frame("after the filler:", "bytes", rest);
}

// Which of its descriptors the host has the line on: 0, 1 or 2 would carry
// its own text into the MCU's UART.
void mcu::log_host_descriptor() {
    // Set before the checks, so the search is made once even if it fails.
    descriptor_logged_ = true;
    struct stat line {};
    line.st_rdev = tty_rdev_;
    if (host_pid_ <= 0 || tty_rdev_ == 0) return;
    // Every descriptor, however high: a parent may leave a thousand open.
    char dir_path[64];
    std::snprintf(dir_path, sizeof dir_path, "/proc/%d/fd", static_cast<int>(host_pid_));
    DIR* dir = opendir(dir_path);
    if (dir == nullptr) return;
    int lowest = -1;
    while (const dirent* e = readdir(dir)) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
        const int fd = std::atoi(e->d_name);
        struct stat st {};
        // fstatat follows the /proc link to the open file, so the device number can be compared.
        // readdir promises no order, so the lowest match is tracked.
        if (fstatat(dirfd(dir), e->d_name, &st, 0) == 0 && S_ISCHR(st.st_mode) &&
            st.st_rdev == line.st_rdev && (lowest < 0 || fd < lowest))
            lowest = fd;
    }
    closedir(dir);
    if (lowest >= 0) logf("host has the line on descriptor %d", lowest);
}

// Tells whether any bytes are waiting, not whether they form a frame. It does not block and leaves
// them in rx_ for next or hear_raw.
bool mcu::host_spoke() {
    if (rx_.fill > 0) return true;
    fill_once(0);
    return rx_.fill > 0;
}

void mcu::pause_ms(int ms) {
    release_host_end_once_configured();
    sleep_ms(ms);
}

namespace {

// The state letter of /proc/PID/stat ('T' once stopped), or 0.
char process_state(pid_t pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    FILE* f = std::fopen(path, "re");
    if (f == nullptr) return 0;
    char buf[512] = {};
    const size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    // "PID (COMM) S ...": COMM may hold spaces and parentheses.
    const char* close = std::strrchr(buf, ')');
    // The search is from the right, so "12 (a) b) S" yields S: the letter stands two past the last
    // parenthesis. The bound check covers text cut short before it.
    return close != nullptr && close + 2 < buf + n ? close[2] : 0;
}

}  // namespace

void mcu::freeze_host(bool frozen) {
    // A pid of 0 or below would make kill address a process group or more, not one process.
    if (host_pid_ <= 0) return;
    kill(host_pid_, frozen ? SIGSTOP : SIGCONT);
    // SIGSTOP takes effect when the host next enters the kernel; until it has,
    // it could still read what is sent next.
    const int64_t start = now_ms();
    while (frozen && process_state(host_pid_) != 'T' && now_ms() - start < 2000) sleep_ms(1);
    logf("host %s", frozen ? "stopped" : "resumed");
}

// With fd_ at -1, later sends do nothing and the next fill_once sets gone_, which ends the waits
// in next and hear_raw. A second call has no effect.
void mcu::vanish() {
    if (fd_ < 0) return;
    logf("vanish: closing the MCU's end of the line");
    close(fd_);
    fd_ = -1;
    rx_.fill = 0;  // a vanished MCU has not read what was still in flight
}

// Runs until the host is gone or stop_ is set, counting each further frame as a deviation,
// including a SETUP that expect had put back.
void mcu::drain_unexpected() {
    host_frame f;
    while (next(f)) {
        ++deviations_;
        logf("unexpected: the conversation was over");
    }
}
