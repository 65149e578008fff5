// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The mcu-diag authors
// The shipped mcu-diag, unchanged, under the simulated MCU, on the paths
// where a run is cut short or shares the line: signals, a stdout that cannot
// be written, another process that holds the port, set it up for itself or
// changes its settings mid-run. What the MCU received and what the holder
// found afterwards are checked as well as stdout, stderr and the status.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e_expected.h"
#include "tests/e2e_support.h"

namespace {

const std::string kHolderKept = "holder: settings as it left them";

// A loaded two-core machine delays each wake-up.
constexpr double kSlackS = 0.4;

// Lines the program may add on stderr on a failure path besides the ones a
// test names: each one a hint or a warning.
void expect_only_hints_and_warnings(const std::string& err) {
    std::istringstream lines(err);
    for (std::string line; std::getline(lines, line);)
        EXPECT_TRUE(line.rfind("hint: ", 0) == 0 || line.rfind("warning: ", 0) == 0) << line;
    EXPECT_TRUE(err.empty() || err.back() == '\n') << err;
}

// --- signals ---------------------------------------------------------------

struct signal_case {
    const char* name;
    std::vector<std::string> sim_args;
    int signo;
    const char* after;  // the event the signal follows
    bool after_on_stdout;
    int delay_ms;
    double poll_s;  // the wait's poll: the wait must end within one
    std::string out;
    std::string err;
    int status;
    std::vector<std::string> received;
};

std::ostream& operator<<(std::ostream& os, const signal_case& c) { return os << c.name; }

const signal_case kSignalCases[] = {
    // Two seconds into the first 3 s version wait: CLOSE goes out.
    {"sigint_in_version_wait",
     {"--scenario", "silent-after-handshake", "--holder", "vmin1"}, SIGINT,
     "Waiting for MCU version response...\n", true, 2000, 0.05,
     kUpToRequest + kWaiting + kTxClose,
     "warning: interrupted by SIGINT; CLOSE sent to the MCU\n", 130,
     {kGotSetup, got_ack(0x21), kGotRequest, kGotClose}},
    // Ctrl-\ is a stop like Ctrl-C; the run still ends by SIGQUIT (131 in
    // a shell), without the core of a run that cleaned up.
    {"sigquit_in_version_wait",
     {"--scenario", "silent-after-handshake", "--holder", "vmin1"}, SIGQUIT,
     "Waiting for MCU version response...\n", true, 1000, 0.05,
     kUpToRequest + kWaiting + kTxClose,
     "warning: interrupted by SIGQUIT; CLOSE sent to the MCU\n", 131,
     {kGotSetup, got_ack(0x21), kGotRequest, kGotClose}},
    // One second into the SETUPACK wait: no link, so no CLOSE.
    {"sigterm_in_setupack_wait", {"--scenario", "silent", "--holder", "vmin1"}, SIGTERM,
     "rx SETUP", false, 1000, 0.05, kOpened + kTxSetup,
     "warning: interrupted by SIGTERM before the link was up; nothing to close\n", 143,
     {kGotSetup}},
    // In the 2.5 s wait for the first reply, as when an adb connection drops.
    {"sighup_in_first_reply_wait",
     {"--scenario", "silent-after-handshake", "--holder", "vmin1"}, SIGHUP, "rx REQ_TYPE", false,
     1000, 0.05, kUpToRequest + kTxClose,
     "warning: interrupted by SIGHUP; CLOSE sent to the MCU\n", 129,
     {kGotSetup, got_ack(0x21), kGotRequest, kGotClose}},
    // While draining a line that is never quiet (a 100 ms poll): nothing is sent.
    {"sigterm_in_drain", {"--scenario", "noisy", "--holder", "vmin1"}, SIGTERM,
     "Opened /dev/ttyS7 @ 460800\n", true, 300, 0.1, kOpened,
     "warning: interrupted by SIGTERM before the link was up; nothing to close\n", 143, {}},
};

class Signals : public ::testing::TestWithParam<signal_case> {};

TEST_P(Signals, CloseRestoreSayAndEndByTheSignal) {
    const signal_case& c = GetParam();
    run_options o;
    o.kill_after_s = 30;
    o.signal = c.signo;
    o.signal_after = c.after;
    o.signal_after_stdout = c.after_on_stdout;
    o.signal_delay_ms = c.delay_ms;
    // Core dumps on, as a user may have them (ulimit -c unlimited): a run
    // that cleaned up leaves none, SIGQUIT's default action included (a
    // root-owned core in the working directory, "Quit (core dumped)").
    o.core_dumps = true;
    const outcome r = run_under_sim(c.sim_args, o);
    ASSERT_NE(r.status, -1) << "still running after " << o.kill_after_s << " s";
    EXPECT_EQ(r.sim_log.find("(core dumped)"), std::string::npos) << r.sim_log;
    EXPECT_TRUE(r.core_files.empty()) << r.core_files.front();
    ASSERT_GE(r.signal_sent_s, 0) << "the event never came:\n" << r.out << r.sim_log;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.signal, c.signo) << "ended by an exit, not by the signal";
    EXPECT_EQ(r.received, c.received) << r.sim_log;
    EXPECT_EQ(r.sim_log.find("unexpected"), std::string::npos) << r.sim_log;
    EXPECT_NE(r.sim_log.find(kHolderKept), std::string::npos) << r.sim_log;
    // The wait ended within one poll of the signal (the line on stderr comes
    // after the CLOSE and the restore, which take no time on a pty).
    const double said = arrival_s(r, true, c.err);
    ASSERT_GE(said, 0);
    EXPECT_GE(said, r.signal_sent_s);
    EXPECT_LE(said - r.signal_sent_s, c.poll_s + kSlackS) << "the wait went on after the signal";
}

