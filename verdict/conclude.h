// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The mcu-diag authors
// The run's one conclusion, drawn from its record (verdict/evidence.h).
//
// Precedence, highest first (doc/hints.md has the same table):
//   1. a stop signal: the run was interrupted, nothing is concluded;
//   2. the open failed: what the path is, and why the open was refused;
//   3. proven causes on the line, each a fact the run saw: the port hung up,
//      its reads failed, another process hung it up, this port's output held
//      the frames back, a second run of this program shares the port (it
//      takes the replies and puts its settings back when it ends), another
//      process changed the settings, another process took the bytes (the
//      UART counted more than was read, or input vanished);
//   4. what the MCU said: a reply that was not the SETUPACK; then, when
//      nothing came in the failed wait but bytes held from before it, that
//      the MCU fell silent after them; frames that were not the version
//      response, or only this port's own frames back;
//   5. another process seen holding the port open to read;
//   6. what the bytes show: the MCU's speed, a line held low, a false frame
//      start, bit errors, another device's text, bytes that are no frames;
//   7. silence: after the MCU answered at 460800 (which rules out its power,
//      its wiring and the speed), or from the start.
// A fact rules out what it contradicts: a frame at 460800 rules out another
// speed and a dead MCU; a frame that never left rules out blaming the MCU
// for not answering it; a twin of a sent frame is an echo only when it came
// within kEchoWithinMs of it.
#pragma once

#include <cstdint>
#include <vector>

#include "verdict/evidence.h"

// Each conclusion's id: stable, for scripts (the report), and listed beside
// its lines in doc/hints.md. Never reuse one for another meaning.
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
};
const char* cause_id(cause c);

// What stderr shows after the cause's own lines, in this order.
enum class section : uint8_t {
    wait_bytes,      // what the failed wait delivered, as evidence
    uart_counts,     // the UART's error counters during it
    unless_reader,   // "unless another process ... took the bytes"
    settings,        // another process changed the settings (not the cause)
    output,          // frames that did not leave (not the cause)
    holders,         // who else has the port open
};
const char* section_id(section s);

// A reply comes "at once" when it is read this soon after SETUP left: an MCU
// that heard SETUP answers within a few ms; its own traffic keeps its own
// schedule.
inline constexpr int64_t kAtOnceUs = 50'000;
// A frame that equals one this program sent is its echo only when it comes
// this soon after it: a 7-byte frame takes 0.15 ms at 460800, and reading it
// back a few ms; an MCU's identical frame seconds later is its own.
inline constexpr int64_t kEchoWithinUs = 50'000;

struct conclusion {
    cause id = cause::pass;
    std::vector<section> sections;
    // Facts the wording needs, drawn from the record.
    bool mcu_answered = false;      // a frame that is not an echo came at 460800
    int64_t reply_delay_us = -1;    // SETUP left → the first reply read
    int echoes = 0;                 // frames that came back within kEchoWithinUs
    int other_frames = 0;           // version wait: frames that were not the version
    int held = 0;                   // frames the line held that nothing answered
};

// Whether received frame i is an echo of a frame this program sent.
bool is_echo(const run_record& r, int i);

conclusion conclude(const run_record& r);
