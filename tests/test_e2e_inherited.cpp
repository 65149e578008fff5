// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The mcu-diag authors
// The shipped mcu-diag, unchanged, under the simulated MCU, started with what
// a careless parent leaves behind across exec: signals blocked, an interval
// timer armed, descriptors open, something else at /dev/null. None of it may
// hold the run, hide a stop or send the program's own text into the MCU.
#include <gtest/gtest.h>

#include <signal.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e_expected.h"
#include "tests/e2e_support.h"

namespace {

// A loaded two-core machine delays each wake-up.
constexpr double kSlackS = 0.4;

const std::string kLineAsFound = "line at the end: 38400 baud, VMIN 1, VTIME 0";
const std::vector<std::string> kUpToCloseReceived = {kGotSetup, got_ack(0x21), kGotRequest,
                                                      kGotClose};

void expect_only_hints_and_warnings(const std::string& err) {
    std::istringstream lines(err);
    for (std::string line; std::getline(lines, line);)
        EXPECT_TRUE(line.rfind("hint: ", 0) == 0 || line.rfind("warning: ", 0) == 0) << line;
    EXPECT_TRUE(err.empty() || err.back() == '\n') << err;
}

std::vector<std::string> leaky(std::vector<std::string> options) {
    std::vector<std::string> cmd = {LEAKY_PARENT_PATH};
    cmd.insert(cmd.end(), options.begin(), options.end());
    cmd.push_back("--");
    cmd.push_back(MCU_DIAG_PATH);
    return cmd;
}

// A daemon built on signalfd blocks SIGALRM (a mask survives exec). stdout is
// a pipe nobody reads, with room for the trace up to the version wait only;
// SIGINT comes a second into that wait. The write of the CLOSE's trace line
// then blocks, and only the run's 100 ms ticker ends it: the run still ends
// by SIGINT within its bound, with the CLOSE sent.
TEST(Inherited, SigalrmBlockedStopStillEndsTheRun) {
    run_options o;
    o.kill_after_s = 15;
    o.command = leaky({"--block", std::to_string(SIGALRM)});
    o.stdout_room = static_cast<int>((kUpToRequest + kWaiting).size());
    o.signal = SIGINT;
    o.signal_after = "rx REQ_TYPE";
    // The 2.5 s wait for the first reply, then 1 s into the 3 s version wait.
    o.signal_delay_ms = 3500;
    const outcome r = run_under_sim({"--scenario", "silent-after-handshake"}, o);
    ASSERT_NE(r.status, -1) << "still running after " << o.kill_after_s << " s";
    ASSERT_GE(r.signal_sent_s, 0) << r.sim_log;
    EXPECT_EQ(r.status, 130);
    EXPECT_EQ(r.signal, SIGINT) << "ended by an exit, not by the signal";
    EXPECT_LE(r.wall_s - r.signal_sent_s, 1.0 + kSlackS);
    const std::string last = "warning: interrupted by SIGINT; CLOSE sent to the MCU\n";
    ASSERT_GE(r.err.size(), last.size()) << r.err;
    EXPECT_EQ(r.err.substr(r.err.size() - last.size()), last) << r.err;
    expect_only_hints_and_warnings(r.err);
    EXPECT_EQ(r.received, kUpToCloseReceived) << r.sim_log;
    EXPECT_NE(r.sim_log.find(kLineAsFound), std::string::npos) << r.sim_log;
}

// `alarm 4; exec mcu-diag`: the timer fires 4 s in, during the first version
// wait. The run ends as SIGALRM's default action would, by that signal, but
// with the link closed and the line restored first.
TEST(Inherited, TimerArmedBeforeExecEndsTheRunByItsSignal) {
    run_options o;
    o.kill_after_s = 30;
    o.command = leaky({"--alarm-ms", "4000"});
    const outcome r = run_under_sim({"--scenario", "silent-after-handshake"}, o);
    ASSERT_NE(r.status, -1) << "still running after " << o.kill_after_s << " s";
    EXPECT_EQ(r.signal, SIGALRM) << "ended by an exit, not by the signal";
    EXPECT_EQ(r.status, 128 + SIGALRM);
    EXPECT_EQ(r.out, kUpToRequest + kWaiting + kTxClose);
    EXPECT_EQ(r.err, "warning: interrupted by SIGALRM; CLOSE sent to the MCU\n");
    EXPECT_EQ(r.received, kUpToCloseReceived) << r.sim_log;
    EXPECT_NE(r.sim_log.find(kLineAsFound), std::string::npos) << r.sim_log;
    // The timer counts from before the simulator started the command; the
    // wait ends within one 50 ms poll of it.
    const double said = arrival_s(r, true, r.err);
    ASSERT_GE(said, 0);
    EXPECT_GE(said, 4.0);
    EXPECT_LE(said, 4.0 + 0.05 + kSlackS);
}

// SIGALRM ignored by the parent stays ignored: a timer it armed before exec
// fires 200 ms in, long before the version comes (1 s after the first
// reply), and the run goes on to its end.
TEST(Inherited, TimerOfAnIgnoredSigalrmLeavesTheRunAlone) {
    run_options o;
    o.kill_after_s = 30;
    o.command = {"/bin/sh", "-c",
                 std::string("trap '' ALRM; exec ") + LEAKY_PARENT_PATH + " --alarm-ms 200 -- " +
                     MCU_DIAG_PATH};
    const outcome r = run_under_sim({"--scenario", "slow-version"}, o);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.received, kWholeConversation) << r.sim_log;
}