INSTANTIATE_TEST_SUITE_P(Lifecycle, Signals, ::testing::ValuesIn(kSignalCases),
                         [](const auto& info) { return std::string(info.param.name); });

// nohup, or a script's background job: a signal ignored by whoever started
// the program stays ignored, and the run goes to its end.
TEST(Signals, OneIgnoredByTheParentStaysIgnored) {
    run_options o;
    o.kill_after_s = 30;
    o.command = {"/bin/sh", "-c", std::string("trap '' HUP; exec ") + MCU_DIAG_PATH};
    o.signal = SIGHUP;
    o.signal_after = "rx SETUP";
    o.signal_delay_ms = 500;
    const outcome r = run_under_sim({"--scenario", "silent"}, o);
    ASSERT_GE(r.signal_sent_s, 0) << r.sim_log;
    EXPECT_EQ(r.out, kOpened + kTxSetup + kNoSetupAck);
    expect_only_hints_and_warnings(r.err);
    EXPECT_EQ(r.err.find("interrupted"), std::string::npos) << r.err;
    EXPECT_EQ(r.status, 1);
}

// The command runs with what mcu-sim was given, not SIGPIPE ignored or any
// signal blocked by mcu-sim for itself.
TEST(Signals, SimulatorPassesNoDispositionOfItsOwn) {
    run_options o;
    o.kill_after_s = 30;
    o.command = {"/bin/grep", "-E", "^Sig(Blk|Ign):", "/proc/self/status"};
    const outcome r = run_under_sim({"--scenario", "silent"}, o);
    ASSERT_EQ(r.status, 0) << r.err;
    std::istringstream lines(r.out);
    int seen = 0;
    for (std::string line; std::getline(lines, line); ++seen) {
        const unsigned long long mask = std::strtoull(line.c_str() + 8, nullptr, 16);
        const unsigned long long ours = (1ULL << (SIGPIPE - 1)) | (1ULL << (SIGINT - 1)) |
                                        (1ULL << (SIGTERM - 1)) | (1ULL << (SIGHUP - 1));
        EXPECT_EQ(mask & ours, 0u) << line;
        if (line.rfind("SigBlk:", 0) == 0) {
            EXPECT_EQ(mask, 0u) << line;
        }
    }
    EXPECT_EQ(seen, 2) << r.out;
}

// --- stdout that cannot be written ------------------------------------------

