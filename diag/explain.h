// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The mcu-diag authors
// The words: renders the run's conclusion (verdict/conclude.h) and its
// warnings as the `hint: ` and `warning: ` lines shown on stderr. Pure: no
// I/O, the same facts always give the same lines. What a run concludes, and
// in which order its lines come, is decided by conclude(), not here. Every
// text is listed in doc/hints.md.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "link/receiver.h"
#include "probe/probe.h"
#include "verdict/conclude.h"
#include "verdict/evidence.h"




// Text from outside the program (names other processes chose, paths, what
// /sys and /proc say) as it may reach a terminal: bytes outside 0x20-0x7E,
// and the backslash that would make that ambiguous, as \xNN.
std::string escaped(const std::string& text);

// Each returns zero or more lines, each ending in a newline.
std::string explain_open_failure(const open_failure_facts& f);

// A failed run's lines: the conclusion's own, then the evidence conclude()
// chose, in its order. Empty for a pass or an interrupted run.
std::string explain_conclusion(const run_record& r, const conclusion& c);
// The same, part by part, each with its id (the cause's, a section's).
struct explained_part {
    const char* id;
    std::string lines;
    fact_kind facts;  // what the report carries beside it
};
std::vector<explained_part> explain_parts(const run_record& r, const conclusion& c);

std::string explain_holders(const holder_facts& h, const id_names& names = {},
                            const std::string& own_path = {});

// Frames of the version wait that were this program's own frames (its ACKs,
// its request) coming back at once: the line echoes what this port sends.
std::string explain_own_frames_back(int frames);

// A path as a shell takes it: quoted when it holds anything but letters,
// digits and / . _ - + , : @ = %, with bytes outside 0x20-0x7E as \xNN.
std::string shell_word(const std::string& path);

// --- the MCU's speed, from the image of its sync mark --------------------------

// The speed the MCU sends at, when the bursts of the wait began with the image
// of a sync mark sent at that speed (link/sync_image.h), with the UART's
// counters as a check where the driver keeps them; or a line that only went
// low now and then (lone 00 bytes, breaks): an MCU resetting, a loose
// connector. No lines otherwise. These name a cause: they come first.
std::string explain_sync_speed(const wait_failure_facts& f);

// --- the warnings: each one's id (stable, for scripts (the report), and
// listed beside its lines in doc/hints.md; never reuse one for another
// meaning) and the kind of facts the report carries beside it. ------------
struct warning_row {
    const char* id;
    fact_kind facts;
    constexpr warning_row(const char* i, fact_kind f) : id(i), facts(f) {}
};
inline constexpr warning_row kWarnSpeedNotTaken{"speed-not-taken", fact_kind::speed};
inline constexpr warning_row kWarnPortLocked{"port-locked", fact_kind::lock};
inline constexpr warning_row kWarnArgumentIgnored{"argument-ignored", fact_kind::arguments};
inline constexpr warning_row kWarnOutputHeld{"output-held", fact_kind::held};
inline constexpr warning_row kWarnCloseCut{"close-cut", fact_kind::close};
inline constexpr warning_row kWarnCloseNotWhole{"close-not-whole", fact_kind::close};
inline constexpr warning_row kWarnCloseNotSent{"close-not-sent", fact_kind::close};
inline constexpr warning_row kWarnTraceIncomplete{"trace-incomplete", fact_kind::none};
inline constexpr warning_row kWarnReportIncomplete{"report-incomplete", fact_kind::none};
inline constexpr warning_row kWarnInterrupted{"interrupted", fact_kind::stop};
// The trace's [HINT] line of a drain that never met a quiet line (stdout).
inline constexpr warning_row kWarnDrainCut{"drain-cut", fact_kind::drain};
// The open's failing call, as its own line and "Failed to open" word it
// (an error, not a warning).
inline constexpr warning_row kErrorCallFailed{"call-failed", fact_kind::call};

// --- the run's own lines: the port's speed, lock and settings, the trace,
// a stopped output, an interruption ------------------------------------------

// An argument the program does not know, ignored (a warning).
std::string explain_argument_ignored(const std::string& arg);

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
// The same for the --json document; EINTR: its reader stopped taking it
// after a stop (console_write_whole's bounds).
std::string explain_report_incomplete(int error);

// Frames the line did not let out within the write's limit. The run clears
// IXON and CRTSCTS, so neither XOFF nor CTS can hold them.
std::string explain_output_stopped(int frames, int limit_ms);
// The same on a run that passed, before its CLOSE (a warning).
std::string explain_output_held(int frames, int limit_ms);

// A CLOSE taken in part, or whole but still being sent when its wait ended:
// the rest was discarded, and the line says what the MCU may have received
// (a warning). A CLOSE not taken at all is the interrupted line's or the
// stopped output's to explain.
std::string explain_close(const close_facts& f);
// A CLOSE the line took none of, on a run that was not stopped (a warning):
// it names the stopped output, which held it past limit_ms, unless a line
// before did (output_named).
std::string explain_close_not_sent(const close_facts& f, bool output_named, int limit_ms);

// A stop signal ended the run (a warning).
struct interrupted_facts {
    int signo = 0;
    bool link_up = false;
    bool close_sent = false;
};
// traced_not_sent: the trace label of a frame whose trace line went out (or
// was given up) but which the stop then kept from the line: "TX ACK".
std::string explain_interrupted(const interrupted_facts& f, const std::string& traced_not_sent = {});
