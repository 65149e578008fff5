// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The mcu-diag authors
#include "verdict/conclude.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "link/frame.h"

namespace {

cause open_cause(const open_failure_facts& f) {
    switch (f.err) {
        case ENOENT:
            if (f.node.dangling) return cause::port_missing;
            return f.kernel_list_known && !f.kernel_has_port ? cause::port_not_in_kernel
                                                               : cause::port_missing;
        case EACCES:
        case EPERM:
            if (!f.node.exists) return cause::open_failed;
            return mode_allows_caller(f) ? cause::policy_denied : cause::permission_denied;
        case EBUSY:
            return cause::port_exclusive;
        case ENXIO:
        case ENODEV:
            return f.node.sys_registered ? cause::driver_refused : cause::stale_node;
        case EIO:
            return f.node.sys_type == 0 ? cause::no_uart : cause::open_io_error;
        case ENOTTY:
        case EISDIR:
            return cause::not_a_terminal;
        default:
            return cause::open_failed;
    }
}


// Bytes the UART counted that this program did not read: another reader's.
// Only the count as the wait ended proves it: every byte it counts had
// reached the driver's buffer, or a reader, by the time the unread bytes
// were counted (a line still streaming runs the settled count ahead). -1
// when the counters cannot say, or are not kept.
long long bytes_taken(const wait_failure_facts& w) {
    if (!w.counts_known || !w.rx_count_kept) return -1;
    const long long surely = uart_got(w);
    const auto read = static_cast<long long>(w.rx.bytes_in);
    return surely > read ? surely - read : 0;
}

// The pid of another run of this program on the port: a holder's, else the
// lock's.
int other_run_pid(const run_record& r) {
    for (const holder& h : r.holders.holders)
        if (h.comm == r.own_comm) return static_cast<int>(h.pid);
    return r.lock_holder;
}

bool another_run_holds(const run_record& r) {
    if (r.own_comm.empty()) return false;
    if (r.lock_busy && r.lock_holder > 0 && r.lock_holder_comm == r.own_comm) return true;
    for (const holder& h : r.holders.holders)
        if (h.comm == r.own_comm) return true;
    return false;
}

// A descriptor this program inherited is its own: no other reader.
bool reader_seen(const run_record& r) {
    for (const holder& h : r.holders.holders)
        if (!h.inherited && (h.access == O_RDONLY || h.access == O_RDWR)) return true;
    return false;
}

sync_finding_kind sync_kind(const wait_failure_facts& w) {
    const uart_deltas d = wait_uart(w);
    return sync_judge(w.rx.sync.tally, uart_errors{d.known, d.framing, d.breaks}).kind;
}

// The first complete, valid frame among bytes from offset 1 on: what a false
// mark at offset 0 hid. Its type, or -1.
int frame_behind(const uint8_t* bytes, size_t n) {
    for (size_t at = 1; at + kFrameMinLen <= n; ++at) {
        if (bytes[at] != kSync0 || bytes[at + 1] != kSync1) continue;
        const size_t len = (static_cast<size_t>(bytes[at + 2]) << 8) | bytes[at + 3];
        if (len < kFrameMinLen || at + len > n) continue;
        uint8_t seq = 0, ft = 0, payload[kFrameMaxLen];
        size_t payload_len = 0;
        if (parse_frame(bytes + at, len, &seq, &ft, payload, &payload_len) == 0) return ft;
    }
    return -1;
}

// The first frame of the MCU's read after the request left.
const frame_event* answer_to_request(const run_record& r, const frame_event** request) {
    *request = nullptr;
    for (int i = 0; i < r.n_frames; ++i) {
        const frame_event& f = r.frames[i];
        if (*request == nullptr && f.sent && f.ft == kFt06 && f.len > kFrameOverhead) *request = &f;
        else if (*request != nullptr && !f.sent && !is_echo(r, i)) return &f;
    }
    return nullptr;
}

const frame_event* sent_frame(const run_record& r, uint8_t ft) {
    for (int i = 0; i < r.n_frames; ++i)
        if (r.frames[i].sent && r.frames[i].ft == ft) return &r.frames[i];
    return nullptr;
}

// The reply to SETUP, when it was not the SETUPACK.
cause reply_cause(const run_record& r, const conclusion& c) {
    const frame_event& f = r.frames[r.reply];
    const frame_event* next = r.reply_next >= 0 ? &r.frames[r.reply_next] : nullptr;
    if (f.twin >= 0 && is_echo(r, r.reply)) {
        if (next != nullptr && next->ft == kFtSetupAck && next->twin < 0) return cause::half_duplex;
        return cause::echo;
    }
    if (next != nullptr && next->ft == kFtSetupAck) return cause::setupack_behind_frame;
    switch (f.ft) {
        case kFtSetup:
        case kFtAck:
        case kFtClose:
            return cause::other_host;
        case kFt05:
        case kFt06:
        case kFt08:
            return c.reply_delay_us >= 0 && c.reply_delay_us <= kAtOnceUs ? cause::answered_other_type
                                                                          : cause::not_hearing;
        default:
            // A frame of a type nobody sends, yet at once: it heard.
            return c.reply_delay_us >= 0 && c.reply_delay_us <= kAtOnceUs ? cause::answered_other_type
                                                                          : cause::unknown_type;
    }
}

bool is_request(const frame_event& f) { return f.sent && f.ft == kFt06 && f.len > kFrameOverhead; }

bool is_version(const frame_event& f) {
    return !f.sent && f.ft == kFt06 && f.len >= kFrameOverhead + 2 && f.bytes[6] == kVersionTag0 &&
           f.bytes[7] == kVersionTag1;
}

}  // namespace

