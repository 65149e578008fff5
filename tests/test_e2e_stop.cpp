// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The mcu-diag authors
// The shipped mcu-diag, unchanged, under the simulated MCU, once a stop
// signal came: the ticker frees each write that blocks after it, the first
// signal names the stop however many follow, no failure is explained, and
// neither a frame nor the write limit holds the way out longer than its
// moment on the wire.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e_expected.h"
#include "tests/e2e_support.h"

namespace {

// A loaded two-core machine delays each wake-up.
constexpr double kSlackS = 0.4;
// Once stopping, SIGALRM comes every 100 ms.
constexpr double kTickS = 0.1;

const std::string kLineAsFound = "line at the end: 38400 baud, VMIN 1, VTIME 0";

void expect_only_hints_and_warnings(const std::string& err) {
    std::istringstream lines(err);
    for (std::string line; std::getline(lines, line);)
        EXPECT_TRUE(line.rfind("hint: ", 0) == 0 || line.rfind("warning: ", 0) == 0) << line;
}

// The stop comes in the wait for the first reply; stdout has room for the
// trace up to the request and not one line more, stderr none at all (a
// terminal stopped with Ctrl-S, or two pipes nobody reads). After the stop
// three writes block in turn: the CLOSE's trace line, then each of the two
// warnings. The ticker frees each within a tick, without restarting it; the
// CLOSE still reaches the MCU, the line is restored and the run ends by the
// signal it got (not by the ticker's SIGALRM), three ticks after it.
TEST(AfterStop, TickerFreesEveryWriteThatBlocks) {
    run_options o;
    o.kill_after_s = 20;
    o.stdout_room = static_cast<int>(kUpToRequest.size());
    o.stderr_blocked = true;
    o.signal = SIGINT;
    o.signal_after = "rx REQ_TYPE";
    o.signal_delay_ms = 1000;
    const outcome r = run_under_sim({"--scenario", "silent-after-handshake"}, o);
    ASSERT_NE(r.status, -1) << "a write after the stop was never freed\n" << r.sim_log;
    ASSERT_GE(r.signal_sent_s, 0) << "the event never came\n" << r.sim_log;
    EXPECT_EQ(r.signal, SIGINT) << "ended by " << r.signal << ", not by the signal it got";
    EXPECT_EQ(r.status, 130);
    EXPECT_EQ(r.received,
              (std::vector<std::string>{kGotSetup, got_ack(0x21), kGotRequest, kGotClose}))
        << r.sim_log;
    EXPECT_NE(r.sim_log.find(kLineAsFound + "\n"), std::string::npos) << r.sim_log;
    const double took = r.wall_s - r.signal_sent_s;
    EXPECT_GE(took, 3 * kTickS - 0.02) << "a blocked write ended before its tick";
    EXPECT_LE(took, 3 * kTickS + kTickS + kSlackS) << "the ticker is slower than 100 ms";
}

// A stop that lands while a frame's own trace line is blocked (stdout a
// pipe with room for the trace before that line and not one byte more, as a
// reader that paused or a terminal held with Ctrl-S): the ticker frees the
// line, and the frame it shows does not go. stderr names it before the
// interrupted line; only the CLOSE follows, when the link was up.
struct held_trace_case {
    const char* name;
    std::string room;      // the trace that fits before the blocked line
    int signo;
    std::string after;     // the event the signal follows, in the simulator's log
    bool after_on_stdout;
    std::vector<std::string> received;
    std::string not_sent;  // stderr's line for the frame that did not go
    std::string last;      // stderr's last line
    int status;
};

std::ostream& operator<<(std::ostream& os, const held_trace_case& c) { return os << c.name; }

const held_trace_case kHeldTraceCases[] = {
    // Nothing the MCU sees comes before the SETUP: the signal follows the
    // command's start by long enough for the open and the 100 ms drain.
    {"setup", kOpened, SIGTERM, "command pid ", false, {},
     "warning: TX SETUP did not go to the MCU: the stop came after its trace line\n",
     "warning: interrupted by SIGTERM before the link was up; nothing to close\n", 143},
    {"ack", kOpened + kTxSetup + kLinkUp, SIGINT, "rx SETUP", false, {kGotSetup, kGotClose},
     "warning: TX ACK did not go to the MCU: the stop came after its trace line\n",
     "warning: interrupted by SIGINT; CLOSE sent to the MCU\n", 130},
    {"request", kOpened + kTxSetup + kLinkUp + kTxAck, SIGINT, "rx ACK", false,
     {kGotSetup, got_ack(0x21), kGotClose},
     "warning: TX REQ_TYPE(0x86) did not go to the MCU: the stop came after its trace line\n",
     "warning: interrupted by SIGINT; CLOSE sent to the MCU\n", 130},
};

class HeldTrace : public ::testing::TestWithParam<held_trace_case> {};

TEST_P(HeldTrace, FrameWhoseTraceLineTheStopHeldDoesNotGo) {
    const held_trace_case& c = GetParam();
    run_options o;
    o.kill_after_s = 20;
    o.stdout_room = static_cast<int>(c.room.size());
    o.signal = c.signo;
    o.signal_after = c.after;
    o.signal_after_stdout = c.after_on_stdout;
    o.signal_delay_ms = 1000;
    const outcome r = run_under_sim({"--scenario", "healthy"}, o);
    ASSERT_NE(r.status, -1) << r.sim_log;
    ASSERT_GE(r.signal_sent_s, 0) << "the event never came\n" << r.sim_log;
    EXPECT_EQ(r.signal, c.signo) << "ended by " << r.signal;
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.received, c.received) << r.sim_log;
    EXPECT_NE(r.sim_log.find(kLineAsFound + "\n"), std::string::npos) << r.sim_log;
    EXPECT_NE(r.err.find(c.not_sent), std::string::npos) << r.err;
    EXPECT_LT(r.err.find(c.not_sent), r.err.find(c.last)) << r.err;
    ASSERT_GE(r.err.size(), c.last.size()) << r.err;
    EXPECT_EQ(r.err.substr(r.err.size() - c.last.size()), c.last) << r.err;
    expect_only_hints_and_warnings(r.err);
}

