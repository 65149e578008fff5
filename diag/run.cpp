// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The mcu-diag authors
#include "diag/run.h"

#include <sys/utsname.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "diag/console.h"
#include "diag/explain.h"
#include "diag/gather.h"
#include "diag/signals.h"
#include "link/frame.h"
#include "link/receiver.h"
#include "serial/clock.h"
#include "serial/serial.h"
#include "report/document.h"
#include "verdict/conclude.h"
#include "verdict/evidence.h"

namespace {

constexpr int kDrainPollMs = 100;
constexpr size_t kDrainChunk = 256;
// A line that never pauses would keep the drain going forever.
constexpr int kDrainLimitMs = 1000;
constexpr int kSetupAckWaitMs = 3000;
constexpr int kFirstReplyWaitMs = 2500;
constexpr int kVersionWaitMs = 3000;
// After a first reply that is this program's own SETUP coming back, the line
// is watched this long for a frame behind it, for the hint only: on a
// half-duplex line the MCU's SETUPACK follows the echo within a few
// milliseconds. Two of the receiver's polls cover an MCU that answers late
// and a loaded host, and cost a failed run 0.15 s at most.
constexpr int kEchoLookMs = 100;

// Room for the trace that the report holds in place of stdout, taken once
// before the port opens: at most seven frames received are traced (the
// reply to SETUP, the first reply, five in the version wait), each with a
// line of its bytes and one of its payload, and the version's two lines,
// each line at most a label and three characters a byte; every other line
// is short.
constexpr size_t kTraceLineMax = 32 + 3 * kFrameMaxLen;
constexpr size_t kTraceMax = (7 * 2 + 2) * kTraceLineMax + 64 * 80;

constexpr uint8_t kRequestPayload[] = {0x01, 0x86, 0x02};

// Everything the conversation keeps between steps.
struct run_state {
    serial_port port{};
    int fd = -1;                     // port.fd
    rx_buffer rx{};                  // survives across receives: see rx_buffer
    uint8_t frame[kFrameMaxLen]{};   // last frame received, raw
    size_t frame_len = 0;
    uint8_t seq = 0;                 // decoded fields of that frame
    uint8_t ft = 0;
    uint8_t payload[kFrameMaxLen]{};
    size_t payload_len = 0;
    wait_mark wait{};                // what the port showed when a wait began
    int64_t opened_us = 0;           // when the port opened, on the monotonic clock
    run_record rec;                  // everything seen, for the conclusion
    cause concluded = cause::pass;   // what a failure concluded
    bool has_conclusion = false;     // the conclusion said, for the report
    conclusion said;
    std::vector<report_message> messages;  // what stderr said, for the report
    run_options opt;
    int last = -1;                   // the record's index of the frame last received
    timespec started{};              // when the run started, on the realtime clock,
    int64_t started_mono_us = 0;     // and on the monotonic one
    const char* traced_not_sent = nullptr;  // the label of a frame a stop kept
                                            // from the line after its trace
};

int64_t mono_us() {
    const timespec t = monotonic_now();
    return static_cast<int64_t>(t.tv_sec) * 1'000'000 + t.tv_nsec / 1000;
}

int64_t now_us(const run_state& s) { return mono_us() - s.opened_us; }

send_outcome outcome_of(const serial_sent& sent, size_t len) {
    if (sent.cut) return send_outcome::cut;
    if (sent.held) return send_outcome::held;
    if (sent.accepted == len && sent.left) return send_outcome::left;
    return sent.accepted == 0 ? send_outcome::not_sent : send_outcome::held;
}

// A failed write shows up as the missing reply; the record keeps what became
// of it for the conclusion. Once stopping, no step of the conversation
// starts: only the CLOSE leaves. The stop is looked at again once the trace
// line is out: writing it may block (stdout a pipe nobody reads, a terminal
// held with Ctrl-S) until the stop's ticker frees it, and the frame it
// shows then stays unsent, in the record as such and named on stderr.
serial_sent send_frame(run_state& s, run_step step, const char* label, uint8_t seq, uint8_t type,
                       const uint8_t* payload = nullptr, size_t payload_len = 0) {
    if (stop_requested() && type != kFtClose) return {};
    uint8_t out[32];
    const size_t len = build_frame(out, seq, type, payload, payload_len);
    print_hex(label, out, len);
    // A frame's time is when it was handed to the port: answers are timed
    // from there.
    const int64_t handed = now_us(s);
    serial_sent sent;
    if (stop_requested() && type != kFtClose) {
        const int i = record_frame(s.rec, true, step, handed, out, len);
        if (i >= 0) s.rec.frames[i].outcome = send_outcome::not_sent;
        s.traced_not_sent = label;
        return sent;
    }
    serial_write(s.fd, out, len, stop_flag(), &sent);
    const int i = record_frame(s.rec, true, step, handed, out, len);
    if (i >= 0) {
        s.rec.frames[i].outcome = outcome_of(sent, len);
        s.rec.frames[i].accepted = sent.accepted;
    }
    return sent;
}

// -1 on timeout and when a stop signal cut the wait short (stop_requested()).
int receive(run_state& s, run_step step, int timeout_ms) {
    const int got = read_frame(s.fd, &s.rx, s.frame, &s.frame_len, timeout_ms, stop_flag());
    s.last = got == 0 ? record_frame(s.rec, false, step, now_us(s), s.frame, s.frame_len) : -1;
    // Until its trace line is printed.
    if (s.last >= 0) s.rec.frames[s.last].traced = false;
    return got;
}

int decode(run_state& s) {
    return parse_frame(s.frame, s.frame_len, &s.seq, &s.ft, s.payload, &s.payload_len);
}

// The frame last received, on the trace: the record keeps which are.
void trace_received(run_state& s, const char* label) {
    print_hex(label, s.frame, s.frame_len);
    if (s.last >= 0) s.rec.frames[s.last].traced = true;
}

}  // namespace

