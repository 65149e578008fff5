// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The mcu-diag authors
// The whole run on a UART that takes the CLOSE but never sends it, or takes
// only part of it, as only a real UART does (a pty sends at once). The
// program is linked with write and ioctl wrapped: the MCU answers from
// inside the host's own write of each frame (no thread or process has to
// keep pace with the run), and the driver's buffer (TIOCOUTQ) is made to
// hold the CLOSE. Each run is a child of its own: the run takes the
// process's signals and its stdout and stderr.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>

#include "diag/console.h"
#include "diag/run.h"
#include "tests/test_support.h"

extern "C" ssize_t __real_write(int fd, const void* buffer, size_t size);
extern "C" int __real_ioctl(int fd, unsigned long request, ...);
extern "C" ssize_t __real_read(int fd, void* buffer, size_t size);
extern "C" int __real_tcgetattr(int fd, termios* t);

namespace {

// What the port does: the CLOSE sent, queued at the close or taken in part;
// the device failing once the request is out; the driver keeping 115200
// whatever speed is set (a 16550 whose clock cannot make 460800).
enum class close_fate { sent, queued, part, device_failing, speed_kept };

dev_t g_port = 0;  // the pty the run opens
int g_mcu = -1;    // its other end
close_fate g_fate = close_fate::sent;
bool g_close_written = false;
bool g_request_written = false;

bool is_port(int fd) {
    struct stat st{};
    return g_port != 0 && fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == g_port;
}

std::string slurp_fd(int fd) {
    std::string s;
    char buf[4096];
    lseek(fd, 0, SEEK_SET);
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) s.append(buf, static_cast<size_t>(n));
    return s;
}

bool starts(const void* buffer, size_t size, const bytes& frame) {
    return size >= frame.size() && std::memcmp(buffer, frame.data(), frame.size()) == 0;
}

}  // namespace

// A device failing once the request is out: every read and write of the
// port fails with EIO (the port does not hang up: no end of file).
bool failing(int fd) {
    return g_fate == close_fate::device_failing && g_request_written && is_port(fd);
}

extern "C" int __wrap_tcgetattr(int fd, termios* t) {
    const int r = __real_tcgetattr(fd, t);
    if (r == 0 && g_fate == close_fate::speed_kept && is_port(fd)) {
        cfsetospeed(t, B115200);
        cfsetispeed(t, B115200);
    }
    return r;
}

extern "C" ssize_t __wrap_read(int fd, void* buffer, size_t size) {
    if (failing(fd)) {
        errno = EIO;
        return -1;
    }
    return __real_read(fd, buffer, size);
}

extern "C" ssize_t __wrap_write(int fd, const void* buffer, size_t size) {
    if (!is_port(fd)) return __real_write(fd, buffer, size);
    if (failing(fd)) {
        errno = EIO;
        return -1;
    }
    if (g_close_written && g_fate == close_fate::part) {
        errno = EAGAIN;  // the line takes no more
        return -1;
    }
    const bytes setup = hex("FF AA 00 07 01 01 F6");
    const bytes request = hex("FF AA 00 0A 02 06 01 86 02 64");
    const bytes close = hex("FF AA 00 07 03 04 F1");
    if (starts(buffer, size, close)) {
        g_close_written = true;
        if (g_fate == close_fate::part) return __real_write(fd, buffer, 3);
    }
    const ssize_t n = __real_write(fd, buffer, size);
    if (starts(buffer, size, setup)) write_all(g_mcu, hex("FF AA 00 07 21 03 D4"));
    if (starts(buffer, size, request)) {
        g_request_written = true;
        // A failing device still signals input: its reads are what fail.
        write_all(g_mcu, g_fate == close_fate::device_failing
                             ? hex("00")
                             : hex("FF AA 00 07 02 02 F4 FF AA 00 0D 05 06 01 02 31 2E 32 00 53"));
    }
    return n;
}

extern "C" int __wrap_ioctl(int fd, unsigned long request, ...) {
    va_list ap;
    va_start(ap, request);
    void* arg = va_arg(ap, void*);
    va_end(ap);
    if (request == TIOCOUTQ && g_close_written && g_fate == close_fate::queued && is_port(fd)) {
        *static_cast<int*>(arg) = 7;
        return 0;
    }
    return __real_ioctl(fd, request, arg);
}

