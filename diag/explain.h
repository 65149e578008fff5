// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The mcu-diag authors
// Turns the facts gathered on a failure path into the `hint: ` lines shown
// on stderr. Pure: no I/O, the same facts always give the same lines. Every
// text is listed in README's table of hints.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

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
    // The holder scan saw every process and none but this one has the port
    // open: no other reader can have taken the bytes.
    bool others_ruled_out = false;
};

// The last component of a path: the port's name in /dev and /sys/class/tty.
std::string base_name(const std::string& path);

// Text from outside the program (names other processes chose, paths, what
// /sys and /proc say) as it may reach a terminal: bytes outside 0x20-0x7E,
// and the backslash that would make that ambiguous, as \xNN.
std::string escaped(const std::string& text);

// Each returns zero or more lines, each ending in a newline.
std::string explain_open_failure(const open_failure_facts& f);
std::string explain_wait_failure(const wait_failure_facts& f);
std::string explain_holders(const holder_facts& h, const id_names& names = {},
                            const std::string& own_path = {});
// Whether the scan saw every process and found no other holder.
bool holders_ruled_out(const holder_facts& h);

// --- a reply that is not the one awaited ---------------------------------------

// The first valid frame after SETUP was not the SETUPACK. own: it is the
// SETUP this program sent, byte for byte. After the verdict the line is
// watched a moment longer for another frame (next_*), for this hint only.
struct reply_facts {
    uint8_t ft = 0;
    bool own = false;
    bool next_seen = false;
    uint8_t next_ft = 0;
    bool next_own = false;          // the next frame is the SETUP again
};
std::string explain_wrong_reply(const reply_facts& f);

// Frames of the version wait that were this program's own frames (its ACKs,
// its request) coming back: the line echoes what this port sends.
std::string explain_own_frames_back(int frames);

// --- the MCU's speed, from the image of its sync mark --------------------------

// The speed the MCU sends at, when the bursts of the wait began with the image
// of a sync mark sent at that speed (link/sync_image.h), with the UART's
// counters as a check where the driver keeps them; or a line that only went
// low now and then (lone 00 bytes, breaks): an MCU resetting, a loose
// connector. No lines otherwise. These name a cause: they come first.
std::string explain_sync_speed(const wait_failure_facts& f);

// --- the run's own lines: the port's speed, lock and settings, the trace,
// a stopped output, an interruption ------------------------------------------

// A speed the driver accepted but did not put in force (a warning).
struct speed_facts {
    std::string path;
    int asked = 0;          // bits per second
    int in_force = -1;      // bits per second, or -1: not a standard speed,
    unsigned code = 0;      // then the termios code in force
};
std::string explain_speed_not_taken(const speed_facts& f);

// Another process held the port's advisory lock at open (a warning).
struct lock_facts {
    std::string path;
    int holder = 0;   // its pid; 0 not named in /proc/locks; -1 /proc/locks unreadable,
    int err = 0;      // with this errno
};
std::string explain_lock_busy(const lock_facts& f);

// The port's settings differ at the end from those the run applied.
struct settings_changed_facts {
    std::string path;
    int baud_now = -1;  // -1: not a standard speed
};
std::string explain_settings_changed(const settings_changed_facts& f);

// A write to stdout failed: its errno, or -1 when the reason is not known.
std::string explain_trace_incomplete(int error);

// Frames the line did not let out within the write's limit.
struct output_stopped_facts {
    std::string path;
    int frames = 0;          // frames held
    int limit_ms = 0;        // how long each was given
    bool modem_known = false;  // the driver reports the modem lines,
    bool cts = false;          // and CTS with them
};
std::string explain_output_stopped(const output_stopped_facts& f);

// What became of the CLOSE frame, once the link was up.
struct close_facts {
    std::string path;
    size_t len = 0;       // its bytes
    size_t accepted = 0;  // of them, those the driver took
    bool left = false;    // all taken, and the transmitter was empty before the restore
};
// A CLOSE taken in part, or whole but still being sent when its wait ended:
// the rest was discarded, and the line says what the MCU may have received
// (a warning). A CLOSE not taken at all is the interrupted line's or the
// stopped output's to explain.
std::string explain_close(const close_facts& f);

// A stop signal ended the run (a warning).
struct interrupted_facts {
    int signo = 0;
    bool link_up = false;
    bool close_sent = false;
};
std::string explain_interrupted(const interrupted_facts& f);