// SIGALRM ignored, and a timer left firing every 10 ms: each tick
// interrupts whatever wait is under way, and each wait goes on for what is
// left of it. The drain (after the port opened, before SETUP) still waits
// out its 100 ms of quiet line, and the run goes to its end.
TEST(Inherited, RepeatingTimerOfAnIgnoredSigalrmCutsNoWaitShort) {
    run_options o;
    o.kill_after_s = 30;
    o.command = {"/bin/sh", "-c",
                 std::string("trap '' ALRM; exec ") + LEAKY_PARENT_PATH + " --interval-ms 10 -- " +
                     MCU_DIAG_PATH};
    const outcome r = run_under_sim({"--scenario", "healthy"}, o);
    ASSERT_NE(r.status, -1) << r.sim_log;
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kFullRun);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.received, kWholeConversation) << r.sim_log;
    const double opened = arrival_s(r, false, kOpened);
    const double setup = arrival_s(r, false, kOpened + kTxSetup);
    ASSERT_GE(opened, 0);
    ASSERT_GE(setup, 0);
    // One 100 ms poll with nothing; the lines' arrivals may each be a few
    // milliseconds late.
    EXPECT_GE(setup - opened, 0.1 - 0.01) << "the drain ended early";
    EXPECT_LE(setup - opened, 0.1 + 0.1 + kSlackS);
}

// A parent that leaks descriptors 3 to 1023 makes the port descriptor 1024,
// past the end of an fd_set.
TEST(Inherited, DescriptorsUpTo1023OpenTheRunSucceeds) {
    run_options o;
    o.kill_after_s = 30;
    o.command = leaky({"--open-to", "1023"});
    const outcome r = run_under_sim({"--scenario", "healthy"}, o);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kFullRun);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.received, kWholeConversation) << r.sim_log;
    EXPECT_NE(r.sim_log.find("host has the line on descriptor 1024\n"), std::string::npos)
        << r.sim_log;
}

// A closed standard descriptor is filled with /dev/null only when that is
// the null device (character device 1:3). A FIFO there (nobody at the other
// end) must not block the start, nor be opened at all, even to be looked at;
// a link to the port must not carry the trace or the hints into the MCU;
// /dev/zero (1:5) would swallow the trace unseen. The root directory holds
// the place instead: a write to it fails.
TEST(Inherited, DevNullThatIsNotTheNullDevice) {
    struct row {
        const char* dev_null;
        const char* redirect;
        std::string out;
        std::string err;
    };
    const row rows[] = {
        {"fifo", "<&-", kFullRun, ""},
        {"fifo", ">&-", "", "warning: the trace on stdout is incomplete: Bad file descriptor\n"},
        {"port", ">&-", "", "warning: the trace on stdout is incomplete: Bad file descriptor\n"},
        {"port", "2>&-", kFullRun, ""},
        {"zero", ">&-", "", "warning: the trace on stdout is incomplete: Bad file descriptor\n"},
        {"zero", "<&-", kFullRun, ""},
    };
    for (const auto& c : rows) {
        const std::string name = std::string(c.dev_null) + " " + c.redirect;
        run_options o;
        o.kill_after_s = 10;
        o.command = {"/bin/sh", "-c", std::string("exec ") + MCU_DIAG_PATH + " " + c.redirect};
        const outcome r = run_under_sim({"--scenario", "healthy", "--dev-null", c.dev_null}, o);
        ASSERT_NE(r.status, -1) << name << ": still running after " << o.kill_after_s << " s";
        EXPECT_EQ(r.status, 0) << name;
        EXPECT_EQ(r.out, c.out) << name;
        EXPECT_EQ(r.err, c.err) << name;
        EXPECT_EQ(r.received, kWholeConversation) << name << "\n" << r.sim_log;
        EXPECT_EQ(r.sim_log.find("outside any frame"), std::string::npos) << name << "\n"
                                                                          << r.sim_log;
        EXPECT_EQ(r.sim_log.find("opened its /dev/null"), std::string::npos) << name << "\n"
                                                                             << r.sim_log;
        std::smatch m;
        ASSERT_TRUE(std::regex_search(r.sim_log, m,
                                      std::regex("host has the line on descriptor ([0-9]+)")))
            << name << "\n" << r.sim_log;
        EXPECT_GE(std::stoi(m[1]), 3) << name;
    }
}

