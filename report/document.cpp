// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The mcu-diag authors
#include "report/document.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <ctime>

#include "link/frame.h"
#include "report/json_writer.h"

namespace {

// Turns one run's record, its conclusion and its printed messages into a single JSON text.
// report_document fixes the order of the top-level members and hands one json_writer to the
// helpers, which append at the writer's current place, so the order of calls is the order of the
// output. Most helpers write their own key; lines_of and user_name write only a value, so the
// caller must have written the key just before. Where a fact is unknown the key usually stays and
// its value is null, which keeps the shape steady for scripts.
const char* step_name(run_step s) {
    switch (s) {
        case run_step::open: return "open";
        case run_step::drain: return "drain";
        case run_step::handshake: return "handshake";
        case run_step::request: return "request";
        case run_step::version_wait: return "version_wait";
        case run_step::close: return "close";
    }
    return "open";
}

const char* outcome_name(send_outcome o) {
    switch (o) {
        case send_outcome::left: return "left";
        case send_outcome::held: return "held";
        case send_outcome::cut: return "cut";
        case send_outcome::not_sent: return "not_sent";
    }
    // A value that matches no case is reported as not sent, so it makes no claim that bytes went
    // out.
    return "not_sent";
}

// The open modes are compared whole, not tested as bits, because O_RDONLY is 0 on Linux. An
// argument with other open flags mixed in would come out as "read_write", so pass the access mode
// alone.
const char* access_name(int access) {
    return access == O_RDONLY ? "read" : access == O_WRONLY ? "write" : "read_write";
}

// Valid only directly inside an open object. In an array the writer would refuse the key but still
// add the string as an element.
void member(json_writer& j, const char* k, const std::string& v) {
    j.key(k);
    j.string(v);
}
template <typename T>
void number(json_writer& j, const char* k, T v) {
    // T reaches the writer unconverted, so a large unsigned 64-bit count keeps its value, and a
    // bool would come out as true or false.
    j.key(k);
    j.integer(v);
}

// The lines of a message, one string each, without their newlines.
void lines_of(json_writer& j, const std::string& text) {
    j.begin_array();
    size_t at = 0;
    // Empty lines are kept: "a\n\nb" gives "a", "" and then "b" from the tail below.
    for (size_t nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
        j.string(text.data() + at, nl - at);
    // Text that ends in a newline leaves at equal to the size, so no empty string is added after
    // the last line. Empty text gives an empty array.
    if (at < text.size()) j.string(text.data() + at, text.size() - at);
    j.end_array();
}

// Serves group names as well as user names; the caller picks the map. An id without an entry and
// one with an empty name both give null.
void user_name(json_writer& j, const std::map<unsigned, std::string>& names, unsigned id) {
    const auto it = names.find(id);
    if (it == names.end() || it->second.empty())
        j.null();
    else
        j.string(it->second);
}

// The failed wait's own place, whatever the conclusion: null when no wait
// failed.
void wait_facts(json_writer& j, const run_record& r, const conclusion& c) {
    const wait_failure_facts& w = r.wait;
    const rx_stats& rx = w.rx;
    j.key("wait");
    // The key is already written, so this null is its value and the member is present either way.
    if (!r.wait_failed) {
        j.null();
        return;
    }
    j.begin_object();
    member(j, "step", step_name(r.wait_step));
    number(j, "bytes_in", rx.bytes_in);
    number(j, "bytes_held", rx.bytes_held);
    number(j, "frame_bytes", rx.frame_bytes);
    number(j, "bytes_cut", rx.bytes_cut);
    number(j, "bad_checksum", rx.bad_checksum);
    number(j, "frame_starts", rx.marks);
    number(j, "empty_reads", rx.empty_reads);
    number(j, "read_errno", rx.read_error);
    j.key("hung_up");
    j.boolean(w.hung_up);
    j.key("first_bytes");
    j.hex(rx.first, rx.first_n);
    j.key("uart");
    // The counters come from the conclusion, but queued comes from the wait's own record. The
    // whole object is null when the counters are unknown, so that a missing count is not read as
    // zero errors.
    if (c.uart.known) {
        j.begin_object();
        number(j, "rx", c.uart.rx);
        number(j, "framing_errors", c.uart.framing);
        number(j, "breaks", c.uart.breaks);
        number(j, "overruns", c.uart.overruns);
        number(j, "queued", w.queued);
        j.end_object();
    } else {
        j.null();
    }
    j.end_object();
}

// Adds its members to the object the caller has open and opens none around them. The names are a
// separate argument because the failed open carries its own set, apart from the run's.
void holder_facts_of(json_writer& j, const holder_facts& h, const id_names& names) {
    j.key("holders");
    j.begin_array();
    for (const holder& p : h.holders) {
        j.begin_object();
        number(j, "pid", static_cast<int64_t>(p.pid));
        member(j, "name", p.comm);
        number(j, "uid", static_cast<uint64_t>(p.uid));
        j.key("user");
        user_name(j, names.users, p.uid);
        member(j, "access", access_name(p.access));
        member(j, "path", p.path);
        j.key("parent");
        j.boolean(p.parent);
        j.key("inherited");
        j.boolean(p.inherited);
        j.end_object();
    }
    j.end_array();
    // Read together with the list: an empty holders array with unchecked above 0 does not show
    // that the port is free.
    number(j, "unchecked", h.unchecked);
    j.key("hidepid");
    if (h.hidepid.empty()) j.null();
    else j.string(h.hidepid);
}

void node_facts_of(json_writer& j, const open_failure_facts& f) {
    const node_facts& n = f.node;
    j.key("node");
    j.begin_object();
    j.key("exists");
    j.boolean(n.exists);
    j.key("symlink_target");
    if (n.is_symlink) j.string(n.link_target);
    else j.null();
    // The mode holds the file type as well as the permissions, in decimal: a character device with
    // permissions 0660 is octal 020660, written as 8624.
    number(j, "mode", static_cast<uint64_t>(n.mode));
    // A node that is not there, or a link to nothing, has no owner to name.
    const bool seen = n.reached();
    number(j, "uid", static_cast<uint64_t>(n.uid));
    j.key("owner");
    // The id itself is written even for a node that was not reached, where it is the default 0.
    // Looking that 0 up would name root as the owner of nothing.
    if (seen) user_name(j, f.names.users, n.uid);
    else j.null();
    number(j, "gid", static_cast<uint64_t>(n.gid));
    j.key("group");
    if (seen) user_name(j, f.names.groups, n.gid);
    else j.null();
    number(j, "major", n.rdev_major);
    number(j, "minor", n.rdev_minor);
    j.end_object();
}

void open_facts(json_writer& j, const open_failure_facts& f) {
    j.key("open");
    j.begin_object();
    // The number is the part a script can compare; the wording from strerror depends on the C
    // library.
    number(j, "errno", f.err);
    member(j, "error", std::strerror(f.err));
    node_facts_of(j, f);
    j.key("kernel_has_port");
    j.boolean(f.kernel_has_port);
    j.key("serial_nodes");
    j.begin_array();
    for (const std::string& n : f.dev_serial) j.string(n);
    j.end_array();
    j.key("caller");
    j.begin_object();
    number(j, "uid", static_cast<uint64_t>(f.caller.uid));
    j.key("user");
    user_name(j, f.names.users, f.caller.uid);
    j.key("groups");
    j.begin_array();
    for (gid_t g : f.caller.groups) {
        j.begin_object();
        number(j, "gid", static_cast<uint64_t>(g));
        j.key("name");
        user_name(j, f.names.groups, g);
        j.end_object();
    }
    j.end_array();
    j.end_object();
    j.key("selinux");
    // Three states: negative is null (not enabled), 0 is false (permissive) and 1 is true
    // (enforcing).
    if (f.selinux < 0) j.null();
    else j.boolean(f.selinux == 1);
    j.end_object();
}

// The facts behind one message, by the kind its cause, section or warning
// names.
void facts_for(json_writer& j, const report_input& in, const report_message& m, const run_record& r,
               const conclusion& c) {
    // The object is opened and closed here whatever the kind, so a message without facts carries
    // {}. The cases below only add members to it.
    j.key("facts");
    j.begin_object();
    switch (m.facts) {
        case fact_kind::none:
            break;
        case fact_kind::open:
            open_facts(j, r.open);
            // Other users of the port are listed only for EBUSY, the error where they can be the
            // reason the open failed.
            if (r.open.err == EBUSY) holder_facts_of(j, r.open.holders, r.open.names);
            break;
        case fact_kind::holders:
            holder_facts_of(j, r.holders, r.names);
            break;
        case fact_kind::wait:
            // The failed wait's facts have a place of their own (.wait).
            break;
        case fact_kind::speed_now:
            j.key("speed_now");
            if (r.baud_now < 0) j.null();
            else j.integer(r.baud_now);
            break;
        case fact_kind::held:
            number(j, "frames_held", c.held);
            break;
        case fact_kind::lock:
            j.key("pid");
            // Zero and negative values both become null, so the report does not tell "no holder
            // named" from "could not look".
            if (r.lock_holder > 0) j.integer(r.lock_holder);
            else j.null();
            j.key("name");
            if (r.lock_holder_comm.empty()) j.null();
            else j.string(r.lock_holder_comm);
            break;
        case fact_kind::close:
            number(j, "length", r.close.len);
            number(j, "accepted", r.close.accepted);
            j.key("left");
            j.boolean(r.close.left);
            break;
        case fact_kind::speed:
            number(j, "asked", r.baud);
            j.key("in_force");
            // This is the recorded value as it stands. The port object in report_document shows
            // r.baud instead when speed_taken is set, so the two can differ.
            if (r.speed_in_force < 0) j.null();
            else j.integer(r.speed_in_force);
            number(j, "code", r.speed_code);
            break;
        case fact_kind::stop:
            member(j, "signal", stop_signal_name(r.stop_signal));
            break;
        case fact_kind::reply:
            // An index from 0 into the frames array of the same document, since frames() writes
            // r.frames in order and skips none.
            number(j, "reply_frame", r.reply);
            j.key("next_frame");
            if (r.reply_next >= 0) j.integer(r.reply_next);
            else j.null();
            j.key("reply_after_us");
            if (c.reply_delay_us >= 0) j.integer(c.reply_delay_us);
            else j.null();
            break;
        case fact_kind::version_wait:
            number(j, "frames", c.other_frames);
            number(j, "echoes", c.echoes);
            break;
        case fact_kind::arguments:
            j.key("arguments");
            j.begin_array();
            for (const std::string& a : in.ignored_args) j.string(a);
            j.end_array();
            break;
        case fact_kind::drain:
            number(j, "bytes", r.drain_bytes);
            break;
        case fact_kind::call:
            j.key("call");
            // The pointer must be tested first: building a string_view from a null pointer is
            // undefined.
            if (r.open_call != nullptr) j.string(r.open_call);
            else j.null();
            number(j, "errno", r.open.err);
            member(j, "error", std::strerror(r.open.err));
            break;
    }
    j.end_object();
}

// The version and commit out of "mcu-diag 1.0.0 (git 1a2b3c4)".
void tool(json_writer& j, const report_input& in) {
    std::string version, commit;
    const std::string& v = in.version_string;
    const size_t sp = v.find(' ');
    // Without a space there is nothing to split: version stays "" and commit becomes null.
    if (sp != std::string::npos) {
        const size_t end = v.find(' ', sp + 1);
        // For "mcu-diag 1.0.0 (git 1a2b3c4)" sp is 8 and end is 14, so 5 characters from 9 are
        // taken: "1.0.0". With no second space the rest of the string is the version.
        version = v.substr(sp + 1, end == std::string::npos ? std::string::npos : end - sp - 1);
        const size_t git = v.find("(git ");
        if (git != std::string::npos) {
            const size_t close = v.find(')', git);
            // The 5 skips "(git " itself. In the same example git is 15 and close is 27, which
            // leaves 7 characters from 20: "1a2b3c4".
            commit = v.substr(git + 5, close == std::string::npos ? std::string::npos : close - git - 5);
        }
    }
    j.key("tool");
    j.begin_object();
    member(j, "name", "mcu-diag");
    member(j, "version", version);
    j.key("commit");
    if (commit.empty()) j.null();
    else j.string(commit);
    j.key("argv");
    j.begin_array();
    for (const std::string& a : in.argv) j.string(a);
    j.end_array();
    j.key("build");
    j.begin_object();
    member(j, "target", in.build.target);
    j.key("static");
    j.boolean(in.build.linked_static);
    j.end_object();
    j.end_object();
}

void mcu(json_writer& j, const run_record& r, const conclusion& c) {
    j.key("mcu");
    j.begin_object();
    j.key("version");
    if (r.version_found) {
        j.begin_object();
        member(j, "text", c.version_text);
        j.key("hex");
        // The exact bytes go beside the text, because a reader of the text sees bytes from 0x80 up
        // as Latin-1 code points.
        j.hex(c.version_bytes.data(), c.version_bytes.size());
        j.end_object();
    } else {
        j.null();
    }
    j.key("setupack_seq");
    // The test on r.reply guards the index into r.frames, and must stay ahead of it.
    if (r.handshake == handshake_outcome::ok && r.reply >= 0) j.integer(r.frames[r.reply].seq);
    else j.null();
    j.key("setup_answer_us");
    // A negative delay means there is none to show; 0 is a real value and is written.
    if (c.reply_delay_us >= 0) j.integer(c.reply_delay_us);
    else j.null();
    j.key("request_answer_us");
    if (c.request_answer_us >= 0) j.integer(c.request_answer_us);
    else j.null();
    j.end_object();
}

void frames(json_writer& j, const run_record& r) {
    j.key("frames");
    j.begin_array();
    // Every recorded frame is written, in order. Leaving one out would shift the positions that
    // reply_frame refers to.
    for (int i = 0; i < r.n_frames; ++i) {
        const frame_event& f = r.frames[i];
        j.begin_object();
        member(j, "dir", f.sent ? "tx" : "rx");
        member(j, "step", step_name(f.step));
        number(j, "t_us", f.t_us);
        j.key("hex");
        j.hex(f.bytes, f.len);
        number(j, "type", f.ft);
        number(j, "seq", f.seq);
        j.key("traced");
        j.boolean(f.traced);
        // The members depend on the direction: a sent frame has sent and accepted, a received one
        // has echo. A reader must look at dir first.
        if (f.sent) {
            member(j, "sent", outcome_name(f.outcome));
            number(j, "accepted", f.accepted);
        } else {
            j.key("echo");
            j.boolean(is_echo(r, i));
        }
        j.end_object();
    }
    j.end_array();
}

const char* severity_name(severity s) {
    switch (s) {
        case severity::hint: return "hint";
        case severity::warning: return "warning";
        case severity::error: return "error";
    }
    // The three enumerators all return above; this serves only a value outside them.
    return "hint";
}

}  // namespace

std::string rfc3339_ms(int64_t ms) {
    // A clock set outside years 1970 to 9999 is shown at the nearer end:
    // RFC 3339 has four digits for the year, and the epoch is the usual
    // sign of a clock never set.
    constexpr int64_t kLastMs = 253'402'300'799'999;  // 9999-12-31T23:59:59.999Z
    // Clamping comes before the split because % keeps the sign in C++: -1 would give -1
    // milliseconds.
    ms = ms < 0 ? 0 : ms > kLastMs ? kLastMs : ms;
    const int64_t ms_of_second = ms % 1000;
    // For 1500 the remainder is 500 and secs is 1, which prints as "1970-01-01T00:00:01.500Z".
    const time_t secs = static_cast<time_t>((ms - ms_of_second) / 1000);
    tm t{};
    gmtime_r(&secs, &t);
    char out[64];
    // tm counts years from 1900 and months from 0, hence the two additions. After the clamp the
    // text is 24 characters long.
    std::snprintf(out, sizeof out, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", t.tm_year + 1900,
                  t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec,
                  static_cast<int>(ms_of_second));
    return out;
}

std::string report_document(const report_input& in, const run_record& r, const conclusion& c) {
    std::string out;
    // The writer keeps a reference to out, so out must outlive it and should not be changed by
    // other means until finish().
    json_writer j(out);
    j.begin_object();
    j.key("format_version");
    j.begin_array();
    j.integer(kReportFormatMajor);
    j.integer(kReportFormatMinor);
    j.end_array();
    tool(j, in);
    member(j, "started", rfc3339_ms(in.started_ms));
    number(j, "duration_ms", in.duration_ms);
    j.key("platform");
    j.begin_object();
    member(j, "kernel_release", in.platform.kernel_release);
    member(j, "machine", in.platform.machine);
    j.end_object();
    j.key("port");
    j.begin_object();
    member(j, "path", r.path);
    number(j, "speed_asked", r.baud);
    j.key("speed_in_force");
    // Null when the port was not opened or its speed is unknown. Otherwise speed_taken decides:
    // with 115200 asked and 115384 recorded, it writes 115200 when set and 115384 when not.
    if (!r.opened || r.speed_in_force < 0) j.null();
    else j.integer(r.speed_taken ? r.baud : r.speed_in_force);
    j.key("opened");
    j.boolean(r.opened);
    j.end_object();
    // A stop signal is tested first, so an interrupted run is never reported as pass or fail,
    // whatever its conclusion.
    member(j, "result", r.stop_signal != 0 ? "interrupted" : c.id == cause::pass ? "pass" : "fail");
    j.key("signal");
    if (r.stop_signal != 0) j.string(stop_signal_name(r.stop_signal));
    else j.null();
    number(j, "exit_status", in.exit_status);
    // Once the CLOSE went to the port the run is in its last step, whichever
    // step it failed in (the conclusion names that one).
    member(j, "step", step_name(r.close_tried ? run_step::close : r.step));
    mcu(j, r, c);
    frames(j, r);
    wait_facts(j, r, c);
    j.key("conclusion");
    j.begin_object();
    member(j, "id", cause_id(c.id));
    std::string first;
    for (const report_message& m : in.messages)
        if (m.level == severity::hint && m.id == cause_id(c.id)) first = m.lines;
    j.key("lines");
    lines_of(j, first);
    j.end_object();
    j.key("messages");
    j.begin_array();
    // Messages keep the order they were given in, and the hint copied into the conclusion appears
    // here again, with its facts.
    for (const report_message& m : in.messages) {
        j.begin_object();
        member(j, "id", m.id);
        member(j, "severity", severity_name(m.level));
        j.key("lines");
        lines_of(j, m.lines);
        facts_for(j, in, m, r, c);
        j.end_object();
    }
    j.end_array();
    j.key("trace");
    lines_of(j, in.trace);
    j.end_object();
    j.finish();
    return out;
}