// A parent left O_NONBLOCK on the stdout it shares (an event loop's), and
// its reader falls behind: the pipe is full at the start and read 256 bytes
// every 20 ms. Each write that finds no room waits for it: the whole trace
// arrives, and nothing is said to be lost.
TEST(Stdout, NonBlockingPipeReadSlowlyGetsTheWholeTrace) {
    run_options o;
    o.kill_after_s = 30;
    o.stdout_nonblocking_slow = true;
    const outcome r = run_under_sim({"--scenario", "healthy"}, o);
    ASSERT_NE(r.status, -1) << r.sim_log;
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kFullRun);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.received, kWholeConversation) << r.sim_log;
}

// --help and --version on such a stdout: the whole text, and status 0.
TEST(Stdout, NonBlockingPipeReadSlowlyGetsTheWholeUsageAndVersion) {
    for (const char* arg : {"--help", "--version"}) {
        run_options o;
        o.kill_after_s = 30;
        o.stdout_nonblocking_slow = true;
        o.args = {arg};
        const outcome r = run_under_sim({"--scenario", "healthy"}, o);
        ASSERT_NE(r.status, -1) << arg;
        EXPECT_EQ(r.status, 0) << arg;
        EXPECT_EQ(r.out.rfind(std::string(arg) == "--help" ? "usage: mcu-diag " : "mcu-diag ", 0), 0u)
            << arg << ": " << r.out;
        EXPECT_EQ(r.out.back(), '\n') << arg;
        EXPECT_EQ(r.err, "") << arg;
        EXPECT_TRUE(r.received.empty()) << r.sim_log;
    }
}

// The same for stderr (seeded slip: a non-blocking stderr not waited for):
// a full pipe, left non-blocking, read 256 bytes every 20 ms. The warnings
// for the arguments, said before the conversation starts, and the hints
// after it arrive whole and in order.
TEST(Stderr, NonBlockingPipeReadSlowlyGetsEveryLine) {
    run_options o;
    o.kill_after_s = 30;
    o.stderr_nonblocking_slow = true;
    o.args = {"--port", "/dev/ttyUSB0"};
    const outcome r = run_under_sim({"--scenario", "looped"}, o);
    ASSERT_NE(r.status, -1) << r.sim_log;
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "warning: argument \"--port\" is ignored: the port, speed and exchange are fixed\n"
              "warning: argument \"/dev/ttyUSB0\" is ignored: the port, speed and exchange are "
              "fixed\n"
              "hint: the line echoes this port's output: the reply is the SETUP it sent\n"
              "hint: a loopback plug, TX wired to RX, or a far end that echoes\n");
    EXPECT_EQ(r.received, std::vector<std::string>{kGotSetup}) << r.sim_log;
}

// `mcu-diag | head -3` with SIGPIPE at its default: the program neither dies
// of it nor stops talking to the MCU. The version comes 1 s after the first
// reply, so the program certainly writes after head has gone.
TEST(Stdout, ReaderGoneConversationRunsToItsEnd) {
    run_options o;
    o.kill_after_s = 30;
    o.close_stdout_after_lines = 3;
    const outcome r = run_under_sim({"--scenario", "slow-version"}, o);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kOpened + kTxSetup + "RX [len=7] FF AA 00 07 21 03 D4 \n");
    EXPECT_EQ(r.err, "warning: the trace on stdout is incomplete: Broken pipe\n");
    EXPECT_EQ(r.received, kWholeConversation) << r.sim_log;
}

TEST(Stdout, FullDiskStatusAsTheMcuDecided) {
    struct row {
        const char* scenario;
        int status;
        std::vector<std::string> received;
    };
    const row rows[] = {
        {"healthy", 0, kWholeConversation},
        {"wrong-type", 1, {kGotSetup}},
    };
    for (const auto& c : rows) {
        run_options o;
        o.kill_after_s = 30;
        o.stdout_to_dev_full = true;
        const outcome r = run_under_sim({"--scenario", c.scenario}, o);
        EXPECT_EQ(r.status, c.status) << c.scenario;
        EXPECT_EQ(r.received, c.received) << c.scenario << "\n" << r.sim_log;
        const std::string said = "warning: the trace on stdout is incomplete: No space left on device\n";
        if (c.status == 0) {
            EXPECT_EQ(r.err, said) << c.scenario;
        } else {
            // The last word, after any hint on the failure.
            ASSERT_GE(r.err.size(), said.size()) << r.err;
            EXPECT_EQ(r.err.substr(r.err.size() - said.size()), said) << c.scenario;
            expect_only_hints_and_warnings(r.err);
        }
    }
}

