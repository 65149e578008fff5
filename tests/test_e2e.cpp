// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The mcu-diag authors
// The shipped mcu-diag, unchanged, against the simulated MCU: stdout and
// stderr compared byte for byte, the exit status, and what the MCU received.
// The environment variables that choose the command are in e2e_support.h.
#include <gtest/gtest.h>

#include <linux/landlock.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "tests/e2e_expected.h"
#include "tests/e2e_support.h"
#include "tests/test_support.h"

namespace {

// --- what the program adds on stderr, and other lines ----------------------

// The program's own path, as its remedies print it.
const std::string kSelf = MCU_DIAG_PATH;

// The same, as a regular expression matches it literally.
std::string re_literal(const std::string& text) {
    std::string s;
    for (char c : text) {
        if (std::strchr("\\^$.|?*+()[]{}", c) != nullptr) s += '\\';
        s += c;
    }
    return s;
}
const std::string kNoEntry = "open: No such file or directory\nFailed to open /dev/ttyS7\n";
const std::string kDenied = "open: Permission denied\nFailed to open /dev/ttyS7\n";
const std::string kBusy = "open: Device or resource busy\nFailed to open /dev/ttyS7\n";

const std::string kNeverQuiet = "[HINT] Line never quiet for 100 ms; stopped draining after 1000 ms\n";

std::string timeouts(int from, int to) {
    std::string s;
    for (int i = from; i <= to; ++i) s += "[TIMEOUT] attempt " + std::to_string(i) + "/5\n";
    return s;
}

// A heartbeat in the version wait, acknowledged, then silence; and its lines.
const std::string kHeartbeatThenSilence =
    "RX [len=7] FF AA 00 07 10 08 E0 \n"
    "  -> ft=0x08 seq=0x10 payload_len=0\n"
    "TX AUTO-ACK [len=7] FF AA 00 07 10 02 E6 \n" +
    timeouts(2, 5);
const std::string kOneHeartbeatCame =
    "hint: 1 frame came in the version wait, none the version response\n"
    "hint: they were 1 of type 0x08\n"
    "hint: the version response is type 0x06 with 01 02: a firmware mismatch?\n";

// --- the table --------------------------------------------------------------

struct e2e_case {
    const char* name;
    std::vector<std::string> sim_args;
    std::string out;
    std::string err;
    int status;
    std::vector<std::string> received;
    // The waits the program must make (drain 0.1 s, SETUPACK 3 s, first
    // reply 2.5 s, version 5 x 3 s, as the row calls for them) and the
    // simulator's own pauses, on the simulator's clock. min_s: from the
    // command's start to its end; a run that ends sooner cut a wait short.
    // max_s: the same plus one 50 ms poll for every receive that times out;
    // it is checked from the first frame the MCU received to the end (so
    // less the drain before it), which leaves out the start-up, with
    // slack() for a loaded machine. A row whose MCU receives nothing has no
    // specified wait: only the hang check bounds it.
    double min_s;
    double max_s;
    // When set, stderr must match this instead of equalling err: for lines
    // that name what this machine has (its ttys in /sys/class/tty), or carry
    // a pid or a count that varies from run to run.
    std::string err_re = {};
};

std::ostream& operator<<(std::ostream& os, const e2e_case& c) { return os << c.name; }

const e2e_case kCases[] = {
    // A good MCU, and one behind every kind of line trouble the receiver
    // must see through: the same run every time.
    {"healthy", {"--scenario", "healthy"}, kFullRun,
     "", 0, kWholeConversation, 0.1, 0.1},
    {"stale_bytes", {"--scenario", "stale"}, kFullRun,
     "", 0, kWholeConversation, 0.1, 0.2},
    {"junk_and_false_syncs", {"--scenario", "junk"}, kFullRun,
     "", 0, kWholeConversation, 0.1,
     0.1},
    {"frames_split_over_polls", {"--scenario", "split"}, kFullRun,
     "", 0, kWholeConversation, 0.1,
     0.4},
    {"overflow_cut", {"--scenario", "overflow"}, kFullRun,
     "", 0, kWholeConversation, 0.1, 0.1},
    {"stray_sync_resolved", {"--scenario", "stray-sync-resolved"}, kFullRun,
     "", 0,
     kWholeConversation, 0.4, 0.4},
    {"bad_checksum_then_good", {"--scenario", "bad-checksum"}, kFullRun,
     "", 0,
     kWholeConversation, 0.1, 0.1},
    {"lengths_below_7_and_above_2048", {"--scenario", "bad-lengths"}, kFullRun,
     "", 0,
     kWholeConversation, 0.1, 0.1},
    {"frame_inside_bad_frame", {"--scenario", "nested"}, kFullRun,
     "", 0, kWholeConversation, 0.1,
     0.1},
    {"first_reply_and_version_in_one_write", {"--scenario", "one-write"}, kFullRun,
     "", 0,
     kWholeConversation, 0.1, 0.1},
    {"line_never_quiet", {"--scenario", "noisy"},
     kOpened + kNeverQuiet + kFullRun.substr(kOpened.size()),
     "", 0, kWholeConversation, 1, 1.1},

    // A stray mark behind the SETUPACK holds the first-reply wait (the mark
    // holds within the call its bytes came in); the next call passes it and
    // finds the first reply and the version response behind it.
    {"stray_sync_behind_setupack", {"--scenario", "stray-sync-after-setupack"},
     kUpToRequest + kWaiting +
         "RX [len=7] FF AA 00 07 02 02 F4 \n"
         "  -> ft=0x02 seq=0x02 payload_len=0\n" +
         kVersionFound + kTxClose,
     "", 0, kWholeConversation, 2.59, 2.65},

    // Link setup failures.
    {"silent", {"--scenario", "silent"}, kOpened + kTxSetup + kNoSetupAck,
     "hint: not one byte came: the MCU is off or in reset, or its TX is not wired here\n", 1,
     {kGotSetup}, 3.09, 3.15},
    {"stray_sync_holds_the_scan", {"--scenario", "stray-sync"}, kOpened + kTxSetup + kNoSetupAck,
     "hint: a SETUPACK came, hidden behind a false frame start (FF AA 01 00)\n"
     "hint: 11 bytes came: FF AA 01 00 FF AA 00 07 21 03 D4\n",
     1, {kGotSetup}, 3.09, 3.15},
    // Wiring faults the reply itself tells. A loop brings the SETUP back, byte
    // for byte; the program looks a moment longer (100 ms, for the hint only)
    // and finds nothing behind it.
    {"looped_line", {"--scenario", "looped"},
     kOpened + kTxSetup +
         "RX [len=7] FF AA 00 07 01 01 F6 \n"
         "  -> ft=0x01 (?\?\?) seq=0x01\n"
         "[ERROR] Expected SETUPACK(0x03), got 0x01\n",
     "hint: the line echoes this port's output: the reply is the SETUP it sent\n"
     "hint: a loopback plug, TX wired to RX, or a far end that echoes\n", 1, {kGotSetup}, 0.2, 0.25},
    // Half duplex: the SETUPACK 2 ms behind the echo is found by that look;
    // stdout and the status stay as for any wrong reply.
    {"half_duplex_echo", {"--scenario", "half-duplex-echo"},
     kOpened + kTxSetup +
         "RX [len=7] FF AA 00 07 01 01 F6 \n"
         "  -> ft=0x01 (?\?\?) seq=0x01\n"
         "[ERROR] Expected SETUPACK(0x03), got 0x01\n",
     "hint: the MCU answered, but this port hears its own SETUP first\n"
     "hint: a half-duplex line (RS-485, one wire) or a loop echoes the output\n", 1, {kGotSetup}, 0.1, 0.25},
    // The MCU's own traffic at the right speed, SETUP unheard: it comes on
    // its own schedule (300 ms on), not at once as an answer would.
    {"heartbeat_instead_of_setupack", {"--scenario", "heartbeat-not-setupack"},
     kOpened + kTxSetup +
         "RX [len=9] FF AA 00 09 10 08 00 01 DD \n"
         "  -> ft=0x08 (?\?\?) seq=0x10\n"
         "[ERROR] Expected SETUPACK(0x03), got 0x08\n",
     "hint: the MCU talks at 460800 (a frame of type 0x08) but did not answer SETUP\n"
     "hint: it may not hear this port (RX wire, TX pin, level shifter) or not be ready\n", 1, {kGotSetup}, 0.5, 0.55},
    // The MCU heard SETUP: a frame of its own went out just before its
    // SETUPACK. The first frame decides the verdict; the look behind it
    // (at most 100 ms, for the hint only) ends when it finds the SETUPACK.
    {"heartbeat_right_before_setupack", {"--scenario", "heartbeat-before-setupack"},
     kOpened + kTxSetup +
         "RX [len=9] FF AA 00 09 10 08 00 01 DD \n"
         "  -> ft=0x08 (?\?\?) seq=0x10\n"
         "[ERROR] Expected SETUPACK(0x03), got 0x08\n",
     "hint: the MCU heard SETUP: its SETUPACK came right behind a frame of type 0x08\n"
     "hint: the first frame after SETUP decides: one sent just before fails the run\n", 1,
     {kGotSetup}, 0.1, 0.15},
    {"ack_right_before_setupack", {"--scenario", "ack-before-setupack"},
     kOpened + kTxSetup +
         "RX [len=7] FF AA 00 07 01 02 F5 \n"
         "  -> ft=0x02 (?\?\?) seq=0x01\n"
         "[ERROR] Expected SETUPACK(0x03), got 0x02\n",
     "hint: the MCU heard SETUP: its SETUPACK came right behind an ACK\n"
     "hint: the first frame after SETUP decides: one sent just before fails the run\n", 1,
     {kGotSetup}, 0.1, 0.15},
    // Long low stretches name no speed: a far slower sender, or a line held low.
    {"low_stretches_name_no_speed", {"--scenario", "low-stretches"}, kOpened + kTxSetup + kNoSetupAck,
     "hint: only 00s came: an MCU sending far slower than 460800, or RX held low\n"
     "hint: 4 messages were 00s only, as FF AA sent at 38400 or less reads here\n"
     "hint: 52 bytes came, none in a valid frame: 00 00 00 00 00 00 00 00 00 00 00 ...\n", 1,
     {kGotSetup}, 3.09, 3.15},
    // A reset loop: lone 00s name no speed; they are the line going low.
    {"reset_loop", {"--scenario", "reset-loop"}, kOpened + kTxSetup + kNoSetupAck,
     "hint: an MCU resetting over and over, a loose connector, or RX held low\n"
     "hint: the line only went low, 4 times, each read as 00\n"
     "hint: 4 bytes came, none in a valid frame: 00 00 00 00\n", 1,
     {kGotSetup}, 3.09, 3.15},
    // A reply other than SETUPACK with another process on the line: the
    // holder lines follow the error, after the lock warning naming the
    // same pid.
    {"wrong_reply_type_with_a_holder", {"--scenario", "wrong-type", "--holder", "lock"},
     kOpened + kTxSetup +
         "RX [len=7] FF AA 00 07 21 06 D1 \n"
         "  -> ft=0x06 (?\?\?) seq=0x21\n"
         "[ERROR] Expected SETUPACK(0x03), got 0x06\n",
     "", 1, {kGotSetup}, 0.1, 0.1,
     "warning: /dev/ttyS7 is locked by another process \\(pid ([1-9][0-9]*)\\); the run goes on\n"
     "hint: a frame of type 0x06 came within 50 ms of SETUP, not the SETUPACK \\(0x03\\)\n"
     "hint: it fits two causes: an answer in another protocol \\(a firmware mismatch\\?\\),\n"
     "hint: or the MCU's own frame crossing SETUP: it may not hear this port \\(RX wire\\)\n"
     "hint: mcu-sim \\(pid \\1, user root \\(0\\)\\) has /dev/pts/[0-9]+ open to read and write\n"},
    {"wrong_reply_type", {"--scenario", "wrong-type"},
     kOpened + kTxSetup +
         "RX [len=7] FF AA 00 07 21 06 D1 \n"
         "  -> ft=0x06 (?\?\?) seq=0x21\n"
         "[ERROR] Expected SETUPACK(0x03), got 0x06\n",
     "hint: a frame of type 0x06 came within 50 ms of SETUP, not the SETUPACK (0x03)\n"
     "hint: it fits two causes: an answer in another protocol (a firmware mismatch?),\n"
     "hint: or the MCU's own frame crossing SETUP: it may not hear this port (RX wire)\n", 1, {kGotSetup}, 0.2, 0.25},
    // The private /dev holds no serial port; the kernel's own ttys show
    // through /sys/class/tty and differ from machine to machine.
    {"device_missing", {"--device-node", "missing"}, "", "", 1, {}, 0, 0,
     "open: No such file or directory\n"
     "Failed to open /dev/ttyS7\n"
     "(hint: the kernel has no ttyS7: its UART is off in the device tree, or no driver\n"
     "|hint: /dev has no node for ttyS7, though the kernel has it \\(device [0-9]+:[0-9]+\\)\n)"
     "hint: /dev has no serial port at all \\(ttyS\\*, ttyHS\\*, ttyMSM\\*, ttyUSB\\*, \\.\\.\\.\\)\n"
     "(hint: ports the kernel has but /dev lacks: tty[A-Z]+[0-9]+"
     "( tty[A-Z]+[0-9]+)*( and [0-9]+ more)?\n)?"},
    {"device_is_a_directory", {"--device-node", "directory"}, "",
     "open: Is a directory\n"
     "Failed to open /dev/ttyS7\n"
     "hint: /dev/ttyS7 is a directory, not a terminal device\n",
     1, {}, 0, 0},
    {"device_is_a_regular_file", {"--device-node", "file"}, "",
     "tcgetattr: Inappropriate ioctl for device\n"
     "Failed to open /dev/ttyS7\n"
     "hint: /dev/ttyS7 is a regular file (0 bytes), not a terminal device\n",
     1, {}, 0, 0},

    // The version phase.
    {"silent_after_handshake", {"--scenario", "silent-after-handshake"},
     kUpToRequest + kWaiting + timeouts(1, 5) + kFail + kTxClose,
     "hint: the MCU fell silent after the handshake: nothing came in the version wait\n"
     "hint: its SETUPACK at 460800 rules out power, wiring and speed: did it reset?\n", 1,
     {kGotSetup, got_ack(0x21), kGotRequest, kGotClose}, 17.59, 17.9},
    // Frames came, none the version response: what they were is said.
    {"frames_but_not_the_version", {"--scenario", "tx-held"},
     kUpToRequest + kFirstReply + kWaiting +
         "RX [len=7] FF AA 00 07 31 07 C0 \n  -> ft=0x07 seq=0x31 payload_len=0\n"
         "RX [len=7] FF AA 00 07 32 07 BF \n  -> ft=0x07 seq=0x32 payload_len=0\n"
         "RX [len=7] FF AA 00 07 33 07 BE \n  -> ft=0x07 seq=0x33 payload_len=0\n"
         "RX [len=7] FF AA 00 07 34 07 BD \n  -> ft=0x07 seq=0x34 payload_len=0\n"
         "RX [len=7] FF AA 00 07 35 07 BC \n  -> ft=0x07 seq=0x35 payload_len=0\n" +
         kFail + kTxClose,
     "hint: 5 frames came in the version wait, none the version response\n"
     "hint: they were 5 of type 0x07\n"
     "hint: the version response is type 0x06 with 01 02: a firmware mismatch?\n", 1,
     {kGotSetup, got_ack(0x21), kGotRequest, kGotClose}, 2.2, 2.3},
    {"version_payload_of_another_protocol", {"--scenario", "healthy", "--version-payload", "0103"},
     kUpToRequest + kFirstReply + kWaiting +
         "RX [len=9] FF AA 00 09 05 06 01 03 E7 \n"
         "  -> ft=0x06 seq=0x05 payload_len=2\n"
         "  -> payload: 01 03 \n"
         "TX AUTO-ACK [len=7] FF AA 00 07 05 02 F1 \n" +
         timeouts(2, 5) + kFail + kTxClose,
     "hint: 1 frame came in the version wait, none the version response\n"
     "hint: they were 1 of type 0x06 with 01 03\n"
     "hint: the version response is type 0x06 with 01 02: a firmware mismatch?\n", 1,
     {kGotSetup, got_ack(0x21), kGotRequest, got_ack(0x05), kGotClose}, 12.1, 12.3},
    // With a SETUPACK of seq 0x02 the MCU's ACK of the request is byte for
    // byte the run's own ACK; 2.75 s after it, it is no echo.
    {"late_ack_twin_is_no_echo", {"--scenario", "late-ack-then-silence", "--setupack-seq", "0x02"},
     kOpened + kTxSetup +
         "RX [len=7] FF AA 00 07 02 03 F3 \n"
         "  -> ft=0x03 (SETUPACK) seq=0x02\n"
         "[PASS] Link established (SETUPACK seq=0x02)\n\n"
         "TX ACK [len=7] FF AA 00 07 02 02 F4 \n" +
         kTxRequest + kWaiting +
         "RX [len=7] FF AA 00 07 02 02 F4 \n"
         "  -> ft=0x02 seq=0x02 payload_len=0\n" +
         timeouts(2, 5) + kFail + kTxClose,
     "hint: 1 frame came in the version wait, none the version response\n"
     "hint: they were 1 ACK\n"
     "hint: the MCU took the request (its ACK came), but sent no version response\n", 1,
     {kGotSetup, got_ack(0x02), kGotRequest, kGotClose}, 14.85, 15.1},
    // Output suspended once the request went out: the MCU did answer before,
    // so it is not blamed for power or wiring; the CLOSE never left.
    {"output_suspended_after_request", {"--scenario", "output-stopped-after-request"},
     kUpToRequest + kWaiting + timeouts(1, 5) + kFail + kTxClose,
     "hint: the MCU fell silent after the handshake: nothing came in the version wait\n"
     "hint: its SETUPACK at 460800 rules out power, wiring and speed: did it reset?\n"
     "warning: this port's output is stopped: the CLOSE did not leave within 100 ms\n"
     "warning: the MCU may still think the link is up\n", 1,
     {kGotSetup, got_ack(0x21), kGotRequest}, 17.59, 17.9},
    // The version came, then nothing this port sent could leave: a pass,
    // with the frames the MCU never got named.
    {"version_then_output_suspended", {"--scenario", "version-then-output-stopped"},
     kUpToRequest + kFirstReply + kWaiting + kVersionFound + kTxClose,
     "warning: this port's output is stopped: 1 frame did not leave within 100 ms\n"
     "warning: the CLOSE did not leave: the MCU may still think the link is up\n", 0,
     {kGotSetup, got_ack(0x21), kGotRequest}, 0.3, 0.35},
    // A frame held from the first reply's read concludes as the same frame
    // 200 ms later, in a read of its own: the frames decide, not the reads.
    {"frame_held_before_version_wait", {"--scenario", "held-frame"},
     kUpToRequest + kFirstReply + kWaiting + kHeartbeatThenSilence + kFail + kTxClose,
     kOneHeartbeatCame, 1, {kGotSetup, got_ack(0x21), kGotRequest, got_ack(0x10), kGotClose}, 12.1,
     12.3},
    {"frame_after_first_reply_in_a_read_of_its_own", {"--scenario", "heartbeat-after-first-reply"},
     kUpToRequest + kFirstReply + kWaiting + kHeartbeatThenSilence + kFail + kTxClose,
     kOneHeartbeatCame, 1, {kGotSetup, got_ack(0x21), kGotRequest, got_ack(0x10), kGotClose}, 12.29,
     12.5},
    // Five types in the version wait: the list ends on a whole item and
    // counts the frames it left out.
    {"many_types_listed_to_a_whole_item", {"--scenario", "many-types"},
     kUpToRequest + kFirstReply + kWaiting +
         "RX [len=7] FF AA 00 07 10 08 E0 \n  -> ft=0x08 seq=0x10 payload_len=0\n"
         "TX AUTO-ACK [len=7] FF AA 00 07 10 02 E6 \n"
         "RX [len=7] FF AA 00 07 11 05 E2 \n  -> ft=0x05 seq=0x11 payload_len=0\n"
         "TX AUTO-ACK [len=7] FF AA 00 07 11 02 E5 \n"
         "RX [len=7] FF AA 00 07 12 07 DF \n  -> ft=0x07 seq=0x12 payload_len=0\n"
         "RX [len=7] FF AA 00 07 13 09 DC \n  -> ft=0x09 seq=0x13 payload_len=0\n"
         "RX [len=7] FF AA 00 07 14 0A DA \n  -> ft=0x0A seq=0x14 payload_len=0\n" +
         kFail + kTxClose,
     "hint: 5 frames came in the version wait, none the version response\n"
     "hint: they were 1 of type 0x08, 1 of type 0x05, 1 of type 0x07 and 2 more\n"
     "hint: the version response is type 0x06 with 01 02: a firmware mismatch?\n", 1,
     {kGotSetup, got_ack(0x21), kGotRequest, got_ack(0x10), got_ack(0x11), kGotClose}, 0.1, 0.1},
    // The request's ACK on time, then nothing: the MCU took the request.
    {"request_acked_then_silence", {"--scenario", "ack-then-silence"},
     kUpToRequest + kFirstReply + kWaiting + timeouts(1, 5) + kFail + kTxClose,
     "hint: the MCU took the request (its ACK came), but sent no version response\n"
     "hint: its ACK came as the first reply, then nothing in the version wait\n", 1,
     {kGotSetup, got_ack(0x21), kGotRequest, kGotClose}, 15.09, 15.4},
    // The version response as the first reply is shown, not taken.
    {"version_as_first_reply_then_silence", {"--scenario", "version-first-then-silence"},
     kUpToRequest +
         "RX [len=13] FF AA 00 0D 05 06 01 02 31 2E 32 00 53 \n"
         "  -> ft=0x06 seq=0x05\n" +
         kWaiting + timeouts(1, 5) + kFail + kTxClose,
     "hint: the version response came as the first reply, where it is shown, not taken\n"
     "hint: it came before the MCU's ACK of the request; the version wait got none\n", 1,
     {kGotSetup, got_ack(0x21), kGotRequest, kGotClose}, 15.09, 15.4},
    // A held frame left only on proof: the MCU's own frames after it prove
    // nothing. SETUP held, then a heartbeat: the stopped output is the cause.
    {"heartbeat_behind_a_held_setup", {"--scenario", "heartbeat-behind-held-setup"},
     kOpened + kTxSetup +
         "RX [len=7] FF AA 00 07 10 08 E0 \n"
         "  -> ft=0x08 (?\?\?) seq=0x10\n"
         "[ERROR] Expected SETUPACK(0x03), got 0x08\n",
     "hint: this port's output is stopped: 1 frame did not leave within 100 ms\n"
     "hint: a program suspended it (tcflow), or the UART's transmitter does not send\n", 1, {}, 0,
     0},
    // The ACK and the request held, then status frames and their AUTO-ACKs,
    // held too: seven frames, one count.
    {"status_frames_behind_a_held_request", {"--scenario", "status-behind-held-request"},
     kOpened + kTxSetup + kLinkUp + kTxAck + kTxRequest +
         "RX [len=7] FF AA 00 07 40 05 B3 \n"
         "  -> ft=0x05 seq=0x40\n" +
         kWaiting +
         "RX [len=7] FF AA 00 07 41 05 B2 \n  -> ft=0x05 seq=0x41 payload_len=0\n"
         "TX AUTO-ACK [len=7] FF AA 00 07 41 02 B5 \n"
         "RX [len=7] FF AA 00 07 42 05 B1 \n  -> ft=0x05 seq=0x42 payload_len=0\n"
         "TX AUTO-ACK [len=7] FF AA 00 07 42 02 B4 \n"
         "RX [len=7] FF AA 00 07 43 05 B0 \n  -> ft=0x05 seq=0x43 payload_len=0\n"
         "TX AUTO-ACK [len=7] FF AA 00 07 43 02 B3 \n"
         "RX [len=7] FF AA 00 07 44 05 AF \n  -> ft=0x05 seq=0x44 payload_len=0\n"
         "TX AUTO-ACK [len=7] FF AA 00 07 44 02 B2 \n"
         "RX [len=7] FF AA 00 07 45 05 AE \n  -> ft=0x05 seq=0x45 payload_len=0\n"
         "TX AUTO-ACK [len=7] FF AA 00 07 45 02 B1 \n" +
         kFail + kTxClose,
     "hint: this port's output is stopped: 7 frames did not leave within 100 ms\n"
     "hint: a program suspended it (tcflow), or the UART's transmitter does not send\n"
     "warning: the CLOSE did not leave: the MCU may still think the link is up\n", 1, {kGotSetup},
     1.69, 1.75},
    {"version_as_first_reply", {"--scenario", "version-first"},
     kUpToRequest +
         "RX [len=13] FF AA 00 0D 05 06 01 02 31 2E 32 00 53 \n"
         "  -> ft=0x06 seq=0x05\n" +
         kWaiting +
         "RX [len=13] FF AA 00 0D 06 06 01 02 31 2E 32 00 52 \n"
         "  -> ft=0x06 seq=0x06 payload_len=6\n"
         "  -> payload: 01 02 31 2E 32 00 \n"
         "TX AUTO-ACK [len=7] FF AA 00 07 06 02 F0 \n"
         "\n[FOUND] MCU Version Response!\n"
         "  Version string: 1.2?\n"
         "  Version hex: 31 2E 32 00 \n" +
         kTxClose,
     "", 0, {kGotSetup, got_ack(0x21), kGotRequest, got_ack(0x06), kGotClose}, 0.1, 0.1},
    {"other_types_acknowledged_and_counted", {"--scenario", "other-types"},
     kUpToRequest + kFirstReply + kWaiting +
         "RX [len=7] FF AA 00 07 10 08 E0 \n"
         "  -> ft=0x08 seq=0x10 payload_len=0\n"
         "TX AUTO-ACK [len=7] FF AA 00 07 10 02 E6 \n"
         "RX [len=9] FF AA 00 09 11 05 01 02 DD \n"
         "  -> ft=0x05 seq=0x11 payload_len=2\n"
         "  -> payload: 01 02 \n"
         "TX AUTO-ACK [len=7] FF AA 00 07 11 02 E5 \n"
         "RX [len=7] FF AA 00 07 12 07 DF \n"
         "  -> ft=0x07 seq=0x12 payload_len=0\n" +
         kVersionFound + kTxClose,
     "", 0, {kGotSetup, got_ack(0x21), kGotRequest, got_ack(0x10), got_ack(0x11), got_ack(0x05),
             kGotClose}, 0.1, 0.1},
    {"type_06_not_the_version", {"--scenario", "not-version"},
     kUpToRequest + kFirstReply + kWaiting +
         "RX [len=10] FF AA 00 0A 12 06 01 03 39 A0 \n"
         "  -> ft=0x06 seq=0x12 payload_len=3\n"
         "  -> payload: 01 03 39 \n"
         "TX AUTO-ACK [len=7] FF AA 00 07 12 02 E4 \n" +
         kVersionFound + kTxClose,
     "", 0, {kGotSetup, got_ack(0x21), kGotRequest, got_ack(0x12), got_ack(0x05), kGotClose}, 0.1,
     0.1},
    {"version_of_exactly_01_02", {"--scenario", "bare-version"},
     kUpToRequest + kFirstReply + kWaiting +
         "RX [len=9] FF AA 00 09 05 06 01 02 E8 \n"
         "  -> ft=0x06 seq=0x05 payload_len=2\n"
         "  -> payload: 01 02 \n"
         "TX AUTO-ACK [len=7] FF AA 00 07 05 02 F1 \n"
         "\n[FOUND] MCU Version Response!\n" +
         kTxClose,
     "", 0, kWholeConversation, 0.1, 0.1},
    {"high_and_unprintable_bytes", {"--scenario", "high-bytes"},
     kOpened + kTxSetup +
         "RX [len=7] FF AA 00 07 90 03 65 \n"
         "  -> ft=0x03 (SETUPACK) seq=0x90\n"
         "[PASS] Link established (SETUPACK seq=0x90)\n\n"
         "TX ACK [len=7] FF AA 00 07 90 02 66 \n" +
         kTxRequest +
         "RX [len=7] FF AA 00 07 FE C1 39 \n"
         "  -> ft=0xC1 seq=0xFE\n" +
         kWaiting +
         "RX [len=17] FF AA 00 11 A5 06 01 02 41 7F 80 1F FF 20 7E 00 44 \n"
         "  -> ft=0x06 seq=0xA5 payload_len=10\n"
         "  -> payload: 01 02 41 7F 80 1F FF 20 7E 00 \n"
         "TX AUTO-ACK [len=7] FF AA 00 07 A5 02 51 \n"
         "\n[FOUND] MCU Version Response!\n"
         "  Version string: A???? ~?\n"
         "  Version hex: 41 7F 80 1F FF 20 7E 00 \n" +
         kTxClose,
     "", 0, {kGotSetup, got_ack(0x90), kGotRequest, got_ack(0xA5), kGotClose}, 0.1, 0.1},
    {"version_text_and_seq_by_option",
     {"--scenario", "healthy", "--version-seq", "0x44", "--version", "fw 3.14"},
     kUpToRequest + kFirstReply + kWaiting +
         "RX [len=17] FF AA 00 11 44 06 01 02 66 77 20 33 2E 31 34 00 DE \n"
         "  -> ft=0x06 seq=0x44 payload_len=10\n"
         "  -> payload: 01 02 66 77 20 33 2E 31 34 00 \n"
         "TX AUTO-ACK [len=7] FF AA 00 07 44 02 B2 \n"
         "\n[FOUND] MCU Version Response!\n"
         "  Version string: fw 3.14?\n"
         "  Version hex: 66 77 20 33 2E 31 34 00 \n" +
         kTxClose,
     "", 0, {kGotSetup, got_ack(0x21), kGotRequest, got_ack(0x44), kGotClose}, 0.1, 0.1},

    // A reply after the first-reply wait belongs to the version wait: shown
    // there, not acknowledged (type 0x02), and it uses up attempt 1.
    {"first_reply_after_its_wait", {"--scenario", "late-first-reply"},
     kUpToRequest + kWaiting +
         "RX [len=7] FF AA 00 07 02 02 F4 \n"
         "  -> ft=0x02 seq=0x02 payload_len=0\n" +
         kVersionFound + kTxClose,
     "", 0, kWholeConversation, 2.84, 2.85},

    // The MCU's end of the line disappearing.
    {"vanish_before_setupack", {"--scenario", "vanish-before-setupack"},
     kOpened + kTxSetup + kNoSetupAck,
     "hint: the device went away: the port hung up (reads give end of file)\n", 1, {kGotSetup}, 3.09, 3.15},
    {"vanish_after_setupack", {"--scenario", "vanish-after-setupack"},
     kUpToRequest + kWaiting + timeouts(1, 5) + kFail + kTxClose,
     "hint: the device went away: the port hung up (reads give end of file)\n", 1,
     {kGotSetup, got_ack(0x21)}, 17.59, 17.9},
    {"vanish_in_version_wait", {"--scenario", "vanish-in-version-wait"},
     kUpToRequest + kFirstReply + kWaiting +
         "RX [len=7] FF AA 00 07 10 08 E0 \n"
         "  -> ft=0x08 seq=0x10 payload_len=0\n"
         "TX AUTO-ACK [len=7] FF AA 00 07 10 02 E6 \n" +
         timeouts(2, 5) + kFail + kTxClose,
     "hint: the device went away: the port hung up (reads give end of file)\n", 1, {kGotSetup, got_ack(0x21), kGotRequest, got_ack(0x10)}, 12.09, 12.3},

    // What the hints explain, each situation staged: bytes that formed no
    // frame after SETUP.
    // An MCU at another speed reads SETUP as bytes that are no frame and
    // does not answer; its own heartbeats (0x08), each after a quiet line,
    // reach the host as the image of their sync mark at that speed.
    {"heartbeats_at_115200_name_it", {"--scenario", "heartbeats-115200"},
     kOpened + kTxSetup + kNoSetupAck,
     "hint: the MCU sends at 115200 baud, not 460800\n"
     "hint: 3 messages began F8 80 78 F8 00, as FF AA 00 at 115200 baud reads here\n"
     "hint: 47 bytes came, none in a valid frame: F8 80 78 F8 00 78 00 00 00 00 00 ...\n",
     1, {"7 byte(s) read at 115200 baud [len=2] 29 FE"}, 3.09, 3.15},
    {"heartbeats_at_230400_name_it", {"--scenario", "heartbeats-230400"},
     kOpened + kTxSetup + kNoSetupAck,
     "hint: the MCU sends at 230400 baud, not 460800\n"
     "hint: 3 messages began FE 98 E6 00, as FF AA 00 at 230400 baud reads here\n"
     "hint: 39 bytes came, none in a valid frame: FE 98 E6 00 86 80 00 60 80 00 06 ...\n",
     1, {"7 byte(s) read at 230400 baud [len=3] 08 C6 FF"}, 3.09, 3.15},
    // Every byte 00: much slower, no one speed; a pseudo-terminal counts no
    // breaks, so nothing is said of them.
    {"heartbeats_at_9600_much_slower", {"--scenario", "heartbeats-9600"},
     kOpened + kTxSetup + kNoSetupAck,
     "hint: only 00s came: an MCU sending far slower than 460800, or RX held low\n"
     "hint: 3 messages were 00s only, as FF AA sent at 38400 or less reads here\n"
     "hint: 58 bytes came, none in a valid frame: 00 00 00 00 00 00 00 00 00 00 00 ...\n",
     1, {"7 byte(s) read at 9600 baud [len=1] FF"}, 3.09, 3.15},
    // At 57600 the image ends in a break, which only a UART's counter can
    // tell from a plain 00: on a pseudo-terminal no speed is named.
    {"heartbeats_at_57600_name_none_without_counters", {"--scenario", "heartbeats-57600"},
     kOpened + kTxSetup + kNoSetupAck,
     "hint: no FF AA: the MCU sends at another speed, RX floats, or it is another port\n"
     "hint: 58 bytes came, none in a valid frame: 80 00 80 80 80 00 80 00 00 00 00 ...\n", 1,
     {"7 byte(s) read at 57600 baud [len=1] E1"}, 3.09, 3.15},
    {"heartbeats_at_921600_name_none", {"--scenario", "heartbeats-921600"},
     kOpened + kTxSetup + kNoSetupAck,
     "hint: no FF AA: the MCU sends at another speed, RX floats, or it is another port\n"
     "hint: 10 bytes came, none in a valid frame: 08 A4 00 08 AC 00 FF 08 A4 00\n",
     1, {"7 byte(s) read at 921600 baud [len=8] FE 98 E6 00 7E 06 06 78"}, 3.09, 3.15},
    {"boot_text_at_115200_names_none", {"--scenario", "boot-text-115200"},
     kOpened + kTxSetup + kNoSetupAck,
     "hint: no FF AA: the MCU sends at another speed, RX floats, or it is another port\n"
     "hint: 95 bytes came, none in a valid frame: 78 00 80 78 80 00 78 F8 78 F8 78 ...\n", 1,
     {"7 byte(s) read at 115200 baud [len=2] 29 FE"}, 3.09, 3.15},
    // Another device's text at another speed: read here, some lines begin
    // as the sync mark sent at some speed does, never as the whole header;
    // no speed is named (with a UART's counters, see test_sync_image.cpp).
    {"text_at_115200_names_no_speed", {"--scenario", "text-115200"},
     kOpened + kTxSetup + kNoSetupAck,
     "hint: no FF AA: the MCU sends at another speed, RX floats, or it is another port\n"
     "hint: 126 bytes came, none in a valid frame: 80 00 78 F8 78 F8 78 F8 78 80 ...\n", 1,
     {kGotSetup}, 3.09, 3.15},
    {"text_at_250000_names_no_speed", {"--scenario", "text-250000"},
     kOpened + kTxSetup + kNoSetupAck,
     "hint: no FF AA: the MCU sends at another speed, RX floats, or it is another port\n"
     "hint: 50 bytes came, none in a valid frame: FE 98 E6 D8 80 26 00 18 F8 66 38 ...\n", 1,
     {kGotSetup}, 3.09, 3.15},
    {"text_at_153600_names_no_speed", {"--scenario", "text-153600"},
     kOpened + kTxSetup + kNoSetupAck,
     "hint: no FF AA: the MCU sends at another speed, RX floats, or it is another port\n"
     "hint: 64 bytes came, none in a valid frame: E0 00 1C FC 1C FC 1C E0 FC 1C 00 ...\n", 1,
     {kGotSetup}, 3.09, 3.15},
    {"text_at_74880_names_no_speed", {"--scenario", "text-74880"},
     kOpened + kTxSetup + kNoSetupAck,
     "hint: no FF AA: the MCU sends at another speed, RX floats, or it is another port\n"
     "hint: 76 bytes came, none in a valid frame: E0 00 E0 00 E0 E0 E0 E0 E0 00 E0 ...\n", 1,
     {kGotSetup}, 3.09, 3.15},
    {"ok_at_115200_names_no_speed", {"--scenario", "text-ok-115200"},
     kOpened + kTxSetup + kNoSetupAck,
     "hint: no FF AA: the MCU sends at another speed, RX floats, or it is another port\n"
     "hint: 27 bytes came, none in a valid frame: F8 80 78 78 78 F8 00 80 78 F8 80 ...\n", 1,
     {kGotSetup}, 3.09, 3.15},
    {"floating_rx_pin", {"--scenario", "floating-rx"}, kOpened + kTxSetup + kNoSetupAck,
     "hint: no FF AA: the MCU sends at another speed, RX floats, or it is another port\n"
     "hint: 50 bytes came, none in a valid frame: 00 00 1C 10 1F 00 FE 00 00 3E C0 ...\n", 1, {kGotSetup},
     3.09, 3.15},
    {"text_on_the_line", {"--scenario", "text-line"}, kOpened + kTxSetup + kNoSetupAck,
     "hint: another device's output is on this port: text, \"$GPGGA,123519,48\"\n"
     "hint: 67 bytes came, none in a valid frame\n",
     1, {kGotSetup}, 3.09, 3.15},
    {"setupack_with_one_bit_error", {"--scenario", "bit-error"}, kOpened + kTxSetup + kNoSetupAck,
     "hint: bit errors on the line: 1 frame failed its checksum: FF AA 00 07 23 03 D4\n"
     "hint: 7 bytes came, none in a valid frame\n",
     1, {kGotSetup}, 3.09, 3.15},

    // Another process on the port takes the SETUPACK: the simulator stops the
    // program until the holder has read it, so the race always goes one way.
    {"holder_reads_the_port", {"--holder", "read", "--scenario", "stolen-setupack"},
     kOpened + kTxSetup + kNoSetupAck, "", 1, {kGotSetup}, 3.09, 3.15,
     "hint: another process has this port open to read: it may take the replies\n"
     "hint: nothing came in the wait for the SETUPACK\n"
     "hint: mcu-sim \\(pid [1-9][0-9]*, user root \\(0\\)\\) has /dev/pts/[0-9]+ open to read "
     "and write\n"},
    // A reader that has the port open is a proven cause: it comes first,
    // before anything silence would suggest. When the race for the
    // SETUPACK left this program a signalled input it no longer found, that
    // proves the reader too.
    {"holder_reads_a_healthy_mcus_port", {"--holder", "read", "--scenario", "healthy"},
     kOpened + kTxSetup + kNoSetupAck, "", 1, {kGotSetup}, 3.09, 3.15,
     "(hint: another process has this port open to read: it may take the replies\n"
     "(hint: nothing came in the wait for the SETUPACK\n)?"
     "|hint: another process reads this port: [1-9][0-9]* times? input was gone when read\n)"
     "hint: mcu-sim \\(pid [1-9][0-9]*, user root \\(0\\)\\) has /dev/pts/[0-9]+ open to read "
     "and write\n"},
    // A holder that named itself, and the node it opened, with terminal
    // escapes: they reach stderr as \xNN.
    {"holder_with_escapes_in_its_name_and_path", {"--holder", "escapes", "--scenario", "silent"},
     kOpened + kTxSetup + kNoSetupAck, "", 1, {kGotSetup}, 3.09, 3.15,
     "hint: another process has this port open to read: it may take the replies\n"
     "hint: nothing came in the wait for the SETUPACK\n"
     "hint: \\\\x1B\\[2J\\\\x1B\\]0;pwn\\\\x07 \\(pid [1-9][0-9]*, user root \\(0\\)\\): "
     "/dev/\\\\x1B\\[1mttyS7, read and write\n"},
    // A holder that only holds the port (VMIN 1, never reads), a silent MCU:
    // the holder is a suspicion, and the wait's evidence stays beside it.
    {"holder_that_only_holds", {"--holder", "vmin1", "--scenario", "silent"},
     kOpened + kTxSetup + kNoSetupAck, "", 1, {kGotSetup}, 3.09, 3.15,
     "hint: another process has this port open to read: it may take the replies\n"
     "hint: nothing came in the wait for the SETUPACK\n"
     "hint: mcu-sim \\(pid [1-9][0-9]*, user root \\(0\\)\\) has /dev/pts/[0-9]+ open to read "
     "and write\n"},
    // Exclusive mode refuses everyone but root; the remedy runs this very
    // program as root.
    {"holder_in_exclusive_mode", {"--holder", "excl", "--as", "2000:2000", "--node-mode", "0666"},
     "", "", 1, {}, 0, 0,
     kBusy + "hint: another process holds /dev/ttyS7 for itself alone \\(exclusive mode\\)\n"
             "hint: [1-9][0-9]* other process(es)? not checked: this user may not see (its|their) "
             "open files\n"
             "hint: to see who holds the port, run as root: sudo " + re_literal(kSelf) + "\n"},

    // Why the open failed. /sys/class/tty is staged too, so that what the
    // kernel lists is the same on every machine.
    {"stale_node", {"--device-node", "char:120:7", "--sys-tty", ""}, "",
     "open: No such device or address\n"
     "Failed to open /dev/ttyS7\n"
     "hint: a stale node, or its driver is not loaded: no driver serves 120:7\n",
     1, {}, 0, 0},
    {"another_character_device", {"--device-node", "char:1:3", "--sys-tty", ""}, "",
     "tcgetattr: Inappropriate ioctl for device\n"
     "Failed to open /dev/ttyS7\n"
     "hint: /dev/ttyS7 is device 1:3 (null), not a terminal device\n",
     1, {}, 0, 0},
    {"dangling_symlink_and_other_serial_nodes",
     {"--device-node", "symlink:ttyUSB3", "--extra-node", "ttyUSB0=188:0", "--extra-node",
      "ttyS0=4:64", "--extra-node", "ttyS10=4:74", "--sys-tty", ""},
     "",
     "open: No such file or directory\n"
     "Failed to open /dev/ttyS7\n"
     "hint: /dev/ttyS7 leads nowhere: it links to ttyUSB3, which does not exist\n"
     "hint: serial ports in /dev: ttyS0 ttyS10 ttyUSB0\n",
     1, {}, 0, 0},
    // A link that points back at itself (a device manager's rule gone
    // wrong): named as a loop, not as a missing port.
    {"symlink_loop", {"--device-node", "symlink:ttyS7", "--sys-tty", ""},
     "",
     "open: Too many levels of symbolic links\n"
     "Failed to open /dev/ttyS7\n"
     "hint: /dev/ttyS7 is a symbolic link in a loop (to ttyS7): it never reaches a device\n",
     1, {}, 0, 0},
    {"node_missing_for_a_port_the_kernel_has",
     {"--device-node", "missing", "--extra-node", "ttyS0=4:64", "--sys-tty",
      "ttyS0/dev=4:64,ttyS0/type=4,ttyS1/dev=4:65,ttyS1/type=4,ttyS2/dev=4:66,ttyS2/type=0,"
      "ttyS7/dev=4:71,ttyS7/type=4"},
     "",
     "open: No such file or directory\n"
     "Failed to open /dev/ttyS7\n"
     "hint: /dev has no node for ttyS7, though the kernel has it (device 4:71)\n"
     "hint: serial ports in /dev: ttyS0\n"
     "hint: ports the kernel has but /dev lacks: ttyS1\n",
     1, {}, 0, 0},
    {"no_serial_nodes_at_all", {"--device-node", "missing", "--sys-tty", ""}, "",
     "open: No such file or directory\n"
     "Failed to open /dev/ttyS7\n"
     "hint: the kernel has no ttyS7: its UART is off in the device tree, or no driver\n"
     "hint: /dev has no serial port at all (ttyS*, ttyHS*, ttyMSM*, ttyUSB*, ...)\n",
     1, {}, 0, 0},
    {"pty_whose_mcu_end_closed", {"--device-node", "hung-up", "--sys-tty", ""}, "",
     "open: Input/output error\n"
     "Failed to open /dev/ttyS7\n"
     "hint: the device went away (I/O error), or a pseudo-terminal's other end closed\n",
     1, {}, 0, 0},
    {"permission_group_not_joined",
     {"--as", "2000:2000:3003", "--node-owner", "0:1001", "--node-mode", "0660", "--sys-tty", ""},
     "",
     kDenied +
          "hint: the mode of /dev/ttyS7 does not let this user read and write it\n"
     "hint: /dev/ttyS7 is crw-rw----, owner root (0), group 1001\n"
     "hint: this program runs as 2000, groups 2000 3003\n"
     "hint: group 1001 has no name here: usermod and gpasswd cannot add to it\n"
     "hint: run as root: sudo " + kSelf + "\n",
     1, {}, 0, 0},
    // Names beside numbers from the system's own look-up: Debian's base
    // passwd fixes group 20 as dialout, and the remedy names it.
    {"permission_names_the_group_to_join",
     {"--as", "2000:2000", "--node-owner", "0:20", "--node-mode", "0660", "--sys-tty", ""}, "",
     kDenied +
         "hint: the mode of /dev/ttyS7 does not let this user read and write it\n"
         "hint: /dev/ttyS7 is crw-rw----, owner root (0), group dialout (20)\n"
         "hint: this program runs as 2000, groups 2000\n"
         "hint: join group dialout, or run as root: sudo " + kSelf + "\n",
     1, {}, 0, 0},
    // On Android the shell user cannot join the port's group: root is the remedy.
    {"permission_on_android_names_root",
     {"--as", "2000:2000:3003", "--node-owner", "0:1001", "--node-mode", "0660", "--sys-tty", "",
      "--android"},
     "",
     kDenied +
          "hint: the mode of /dev/ttyS7 does not let this user read and write it\n"
     "hint: /dev/ttyS7 is crw-rw----, owner root (0), group radio (1001)\n"
     "hint: this program runs as shell (2000), groups shell inet\n"
     "hint: run as root on this device: su 0 " + kSelf + "\n"
     "hint: or from the host: adb root, then run it again\n",
     1, {}, 0, 0},
    // /proc mounted hidepid=2,gid=3009 as on Android, in the command's own PID
    // namespace: it hides processes only from a user who is neither root nor
    // in group 3009.
    {"hidepid_hides_nothing_from_root", {"--proc", "hidepid=2,gid=3009", "--scenario", "silent"},
     kOpened + kTxSetup + kNoSetupAck,
     "hint: not one byte came: the MCU is off or in reset, or its TX is not wired here\n", 1, {kGotSetup}, 3.09, 3.15},
    {"hidepid_hides_nothing_from_its_group",
     {"--holder", "excl", "--node-mode", "0666", "--proc", "hidepid=2,gid=3009", "--as",
      "2000:2000:1004,3009"},
     "",
     "open: Device or resource busy\n"
     "Failed to open /dev/ttyS7\n"
     "hint: another process holds /dev/ttyS7 for itself alone (exclusive mode)\n", 1, {}, 0,
     0},
    {"hidepid_hides_from_the_android_shell",
     {"--holder", "excl", "--node-mode", "0666", "--proc", "hidepid=2,gid=3009", "--as",
      "2000:2000:1004", "--android"},
     "",
     kBusy +
          "hint: another process holds /dev/ttyS7 for itself alone (exclusive mode)\n"
     "hint: other users' processes are hidden (/proc hidepid=invisible): not checked\n"
     "hint: to see who holds the port, run as root on this device: su 0 " + kSelf + "\n"
     "hint: or from the host: adb root, then run it again\n",
     1, {}, 0, 0},
    // After a failed wait too: the shell user cannot see the processes
    // hidepid hides, so another reader is not ruled out, and the remedy is
    // Android's.
    {"hidepid_after_a_failed_wait_on_android",
     {"--scenario", "silent", "--node-mode", "0666", "--proc", "hidepid=2,gid=3009", "--as",
      "2000:2000", "--android"},
     kOpened + kTxSetup + kNoSetupAck,
     "hint: not one byte came: the MCU is off or in reset, or its TX is not wired here\n"
     "hint: unless another process that reads this port took the bytes\n"
     "hint: other users' processes are hidden (/proc hidepid=invisible): not checked\n"
     "hint: to see who holds the port, run as root on this device: su 0 " + kSelf + "\n"
     "hint: or from the host: adb root, then run it again\n",
     1, {kGotSetup}, 3.09, 3.15},
    {"permission_owner_only",
     {"--as", "2000:2000", "--node-owner", "0:0", "--node-mode", "0600", "--sys-tty", ""}, "",
     kDenied +
          "hint: the mode of /dev/ttyS7 does not let this user read and write it\n"
     "hint: /dev/ttyS7 is crw-------, owner root (0), group root (0)\n"
     "hint: this program runs as 2000, groups 2000\n"
     "hint: run as root: sudo " + kSelf + "\n",
     1, {}, 0, 0},
    // The same node opens for a member of its group: nothing extra is said.
    {"permission_through_the_group",
     {"--as", "2000:2000:1001", "--node-owner", "0:1001", "--node-mode", "0660"}, kFullRun,
     "", 0,
     kWholeConversation, 0.1, 0.1},
};

// What a run may take beyond max_s, from the first frame to the end: a
// loaded two-core machine delays each wake-up, and the exit itself takes a
// moment (ASan's leak check; valgrind's, longer; an emulator's).
double slack() {
    double s = 1.5;
    if (std::getenv("MCU_E2E_VALGRIND") != nullptr) s += 10;
    const char* cmd = std::getenv("MCU_DIAG_CMD");
    if (cmd != nullptr && *cmd) s += 5;
    return s;
}

// The drain's quiet window, the shortest wait before the first frame.
constexpr double kDrainS = 0.1;
// A hang check beyond the specified waits, far from health: ASan, valgrind
// and a busy machine make a healthy run 20 to 30 times slower, start-up
// included (about 0.1 s when healthy).
constexpr double kHangS = 10;

class EndToEnd : public ::testing::TestWithParam<e2e_case> {};

TEST_P(EndToEnd, Run) {
    const e2e_case& c = GetParam();
    const bool as_other_user = std::find(c.sim_args.begin(), c.sim_args.end(), "--as") != c.sim_args.end();
    // The user the row runs the program as must be able to reach the files
    // a wrapper opens by path: valgrind its log in the runner's private
    // directory, the emulator the arm64 binary in a checkout that may sit in
    // one. Only the native binary is started from a descriptor opened first.
    if (as_other_user && std::getenv("MCU_E2E_VALGRIND") != nullptr)
        GTEST_SKIP() << "valgrind run as another user cannot write its log into the runner's directory";
    const char* wrapper = std::getenv("MCU_DIAG_CMD");
    if (as_other_user && wrapper != nullptr && *wrapper != '\0')
        GTEST_SKIP() << "the command is opened by path, which another user may not reach";
    const double hang = c.max_s + slack() + kHangS;
    const outcome r = run_under_sim(c.sim_args, hang);
    ASSERT_NE(r.status, -1) << "still running after " << hang << " s";
    ASSERT_GE(r.ended_at_s, 0) << r.sim_log;
    ASSERT_EQ(r.received_at_s.size(), r.received.size()) << r.sim_log;
    // A wait that ends early is a fault however loaded the machine is.
    EXPECT_GE(r.ended_at_s, c.min_s) << "a specified wait was cut short";
    if (!r.received_at_s.empty()) {
        EXPECT_LE(r.ended_at_s - r.received_at_s[0], c.max_s - kDrainS + slack())
            << "a wait lasted longer than specified";
    }
    EXPECT_EQ(r.out, c.out);
    if (c.err_re.empty())
        EXPECT_EQ(r.err, c.err);
    else
        EXPECT_TRUE(std::regex_match(r.err, std::regex(c.err_re))) << r.err;
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.received, c.received) << r.sim_log;
    EXPECT_EQ(r.sim_log.find("unexpected"), std::string::npos) << r.sim_log;
    const bool under_valgrind = std::getenv("MCU_E2E_VALGRIND") != nullptr;
    // Waiting must not cost CPU: a spinning receiver burns the whole wait.
    // (valgrind's own start-up costs seconds of CPU, so not under valgrind.)
    if (r.wall_s > 2 && !under_valgrind) {
        EXPECT_LT(r.cpu_s, 0.25 * r.wall_s) << "wall " << r.wall_s << " s";
    }
    if (under_valgrind) {
        // Errors and leaks already change the exit status (--error-exitcode);
        // a descriptor left open at exit is only listed, with its path.
        EXPECT_EQ(r.valgrind_log.find("ttyS7"), std::string::npos) << r.valgrind_log;
    }
}

