// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The mcu-diag authors
// The run's one conclusion, drawn from its record (verdict/evidence.h).
//
// Precedence, highest first (doc/hints.md has the same table):
//   1. a stop signal: the run was interrupted, nothing is concluded;
//   2. the open failed: what the path is, and why the open was refused;
//   3. proven causes on the line, each a fact the run saw: the port hung up,
//      its reads failed, another process hung it up, this port's output held
//      a frame that nothing proves left, a second run of this program shares
//      the port (it takes the replies and puts its settings back when it
//      ends), another process changed the settings, another process took the
//      bytes (the UART counted more than was read, or input vanished);
//   4. what the MCU said: a reply that was not the SETUPACK;
//   5. what came after the request: the version response as the first reply
//      (where it is not taken), frames that were not the version response
//      (the request's ACK on time alone counts too), only this port's own
//      frames back;
//   6. bytes held from before the failed wait and nothing in it: the MCU
//      fell silent after them;
//   7. another process seen holding the port open to read;
//   8. what the bytes show: the MCU's speed, a line held low, a false frame
//      start, bit errors, another device's text, bytes that are no frames;
//   9. silence: after the MCU answered at 460800 (which rules out its power,
//      its wiring and the speed), or from the start.
// A fact rules out what it contradicts: a frame at 460800 rules out another
// speed and a dead MCU; a frame that never left rules out blaming the MCU
// for not answering it; a twin of a sent frame is an echo only when it came
// within kEchoWithinMs of it. Frames decide by their order and times, never
// by how the reads split them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "verdict/evidence.h"

// Each conclusion's cause. A new one takes a row in kCauses below (its id,
// rank and kind of facts), its lines in diag/explain.cpp, its rows in
// doc/hints.md, and a staging in mcu-sim.
enum class cause : uint8_t {
    pass,
    interrupted,
    // the open
    port_missing, port_not_in_kernel, permission_denied, policy_denied, port_exclusive,
    stale_node, driver_refused, no_uart, open_io_error, not_a_terminal, open_failed,
    // proven on the line
    device_gone, read_failed, line_hung_up, output_stopped, settings_changed, reader_took_bytes,
    another_run,
    // what the MCU said
    echo, half_duplex, setupack_behind_frame, answered_other_type, not_hearing, other_host,
    unknown_type, no_version_response, own_frames_back,
    // a holder seen
    reader_holds_port,
    // what the bytes show
    mcu_speed, mcu_much_slower, line_low, false_frame_start, bit_errors, foreign_text, no_frames,
    // silence
    silent_after_link, fell_silent, silent,
    // what came after the request (rank 5)
    version_as_first_reply,
};

// The facts a message rests on, as the report carries them: each cause,
// section and warning names its kind, and the report picks the facts by it.
enum class fact_kind : uint8_t {
    none,          // no facts
    open,          // what the path and the caller show (and the holders, for EBUSY)
    holders,       // who else has the port open
    wait,          // what the failed wait saw (the report's own place for it, .wait)
    speed_now,     // the speed another process left in force
    held,          // the frames that did not leave
    lock,          // the lock's holder
    close,         // what became of the CLOSE
    speed,         // the speed asked for and the one in force
    stop,          // the stop signal
    reply,         // the reply to SETUP, and the frame behind it
    version_wait,  // the frames counted with the version wait
    arguments,     // the arguments ignored
    drain,         // the bytes a drain cut short threw away
    call,          // the open's failing call, its errno and text
};