namespace {

struct seam_run {
    int status = -1;  // as waitpid gives it
    std::string out, err;
    std::string port;  // the pty's name, which the run opened
};

// The whole run in a child of its own, on a pty whose fate is fate.
seam_run run_at_seam(close_fate fate, bool json) {
    seam_run r;
    test_pty pty;
    r.port = pty.slave_name;
    struct stat st{};
    char out_name[] = "/tmp/mcu-run-seam.XXXXXX";
    char err_name[] = "/tmp/mcu-run-seam.XXXXXX";
    const int out = mkstemp(out_name);
    const int err = mkstemp(err_name);
    if (fstat(pty.slave, &st) != 0 || out < 0 || err < 0) return r;
    // The run opens the port by its name: this process, its parent, must
    // not hold it too (it would be named as a holder).
    close(pty.slave);
    pty.slave = -1;
    const pid_t pid = fork();
    if (pid == 0) {
        g_port = st.st_rdev;
        g_mcu = pty.master;
        g_fate = fate;
        close(pty.slave);
        dup2(out, STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        run_options opt;
        opt.json = json;
        // As main does: the console drops the trace the report replaces.
        console_open();
        const int status = run_diagnostic(pty.slave_name.c_str(), 460800, opt);
        console_close();
        std::fflush(nullptr);
        _exit(status);
    }
    if (pid > 0) waitpid(pid, &r.status, 0);
    r.out = slurp_fd(out);
    r.err = slurp_fd(err);
    close(out);
    close(err);
    unlink(out_name);
    unlink(err_name);
    return r;
}

// A CLOSE the driver took whole but still held when the port was closed was
// discarded there: the run does not count it as sent. One taken in part
// says how much. The report gives each warning its own id and the CLOSE's
// facts (seeded slip: the close-cut and close-not-whole ids swapped), and
// the CLOSE the outcome it had (seeded slip: a frame taken in part, then
// held, reported as held: the rest was discarded, it was cut).
TEST(RunSeam, ACloseDiscardedAtTheCloseIsNotCountedAsSent) {
    struct row {
        const char* name;
        close_fate fate;
        std::string err;  // %s: the port's path
        const char* id;   // the warning's id in the report
        const char* facts;
        const char* sent;  // the CLOSE's outcome in the report
        int accepted;
    };
    const row rows[] = {
        {"sent", close_fate::sent, "", nullptr, nullptr, "left", 7},
        {"still queued at the close", close_fate::queued,
         "warning: the CLOSE may not have left whole: %s was still sending it\n", "close-not-whole",
         R"({"length":7,"accepted":7,"left":false})", "held", 7},
        {"taken in part", close_fate::part,
         "warning: the CLOSE was cut short: the MCU got at most its first 3 of 7 bytes\n",
         "close-cut", R"({"length":7,"accepted":3,"left":false})", "cut", 3},
    };
    for (const auto& c : rows) {
        for (const bool json : {false, true}) {
            SCOPED_TRACE(json ? "--json" : "the trace");
            const seam_run r = run_at_seam(c.fate, json);
            char want_err[256];
            std::snprintf(want_err, sizeof want_err, c.err.c_str(), r.port.c_str());
            EXPECT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0) << c.name << "\n" << r.err;
            EXPECT_EQ(r.err, want_err) << c.name;
            if (!json) {
                EXPECT_NE(r.out.find("[FOUND] MCU Version Response!"), std::string::npos) << c.name;
                EXPECT_NE(r.out.find("TX CLOSE [len=7] FF AA 00 07 03 04 F1 \n"), std::string::npos)
                    << c.name << "\n" << r.out;
                continue;
            }
            const nlohmann::json doc = nlohmann::json::parse(r.out, nullptr, false);
            ASSERT_FALSE(doc.is_discarded()) << r.out;
            EXPECT_EQ(doc["result"], "pass") << c.name;
            nlohmann::json want = nlohmann::json::array();
            if (c.id != nullptr)
                want.push_back({{"id", c.id},
                                {"severity", "warning"},
                                {"lines", {std::string(want_err, std::strlen(want_err) - 1)}},
                                {"facts", nlohmann::json::parse(c.facts)}});
            EXPECT_EQ(doc["messages"], want) << c.name;
            const nlohmann::json& close = doc["frames"].back();
            EXPECT_EQ(close["hex"], "FF AA 00 07 03 04 F1") << c.name;
            EXPECT_EQ(close["sent"], c.sent) << c.name;
            EXPECT_EQ(close["accepted"], c.accepted) << c.name;
        }
    }
}

// A device whose reads and writes fail once the request is out: the
// conclusion says so, and nothing more is said of the CLOSE that could not
// leave either (seeded slip: the close-not-sent warning after a read
// failure).
TEST(RunSeam, AFailingDeviceIsConcludedOnceWithoutACloseWarning) {
    for (const bool json : {false, true}) {
        SCOPED_TRACE(json ? "--json" : "the trace");
        const seam_run r = run_at_seam(close_fate::device_failing, json);
        EXPECT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 1) << r.err;
        EXPECT_EQ(r.err, "hint: the port could not be read: 3 reads in a row failed (Input/output error)\n");
        if (!json) continue;
        const nlohmann::json doc = nlohmann::json::parse(r.out, nullptr, false);
        ASSERT_FALSE(doc.is_discarded()) << r.out;
        EXPECT_EQ(doc["conclusion"]["id"], "read-failed");
        ASSERT_EQ(doc["messages"].size(), 1u) << doc["messages"];
        EXPECT_EQ(doc["messages"][0]["id"], "read-failed");
        const nlohmann::json& close = doc["frames"].back();
        EXPECT_EQ(close["hex"], "FF AA 00 07 03 04 F1");
        EXPECT_EQ(close["sent"], "not_sent");
        EXPECT_EQ(close["accepted"], 0);
    }
}

// A driver that keeps another speed than the one set: the run goes on (the
// conversation decides), warned of it with the speed read back, and the
// report gives the same facts (seeded slip: the speed's facts swapped).
TEST(RunSeam, ASpeedTheDriverKeptIsWarnedOfWithItsFacts) {
    for (const bool json : {false, true}) {
        SCOPED_TRACE(json ? "--json" : "the trace");
        const seam_run r = run_at_seam(close_fate::speed_kept, json);
        const std::string line = r.port + " runs at 115200 baud, not 460800";
        EXPECT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0) << r.err;
        EXPECT_EQ(r.err, "warning: " + line + "\n");
        if (!json) continue;
        const nlohmann::json doc = nlohmann::json::parse(r.out, nullptr, false);
        ASSERT_FALSE(doc.is_discarded()) << r.out;
        EXPECT_EQ(doc["port"]["speed_asked"], 460800);
        EXPECT_EQ(doc["port"]["speed_in_force"], 115200);
        const nlohmann::json want = {{{"id", "speed-not-taken"},
                                      {"severity", "warning"},
                                      {"lines", {"warning: " + line}},
                                      {"facts", {{"asked", 460800}, {"in_force", 115200},
                                                 {"code", B115200}}}}};
        EXPECT_EQ(doc["messages"], want);
    }
}

}  // namespace