// Bytes the MCU sent before this run (a reply to an earlier one, boot noise)
// must not be taken for answers: read until the line has been quiet a while.
const char* drain_cut_line() {
    static_assert(kDrainPollMs == 100 && kDrainLimitMs == 1000, "the line states both");
    return "[HINT] Line never quiet for 100 ms; stopped draining after 1000 ms\n";
}

bool drain(int fd, const volatile sig_atomic_t* stop, uint64_t* bytes) {
    uint8_t scratch[kDrainChunk];
    uint64_t thrown = 0;
    if (bytes == nullptr) bytes = &thrown;
    *bytes = 0;
    const int64_t start = monotonic_ms();
    // Checked on every pass: with bytes back to back the poll never waits,
    // so a signal lands outside it and interrupts nothing.
    const auto stopped = [stop] { return stop != nullptr && *stop != 0; };
    // A signal that is no stop (a timer the parent left armed) does not cut
    // a poll short: serial_read resumes it.
    for (int n; !stopped() && (n = serial_read(fd, scratch, sizeof scratch, kDrainPollMs, nullptr,
                                                 stop)) > 0;) {
        *bytes += static_cast<uint64_t>(n);
        if (monotonic_ms() - start >= kDrainLimitMs) {
            std::fputs(drain_cut_line(), stdout);
            return true;
        }
    }
    return false;
}