const char* cause_id(cause c) { return cause_of(c).id; }
const char* section_id(section s) { return section_of(s).id; }

bool mode_allows_caller(const open_failure_facts& f) {
    // root passes the mode bits; for anyone else they decide.
    if (f.caller.uid == 0) return true;
    const node_facts& n = f.node;
    mode_t bits = n.mode & 7;
    if (f.caller.uid == n.uid) bits = (n.mode >> 6) & 7;
    else
        for (gid_t g : f.caller.groups)
            if (g == n.gid) bits = (n.mode >> 3) & 7;
    return (bits & 6) == 6;
}

uart_deltas wait_uart(const wait_failure_facts& w) {
    uart_deltas d;
    d.known = w.counts_known;
    if (!d.known) return d;
    d.rx = w.after.rx - w.before.rx;
    d.framing = w.after.frame - w.before.frame;
    d.breaks = w.after.brk - w.before.brk;
    d.overruns = (w.after.overrun - w.before.overrun) + (w.after.buf_overrun - w.before.buf_overrun);
    return d;
}

long long uart_got(const wait_failure_facts& w) { return w.rx_at_end - w.before.rx - w.queued; }

bool hidden_from_caller(const holder_facts& h) {
    // hidepid hides nothing from root, nor from the mount's gid= group.
    if (h.hidepid.empty() || h.caller.uid == 0) return false;
    for (gid_t g : h.caller.groups)
        if (static_cast<long>(g) == h.hidepid_gid) return false;
    return true;
}

bool holders_ruled_out(const holder_facts& h) {
    for (const holder& p : h.holders)
        if (!p.inherited) return false;
    return h.unchecked == 0 && !hidden_from_caller(h);
}

bool left_line(const run_record& r, int i) {
    const frame_event& f = r.frames[i];
    if (!f.sent || f.outcome != send_outcome::held) return f.sent && f.outcome == send_outcome::left;
    for (int j = i + 1; j < r.n_frames; ++j) {
        const frame_event& g = r.frames[j];
        if (g.step == run_step::close) continue;
        if (g.sent) {
            if (g.outcome == send_outcome::left) return true;
            continue;
        }
        if (is_echo(r, j)) continue;
        if (f.ft == kFtSetup && g.ft == kFtSetupAck) return true;
        if (is_request(f) && ((g.ft == kFtAck && g.seq == kRequestSeq) || g.ft == kFt06)) return true;
    }
    return false;
}

int frames_not_left(const run_record& r) {
    int n = 0;
    for (int i = 0; i < r.n_frames; ++i)
        if (r.frames[i].sent && r.frames[i].step != run_step::close &&
            r.frames[i].outcome == send_outcome::held && !left_line(r, i))
            ++n;
    return n;
}

bool is_echo(const run_record& r, int i) {
    if (i < 0 || i >= r.n_frames) return false;
    const frame_event& f = r.frames[i];
    if (f.sent || f.twin < 0) return false;
    const frame_event& twin = r.frames[f.twin];
    // A twin that never left cannot have come back.
    if (twin.outcome == send_outcome::not_sent) return false;
    return f.t_us >= twin.t_us && f.t_us - twin.t_us <= kEchoWithinUs;
}