// --- other processes on the port --------------------------------------------

TEST(Holder, LockedPortNamesTheHolderAndTheRunGoesOn) {
    const outcome r = run_under_sim({"--scenario", "healthy", "--holder", "lock"}, 30.0);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kFullRun);
    EXPECT_EQ(r.received, kWholeConversation) << r.sim_log;
    std::smatch said, logged;
    ASSERT_TRUE(std::regex_match(
        r.err, said,
        std::regex("warning: /dev/ttyS7 is locked by another process \\(pid ([0-9]+)\\); "
                   "the run goes on\n")))
        << r.err;
    ASSERT_TRUE(std::regex_search(r.sim_log, logged, std::regex("holder pid ([0-9]+) \\(lock\\)")))
        << r.sim_log;
    EXPECT_EQ(said[1], logged[1]);
}

// A daemon that set the port up for blocking reads, holding it through the
// run, finds its settings again however the run ended.
TEST(Holder, FindsItsSettingsAgainAfterTheRun) {
    struct row {
        const char* scenario;
        int status;
        std::string out;
    };
    const row rows[] = {
        {"healthy", 0, kFullRun},
        {"silent", 1, kOpened + kTxSetup + kNoSetupAck},
    };
    for (const auto& c : rows) {
        const outcome r = run_under_sim({"--scenario", c.scenario, "--holder", "vmin1"}, 40.0);
        EXPECT_EQ(r.status, c.status) << c.scenario;
        EXPECT_EQ(r.out, c.out) << c.scenario;
        expect_only_hints_and_warnings(r.err);
        // Settings the holder made before the run are no change under it.
        EXPECT_EQ(r.err.find("changed the settings"), std::string::npos) << r.err;
        if (c.status == 0) {
            EXPECT_EQ(r.err, "") << c.scenario;
        }
        EXPECT_NE(r.sim_log.find(kHolderKept), std::string::npos) << c.scenario << "\n" << r.sim_log;
    }
}

// Two runs at once on one port: the second finds the first's lock while the
// first waits for a version that never comes (so it holds the port for the
// whole of the second's run, however slow the machine, and its link is up
// before the second starts). The second's
// conclusion names the other run, first, by the pid the lock warning gave,
// whatever else the line showed.
TEST(Holder, TwoRunsAtOnceNameEachOther) {
    char dir[] = "/tmp/mcu-two-runs-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string d = dir;
    run_options o;
    o.kill_after_s = 60;
    o.command = {"/bin/sh", "-c",
                 // The second starts once the first's link is up and it waits
                 // for the version: sooner, the second's drain could take the
                 // SETUPACK meant for the first.
                 std::string(MCU_DIAG_PATH) + " >" + d + "/a.out 2>" + d + "/a.err & a=$!; " +
                     "until grep -q Waiting " + d + "/a.out; do sleep 0.01; done; " +
                     MCU_DIAG_PATH + " >" + d + "/b.out 2>" + d + "/b.err; echo $? >" + d +
                     "/b.status; wait $a; echo $? >" + d + "/a.status"};
    const outcome r = run_under_sim({"--scenario", "silent-after-handshake"}, o);
    ASSERT_NE(r.status, -1) << "still running";
    const std::string err = slurp(d + "/b.err");
    EXPECT_EQ(slurp(d + "/b.status"), "1\n") << err;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(
        err, m,
        std::regex("^warning: /dev/ttyS7 is locked by another process \\(pid ([0-9]+)\\); the run goes on\n"
                   "hint: another run of this program \\(pid ([0-9]+)\\) uses the port at the same time\n"
                   "hint: each takes the other's replies: let one run end before the next\n")))
        << err;
    EXPECT_EQ(m[1], m[2]);
    expect_only_hints_and_warnings(err);
    EXPECT_EQ(slurp(d + "/b.out"), kOpened + kTxSetup + kNoSetupAck);
    // The first run's own output, whole (seeded slip: only the second's
    // checked): its link came up before the second started, and by its end
    // the second was gone, so nothing names it; the MCU's silence is what
    // it saw.
    EXPECT_EQ(slurp(d + "/a.status"), "1\n");
    EXPECT_EQ(slurp(d + "/a.out"), kUpToRequest + kWaiting +
                                       "[TIMEOUT] attempt 1/5\n[TIMEOUT] attempt 2/5\n"
                                       "[TIMEOUT] attempt 3/5\n[TIMEOUT] attempt 4/5\n"
                                       "[TIMEOUT] attempt 5/5\n" +
                                       kFail + kTxClose);
    EXPECT_EQ(slurp(d + "/a.err"),
              "hint: the MCU fell silent after the handshake: nothing came in the version wait\n"
              "hint: its SETUPACK at 460800 rules out power, wiring and speed: did it reset?\n");
    // The first's conversation, the second's SETUP in its version wait.
    EXPECT_EQ(r.received, (std::vector<std::string>{kGotSetup, got_ack(0x21), kGotRequest, kGotSetup,
                                                    kGotClose}))
        << r.sim_log;
    for (const char* f : {"a.out", "a.err", "a.status", "b.out", "b.err", "b.status"})
        unlink((d + "/" + f).c_str());
    rmdir(dir);
}

