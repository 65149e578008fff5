// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The mcu-diag authors
#include "diag/run.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "diag/console.h"
#include "diag/explain.h"
#include "diag/hints.h"
#include "diag/signals.h"
#include "link/frame.h"
#include "link/receiver.h"
#include "serial/clock.h"
#include "serial/serial.h"

namespace {

constexpr int kDrainPollMs = 100;
constexpr size_t kDrainChunk = 256;
// A line that never pauses would keep the drain going forever.
constexpr int kDrainLimitMs = 1000;
constexpr int kSetupAckWaitMs = 3000;
constexpr int kFirstReplyWaitMs = 2500;
constexpr int kVersionWaitMs = 3000;
constexpr int kVersionAttempts = 5;
// After a first reply that is this program's own SETUP coming back, the line
// is watched this long for a frame behind it, for the hint only: on a
// half-duplex line the MCU's SETUPACK follows the echo within a few
// milliseconds. Two of the receiver's polls cover an MCU that answers late
// and a loaded host, and cost a failed run 0.15 s at most.
constexpr int kEchoLookMs = 100;
// Frames sent that a looped line may bring back: SETUP, ACK, the request and
// an AUTO-ACK per attempt.
constexpr int kSentKept = 3 + kVersionAttempts;

constexpr uint8_t kSetupSeq = 0x01;
constexpr uint8_t kRequestSeq = 0x02;
constexpr uint8_t kCloseSeq = 0x03;
constexpr uint8_t kRequestPayload[] = {0x01, 0x86, 0x02};
// A type-0x06 payload starting with these two bytes is the version response.
constexpr uint8_t kVersionTag0 = 0x01;
constexpr uint8_t kVersionTag1 = 0x02;

// Everything the conversation keeps between steps.
struct run_state {
    serial_port port{};
    int fd = -1;                     // port.fd
    int frames_held = 0;             // frames the line did not let out in time
    rx_buffer rx{};                  // survives across receives: see rx_buffer
    uint8_t frame[kFrameMaxLen]{};   // last frame received, raw
    size_t frame_len = 0;
    uint8_t seq = 0;                 // decoded fields of that frame
    uint8_t ft = 0;
    uint8_t payload[kFrameMaxLen]{};
    size_t payload_len = 0;
    wait_mark wait{};                // what the port showed when a wait began
    uint8_t sent[kSentKept][16]{};   // the frames sent, to know them if they come back
    size_t sent_len[kSentKept]{};
    int sent_n = 0;
};

// Whether the frame last received is one this program sent, byte for byte.
bool is_own_frame(const run_state& s) {
    for (int i = 0; i < s.sent_n; ++i)
        if (s.sent_len[i] == s.frame_len && std::memcmp(s.sent[i], s.frame, s.frame_len) == 0)
            return true;
    return false;
}

// A failed write shows up as the missing reply; there is nothing else to do.
// Once stopping, no step of the conversation starts: only the CLOSE leaves.
// (A frame whose trace line a stop interrupted still goes: it was under way.)
serial_sent send_frame(run_state& s, const char* label, uint8_t seq, uint8_t type,
                       const uint8_t* payload = nullptr, size_t payload_len = 0) {
    if (stop_requested() && type != kFtClose) return {};
    uint8_t out[32];
    const size_t len = build_frame(out, seq, type, payload, payload_len);
    print_hex(label, out, len);
    if (s.sent_n < kSentKept && len <= sizeof s.sent[0]) {
        std::memcpy(s.sent[s.sent_n], out, len);
        s.sent_len[s.sent_n++] = len;
    }
    serial_sent sent;
    serial_write(s.fd, out, len, stop_flag(), &sent);
    if (sent.held) ++s.frames_held;
    return sent;
}

// -1 on timeout and when a stop signal cut the wait short (stop_requested()).
int receive(run_state& s, int timeout_ms) {
    return read_frame(s.fd, &s.rx, s.frame, &s.frame_len, timeout_ms, stop_flag());
}

int decode(run_state& s) {
    return parse_frame(s.frame, s.frame_len, &s.seq, &s.ft, s.payload, &s.payload_len);
}

}  // namespace

// Bytes the MCU sent before this run (a reply to an earlier one, boot noise)
// must not be taken for answers: read until the line has been quiet a while.
void drain(int fd, const volatile sig_atomic_t* stop) {
    uint8_t scratch[kDrainChunk];
    const int64_t start = monotonic_ms();
    // Checked on every pass: with bytes back to back the poll never waits,
    // so a signal lands outside it and interrupts nothing.
    const auto stopped = [stop] { return stop != nullptr && *stop != 0; };
    // A signal that is no stop (a timer the parent left armed) does not cut
    // a poll short: serial_read resumes it.
    while (!stopped() &&
           serial_read(fd, scratch, sizeof scratch, kDrainPollMs, nullptr, stop) > 0) {
        if (monotonic_ms() - start >= kDrainLimitMs) {
            std::printf("[HINT] Line never quiet for %d ms; stopped draining after %d ms\n",
                        kDrainPollMs, kDrainLimitMs);
            return;
        }
    }
}

