// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The mcu-diag authors
#include "diag/console.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace {

FILE* g_original = nullptr;
int g_first_error = 0;
const volatile sig_atomic_t* g_stop = nullptr;
bool g_dropped = false;

ssize_t write_stdout(void*, const char* bytes, size_t size) {
    if (g_dropped) return static_cast<ssize_t>(size);
    size_t done = 0;
    while (done < size) {
        const ssize_t n = write(STDOUT_FILENO, bytes + done, size - done);
        // A signal the run handles; once stopping, the run's ticker ends
        // each blocked write within a tick.
        if (n < 0 && errno == EINTR && (g_stop == nullptr || *g_stop == 0)) continue;
        if (n <= 0) {
            if (g_first_error == 0) g_first_error = n < 0 ? errno : -1;
            return -1;
        }
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(size);
}

}  // namespace

void console_open() {
    cookie_io_functions_t io{};
    io.write = write_stdout;
    FILE* f = fopencookie(nullptr, "w", io);
    if (f == nullptr) {
        std::setvbuf(stdout, nullptr, _IOLBF, 0);
        return;
    }
    std::setvbuf(f, nullptr, _IOLBF, 0);
    g_original = stdout;
    stdout = f;
}

void console_show_trace(bool shown) {
    std::fflush(stdout);
    g_dropped = !shown;
}

void console_set_stop_flag(const volatile sig_atomic_t* stop) { g_stop = stop; }

int console_error() {
    std::fflush(stdout);
    if (g_first_error != 0) return g_first_error;
    return std::ferror(stdout) ? -1 : 0;
}

void console_close() {
    std::fflush(stdout);
    if (g_original == nullptr) return;
    FILE* f = stdout;
    stdout = g_original;
    g_original = nullptr;
    std::fclose(f);
}