// One row per cause, in the enum's order (checked below). Ids are stable,
// for scripts (the report), and listed beside their lines in doc/hints.md:
// never reuse one for another meaning. rank: the precedence, highest
// first, of doc/hints.md's table (0: pass, which concludes no failure).
struct cause_row {
    cause value;
    const char* id;
    int rank;
    fact_kind facts;
    // Every field given: a row without its kind of facts does not compile.
    constexpr cause_row(cause v, const char* i, int r, fact_kind f) : value(v), id(i), rank(r), facts(f) {}
};
inline constexpr cause_row kCauses[] = {
    {cause::pass, "pass", 0, fact_kind::none},
    {cause::interrupted, "interrupted", 1, fact_kind::none},
    {cause::port_missing, "port-missing", 2, fact_kind::open},
    {cause::port_not_in_kernel, "port-not-in-kernel", 2, fact_kind::open},
    {cause::permission_denied, "permission-denied", 2, fact_kind::open},
    {cause::policy_denied, "policy-denied", 2, fact_kind::open},
    {cause::port_exclusive, "port-exclusive", 2, fact_kind::open},
    {cause::stale_node, "stale-node", 2, fact_kind::open},
    {cause::driver_refused, "driver-refused", 2, fact_kind::open},
    {cause::no_uart, "no-uart", 2, fact_kind::open},
    {cause::open_io_error, "open-io-error", 2, fact_kind::open},
    {cause::not_a_terminal, "not-a-terminal", 2, fact_kind::open},
    {cause::open_failed, "open-failed", 2, fact_kind::open},
    {cause::device_gone, "device-gone", 3, fact_kind::wait},
    {cause::read_failed, "read-failed", 3, fact_kind::wait},
    {cause::line_hung_up, "line-hung-up", 3, fact_kind::speed_now},
    {cause::output_stopped, "output-stopped", 3, fact_kind::held},
    {cause::settings_changed, "settings-changed", 3, fact_kind::speed_now},
    {cause::reader_took_bytes, "reader-took-bytes", 3, fact_kind::wait},
    {cause::another_run, "another-run", 3, fact_kind::holders},
    {cause::echo, "echo", 4, fact_kind::reply},
    {cause::half_duplex, "half-duplex", 4, fact_kind::reply},
    {cause::setupack_behind_frame, "setupack-behind-frame", 4, fact_kind::reply},
    {cause::answered_other_type, "answered-other-type", 4, fact_kind::reply},
    {cause::not_hearing, "not-hearing", 4, fact_kind::reply},
    {cause::other_host, "other-host", 4, fact_kind::reply},
    {cause::unknown_type, "unknown-type", 4, fact_kind::reply},
    {cause::no_version_response, "no-version-response", 5, fact_kind::version_wait},
    {cause::own_frames_back, "own-frames-back", 5, fact_kind::version_wait},
    {cause::reader_holds_port, "reader-holds-port", 7, fact_kind::holders},
    {cause::mcu_speed, "mcu-speed", 8, fact_kind::wait},
    {cause::mcu_much_slower, "mcu-much-slower", 8, fact_kind::wait},
    {cause::line_low, "line-low", 8, fact_kind::wait},
    {cause::false_frame_start, "false-frame-start", 8, fact_kind::wait},
    {cause::bit_errors, "bit-errors", 8, fact_kind::wait},
    {cause::foreign_text, "foreign-text", 8, fact_kind::wait},
    {cause::no_frames, "no-frames", 8, fact_kind::wait},
    {cause::silent_after_link, "silent-after-link", 9, fact_kind::wait},
    {cause::fell_silent, "fell-silent", 6, fact_kind::wait},
    {cause::silent, "silent", 9, fact_kind::wait},
    {cause::version_as_first_reply, "version-as-first-reply", 5, fact_kind::version_wait},
};
inline constexpr size_t kCauseCount = static_cast<size_t>(cause::version_as_first_reply) + 1;

const char* cause_id(cause c);
inline const cause_row& cause_of(cause c) { return kCauses[static_cast<size_t>(c)]; }

// What stderr shows after the cause's own lines, in this order.
enum class section : uint8_t {
    wait_bytes,      // what the failed wait delivered, as evidence
    uart_counts,     // the UART's error counters during it
    unless_reader,   // "unless another process ... took the bytes"
    settings,        // another process changed the settings (not the cause)
    output,          // frames that did not leave (not the cause)
    holders,         // who else has the port open
    nothing_came,    // the failed wait brought no byte (under a holder's conclusion)
};
struct section_row {
    section value;
    const char* id;
    fact_kind facts;
    constexpr section_row(section v, const char* i, fact_kind f) : value(v), id(i), facts(f) {}
};
inline constexpr section_row kSections[] = {
    {section::wait_bytes, "wait-bytes", fact_kind::wait},
    {section::uart_counts, "uart-counts", fact_kind::wait},
    {section::unless_reader, "unless-reader", fact_kind::wait},
    {section::settings, "settings-changed", fact_kind::speed_now},
    {section::output, "output-stopped", fact_kind::held},
    {section::holders, "holders", fact_kind::holders},
    {section::nothing_came, "nothing-came", fact_kind::wait},
};
inline constexpr size_t kSectionCount = static_cast<size_t>(section::nothing_came) + 1;

