// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The mcu-diag authors
#include "tests/explain_adapters.h"

#include <memory>

#include "diag/explain.h"
#include "link/frame.h"
#include "link/protocol.h"
#include "verdict/conclude.h"

// Each function builds a synthetic run_record from a few facts, draws a conclusion from it with
// conclude, and returns the text explain_conclusion gives for the pair. Frames go in through
// record_frame in the order a run would see them, sent SETUP first.
std::string explain_wait_failure(const wait_failure_facts& f, bool scan_saw_none) {
    auto r = std::make_unique<run_record>();
    r->opened = true;
    r->handshake = handshake_outcome::timeout;
    r->wait_failed = true;
    r->wait_step = run_step::handshake;
    r->wait = f;
    r->holders_scanned = scan_saw_none;
    // Frames the wait returned end only a version wait: the MCU's own
    // traffic (heartbeats) that was not the version response.
    if (f.rx.frames != 0) {
        // Replaces the timeout set above, because a version wait comes after a handshake that
        // succeeded; with zero frames both earlier values stand.
        r->handshake = handshake_outcome::ok;
        r->wait_step = run_step::version_wait;
        uint8_t beat[16];
        const size_t len = build_frame(beat, 0x10, kFt08, nullptr, 0);
        for (uint64_t i = 0; i < f.rx.frames; ++i)
            record_frame(*r, false, run_step::version_wait, 0, beat, len);
    }
    return explain_conclusion(*r, conclude(*r));
}

std::string explain_wrong_reply(const reply_facts& f) {
    auto r = std::make_unique<run_record>();
    r->opened = true;
    r->handshake = handshake_outcome::wrong_reply;
    uint8_t setup[16];
    const size_t setup_len = build_frame(setup, 0x01, kFtSetup, nullptr, 0);
    record_frame(*r, true, run_step::handshake, 0, setup, setup_len);
    uint8_t reply[16];
    // An own reply reuses the bytes of setup, so it matches what was sent exactly and reply stays
    // unfilled.
    const size_t reply_len = f.own ? setup_len : build_frame(reply, 0x21, f.ft, nullptr, 0);
    // Milliseconds times 1000: an unset delay gives 1000 for the own SETUP and 1000000 for another
    // frame, while an explicit 0 is kept.
    const int64_t at = static_cast<int64_t>(f.delay_ms >= 0 ? f.delay_ms : f.own ? 1 : 1000) * 1000;
    r->reply = record_frame(*r, false, run_step::handshake, at, f.own ? setup : reply, reply_len);
    if (f.next_seen) {
        uint8_t next[16];
        const size_t next_len = f.next_own ? setup_len : build_frame(next, 0x21, f.next_ft, nullptr, 0);
        r->reply_next = record_frame(*r, false, run_step::handshake, at + 2000,
                                     f.next_own ? setup : next, next_len);
    }
    return explain_conclusion(*r, conclude(*r));
}