// `mcu-diag | tee log` must show each line as it happens, not all at exit.
TEST(Output, ReachesAPipeLineByLine) {
    const outcome r = run_under_sim({"--scenario", "silent"}, 3.15 + slack() + kHangS);
    ASSERT_EQ(r.status, 1);
    ASSERT_GE(r.first_out_s, 0);
    // The 3 s SETUPACK wait comes after the first lines.
    EXPECT_LT(r.first_out_s, r.wall_s - 2) << "stdout held back until exit";
}

INSTANTIATE_TEST_SUITE_P(Scenarios, EndToEnd, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- arguments ----------------------------------------------------------------

// --help, -h and --version answer without opening the port: the MCU receives
// nothing, and nothing else is warned of. Any other argument leaves stdout,
// the status and the conversation as they are, and is named on stderr.
const std::string kUsage =
    "usage: mcu-diag [--json] | --help | --version\n"
    "\n"
    "Proves that the microcontroller (MCU) answers on its UART and reads its\n"
    "version: opens /dev/ttyS7 at 460800 baud (raw 8N1), holds a fixed\n"
    "conversation with the MCU and prints every frame sent and received, the\n"
    "MCU's version and a verdict. Run it as root. Other arguments are ignored.\n"
    "\n"
    "Exit status: 0 when the MCU's version response was received, 1 otherwise,\n"
    "and when SIGINT, SIGTERM, SIGHUP, SIGQUIT or SIGALRM ends the run, death\n"
    "by that signal.\n"
    "\n"
    "On a failure, lines beginning \"hint: \" on stderr say what was seen and\n"
    "what to check; \"warning: \" lines name a condition that may spoil a run.\n"
    "Each is described under DIAGNOSTICS in the manual: man mcu-diag\n"
    "\n"
    "  -j, --json  write one JSON document for scripts instead of the trace\n"
    "  -h, --help  print this text and exit\n"
    "  --version   print the version and exit\n";

const std::string kVersionRe =
    std::string("mcu-diag ") + std::regex_replace(MCU_DIAG_VERSION, std::regex("\\."), "\\.") +
    "( \\(git [0-9a-f]+(-dirty)?\\))?\n";

struct args_case {
    const char* name;
    std::vector<std::string> args;
    std::string out_re;  // stdout must match it whole
    int status;
    std::vector<std::string> received;
    std::string err = "";
};

std::ostream& operator<<(std::ostream& os, const args_case& c) { return os << c.name; }

std::string literal(const std::string& text) {
    return std::regex_replace(text, std::regex(R"([.^$|()\\[\]{}*+?])"), "\\$&");
}

std::string ignored(const std::string& shown) {
    return "warning: argument \"" + shown + "\" is ignored: the port, speed and exchange are fixed\n";
}

const args_case kArgsCases[] = {
    {"version", {"--version"}, kVersionRe, 0, {}},
    {"help", {"--help"}, literal(kUsage), 0, {}},
    {"h", {"-h"}, literal(kUsage), 0, {}},
    {"help_after_version", {"--version", "--help"}, literal(kUsage), 0, {}},
    {"version_after_another", {"-v", "--version"}, kVersionRe, 0, {}},
    {"help_among_others", {"--port", "--help", "-x"}, literal(kUsage), 0, {}},
    // --version wins over --json wherever each stands; -j is --json (seeded
    // slips: -j not known, --json taking over from --version).
    {"version_with_json", {"--version", "--json"}, kVersionRe, 0, {}},
    {"json_then_version", {"-j", "--version"}, kVersionRe, 0, {}},
    {"j", {"-j"}, "\\{\"format_version\":\\[2,[0-9]+\\],.*\"result\":\"pass\",.*\\}\n", 0,
     kWholeConversation},
    // Neither: the whole conversation, as without arguments, and a warning
    // for each argument, in order.
    {"ignored", {"--verbose", "/dev/ttyS0"}, literal(kFullRun), 0, kWholeConversation,
     ignored("--verbose") + ignored("/dev/ttyS0")},
    {"x", {"-x"}, literal(kFullRun), 0, kWholeConversation, ignored("-x")},
    {"bogus", {"--bogus"}, literal(kFullRun), 0, kWholeConversation, ignored("--bogus")},
    {"double_dash", {"--"}, literal(kFullRun), 0, kWholeConversation, ignored("--")},
    {"help_with_value", {"--help=x"}, literal(kFullRun), 0, kWholeConversation, ignored("--help=x")},
    {"port", {"--port", "/dev/ttyUSB0"}, literal(kFullRun), 0, kWholeConversation,
     ignored("--port") + ignored("/dev/ttyUSB0")},
    {"empty", {""}, literal(kFullRun), 0, kWholeConversation, ignored("")},
    // Outside bytes, the backslash and the double quote as \xNN.
    {"escaped", {"a\"b\\c\x1B[2J\xFF\n"}, literal(kFullRun), 0, kWholeConversation,
     ignored("a\\x22b\\x5Cc\\x1B[2J\\xFF\\x0A")},
};

class Arguments : public ::testing::TestWithParam<args_case> {};

TEST_P(Arguments, Run) {
    const args_case& c = GetParam();
    run_options o;
    o.args = c.args;
    o.kill_after_s = 0.1 + slack() + 5;
    const outcome r = run_under_sim({"--scenario", "healthy"}, o);
    ASSERT_NE(r.status, -1) << "still running";
    EXPECT_TRUE(std::regex_match(r.out, std::regex(c.out_re))) << r.out;
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.received, c.received) << r.sim_log;
}