namespace {

// The verdict is given; what the wrong reply was is for the hint alone. When
// it is the SETUP coming back, a short look tells a loop from a half-duplex
// line whose MCU did answer. Nothing of it reaches stdout.
void explain_reply(run_state& s) {
    reply_facts r;
    r.ft = s.ft;
    r.own = is_own_frame(s);
    if (r.own && receive(s, kEchoLookMs) == 0 && decode(s) == 0) {
        r.next_seen = true;
        r.next_ft = s.ft;
        r.next_own = is_own_frame(s);
    }
    if (stop_requested()) return;
    hint_wrong_reply(s.fd, r);
}

// Returns true when the link is up, with the SETUPACK decoded in s.
bool link_setup(run_state& s) {
    drain(s.fd, stop_flag());
    if (stop_requested()) return false;
    hint_wait_begin(s.fd, &s.rx, &s.wait);
    send_frame(s, "TX SETUP", kSetupSeq, kFtSetup);
    if (stop_requested()) return false;

    if (receive(s, kSetupAckWaitMs) != 0) {
        if (stop_requested()) return false;
        std::printf("[TIMEOUT] No SETUPACK received within 3s\n");
        std::printf("[HINT] MCU may be offline, wrong baud, or ttyS7 not connected to MCU\n");
        hint_wait_failure(s.fd, s.rx, s.wait);
        return false;
    }
    if (decode(s) != 0) {
        std::printf("[ERROR] Failed to parse SETUPACK\n");
        return false;
    }
    print_hex("RX", s.frame, s.frame_len);
    std::printf("  -> ft=0x%02X (%s) seq=0x%02X\n", s.ft,
                s.ft == kFtSetupAck ? "SETUPACK" : "???", s.seq);
    if (s.ft != kFtSetupAck) {
        std::printf("[ERROR] Expected SETUPACK(0x03), got 0x%02X\n", s.ft);
        explain_reply(s);
        return false;
    }
    std::printf("[PASS] Link established (SETUPACK seq=0x%02X)\n\n", s.seq);
    return true;
}

bool is_version_response(const run_state& s) {
    return s.ft == kFt06 && s.payload_len >= 2 && s.payload[0] == kVersionTag0 &&
           s.payload[1] == kVersionTag1;
}

void print_version(const run_state& s) {
    std::printf("\n[FOUND] MCU Version Response!\n");
    if (s.payload_len <= 2) return;
    std::printf("  Version string: ");
    for (size_t i = 2; i < s.payload_len; ++i) {
        const uint8_t c = s.payload[i];
        std::printf("%c", c >= 0x20 && c <= 0x7E ? c : '?');
    }
    std::printf("\n  Version hex: ");
    for (size_t i = 2; i < s.payload_len; ++i) std::printf("%02X ", s.payload[i]);
    std::printf("\n");
}

// Returns true when the version response arrived.
bool version_query(run_state& s, uint8_t setupack_seq) {
    if (stop_requested()) return false;
    send_frame(s, "TX ACK", setupack_seq, kFtAck);
    if (stop_requested()) return false;
    send_frame(s, "TX REQ_TYPE(0x86)", kRequestSeq, kFt06, kRequestPayload,
               sizeof kRequestPayload);

    // The MCU's first reply is its acknowledgement of the request; it is shown
    // for the record only.
    if (receive(s, kFirstReplyWaitMs) == 0) {
        decode(s);
        print_hex("RX", s.frame, s.frame_len);
        std::printf("  -> ft=0x%02X seq=0x%02X\n", s.ft, s.seq);
    }

    if (stop_requested()) return false;
    std::printf("\nWaiting for MCU version response...\n");
    bool found = false;
    int own_back = 0;  // frames this program sent, come back
    hint_wait_begin(s.fd, &s.rx, &s.wait);
    for (int attempt = 0; attempt < kVersionAttempts && !found; ++attempt) {
        if (receive(s, kVersionWaitMs) != 0) {
            if (stop_requested()) return false;
            std::printf("[TIMEOUT] attempt %d/%d\n", attempt + 1, kVersionAttempts);
            continue;
        }
        if (decode(s) != 0) {
            print_hex("RX (parse fail)", s.frame, s.frame_len);
            continue;
        }
        print_hex("RX", s.frame, s.frame_len);
        if (is_own_frame(s)) ++own_back;
        std::printf("  -> ft=0x%02X seq=0x%02X payload_len=%zu\n", s.ft, s.seq, s.payload_len);
        if (s.payload_len != 0) {
            std::printf("  -> payload: ");
            for (size_t i = 0; i < s.payload_len; ++i) std::printf("%02X ", s.payload[i]);
            std::printf("\n");
        }
        if (s.ft == kFt06 || s.ft == kFt08 || s.ft == kFt05)
            send_frame(s, "TX AUTO-ACK", s.seq, kFtAck);
        if (is_version_response(s)) {
            print_version(s);
            found = true;
        }
    }
    if (!found) {
        std::printf("\n[FAIL] Did not receive MCU version response\n");
        hint_own_frames_back(own_back);
        hint_wait_failure(s.fd, s.rx, s.wait);
    }
    return found;
}

}  // namespace

