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

namespace {

enum class close_fate { sent, queued, part };

dev_t g_port = 0;  // the pty the run opens
int g_mcu = -1;    // its other end
close_fate g_fate = close_fate::sent;
bool g_close_written = false;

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

extern "C" ssize_t __wrap_write(int fd, const void* buffer, size_t size) {
    if (!is_port(fd)) return __real_write(fd, buffer, size);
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
    if (starts(buffer, size, request))
        write_all(g_mcu, hex("FF AA 00 07 02 02 F4 FF AA 00 0D 05 06 01 02 31 2E 32 00 53"));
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

// A CLOSE the driver took whole but still held when the port was closed was
// discarded there: the run does not count it as sent. One taken in part
// says how much. The report gives each warning its own id and the CLOSE's
// facts (seeded slip: the close-cut and close-not-whole ids swapped).
TEST(RunSeam, ACloseDiscardedAtTheCloseIsNotCountedAsSent) {
    struct row {
        const char* name;
        close_fate fate;
        std::string err;  // %s: the port's path
        const char* id;   // the warning's id in the report
        const char* facts;
    };
    const row rows[] = {
        {"sent", close_fate::sent, "", nullptr, nullptr},
        {"still queued at the close", close_fate::queued,
         "warning: the CLOSE may not have left whole: %s was still sending it\n", "close-not-whole",
         R"({"length":7,"accepted":7,"left":false})"},
        {"taken in part", close_fate::part,
         "warning: the CLOSE was cut short: the MCU got at most its first 3 of 7 bytes\n",
         "close-cut", R"({"length":7,"accepted":3,"left":false})"},
    };
    for (const auto& c : rows)
    for (const bool json : {false, true}) {
        SCOPED_TRACE(json ? "--json" : "the trace");
        test_pty pty;
        struct stat st{};
        ASSERT_EQ(fstat(pty.slave, &st), 0);
        char out_name[] = "/tmp/mcu-run-seam.XXXXXX";
        char err_name[] = "/tmp/mcu-run-seam.XXXXXX";
        const int out = mkstemp(out_name);
        const int err = mkstemp(err_name);
        ASSERT_GE(out, 0);
        ASSERT_GE(err, 0);
        const pid_t pid = fork();
        if (pid == 0) {
            g_port = st.st_rdev;
            g_mcu = pty.master;
            g_fate = c.fate;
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
        int status = -1;
        ASSERT_EQ(waitpid(pid, &status, 0), pid) << c.name;
        const std::string got_out = slurp_fd(out);
        const std::string got_err = slurp_fd(err);
        close(out);
        close(err);
        unlink(out_name);
        unlink(err_name);
        char want_err[256];
        std::snprintf(want_err, sizeof want_err, c.err.c_str(), pty.slave_name.c_str());
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.name << "\n" << got_err;
        EXPECT_EQ(got_err, want_err) << c.name;
        if (json) {
            const nlohmann::json doc = nlohmann::json::parse(got_out, nullptr, false);
            ASSERT_FALSE(doc.is_discarded()) << got_out;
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
            EXPECT_EQ(close["accepted"], c.fate == close_fate::part ? 3 : 7) << c.name;
            continue;
        }
        EXPECT_NE(got_out.find("[FOUND] MCU Version Response!"), std::string::npos) << c.name;
        EXPECT_NE(got_out.find("TX CLOSE [len=7] FF AA 00 07 03 04 F1 \n"), std::string::npos)
            << c.name << "\n" << got_out;
    }
}

}  // namespace