// A stop that comes while an open fails: SIGTERM pending at exec arrives as
// the run unblocks it, before the open of a port that is not there. The run
// says so and ends by the signal; the report's interrupted message carries
// the signal, not the facts of an open that was never explained (seeded
// slip: the interrupted message given the open's facts); the failed call is
// named with its own.
TEST(Inherited, StopDuringAFailedOpenReportsTheSignal) {
    run_options o;
    o.kill_after_s = 10;
    o.command = leaky({"--pending", std::to_string(SIGTERM)});
    o.command.push_back("--json");
    const outcome r = run_under_sim({"--device-node", "missing", "--sys-tty", ""}, o);
    ASSERT_NE(r.status, -1) << "still running after " << o.kill_after_s << " s";
    EXPECT_EQ(r.status, 128 + SIGTERM);
    EXPECT_EQ(r.signal, SIGTERM) << "ended by an exit, not by the signal";
    EXPECT_EQ(r.err,
              "open: No such file or directory\n"
              "Failed to open /dev/ttyS7\n"
              "warning: interrupted by SIGTERM before the link was up; nothing to close\n");
    EXPECT_TRUE(r.received.empty()) << r.sim_log;
    const nlohmann::json doc = nlohmann::json::parse(r.out, nullptr, false);
    ASSERT_FALSE(doc.is_discarded()) << r.out;
    EXPECT_EQ(doc["result"], "interrupted");
    EXPECT_EQ(doc["signal"], "SIGTERM");
    EXPECT_EQ(doc["exit_status"], 128 + SIGTERM);
    EXPECT_EQ(doc["step"], "open");
    EXPECT_EQ(doc["port"]["opened"], false);
    EXPECT_EQ(doc["conclusion"], nlohmann::json::parse(R"({"id":"interrupted","lines":[]})"));
    const nlohmann::json want = nlohmann::json::parse(
        R"([{"id":"call-failed","severity":"error","lines":["open: No such file or directory",)"
        R"("Failed to open /dev/ttyS7"],"facts":{"call":"open","errno":2,)"
        R"("error":"No such file or directory"}},)"
        R"({"id":"interrupted","severity":"warning","lines":["warning: interrupted by SIGTERM)"
        R"( before the link was up; nothing to close"],"facts":{"signal":"SIGTERM"}}])");
    EXPECT_EQ(doc["messages"], want) << doc["messages"];
}

// A parent that has the port open is named like any other holder. One that
// reads the port, as a terminal program's server does for the shell in one
// of its windows, takes the replies; one whose descriptor the program
// inherited is the program's own, no other reader, and the MCU's silence is
// the conclusion.
TEST(Inherited, AParentThatHasThePortOpenIsNamed) {
    struct row {
        const char* option;
        std::string err_re;
    };
    const std::string holder =
        "hint: leaky-parent \\(pid ([1-9][0-9]*), user [^ ]+ \\([0-9]+\\)\\): /dev/ttyS7, read and write\n";
    const row rows[] = {
        {"--read-port",
         "hint: another process has this port open to read: it may take the replies\n"
         "hint: nothing came in the wait for the SETUPACK\n" +
             holder + "hint: pid \\1 is a parent of this program: it holds the port through the run\n"},
        {"--share-port",
         "hint: not one byte came: the MCU is off or in reset, or its TX is not wired here\n" + holder +
             "hint: this program inherited that descriptor from pid \\1: not another reader\n"},
    };
    for (const row& w : rows) {
        run_options o;
        o.kill_after_s = 20;
        o.command = leaky({w.option, "/dev/ttyS7"});
        const outcome r = run_under_sim({"--scenario", "silent"}, o);
        ASSERT_NE(r.status, -1) << w.option << ": still running after " << o.kill_after_s << " s";
        EXPECT_EQ(r.status, 1) << w.option;
        EXPECT_EQ(r.out, kOpened + kTxSetup + kNoSetupAck) << w.option;
        EXPECT_TRUE(std::regex_match(r.err, std::regex(w.err_re))) << w.option << "\n" << r.err;
        EXPECT_EQ(r.received, std::vector<std::string>{kGotSetup}) << r.sim_log;
    }
}

}  // namespace