INSTANTIATE_TEST_SUITE_P(Options, Arguments, ::testing::ValuesIn(kArgsCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- a security module refuses an open the mode allows ----------------------

bool landlock_available() {
    return syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION) >= 1;
}

// The root remedy names this program by its own path, and is typed as
// printed: into bash where sudo is typed, into mksh (Android's shell) where
// su is. The program sits under a directory named in UTF-8, with a space, a
// quote, a backslash, an ESC and a byte that is no UTF-8 in the path: the
// line carries none of those bytes raw, and each shell, given the word
// as printed, runs this very program.
TEST(Remedy, TypedAsPrintedIntoBashAndMksh) {
    if (std::getenv("MCU_DIAG_CMD") != nullptr || std::getenv("MCU_E2E_VALGRIND") != nullptr)
        GTEST_SKIP() << "the remedy names the program itself, not a wrapper";
    for (const char* sh : {"/bin/bash", "/bin/mksh"})
        ASSERT_EQ(access(sh, X_OK), 0) << sh << " is missing (scripts/deps installs it)";
    char top[] = "/tmp/mcu-typed.XXXXXX";
    ASSERT_NE(mkdtemp(top), nullptr);
    const std::string dir = std::string(top) + "/T\xC3\xA9l\xC3\xA9" "chargements";
    const std::string inner = dir + "/it's a \\ \x1b[1m\xff";
    const std::string self = inner + "/mcu-diag";
    for (const std::string& d : {std::string(top), dir, inner}) {
        mkdir(d.c_str(), 0755);
        chmod(d.c_str(), 0755);
    }
    {
        const std::string program = slurp(MCU_DIAG_PATH);
        FILE* f = std::fopen(self.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(program.data(), 1, program.size(), f);
        std::fclose(f);
        chmod(self.c_str(), 0755);
    }
    struct row {
        bool android;
        std::string lead;  // the line's text before the word
    };
    const row rows[] = {
        {false, "hint: run as root: sudo "},
        {true, "hint: run as root on this device: su 0 "},
    };
    const std::string script = std::string(top) + "/typed";
    const std::string said = std::string(top) + "/said";
    for (const row& w : rows) {
        run_options o;
        o.kill_after_s = 10 + slack();
        o.command = {self};
        std::vector<std::string> args = {"--as", "2000:2000", "--node-owner", "0:0",
                                         "--node-mode", "0600", "--sys-tty", ""};
        if (w.android) args.push_back("--android");
        const outcome r = run_under_sim(args, o);
        EXPECT_EQ(r.status, 1) << r.err;
        for (const char c : r.err)
            EXPECT_TRUE(c == '\n' || (c >= 0x20 && c <= 0x7E)) << "a raw byte on stderr:\n" << r.err;
        const size_t at = r.err.find(w.lead);
        ASSERT_NE(at, std::string::npos) << r.err;
        const size_t from = at + w.lead.size();
        const std::string word = r.err.substr(from, r.err.find('\n', from) - from);
        for (const char* sh : {"/bin/bash", "/bin/mksh"}) {
            FILE* f = std::fopen(script.c_str(), "w");
            ASSERT_NE(f, nullptr);
            std::fprintf(f, "%s --version\n", word.c_str());
            std::fclose(f);
            const std::string typed = std::string(sh) + " <" + script + " >" + said + " 2>&1";
            EXPECT_EQ(std::system(typed.c_str()), 0) << sh << ": " << word << "\n" << slurp(said);
            EXPECT_EQ(slurp(said).rfind("mcu-diag ", 0), 0u) << sh << ": " << word << "\n" << slurp(said);
        }
    }
    unlink(script.c_str());
    unlink(said.c_str());
    unlink(self.c_str());
    rmdir(inner.c_str());
    rmdir(dir.c_str());
    rmdir(top);
}

// A Landlock rule refuses the device to a user whose mode bits allow it; the
// SELinux line reports what /sys/fs/selinux/enforce says in the command's
// view. Without the rule the same user and node run the whole conversation.
TEST(PolicyRefused, ALandlockRuleRefusesWhatTheModeAllows) {
    if (!landlock_available())
        GTEST_SKIP() << "this kernel has no Landlock (landlock_create_ruleset fails): the policy-"
                        "refused path cannot be staged here";
    // The ruleset is made for the program alone: an emulator or valgrind
    // around it needs files the rule does not foresee.
    if (std::getenv("MCU_DIAG_CMD") != nullptr || std::getenv("MCU_E2E_VALGRIND") != nullptr)
        GTEST_SKIP() << "the policy-refused path runs against the program itself, not a wrapper";
    const std::vector<std::string> user = {"--as", "2000:2000", "--node-owner", "0:0",
                                           "--node-mode", "0666", "--sys-tty", ""};
    const std::string facts =
        kDenied +
        "hint: a security policy refused the open: the mode lets this user in\n"
        "hint: /dev/ttyS7 is crw-rw-rw-, owner root (0), group root (0)\n"
        "hint: this program runs as 2000, groups 2000\n";
    struct row {
        const char* enforce;
        std::string line;
    };
    const row rows[] = {
        {"1", "hint: SELinux is enforcing: look for \"avc: denied\" in dmesg or logcat\n"},
        {"0", "hint: SELinux is permissive: look at other security modules, the device cgroup\n"},
    };
    for (const auto& r : rows) {
        std::vector<std::string> args = user;
        args.insert(args.end(), {"--landlock-deny", "--selinux", r.enforce});
        const outcome o = run_under_sim(args, 10 + slack());
        EXPECT_EQ(o.status, 1) << r.enforce;
        EXPECT_EQ(o.out, "") << r.enforce;
        EXPECT_EQ(o.err, facts + r.line) << r.enforce;
        EXPECT_TRUE(o.received.empty()) << o.sim_log;
    }
    const outcome open = run_under_sim(user, 10 + slack());
    EXPECT_EQ(open.status, 0) << open.err;
    EXPECT_EQ(open.out, kFullRun);
    EXPECT_EQ(open.err, "");
}

}  // namespace