// Another process sets the line to 115200 baud while the program waits for
// the SETUPACK: the failure says so, with the speed now in force.
TEST(Holder, SettingsChangedMidRunAreNamedOnTheFailure) {
    const outcome r = run_under_sim({"--scenario", "line-reconfigured"}, 30.0);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, kOpened + kTxSetup + kNoSetupAck);
    // A proven cause: it comes first.
    EXPECT_EQ(r.err.find("hint: another process changed the port's settings in the run: now "
                         "115200 baud\n"),
              0u)
        << r.err;
    expect_only_hints_and_warnings(r.err);
    EXPECT_NE(r.sim_log.find("line reconfigured under the host"), std::string::npos) << r.sim_log;
}

// --- the run ends, and leaves the line as found, whatever blocks it ----------

// The line as mcu-sim sets it up, logged once the command has ended.
const std::string kLineAsFound = "line at the end: 38400 baud, VMIN 1, VTIME 0";

// Another holder stopped the line's output (tcflow TCOOFF, as XOFF does): the
// program's frames never leave. A signal still ends the run within about a
// second, wherever it waits; without one, each write gives up after 100 ms,
// the run goes on and the failure says why the MCU never answered.
TEST(FlowControl, OutputStoppedNeitherHoldsTheRunNorHidesTheSignal) {
    struct row {
        const char* name;
        std::vector<std::string> sim_args;
        int signo;
        const char* after;
        bool after_on_stdout;
        int delay_ms;
        std::string out;
        std::string err;  // exactly; or, without a signal, a line among hints
        int status;
        std::vector<std::string> received;
    };
    const row rows[] = {
        // The signal comes while the SETUP write is held (or, on a slow
        // machine, in the SETUPACK wait right after: the same outcome).
        {"sigterm_in_setup_write", {"--scenario", "silent", "--output-stopped"}, SIGTERM,
         "TX SETUP", true, 0, kOpened + kTxSetup,
         "warning: interrupted by SIGTERM before the link was up; nothing to close\n", 143, {}},
        // Output stopped once the request went out: the CLOSE after the
        // signal cannot leave, and nothing waits for it.
        {"sigint_with_close_held", {"--scenario", "output-stopped-after-request"}, SIGINT,
         "the host's output stopped", false, 500, kUpToRequest + kTxClose,
         "warning: interrupted by SIGINT; CLOSE could not be sent to the MCU\n", 130,
         {kGotSetup, got_ack(0x21), kGotRequest}},
        {"no_signal", {"--scenario", "silent", "--output-stopped"}, 0, "", false, 0,
         kOpened + kTxSetup + kNoSetupAck,
         "hint: this port's output is stopped: 1 frame did not leave within 100 ms\n"
         "hint: a program suspended it (tcflow), or the UART's transmitter does not send\n",
         1, {}},
    };
    for (const auto& c : rows) {
        run_options o;
        o.kill_after_s = 20;
        o.signal = c.signo;
        o.signal_after = c.after;
        o.signal_after_stdout = c.after_on_stdout;
        o.signal_delay_ms = c.delay_ms;
        const outcome r = run_under_sim(c.sim_args, o);
        ASSERT_NE(r.status, -1) << c.name << ": still running after " << o.kill_after_s << " s";
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_EQ(r.signal, c.signo) << c.name << ": not ended by the signal";
        EXPECT_EQ(r.out, c.out) << c.name;
        EXPECT_EQ(r.received, c.received) << c.name << "\n" << r.sim_log;
        EXPECT_NE(r.sim_log.find(kLineAsFound), std::string::npos) << c.name << "\n" << r.sim_log;
        if (c.signo != 0) {
            ASSERT_GE(r.signal_sent_s, 0) << c.name << ": the event never came\n" << r.sim_log;
            // Sent once the trace line is out, the signal may land before the
            // write it names begins (a busy machine): the frame then stays
            // unsent and its own warning says so first; the run is otherwise
            // the same.
            std::string err = r.err;
            const std::string unsent =
                "warning: TX SETUP did not go to the MCU: the stop came after its trace line\n";
            if (c.after_on_stdout && err.rfind(unsent, 0) == 0) err.erase(0, unsent.size());
            EXPECT_EQ(err, c.err) << c.name;
            const double said = arrival_s(r, true, c.err);
            ASSERT_GE(said, 0) << c.name;
            EXPECT_LE(said - r.signal_sent_s, 1.0 + kSlackS) << c.name;
        } else {
            EXPECT_NE(r.err.find(c.err), std::string::npos) << c.name << "\n" << r.err;
            expect_only_hints_and_warnings(r.err);
            // The 100 ms drain, the write held 100 ms, the 3 s wait.
            EXPECT_GE(r.wall_s, 3.2) << c.name;
            EXPECT_LE(r.wall_s, 3.2 + 0.05 + 1.0 + kSlackS) << c.name;
        }
    }
}

