// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The mcu-diag authors
// The failure paths' hints: gathers the facts (serial/probe.h, the
// receiver's counters), words them (diag/explain.h) and prints them to
// stderr after flushing stdout, so both streams interleave in order.
#pragma once

#include "link/receiver.h"
#include "probe/probe.h"

// After the open's own failure lines; err is the failing call's errno.
void hint_open_failure(const char* path, int err);

// Taken when a wait for a frame starts, to compare with at its end. Cheap
// (a counter reset and one ioctl): every run takes it.
struct wait_mark {
    bool counts_known;
    port_counts before;
};
void hint_wait_begin(int fd, rx_buffer* rx, wait_mark* mark);

// After the stdout lines of a wait that ended without its frame: what the
// line delivered, then who else has the port open.
void hint_wait_failure(int fd, const rx_buffer& rx, const wait_mark& mark);

// Who else has the port open (a failure that is not a wait's).
void hint_holders(int fd);

// After the verdict on a first reply that was not the SETUPACK: what it was
// (and what followed it), then who else has the port open.
struct reply_facts;
void hint_wrong_reply(int fd, const reply_facts& r);

// After a failed version wait in which frames this program sent came back.
void hint_own_frames_back(int frames);