void print_hex(const char* label, const uint8_t* bytes, size_t count) {
    std::printf("%s [len=%zu] ", label, count);
    for (size_t i = 0; i < count; ++i) std::printf("%02X ", bytes[i]);
    std::printf("\n");
}

namespace {

// stderr lines follow the stdout lines they belong to, on one terminal too.
void flush_before_stderr() { std::fflush(stdout); }

void print_stderr(const std::string& lines) {
    if (lines.empty()) return;
    flush_before_stderr();
    std::fputs(lines.c_str(), stderr);
}

void warn_if_speed_not_taken(const serial_port& port, const char* path, int baud) {
    if (port.speed_taken) return;
    print_stderr(explain_speed_not_taken({path, baud, port.speed_in_force, port.speed_code}));
}

void warn_if_locked(const serial_port& port, const char* path) {
    if (!port.lock_busy) return;
    lock_facts f;
    f.path = path;
    f.holder = probe_lock_holder(port.fd);
    f.err = errno;
    print_stderr(explain_lock_busy(f));
}

// On a failure: a daemon that reconfigured the port mid-run (for its own
// blocking reads, at its own speed) explains a silent or garbled MCU.
void hint_if_settings_changed(const serial_port& port, const char* path) {
    int baud_now = -1;
    if (serial_settings_changed(port, &baud_now) != 1) return;
    print_stderr(explain_settings_changed({path, baud_now}));
}

// On a failure: frames that never left explain an MCU that never answered.
void hint_if_output_stopped(const run_state& s, const char* path) {
    if (s.frames_held == 0) return;
    const serial_modem m = serial_modem_lines(s.fd);
    print_stderr(explain_output_stopped({path, s.frames_held, kSerialWriteLimitMs, m.known, m.cts}));
}

void warn_if_trace_incomplete() {
    const int error = console_error();
    if (error == 0) return;
    std::fputs(explain_trace_incomplete(error).c_str(), stderr);
}

// A CLOSE that did not leave whole: what the MCU may have received.
void warn_if_close_cut(const close_facts& f) { print_stderr(explain_close(f)); }

[[noreturn]] void end_interrupted(bool link_up, bool close_sent) {
    const int signo = stop_signal();
    print_stderr(explain_interrupted({signo, link_up, close_sent}));
    end_by_signal(signo);
}

}  // namespace

int run_diagnostic(const char* path, int baud) {
    signals_catch();
    run_state s;
    s.fd = serial_open(path, baud, &s.port);
    if (s.fd < 0) {
        const int err = errno;  // serial_open's failing call
        std::fprintf(stderr, "Failed to open %s\n", path);
        hint_open_failure(path, err);
        warn_if_trace_incomplete();
        if (stop_requested()) end_interrupted(false, false);
        return 1;
    }
    warn_if_speed_not_taken(s.port, path, baud);
    std::printf("Opened %s @ %d\n", path, baud);
    warn_if_locked(s.port, path);

    bool found = false;
    const bool link_up = link_setup(s);
    if (link_up) found = version_query(s, s.seq);
    if (!found && !stop_requested()) {
        hint_if_output_stopped(s, path);
        hint_if_settings_changed(s.port, path);
    }
    // Once the link is up it is always closed: found or not, interrupted or not.
    close_facts closing;
    closing.path = path;
    serial_sent sent;
    if (link_up) {
        closing.len = kFrameOverhead;
        sent = send_frame(s, "TX CLOSE", kCloseSeq, kFtClose);
        closing.accepted = sent.accepted;
    }
    // Whoever shares the port finds its own settings again, once the CLOSE
    // has left at the speed it was sent with.
    bool discarded = false;
    serial_close(&s.port, stop_flag(), &discarded);
    closing.left = link_up && sent.accepted == closing.len && !sent.cut && !discarded;
    if (link_up) warn_if_close_cut(closing);
    warn_if_trace_incomplete();
    if (stop_requested()) end_interrupted(link_up, closing.left);
    return found ? 0 : 1;
}