// A terminal stopped with Ctrl-S (here a full pipe nobody reads) holds every
// write to stdout; SIGTERM still ends the run.
TEST(FlowControl, StdoutThatNeverDrainsDoesNotHideTheSignal) {
    run_options o;
    o.kill_after_s = 20;
    o.stdout_blocked = true;
    o.signal = SIGTERM;
    o.signal_after = "command pid";
    o.signal_delay_ms = 500;
    const outcome r = run_under_sim({"--scenario", "silent"}, o);
    ASSERT_NE(r.status, -1) << "still running after " << o.kill_after_s << " s";
    ASSERT_GE(r.signal_sent_s, 0) << r.sim_log;
    EXPECT_EQ(r.status, 143);
    EXPECT_EQ(r.signal, SIGTERM) << "ended by an exit, not by the signal";
    EXPECT_LE(r.wall_s - r.signal_sent_s, 1.0 + kSlackS);
    const std::string last = "warning: interrupted by SIGTERM before the link was up; nothing to close\n";
    ASSERT_GE(r.err.size(), last.size()) << r.err;
    EXPECT_EQ(r.err.substr(r.err.size() - last.size()), last) << r.err;
    expect_only_hints_and_warnings(r.err);
    EXPECT_TRUE(r.received.empty()) << r.sim_log;
    EXPECT_NE(r.sim_log.find(kLineAsFound), std::string::npos) << r.sim_log;
}

