// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The mcu-diag authors
// The record of one run: everything it saw that can explain its outcome.
// The run fills it as it goes (frames, times, the handshake, the port's
// state) and, on a failure, adds what the probes found (holders, counters,
// settings). verdict/conclude.h draws the run's one conclusion from it, and
// diag/explain.h words that conclusion: nothing else decides what a run
// concludes. Pure data: no I/O.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "link/protocol.h"
#include "link/receiver.h"
#include "probe/probe.h"

// The names the system gives the user and group ids a failure concerns
// (probe_user_name, probe_group_name); an id with no name shows as a number.
struct id_names {
    std::map<unsigned, std::string> users, groups;
};

// Everything known when the port could not be opened or configured.
struct open_failure_facts {
    std::string path;               // as the program tried it: /dev/ttyS7
    int err = 0;                    // errno of the call that failed
    node_facts node;                // what is at path
    bool kernel_has_port = false;   // /sys/class/tty has the port's name,
    unsigned port_major = 0, port_minor = 0;  // with this device number
    // /sys/class/tty could be read and lists the kernel's ttys, so that a
    // name missing from it is a port the kernel does not have.
    bool kernel_list_known = false;
    std::vector<std::string> dev_serial;   // serial-looking nodes in /dev
    std::vector<std::string> kernel_only;  // serial-looking ttys with no node in /dev
    caller_facts caller;
    int selinux = -1;               // 1 enforcing, 0 permissive, -1 not enabled
    holder_facts holders;           // gathered for EBUSY only
    bool android = false;           // root is the remedy, not a group (see probe_android)
    id_names names;                 // of the node's owner and group, the caller and its groups
    std::string own_path;           // this program, for a remedy that runs it again
};

// Everything known when a wait for a frame ended without the frame.
struct wait_failure_facts {
    rx_stats rx;                    // the receiver's window for this wait
    bool hung_up = false;
    bool counts_known = false;      // the UART keeps counters:
    port_counts before, after;      // at the start and the end of the wait, settled
    long queued = 0;                // bytes the driver held unread at the end, settled
    // The receive count as the wait ended, before the settle: every byte it
    // counts had reached the driver's buffer, or a reader, by the time
    // `queued` was read (probe_counts_settled).
    long long rx_at_end = 0;
    bool rx_count_kept = true;      // the receive count is kept (probe_rx_count_kept)
};

// What became of the CLOSE frame, once the link was up.
struct close_facts {
    std::string path;
    size_t len = 0;       // its bytes
    size_t accepted = 0;  // of them, those the driver took
    bool left = false;    // all taken, and the transmitter was empty before the restore
};

// The steps of the conversation, in order; a run ends in one of them.
enum class run_step : uint8_t {
    open,          // opening and configuring the port
    drain,         // throwing away stale input
    handshake,     // SETUP sent, waiting for the SETUPACK
    request,       // ACK and request sent, the first reply
    version_wait,  // up to five waits for the version response
    close,         // the CLOSE
};

// What became of a frame this program sent.
enum class send_outcome : uint8_t {
    left,      // taken whole and gone from the transmitter
    held,      // the line did not let it out in time
    cut,       // taken in part; the rest discarded
    not_sent,  // a stop came first, or the write failed
};

// One frame on the line, either way.
inline constexpr size_t kEventBytes = kFrameMaxLen;
struct frame_event {
    bool sent = false;
    run_step step = run_step::open;
    int64_t t_us = 0;          // since the port opened: when it was handed to the port, or read
    uint8_t bytes[kEventBytes]{};
    size_t len = 0;
    uint8_t seq = 0, ft = 0;
    send_outcome outcome = send_outcome::left;  // sent frames
    size_t accepted = 0;                         // sent frames: bytes the driver took
    int twin = -1;             // received: index of a sent frame with the same bytes
    bool traced = true;        // the trace shows it (not the frame read behind a wrong reply)
};

enum class handshake_outcome : uint8_t {
    not_tried,
    timeout,      // no valid frame within the wait
    parse_fail,   // a frame the receiver gave did not decode
    wrong_reply,  // the first valid frame was not the SETUPACK
    ok,
};

// The version wait's attempts: each reads at most one frame.
inline constexpr int kVersionAttempts = 5;
// A run has at most: SETUP, the reply and the look behind it, ACK, request,
// the first reply, a frame and its AUTO-ACK for each attempt, CLOSE.
inline constexpr int kMaxEvents = 3 + 3 + 2 * kVersionAttempts + 1;

struct run_record {
    std::string path;
    int baud = 0;                   // asked for

    // --- the open ---
    bool opened = false;
    open_failure_facts open;        // when the open failed,
    const char* open_call = nullptr;  // the call that failed ("open", "tcsetattr", ...)
    bool speed_taken = true;        // the driver kept the speed asked for, else:
    int speed_in_force = 0;         // bits per second, -1 when not a standard speed,
    unsigned speed_code = 0;        // then its termios code
    bool lock_busy = false;         // another process held the port's lock at open:
    int lock_holder = 0;            // its pid, 0 unnamed, -1 /proc/locks unreadable
    std::string lock_holder_comm;   // its command name, when known

    int write_limit_ms = 0;         // how long a write waits for a frame to leave

    // --- the conversation ---
    bool drain_cut = false;         // the line never paused: the drain gave up at its limit
    uint64_t drain_bytes = 0;       // stale bytes the drain threw away
    run_step step = run_step::open;  // the step the run ended in (the CLOSE comes after)
    frame_event frames[kMaxEvents];
    int n_frames = 0;
    handshake_outcome handshake = handshake_outcome::not_tried;
    int reply = -1;                 // the first frame after SETUP
    int reply_next = -1;            // a frame right behind a wrong reply, if one came
    int first_reply = -1;           // the frame read in the wait for the request's first reply
    bool version_found = false;
    int version_frame = -1;         // the version response

    // --- what the probes found on a failure ---
    bool wait_failed = false;       // the last wait ended without its frame:
    run_step wait_step = run_step::open;  // this one,
    wait_failure_facts wait;        // and what it saw
    bool holders_scanned = false;
    holder_facts holders;
    id_names names;                 // of the holders' users
    std::string own_path;           // this program, for remedies
    std::string own_comm;           // its command name, as /proc shows it
    bool settings_checked = false;
    bool settings_changed = false;  // another process reconfigured the port,
    int baud_now = -1;              // now at this speed (-1 not a standard one, 0 hung up)

    // --- the end ---
    bool close_tried = false;
    close_facts close;
    int trace_error = 0;            // console_error()
    int stop_signal = 0;            // the signal that stopped the run, 0 none
};

// The stop signal's name ("SIGINT"), or "" for one the run does not stop on.
const char* stop_signal_name(int signo);

// Appends a frame to the record, with its decoded fields when it decodes;
// returns its index, or -1 when the record is full.
int record_frame(run_record& r, bool sent, run_step step, int64_t t_us, const uint8_t* bytes,
                 size_t len);
