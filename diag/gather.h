// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The mcu-diag authors
// The failure paths' probes: gathers into the run's record
// (verdict/evidence.h) what the port, the receiver and the system show, so
// that the conclusion is drawn from all of it. Prints nothing, and words
// nothing: diag/explain.h does that, from the conclusion.
#pragma once

#include <string>

#include "link/receiver.h"
#include "probe/probe.h"
#include "verdict/evidence.h"

// What is at path, and around it, when opening it failed with err.
void gather_open_failure(const char* path, int err, open_failure_facts* f);

// Taken when a wait for a frame starts, to compare with at its end. Cheap
// (a counter reset and one ioctl): every run takes it.
struct wait_mark {
    bool counts_known;
    port_counts before;
};
void gather_wait_begin(int fd, rx_buffer* rx, wait_mark* mark);

// What a wait that ended without its frame saw: the receiver's counts, the
// port's state and the UART's counters.
void gather_wait(int fd, const rx_buffer& rx, const wait_mark& mark, wait_failure_facts* f);

// Who else has the port open, the names of their users, this program's own
// path and name, and the lock holder's name.
void gather_holders(int fd, run_record* r);

// The command name of process pid, as /proc shows it; "" when unknown.
std::string process_comm(int pid);