// Started with stdin, stdout or stderr closed, the program must not open the
// port as that descriptor: nothing but frames reaches the MCU.
TEST(Descriptors, ClosedStandardDescriptorIsNeverThePort) {
    struct row {
        const char* redirect;
        std::string out;
    };
    const row rows[] = {{"<&-", kFullRun}, {">&-", ""}, {"2>&-", kFullRun}};
    for (const auto& c : rows) {
        run_options o;
        o.kill_after_s = 30;
        o.command = {"/bin/sh", "-c", std::string("exec ") + MCU_DIAG_PATH + " " + c.redirect};
        const outcome r = run_under_sim({"--scenario", "healthy"}, o);
        EXPECT_EQ(r.status, 0) << c.redirect;
        EXPECT_EQ(r.out, c.out) << c.redirect;
        EXPECT_EQ(r.err, "") << c.redirect;
        EXPECT_EQ(r.received, kWholeConversation) << c.redirect << "\n" << r.sim_log;
        EXPECT_EQ(r.sim_log.find("outside any frame"), std::string::npos) << c.redirect << "\n"
                                                                          << r.sim_log;
        std::smatch m;
        ASSERT_TRUE(std::regex_search(r.sim_log, m, std::regex("host has the line on descriptor ([0-9]+)")))
            << c.redirect << "\n" << r.sim_log;
        EXPECT_GE(std::stoi(m[1]), 3) << c.redirect;
    }
}

// The line is left as it was found, a custom speed included; settings
// another process made during the run are its own and stay.
TEST(Holder, LineLeftAsFoundOrAsAnotherProcessLeftIt) {
    struct row {
        std::vector<std::string> sim_args;
        int status;
        std::string at_end;
    };
    const row rows[] = {
        {{"--scenario", "healthy"}, 0, kLineAsFound},
        {{"--scenario", "healthy", "--line-speed", "250000"}, 0,
         "line at the end: 250000 baud, VMIN 1, VTIME 0"},
        {{"--scenario", "line-reconfigured"}, 1, "line at the end: 115200 baud, VMIN 1, VTIME 5"},
    };
    for (const auto& c : rows) {
        const outcome r = run_under_sim(c.sim_args, 30.0);
        EXPECT_EQ(r.status, c.status) << c.sim_args.back();
        EXPECT_NE(r.sim_log.find(c.at_end + "\n"), std::string::npos) << c.sim_args.back() << "\n"
                                                                      << r.sim_log;
    }
}

// Ctrl-C reaches mcu-sim too: it outlives the command, logs the CLOSE the
// program sends on its way out and ends as the command did, by the signal.
TEST(Signals, SimulatorOutlivesTheCommandOnCtrlC) {
    run_options o;
    o.kill_after_s = 30;
    o.signal_group = true;
    o.signal = SIGINT;
    o.signal_after = "rx REQ_TYPE";
    o.signal_delay_ms = 500;
    const outcome r = run_under_sim({"--scenario", "silent-after-handshake"}, o);
    ASSERT_GE(r.signal_sent_s, 0) << r.sim_log;
    EXPECT_EQ(r.status, 130);
    EXPECT_EQ(r.signal, SIGINT) << "ended by an exit, not by the signal";
    EXPECT_EQ(r.err, "warning: interrupted by SIGINT; CLOSE sent to the MCU\n");
    EXPECT_EQ(r.received, (std::vector<std::string>{kGotSetup, got_ack(0x21), kGotRequest, kGotClose}))
        << r.sim_log;
    EXPECT_NE(r.sim_log.find("command killed by signal " + std::to_string(SIGINT) + "\n"),
              std::string::npos)
        << r.sim_log;
}

}  // namespace

namespace {

// /proc/locks cannot be read (a write-only sysfs file bound over it in a
// mount namespace of the run's own: open refuses it with EACCES, even to
// root): the lock warning names no holder, neither a pid nor the unnamed
// holder that /proc/locks shows as pid 0.
TEST(Holder, LockWarningWithoutProcLocksNamesNoHolder) {
    const char* write_only = "/sys/bus/cpu/drivers_probe";
    if (geteuid() != 0 || access("/usr/bin/unshare", X_OK) != 0 || access(write_only, F_OK) != 0)
        GTEST_SKIP() << "needs root, unshare and " << write_only;
    run_options o;
    o.kill_after_s = 30;
    o.command = {"/usr/bin/unshare", "-m", "/bin/sh", "-c",
                 std::string("mount --bind ") + write_only + " /proc/locks && exec \"$0\"",
                 MCU_DIAG_PATH};
    const outcome r = run_under_sim({"--scenario", "healthy", "--holder", "lock"}, o);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, kFullRun);
    EXPECT_EQ(r.err, "warning: /dev/ttyS7 is locked by another process; the run goes on\n");
}

}  // namespace