const char* section_id(section s);
inline const section_row& section_of(section s) { return kSections[static_cast<size_t>(s)]; }

// The tables follow their enums, row for row.
template <typename Row, size_t N>
constexpr bool rows_follow_enum(const Row (&rows)[N]) {
    for (size_t i = 0; i < N; ++i)
        if (static_cast<size_t>(rows[i].value) != i) return false;
    return true;
}
static_assert(std::size(kCauses) == kCauseCount && rows_follow_enum(kCauses));
static_assert(std::size(kSections) == kSectionCount && rows_follow_enum(kSections));

// A reply comes "at once" when it is read this soon after SETUP left: an MCU
// that heard SETUP answers within a few ms; its own traffic keeps its own
// schedule.
inline constexpr int64_t kAtOnceUs = 50'000;
// A frame that equals one this program sent is its echo only when it comes
// this soon after it: a 7-byte frame takes 0.15 ms at 460800, and reading it
// back a few ms; an MCU's identical frame seconds later is its own.
inline constexpr int64_t kEchoWithinUs = 50'000;

// The UART's counts over the failed wait (TIOCGICOUNT), when it keeps them.
struct uart_deltas {
    bool known = false;
    long long rx = 0, framing = 0, breaks = 0, overruns = 0;
};
uart_deltas wait_uart(const wait_failure_facts& w);
// The bytes the UART surely got in the wait, from its count as the wait
// ended: every byte it counts had reached the driver's buffer, or a reader,
// by the time the unread bytes were counted.
long long uart_got(const wait_failure_facts& w);
// Whether the node's mode lets the caller read and write it (root passes).
bool mode_allows_caller(const open_failure_facts& f);

struct conclusion {
    cause id = cause::pass;
    std::vector<section> sections;
    // Facts the wording needs, drawn from the record.
    bool mcu_answered = false;      // a frame that is not an echo came at 460800
    int64_t reply_delay_us = -1;    // SETUP left → the first reply read
    int echoes = 0;                 // frames that came back within kEchoWithinUs
    int other_frames = 0;           // version wait: frames that were not the version
    // The MCU's frames counted with the version wait, in order: those it
    // brought, and a first reply that was neither the request's ACK nor
    // the version response.
    std::vector<int> counted;
    bool first_reply_counted = false;  // the first of them is the first reply
    // The same frames by kind, in the order each kind first came: a type,
    // and for a type-0x06 frame with a payload its first two bytes.
    struct frame_kind {
        uint8_t ft = 0;
        bool tagged = false;
        uint8_t tag[2] = {0, 0};
        int n = 0;
    };
    std::vector<frame_kind> counted_kinds;
    bool only_acks = true;          // every one of them was an ACK
    bool request_acked = false;     // the first reply was the request's ACK (seq 0x02)
    int held = 0;                   // frames of the conversation that did not leave
    int64_t request_answer_us = -1;  // the request left → the MCU's first frame after it
    std::string version_text;       // the version response's text, as the trace shows it,
    std::vector<uint8_t> version_bytes;  // and its bytes
    // The failed wait, once for the words and the report.
    uart_deltas uart;
    uint64_t bytes_had = 0;         // held from before it, and read in it
    uint64_t bytes_outside = 0;     // of them, outside any valid frame
    long long bytes_taken = -1;     // that another reader surely took; -1: the UART cannot say
    int other_run_pid = 0;          // another run's: a holder's, else the lock's
    // A false frame start held the scan: the type of a valid frame found
    // behind it among the wait's first bytes, or -1.
    int hidden_frame = -1;
};

// Whether sent frame i left the line. One taken whole and gone did; one the
// line held past the write's limit did only on proof: a later frame of this
// program's left (the line sends in order), or the MCU answered that very
// frame (the SETUPACK for SETUP; for the request its ACK of seq 0x02 or a
// type-0x06 frame). The CLOSE proves nothing: it comes after the conclusion.
bool left_line(const run_record& r, int i);
// Frames of the conversation (the CLOSE aside) that did not leave.
int frames_not_left(const run_record& r);

// Whether /proc hides other users' processes from the one who scanned.
bool hidden_from_caller(const holder_facts& h);
// Whether the holder scan saw every process and found no other holder (a
// descriptor this program inherited is its own).
bool holders_ruled_out(const holder_facts& h);

// Whether received frame i is an echo of a frame this program sent.
bool is_echo(const run_record& r, int i);

conclusion conclude(const run_record& r);