INSTANTIATE_TEST_SUITE_P(AfterStop, HeldTrace, ::testing::ValuesIn(kHeldTraceCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Ctrl-C, then a kill while the run is on its way out (its CLOSE's trace line
// held a tick by a stdout nobody reads): the first signal names the stop, on
// stderr and in how the run ends.
TEST(AfterStop, FirstSignalNamesTheStopWhateverFollows) {
    run_options o;
    o.kill_after_s = 20;
    o.stdout_room = static_cast<int>(kUpToRequest.size());
    o.signal = SIGINT;
    o.signal_after = "rx REQ_TYPE";
    o.signal_delay_ms = 1000;
    o.second_signal = SIGTERM;
    o.second_signal_delay_ms = 30;
    // The second signal must come while the run is still on its way out.
    // mcu-sim sends it 30 ms after the first, the run waits a 100 ms tick:
    // a machine slow enough to miss that has not staged the case, and the
    // run is staged again rather than judged (at most three times).
    outcome r;
    double said = -1;
    for (int attempt = 0; attempt < 3; ++attempt) {
        r = run_under_sim({"--scenario", "silent-after-handshake"}, o);
        ASSERT_NE(r.status, -1) << r.sim_log;
        ASSERT_GE(r.signal_sent_s, 0) << "the event never came\n" << r.sim_log;
        said = arrival_s(r, true, "warning: interrupted by ");
        ASSERT_GE(said, 0) << r.err;
        // The second signal itself frees the held line (it interrupts the
        // write as the tick would), and the run's last line may then come
        // within the same millisecond of the clock these are read on.
        if (r.second_signal_sent_s >= 0 && r.second_signal_sent_s <= said) break;
    }
    ASSERT_GE(r.second_signal_sent_s, 0) << "the run ended before the second signal, three times";
    ASSERT_LE(r.second_signal_sent_s, said) << "the second signal came after the stop was said";
    EXPECT_EQ(r.signal, SIGINT) << "ended by " << r.signal;
    EXPECT_EQ(r.status, 130);
    const std::string last = "warning: interrupted by SIGINT; CLOSE sent to the MCU\n";
    ASSERT_GE(r.err.size(), last.size()) << r.err;
    EXPECT_EQ(r.err.substr(r.err.size() - last.size()), last) << r.err;
    EXPECT_EQ(r.err.find("SIGTERM"), std::string::npos) << r.err;
    expect_only_hints_and_warnings(r.err);
    EXPECT_EQ(r.received,
              (std::vector<std::string>{kGotSetup, got_ack(0x21), kGotRequest, kGotClose}))
        << r.sim_log;
}

// The SETUP was held by stopped output (a finding the failure would name),
// then SIGTERM comes in the SETUPACK wait: a stop is no failure, so stderr
// holds the stop's line and nothing else.
TEST(AfterStop, NoFailureIsExplainedAfterAStop) {
    run_options o;
    o.kill_after_s = 20;
    o.signal = SIGTERM;
    o.signal_after = kTxSetup;
    o.signal_after_stdout = true;
    o.signal_delay_ms = 1000;
    const outcome r = run_under_sim({"--scenario", "silent", "--output-stopped"}, o);
    ASSERT_NE(r.status, -1) << r.sim_log;
    ASSERT_GE(r.signal_sent_s, 0) << r.sim_log;
    EXPECT_EQ(r.status, 143);
    EXPECT_EQ(r.signal, SIGTERM);
    EXPECT_EQ(r.out, kOpened + kTxSetup);
    EXPECT_EQ(r.err, "warning: interrupted by SIGTERM before the link was up; nothing to close\n");
    EXPECT_TRUE(r.received.empty()) << r.sim_log;
}

// Output stopped once the request went out, then SIGINT: the CLOSE cannot
// leave, and after a stop it gets only its moment on the wire (well under a
// millisecond), not the 100 ms a write may wait otherwise. The quickest of
// three runs keeps a busy machine's delays out of the measure.
TEST(AfterStop, FrameAfterTheStopGetsOnlyItsMomentOnTheWire) {
    double quickest = 1e9;
    for (int i = 0; i < 3; ++i) {
        run_options o;
        o.kill_after_s = 10;
        o.signal = SIGINT;
        o.signal_after = "the host's output stopped";
        o.signal_delay_ms = 300;
        const outcome r = run_under_sim({"--scenario", "output-stopped-after-request"}, o);
        ASSERT_NE(r.status, -1) << r.sim_log;
        ASSERT_GE(r.signal_sent_s, 0) << r.sim_log;
        EXPECT_EQ(r.signal, SIGINT);
        EXPECT_EQ(r.out, kUpToRequest + kTxClose);
        const std::string said = "warning: interrupted by SIGINT; CLOSE could not be sent to the MCU\n";
        EXPECT_EQ(r.err, said);
        const double at = arrival_s(r, true, said);
        ASSERT_GE(at, 0);
        quickest = std::min(quickest, at - r.signal_sent_s);
    }
    EXPECT_LT(quickest, 0.09) << "the CLOSE waited for a line whose output is stopped";
}

// Without a stop, a frame the line does not take is given up after 100 ms:
// the SETUPACK wait (3 s) starts that long after the SETUP's trace line.
TEST(AfterStop, HeldFrameIsGivenUpAfter100Ms) {
    const outcome r = run_under_sim({"--scenario", "silent", "--output-stopped"}, 20.0);
    ASSERT_NE(r.status, -1) << r.sim_log;
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, kOpened + kTxSetup + kNoSetupAck);
    const double sent = arrival_s(r, false, kOpened + kTxSetup);
    const double timed_out = arrival_s(r, false, kOpened + kTxSetup + kNoSetupAck);
    ASSERT_GE(sent, 0);
    ASSERT_GE(timed_out, 0);
    EXPECT_GE(timed_out - sent, 3.1 - 0.05);
    EXPECT_LE(timed_out - sent, 3.1 + kSlackS);
}

}  // namespace