namespace {

// The verdict is given; what the wrong reply was is for the conclusion
// alone. A short look behind it tells a loop from a half-duplex line whose
// MCU did answer, and a frame that crossed the SETUPACK from an MCU that
// does not hear. Nothing of it reaches stdout.
void look_behind_reply(run_state& s) {
    s.rec.handshake = handshake_outcome::wrong_reply;
    s.rec.reply = s.last;
    if (receive(s, run_step::handshake, kEchoLookMs) == 0) s.rec.reply_next = s.last;
}

void conclude_failure(run_state& s);

// Returns true when the link is up, with the SETUPACK decoded in s.
bool link_setup(run_state& s) {
    s.rec.step = run_step::drain;
    s.rec.drain_cut = drain(s.fd, stop_flag(), &s.rec.drain_bytes);
    // On stdout, in the trace; the report keeps it as a message too.
    if (s.rec.drain_cut) s.messages.push_back(
            {kWarnDrainCut.id, severity::warning, drain_cut_line(), kWarnDrainCut.facts});
    if (stop_requested()) return false;
    s.rec.step = run_step::handshake;
    gather_wait_begin(s.fd, &s.rx, &s.wait);
    send_frame(s, run_step::handshake, "TX SETUP", kSetupSeq, kFtSetup);
    if (stop_requested()) return false;

    if (receive(s, run_step::handshake, kSetupAckWaitMs) != 0) {
        if (stop_requested()) return false;
        std::printf("[TIMEOUT] No SETUPACK received within 3s\n");
        std::printf("[HINT] MCU may be offline, wrong baud, or ttyS7 not connected to MCU\n");
        s.rec.handshake = handshake_outcome::timeout;
        s.rec.wait_failed = true;
        s.rec.wait_step = run_step::handshake;
        gather_wait(s.fd, s.rx, s.wait, &s.rec.wait);
        conclude_failure(s);
        return false;
    }
    s.rec.reply = s.last;
    if (decode(s) != 0) {
        std::printf("[ERROR] Failed to parse SETUPACK\n");
        s.rec.handshake = handshake_outcome::parse_fail;
        conclude_failure(s);
        return false;
    }
    trace_received(s, "RX");
    std::printf("  -> ft=0x%02X (%s) seq=0x%02X\n", s.ft,
                s.ft == kFtSetupAck ? "SETUPACK" : "???", s.seq);
    if (s.ft != kFtSetupAck) {
        std::printf("[ERROR] Expected SETUPACK(0x03), got 0x%02X\n", s.ft);
        look_behind_reply(s);
        conclude_failure(s);
        return false;
    }
    s.rec.handshake = handshake_outcome::ok;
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
    s.rec.step = run_step::request;
    send_frame(s, run_step::request, "TX ACK", setupack_seq, kFtAck);
    if (stop_requested()) return false;
    send_frame(s, run_step::request, "TX REQ_TYPE(0x86)", kRequestSeq, kFt06, kRequestPayload,
               sizeof kRequestPayload);

    // The MCU's first reply is its acknowledgement of the request; it is shown
    // for the record only.
    if (receive(s, run_step::request, kFirstReplyWaitMs) == 0) {
        s.rec.first_reply = s.last;
        decode(s);
        trace_received(s, "RX");
        std::printf("  -> ft=0x%02X seq=0x%02X\n", s.ft, s.seq);
    }

    if (stop_requested()) return false;
    std::printf("\nWaiting for MCU version response...\n");
    s.rec.step = run_step::version_wait;
    bool found = false;
    gather_wait_begin(s.fd, &s.rx, &s.wait);
    for (int attempt = 0; attempt < kVersionAttempts && !found; ++attempt) {
        if (receive(s, run_step::version_wait, kVersionWaitMs) != 0) {
            if (stop_requested()) return false;
            std::printf("[TIMEOUT] attempt %d/%d\n", attempt + 1, kVersionAttempts);
            continue;
        }
        if (decode(s) != 0) {
            trace_received(s, "RX (parse fail)");
            continue;
        }
        trace_received(s, "RX");
        std::printf("  -> ft=0x%02X seq=0x%02X payload_len=%zu\n", s.ft, s.seq, s.payload_len);
        if (s.payload_len != 0) {
            std::printf("  -> payload: ");
            for (size_t i = 0; i < s.payload_len; ++i) std::printf("%02X ", s.payload[i]);
            std::printf("\n");
        }
        if (s.ft == kFt06 || s.ft == kFt08 || s.ft == kFt05)
            send_frame(s, run_step::version_wait, "TX AUTO-ACK", s.seq, kFtAck);
        if (is_version_response(s)) {
            s.rec.version_frame = s.last;
            s.rec.version_found = true;
            print_version(s);
            found = true;
        }
    }
    if (!found) {
        std::printf("\n[FAIL] Did not receive MCU version response\n");
        s.rec.wait_failed = true;
        s.rec.wait_step = run_step::version_wait;
        gather_wait(s.fd, s.rx, s.wait, &s.rec.wait);
        conclude_failure(s);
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

// stderr lines follow the stdout lines they belong to, on one terminal too;
// the report keeps each with its id.
void say(run_state& s, const char* id, bool warning, const std::string& lines, fact_kind facts) {
    if (lines.empty()) return;
    std::fflush(stdout);
    std::fputs(lines.c_str(), stderr);
    s.messages.push_back({id, warning ? severity::warning : severity::hint, lines, facts});
}
void say(run_state& s, const warning_row& w, const std::string& lines) {
    say(s, w.id, true, lines, w.facts);
}
void say(run_state& s, const explained_part& p) { say(s, p.id, false, p.lines, p.facts); }

void warn_if_speed_not_taken(run_state& s, const char* path, int baud) {
    if (s.port.speed_taken) return;
    say(s, kWarnSpeedNotTaken,
        explain_speed_not_taken({path, baud, s.port.speed_in_force, s.port.speed_code}));
}

void warn_if_locked(run_state& s, const char* path) {
    if (!s.port.lock_busy) return;
    lock_facts f;
    f.path = path;
    f.holder = probe_lock_holder(s.port.fd);
    f.err = errno;
    s.rec.lock_busy = true;
    s.rec.lock_holder = f.holder;
    s.rec.lock_holder_comm = process_comm(f.holder);
    say(s, kWarnPortLocked, explain_lock_busy(f));
}

// Not in the report: the report is what stdout carries then.
void warn_if_trace_incomplete(const run_state& s) {
    if (s.opt.json) return;
    const int error = console_error();
    if (error == 0) return;
    std::fputs(explain_trace_incomplete(error).c_str(), stderr);
}

// A CLOSE that did not leave whole: what the MCU may have received.
void warn_if_close_cut(run_state& s, const close_facts& f) {
    say(s, f.accepted < f.len ? kWarnCloseCut : kWarnCloseNotWhole, explain_close(f));
}

// On a failure, once the conversation has said its last line: what else the
// port shows (who holds it, whether its settings or its output changed), and
// the one conclusion drawn from all of it. A stop concludes nothing.
void conclude_failure(run_state& s) {
    if (stop_requested()) return;
    run_record& r = s.rec;
    int baud_now = -1;
    r.settings_checked = true;
    if (serial_settings_changed(s.port, &baud_now) == 1) {
        r.settings_changed = true;
        r.baud_now = baud_now;
    }
    gather_holders(s.fd, &r);
    const conclusion c = conclude(r);
    s.concluded = c.id;
    s.said = c;
    s.has_conclusion = true;
    for (const explained_part& p : explain_parts(r, c)) say(s, p);
}

// With --json, the one document on stdout, once the run has ended; a
// document that did not get out whole is warned of (the exit status stays
// the run's).
void report(run_state& s, int status) {
    if (!s.opt.json) return;
    report_input in;
    in.version_string = s.opt.version_string != nullptr ? s.opt.version_string : "";
    in.argv = s.opt.argv;
    in.ignored_args = s.opt.ignored_args;
    in.exit_status = status;
    in.build = {s.opt.build_target != nullptr ? s.opt.build_target : "", s.opt.build_static};
    utsname u{};
    if (uname(&u) == 0) in.platform = {u.release, u.machine};
    in.started_ms = static_cast<int64_t>(s.started.tv_sec) * 1000 + s.started.tv_nsec / 1'000'000;
    in.duration_ms = (mono_us() - s.started_mono_us) / 1000;
    if (!s.opt.ignored_lines.empty())
        in.messages.push_back({kWarnArgumentIgnored.id, severity::warning, s.opt.ignored_lines,
                               kWarnArgumentIgnored.facts});
    in.messages.insert(in.messages.end(), s.messages.begin(), s.messages.end());
    in.trace = console_held_trace();
    console_show_trace(true);
    // The conclusion stderr gave, drawn when the conversation ended: what
    // the CLOSE did after it is a warning's. A stop concludes nothing.
    const conclusion c = s.has_conclusion && s.rec.stop_signal == 0 ? s.said : conclude(s.rec);
    const std::string doc = report_document(in, s.rec, c);
    int error = 0;
    if (!console_write_whole(doc, &error)) std::fputs(explain_report_incomplete(error).c_str(), stderr);
}

[[noreturn]] void end_interrupted(run_state& s, bool link_up, bool close_sent) {
    const int signo = stop_signal();
    s.rec.stop_signal = signo;
    say(s, kWarnInterrupted,
        explain_interrupted({signo, link_up, close_sent},
                            s.traced_not_sent != nullptr ? s.traced_not_sent : ""));
    report(s, 128 + signo);
    end_by_signal(signo);
}

}  // namespace

int run_diagnostic(const char* path, int baud, const run_options& opt) {
    signals_catch();
    // The record is large (it keeps every frame): it lives off the stack,
    // allocated once, before the port opens.
    const auto state = std::make_unique<run_state>();
    run_state& s = *state;
    clock_gettime(CLOCK_REALTIME, &s.started);
    s.started_mono_us = mono_us();
    s.opt = opt;
    s.rec.path = path;
    s.rec.baud = baud;
    s.rec.write_limit_ms = kSerialWriteLimitMs;
    // The report replaces the trace: stdout carries nothing else.
    if (opt.json) console_show_trace(false, kTraceMax);
    s.fd = serial_open(path, baud, &s.port);
    if (s.fd < 0) {
        const int err = errno;  // serial_open's failing call
        const std::string failed = "Failed to open " + std::string(path) + "\n";
        std::fputs(failed.c_str(), stderr);
        // The report has both lines: serial_open's, as perror words it, and ours.
        s.rec.open_call = s.port.failed_call;
        s.rec.open.err = err;
        std::string said;
        if (s.port.failed_call != nullptr)
            said = std::string(s.port.failed_call) + ": " + std::strerror(err) + "\n";
        s.messages.push_back({kErrorCallFailed.id, severity::error, said + failed, kErrorCallFailed.facts});
        if (!stop_requested()) {
            gather_open_failure(path, err, &s.rec.open);
            const conclusion c = conclude(s.rec);
            for (const explained_part& p : explain_parts(s.rec, c)) say(s, p);
        }
        warn_if_trace_incomplete(s);
        if (stop_requested()) end_interrupted(s, false, false);
        report(s, 1);
        return 1;
    }
    s.opened_us = mono_us();
    s.rec.opened = true;
    s.rec.speed_taken = s.port.speed_taken;
    s.rec.speed_in_force = s.port.speed_in_force;
    s.rec.speed_code = s.port.speed_code;
    warn_if_speed_not_taken(s, path, baud);
    std::printf("Opened %s @ %d\n", path, baud);
    warn_if_locked(s, path);

    bool found = false;
    const bool link_up = link_setup(s);
    if (link_up) found = version_query(s, s.seq);
    // Once the link is up it is always closed: found or not, interrupted or not.
    close_facts closing;
    closing.path = path;
    serial_sent sent;
    // A run that passed says nothing of its frames unless some never left.
    const int not_left = found ? frames_not_left(s.rec) : s.said.held;
    if (found && not_left > 0)
        say(s, kWarnOutputHeld, explain_output_held(not_left, kSerialWriteLimitMs));
    if (link_up) {
        // The run ended in the step before: the CLOSE is its epilogue.
        closing.len = kFrameOverhead;
        sent = send_frame(s, run_step::close, "TX CLOSE", kCloseSeq, kFtClose);
        closing.accepted = sent.accepted;
    }
    // Whoever shares the port finds its own settings again, once the CLOSE
    // has left at the speed it was sent with (a CLOSE seen to leave is not
    // waited for twice).
    bool discarded = false;
    serial_close(&s.port, stop_flag(), &discarded, &sent);
    closing.left = link_up && sent.accepted == closing.len && !sent.cut && !discarded;
    s.rec.close_tried = link_up;
    s.rec.close = closing;
    if (link_up) warn_if_close_cut(s, closing);
    // A stop says so in its own line; a port that went away, in the conclusion.
    if (link_up && !stop_requested() && s.concluded != cause::device_gone &&
        s.concluded != cause::read_failed)
        say(s, kWarnCloseNotSent,
            explain_close_not_sent(closing, not_left > 0, kSerialWriteLimitMs));
    warn_if_trace_incomplete(s);
    if (stop_requested()) end_interrupted(s, link_up, closing.left);
    const int status = found ? 0 : 1;
    report(s, status);
    return status;
}
