// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The mcu-diag authors
// Running the shipped mcu-diag, unchanged, under the simulated MCU, and
// collecting what it printed, its exit status and what the MCU received.
//
// Environment:
//   MCU_DIAG_CMD     the command to test, words split on spaces (default: the
//                    mcu-diag of this build), e.g. "qemu-aarch64-static
//                    build-arm64/mcu-diag"
//   MCU_E2E_VALGRIND set to run the command under valgrind and require no
//                    errors, no leaks and no descriptor left open
#pragma once

#include <string>
#include <vector>

struct outcome {
    std::string out;
    std::string err;
    // As a shell shows it: the exit status, or 128 + the signal that ended
    // the run; -1 when the run overstayed and was killed. `signal` tells the
    // two apart: the signal that ended it, 0 when it exited (a shell goes on
    // after an exit status of 130, a script stops on a child killed by SIGINT).
    int status = -1;
    int signal = 0;
    double wall_s = 0;
    double first_out_s = -1;  // when the first stdout byte arrived
    double cpu_s = 0;  // the simulator and the program together
    std::vector<std::string> received;  // frames the MCU received, as logged
    // On the simulator's clock, in seconds since it started the command:
    // when each of those frames arrived, and when the command ended (-1
    // when not logged). A wait measured between them leaves out how long
    // the command took to start (under ASan, valgrind or an emulator).
    std::vector<double> received_at_s;
    double ended_at_s = -1;
    std::string sim_log;
    std::string valgrind_log;
    double signal_sent_s = -1;  // when run_options::signal was sent, or -1
    // (seconds since the start, size of the stream then), one per read
    std::vector<std::pair<double, size_t>> out_arrivals, err_arrivals;
    double second_signal_sent_s = -1;  // when run_options::second_signal was sent
    std::vector<std::string> core_files;  // with run_options::core_dumps: what landed
};

// When `text` had fully arrived on stdout (or stderr), in seconds since the
// start; -1 if it never did.
double arrival_s(const outcome& r, bool on_stderr, const std::string& text);

// How a run is staged beyond the simulator's arguments.
struct run_options {
    double kill_after_s = 60;  // status -1 then, so a hang fails fast
    // Like `| head -N`: the read end of stdout is closed once N lines came;
    // out keeps those N lines.
    int close_stdout_after_lines = -1;
    bool stdout_to_dev_full = false;
    // The command instead of the program under test (MCU_DIAG_CMD).
    std::vector<std::string> command;
    // Arguments given to the program under test.
    std::vector<std::string> args;
    // `signal` is sent to the command signal_delay_ms after signal_after
    // appeared in the simulator's log (or, with signal_after_stdout, on
    // stdout): an event the MCU or the user sees, not a guess at a time.
    int signal = 0;
    std::string signal_after;
    bool signal_after_stdout = false;
    int signal_delay_ms = 0;
    // The simulator starts in a process group of its own and the signal goes
    // to the whole group, as Ctrl-C on a terminal does.
    bool signal_group = false;
    // stdout is a pipe already full that nobody reads (as a terminal stopped
    // with Ctrl-S): every write to it blocks.
    bool stdout_blocked = false;
    // As stdout_blocked, but the pipe still takes this many bytes first
    // (whole writes only: the first one that does not fit blocks).
    int stdout_room = -1;
    // stdout a pipe left non-blocking (O_NONBLOCK on the description the
    // command shares, as an event-loop parent leaves it), full at the start
    // and read slowly: 256 bytes every 20 ms. out holds what the command
    // wrote, without the filler.
    bool stdout_nonblocking_slow = false;
    // The same for stderr; err holds what the command wrote.
    bool stderr_nonblocking_slow = false;
    // stderr, too, a full pipe nobody reads: every write to it blocks, and
    // err stays empty.
    bool stderr_blocked = false;
    // A second signal to the command, second_signal_delay_ms after the first
    // was sent (as a user who presses Ctrl-C and then kills the program).
    int second_signal = 0;
    int second_signal_delay_ms = 0;
    // Core dumps on (RLIMIT_CORE at its hard limit, where a user's shell
    // may have it) and the command's working directory an empty one of its
    // own: outcome::core_files names the cores found there afterwards
    // (removed), with the kernel's core_pattern "core" or "core.PID".
    bool core_dumps = false;
};

std::vector<std::string> split_words(const std::string& s);
std::string slurp(const std::string& path);

// Runs mcu-sim with sim_args and the command under test; kills it after
// kill_after_s seconds (status -1 then), so a hang fails fast. The command
// starts with SIGINT, SIGTERM, SIGHUP, SIGQUIT and SIGPIPE at their defaults
// and no signal blocked, whatever the test runner was given, and dumps no
// core (RLIMIT_CORE 0: SIGQUIT's default action would) unless core_dumps.
outcome run_under_sim(const std::vector<std::string>& sim_args, double kill_after_s);
outcome run_under_sim(const std::vector<std::string>& sim_args, const run_options& options);
