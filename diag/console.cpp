// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The mcu-diag authors
#include "diag/console.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <string>

namespace {

FILE* g_original = nullptr;
FILE* g_original_err = nullptr;
int g_first_error = 0;
const volatile sig_atomic_t* g_stop = nullptr;
bool g_dropped = false;  // the trace, while the report takes its place,
std::string g_held;      // is held here,
size_t g_keep = 0;       // up to this many bytes (the room taken for it)
// Set while console_write_whole writes: an interruption once stopping is
// resumed within these bounds, on the monotonic clock in ms.
bool g_whole = false;
long long g_whole_stop_ms = -1;   // when the write first saw the stop
long long g_whole_progress_ms = 0;  // when it last got bytes out

bool stopping() { return g_stop != nullptr && *g_stop != 0; }

long long mono_ms() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// Whether an interrupted write goes on: always before a stop; after it,
// only console_write_whole's, while its reader keeps taking bytes.
bool resume_interrupted() {
    if (!stopping()) return true;
    if (!g_whole) return false;
    const long long now = mono_ms();
    if (g_whole_stop_ms < 0) g_whole_stop_ms = now;
    return now - g_whole_progress_ms < kWholeStallMs && now - g_whole_stop_ms < kWholeMs;
}

// The whole of bytes to fd, or -1 with *error (when still 0) set to why not.
// A parent may have left O_NONBLOCK on the file description we share with
// it (event-loop programs do): then a reader that falls behind makes the
// write fail with EAGAIN, and the descriptor is waited for as a blocking
// write would wait. A signal the run handles interrupts either wait: the
// write goes on, but once stopping the run's ticker ends each one within a
// tick and it is given up.
ssize_t write_all(int fd, const char* bytes, size_t size, int* error) {
    size_t done = 0;
    while (done < size) {
        const ssize_t n = write(fd, bytes + done, size - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            if (g_whole) g_whole_progress_ms = mono_ms();
            continue;
        }
        int why = n < 0 ? errno : -1;
        if (why == EAGAIN) {
            pollfd p{fd, POLLOUT, 0};
            why = poll(&p, 1, -1) < 0 ? errno : 0;
        }
        if (why == EINTR && resume_interrupted()) continue;
        if (why != 0) {
            if (*error == 0) *error = why;
            return -1;
        }
    }
    return static_cast<ssize_t>(size);
}

ssize_t write_stdout(void*, const char* bytes, size_t size) {
    if (g_dropped) {
        // Never past the room taken: no allocation while the run goes on.
        g_held.append(bytes, size < g_keep - g_held.size() ? size : g_keep - g_held.size());
        return static_cast<ssize_t>(size);
    }
    return write_all(STDOUT_FILENO, bytes, size, &g_first_error);
}

// Nothing is left to tell a failed write to stderr to.
ssize_t write_stderr(void*, const char* bytes, size_t size) {
    int ignored = 0;
    return write_all(STDERR_FILENO, bytes, size, &ignored);
}

// A stream in place of *stream, written by write; false when it cannot be
// made (memory), and *stream stays.
bool replace(FILE** stream, FILE** original, cookie_write_function_t* write, int mode) {
    cookie_io_functions_t io{};
    io.write = write;
    FILE* f = fopencookie(nullptr, "w", io);
    if (f == nullptr) return false;
    std::setvbuf(f, nullptr, mode, 0);
    *original = *stream;
    *stream = f;
    return true;
}

void put_back(FILE** stream, FILE** original) {
    std::fflush(*stream);
    if (*original == nullptr) return;
    FILE* f = *stream;
    *stream = *original;
    *original = nullptr;
    std::fclose(f);
}

}  // namespace

void console_open() {
    if (!replace(&stdout, &g_original, write_stdout, _IOLBF))
        std::setvbuf(stdout, nullptr, _IOLBF, 0);
    replace(&stderr, &g_original_err, write_stderr, _IONBF);
}

void console_show_trace(bool shown, size_t keep) {
    std::fflush(stdout);
    g_dropped = !shown;
    if (!shown && keep > g_keep) {
        g_held.reserve(keep);
        g_keep = keep;
    }
}

const std::string& console_held_trace() {
    std::fflush(stdout);
    return g_held;
}

bool console_write_whole(const std::string& text, int* error) {
    std::fflush(stdout);
    // Only this text's write counts.
    const int before = g_first_error;
    g_first_error = 0;
    std::clearerr(stdout);
    g_whole = true;
    g_whole_stop_ms = -1;
    g_whole_progress_ms = mono_ms();
    const bool ok = std::fputs(text.c_str(), stdout) >= 0 && std::fflush(stdout) == 0 &&
                    g_first_error == 0;
    g_whole = false;
    *error = ok ? 0 : g_first_error != 0 ? g_first_error : -1;
    if (g_first_error == 0) g_first_error = before;
    return ok;
}

void console_set_stop_flag(const volatile sig_atomic_t* stop) { g_stop = stop; }

int console_error() {
    std::fflush(stdout);
    if (g_first_error != 0) return g_first_error;
    return std::ferror(stdout) ? -1 : 0;
}

void console_close() {
    put_back(&stdout, &g_original);
    put_back(&stderr, &g_original_err);
}
