// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The mcu-diag authors
#include "tests/test_support.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <sstream>
#include <stdexcept>

// Builds byte vectors for tests, reads clocks, and moves raw bytes over a pseudo-terminal pair. A
// test_pty owns both descriptors until its destructor closes them; write_all and read_for work on
// a bare descriptor. Setup and write failures throw, while read_for returns whatever it has
// gathered, its deadline taken from mono_ms.
bytes hex(const std::string& text) {
    bytes out;
    std::istringstream in(text);
    std::string word;
    while (in >> word) out.push_back(static_cast<uint8_t>(std::stoul(word, nullptr, 16)));
    return out;
}

bytes join(std::initializer_list<bytes> parts) {
    bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

int64_t mono_ms() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t{t.tv_sec} * 1000 + t.tv_nsec / 1000000;
}

double process_cpu_seconds() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

void sleep_ms(int ms) {
    // tv_nsec must stay below one second, so 1500 ms becomes 1 s and 500000000 ns.
    timespec t{ms / 1000, (ms % 1000) * 1000000L};
    // A signal leaves the unslept time in t, so the retry sleeps only the rest.
    while (nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
}

test_pty::test_pty() {
    char name[128];
    termios raw{};
    cfmakeraw(&raw);
    if (openpty(&master, &slave, name, &raw, nullptr) != 0) throw std::runtime_error("openpty");
    // Keeps programs the test executes from inheriting either end and holding the pty open.
    fcntl(master, F_SETFD, FD_CLOEXEC);
    fcntl(slave, F_SETFD, FD_CLOEXEC);
    slave_name = name;
}

test_pty::~test_pty() {
    if (master >= 0) close(master);
    if (slave >= 0) close(slave);
}

void write_all(int fd, const bytes& b) {
    size_t done = 0;
    while (done < b.size()) {
        const ssize_t n = write(fd, b.data() + done, b.size() - done);
        if (n <= 0) throw std::runtime_error("write");
        done += static_cast<size_t>(n);
    }
}

bytes read_for(int fd, int timeout_ms) {
    bytes out;
    const int64_t end = mono_ms() + timeout_ms;
    // The remainder is recomputed each pass, so steadily trickling input cannot push the deadline
    // back.
    for (int64_t left; (left = end - mono_ms()) > 0;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left)) <= 0) break;
        uint8_t buf[512];
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        out.insert(out.end(), buf, buf + n);
    }
    return out;
}