conclusion conclude(const run_record& r) {
    conclusion c;
    // What the report shows of any run, however it ended.
    c.held = frames_not_left(r);
    // The answers' times, from frames that left.
    if (r.reply >= 0) {
        const frame_event* setup = sent_frame(r, kFtSetup);
        if (setup != nullptr && setup->outcome != send_outcome::not_sent)
            c.reply_delay_us = r.frames[r.reply].t_us - setup->t_us;
    }
    const frame_event* request = nullptr;
    const frame_event* answer = answer_to_request(r, &request);
    if (answer != nullptr && request->outcome != send_outcome::not_sent)
        c.request_answer_us = answer->t_us - request->t_us;
    if (r.version_found && r.version_frame >= 0) {
        // Payload bytes 2 on; the text as the trace prints it.
        const frame_event& f = r.frames[r.version_frame];
        const uint8_t* text = f.bytes + kFrameOverhead - 1 + 2;
        const size_t n = f.len > kFrameOverhead + 2 ? f.len - kFrameOverhead - 2 : 0;
        c.version_bytes.assign(text, text + n);
        for (size_t i = 0; i < n; ++i)
            c.version_text += text[i] >= 0x20 && text[i] <= 0x7E ? static_cast<char>(text[i]) : '?';
    }
    if (r.stop_signal != 0) {
        c.id = cause::interrupted;
        return c;
    }
    if (!r.opened) {
        c.id = open_cause(r.open);
        return c;
    }
    if (r.version_found) {
        c.id = cause::pass;
        return c;
    }

    // The first reply is shown only: the request's ACK, the version
    // response come too soon, or a frame counted with the version wait's.
    bool version_first = false;
    if (r.first_reply >= 0 && !is_echo(r, r.first_reply)) {
        const frame_event& f = r.frames[r.first_reply];
        if (f.ft == kFtAck && f.seq == kRequestSeq) c.request_acked = true;
        else if (is_version(f)) version_first = true;
        else if (!(f.twin >= 0 && f.ft == kFtSetup)) c.first_reply_counted = true;
    }
    for (int i = 0; i < r.n_frames; ++i) {
        const frame_event& f = r.frames[i];
        if (f.sent) continue;
        if (f.twin >= 0 && is_echo(r, i)) {
            ++c.echoes;
            continue;
        }
        // A frame this program sends, come back late, is still no MCU's.
        if (f.twin >= 0 && f.ft == kFtSetup) continue;
        c.mcu_answered = true;
        if (f.step == run_step::version_wait || (i == r.first_reply && c.first_reply_counted))
            c.counted.push_back(i);
    }
    c.other_frames = static_cast<int>(c.counted.size());
    for (const int i : c.counted) {
        const frame_event& f = r.frames[i];
        if (f.ft != kFtAck) c.only_acks = false;
        const bool tagged = f.ft == kFt06 && f.len >= kFrameOverhead + 2;
        bool merged = false;
        for (conclusion::frame_kind& k : c.counted_kinds) {
            if (k.ft != f.ft || k.tagged != tagged) continue;
            if (tagged && (k.tag[0] != f.bytes[6] || k.tag[1] != f.bytes[7])) continue;
            ++k.n;
            merged = true;
            break;
        }
        if (merged) continue;
        conclusion::frame_kind k;
        k.ft = f.ft;
        k.tagged = tagged;
        if (tagged) {
            k.tag[0] = f.bytes[6];
            k.tag[1] = f.bytes[7];
        }
        k.n = 1;
        c.counted_kinds.push_back(k);
    }

    const wait_failure_facts& w = r.wait;
    const bool waited = r.wait_failed;
    const long long taken = waited ? bytes_taken(w) : -1;
    if (waited) {
        c.uart = wait_uart(w);
        c.bytes_had = w.rx.bytes_held + w.rx.bytes_in;
        c.bytes_outside = c.bytes_had > w.rx.frame_bytes ? c.bytes_had - w.rx.frame_bytes : 0;
        c.bytes_taken = taken;
        if (w.rx.held_len != 0) c.hidden_frame = frame_behind(w.rx.first, w.rx.first_n);
    }
    if (another_run_holds(r)) c.other_run_pid = other_run_pid(r);
    const bool empty_reads = waited && !w.hung_up && w.rx.empty_reads != 0;
    // The UART counted no more than was read: nobody else took any.
    const bool counted_all = waited && w.counts_known && w.rx_count_kept &&
                             wait_uart(w).rx - w.queued <= static_cast<long long>(w.rx.bytes_in);
    // Or the holder scan saw every process and found none but this one.
    const bool scan_saw_none = r.holders_scanned && holders_ruled_out(r.holders);
    const bool others_out = counted_all || scan_saw_none;

    if (waited && w.hung_up) c.id = cause::device_gone;
    else if (waited && w.rx.read_error != 0) c.id = cause::read_failed;
    else if (r.settings_changed && r.baud_now == 0) c.id = cause::line_hung_up;
    else if (c.held > 0) c.id = cause::output_stopped;
    // Another run takes the replies, and puts its own settings back when it
    // ends: it explains both.
    else if (another_run_holds(r)) c.id = cause::another_run;
    else if (r.settings_changed) c.id = cause::settings_changed;
    else if (taken > 0 || empty_reads) c.id = cause::reader_took_bytes;
    else if (r.handshake == handshake_outcome::wrong_reply && r.reply >= 0) c.id = reply_cause(r, c);
    // What came after the request, frame by frame: however the reads split
    // them, the same frames conclude the same.
    else if (r.wait_step == run_step::version_wait && version_first) c.id = cause::version_as_first_reply;
    // The request's ACK on time and then nothing at all: as when it comes late.
    else if (r.wait_step == run_step::version_wait &&
             (c.other_frames > 0 || (c.request_acked && w.rx.bytes_held + w.rx.bytes_in == 0)))
        c.id = cause::no_version_response;
    else if (r.wait_step == run_step::version_wait && c.echoes > 0) c.id = cause::own_frames_back;
    // Nothing came in the wait itself, only bytes held from before it that
    // formed no frame: the MCU's last words came before its silence.
    else if (waited && w.rx.bytes_in == 0 && w.rx.bytes_held != 0) c.id = cause::fell_silent;
    else if (reader_seen(r)) c.id = cause::reader_holds_port;
    else if (waited) {
        const uint64_t had = c.bytes_had;
        const uint64_t outside = c.bytes_outside;
        const sync_finding_kind k = sync_kind(w);
        if (k == sync_finding_kind::speed && !c.mcu_answered) c.id = cause::mcu_speed;
        else if (k == sync_finding_kind::much_slower && !c.mcu_answered) c.id = cause::mcu_much_slower;
        else if (k == sync_finding_kind::line_low) c.id = cause::line_low;
        else if (outside > 0 && w.rx.held_len != 0) c.id = cause::false_frame_start;
        else if (outside > 0 && w.rx.bad_checksum != 0) c.id = cause::bit_errors;
        else if (outside > 0 && had >= 4 && w.rx.printable * 10 >= had * 9) c.id = cause::foreign_text;
        else if (outside > 0) c.id = cause::no_frames;
        else if (c.mcu_answered) c.id = cause::silent_after_link;
        else c.id = cause::silent;
    } else if (c.mcu_answered) {
        c.id = cause::silent_after_link;
    } else {
        c.id = cause::silent;
    }

    // The evidence behind it.
    if (waited) {
        if (c.bytes_outside > 0) c.sections.push_back(section::wait_bytes);
        if (w.counts_known) c.sections.push_back(section::uart_counts);
        const bool silence = c.id == cause::silent || c.id == cause::silent_after_link;
        if (silence && !others_out) c.sections.push_back(section::unless_reader);
    }
    if (r.settings_changed && c.id != cause::settings_changed && c.id != cause::line_hung_up)
        c.sections.push_back(section::settings);
    if (c.held > 0 && c.id != cause::output_stopped) c.sections.push_back(section::output);
    // A holder is a suspicion: the wait's own evidence stays beside it.
    if (waited && c.id == cause::reader_holds_port && w.rx.bytes_held + w.rx.bytes_in == 0)
        c.sections.push_back(section::nothing_came);
    if (r.holders_scanned) c.sections.push_back(section::holders);
    return c;
}

const char* stop_signal_name(int signo) {
    switch (signo) {
        case SIGINT: return "SIGINT";
        case SIGTERM: return "SIGTERM";
        case SIGHUP: return "SIGHUP";
        case SIGQUIT: return "SIGQUIT";
        case SIGALRM: return "SIGALRM";
        default: return "";
    }
}

int record_frame(run_record& r, bool sent, run_step step, int64_t t_us, const uint8_t* bytes,
                 size_t len) {
    if (r.n_frames >= kMaxEvents || len > kEventBytes) return -1;
    const int i = r.n_frames++;
    frame_event& f = r.frames[i];
    f = frame_event{};
    f.sent = sent;
    f.step = step;
    f.t_us = t_us;
    std::memcpy(f.bytes, bytes, len);
    f.len = len;
    if (len >= kFrameMinLen) {
        f.seq = bytes[4];
        f.ft = bytes[5];
    }
    if (!sent)
        for (int j = i - 1; j >= 0; --j)
            if (r.frames[j].sent && r.frames[j].len == len &&
                std::memcmp(r.frames[j].bytes, bytes, len) == 0) {
                f.twin = j;
                break;
            }
    return i;
}