namespace {

// Another process sets the line to B0, the hang-up code, while the program
// waits for the SETUPACK: the change is seen, and named for what it is.
TEST(Holder, SettingsChangedToTheHangUpSpeedAreNamed) {
    const outcome r = run_under_sim({"--scenario", "line-hung-up"}, 30.0);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, kOpened + kTxSetup + kNoSetupAck);
    EXPECT_NE(r.sim_log.find("line reconfigured under the host"), std::string::npos) << r.sim_log;
    EXPECT_EQ(r.err.find("hint: another process hung up the line in the run: speed 0, DTR dropped\n"), 0u)
        << r.err;
    expect_only_hints_and_warnings(r.err);
}

}  // namespace

namespace {

// --- frames are never cut, the line is left as found ---------------------------

// The line takes only 3 more bytes when SIGINT comes (the MCU stopped reading
// a line already nearly full): the CLOSE is taken in part, gets its moment
// on the wire, and the rest is discarded, so no half frame waits on the line
// for the MCU; stderr says what the MCU may have received.
TEST(Frames, CloseCutByAFullLineIsDiscardedNotLeftQueued) {
    run_options o;
    o.kill_after_s = 20;
    o.signal = SIGINT;
    o.signal_after = "the host's output held";
    o.signal_delay_ms = 300;
    const outcome r = run_under_sim({"--scenario", "close-held"}, o);
    ASSERT_NE(r.status, -1) << "still running after " << o.kill_after_s << " s";
    ASSERT_GE(r.signal_sent_s, 0) << "the event never came\n" << r.sim_log;
    EXPECT_EQ(r.status, 130);
    EXPECT_EQ(r.signal, SIGINT) << "ended by an exit, not by the signal";
    EXPECT_EQ(r.out, kUpToRequest + kTxClose);
    EXPECT_EQ(r.err,
              "warning: the CLOSE was cut short: the MCU got at most its first 3 of 7 bytes\n"
              "warning: interrupted by SIGINT; CLOSE could not be sent to the MCU\n");
    EXPECT_EQ(r.received, (std::vector<std::string>{kGotSetup, got_ack(0x21), kGotRequest}))
        << r.sim_log;
    EXPECT_NE(r.sim_log.find("after the filler: nothing\n"), std::string::npos) << r.sim_log;
    EXPECT_NE(r.sim_log.find(kLineAsFound + "\n"), std::string::npos) << r.sim_log;
    // The CLOSE's moment on the wire is well under a millisecond.
    const double said = arrival_s(r, true, r.err);
    ASSERT_GE(said, 0);
    EXPECT_LE(said - r.signal_sent_s, 0.05 + kSlackS);
}

// A previous program left IUCLC (with IEXTEN) and INPCK on the line: the
// SETUPACK's checksum D4 would arrive as F4 and the capitals of the version
// lowered. The run clears them, and the line gets them back at the end.
TEST(Frames, InputTranslationLeftOnTheLineIsClearedAndRestored) {
    const outcome r =
        run_under_sim({"--scenario", "healthy", "--input-translation", "--version", "FW 3.14"}, 30.0);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kUpToRequest + kFirstReply + kWaiting +
                         "RX [len=17] FF AA 00 11 05 06 01 02 46 57 20 33 2E 31 34 00 5D \n"
                         "  -> ft=0x06 seq=0x05 payload_len=10\n"
                         "  -> payload: 01 02 46 57 20 33 2E 31 34 00 \n"
                         "TX AUTO-ACK [len=7] FF AA 00 07 05 02 F1 \n"
                         "\n[FOUND] MCU Version Response!\n"
                         "  Version string: FW 3.14?\n"
                         "  Version hex: 46 57 20 33 2E 31 34 00 \n" +
                         kTxClose);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.received, kWholeConversation) << r.sim_log;
    EXPECT_NE(r.sim_log.find(kLineAsFound + ", IUCLC INPCK IEXTEN\n"), std::string::npos)
        << r.sim_log;
}

}  // namespace
