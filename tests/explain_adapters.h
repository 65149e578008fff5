// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The mcu-diag authors
// The words' tests in a few facts: each adapter builds the run's record a
// failure of that shape leaves, and returns what the conclusion drawn from
// it says (diag/explain.h).
#pragma once

#include <cstdint>
#include <string>

#include "verdict/evidence.h"

// The conclusion of a run whose wait saw f, worded: the wait for the
// SETUPACK, or the version wait when it returned frames (f.rx.frames of
// type 0x08, none the version response).
// scan_saw_none: the holder scan saw every process, and no other holder.
std::string explain_wait_failure(const wait_failure_facts& f, bool scan_saw_none = false);

// The first valid frame after SETUP was not the SETUPACK. own: it is the
// SETUP this program sent, byte for byte. After the verdict the line is
// watched a moment longer for another frame (next_*). delay_ms: how long
// after SETUP left it was read.
struct reply_facts {
    uint8_t ft = 0;
    bool own = false;
    bool next_seen = false;
    uint8_t next_ft = 0;
    bool next_own = false;          // the next frame is the SETUP again
    int delay_ms = -1;              // -1: at once for the own SETUP, a second for others
};
// The conclusion of a run whose reply to SETUP was f, worded.
std::string explain_wrong_reply(const reply_facts& f);

