#include "link/receiver.h"

#include <cerrno>
#include <cstring>
#include <ctime>

#include "link/frame.h"
#include "serial/serial.h"

size_t rx_append(rx_buffer* rx, const uint8_t* bytes, size_t n) {
    if (n > kReadChunk) n = kReadChunk;
    if (rx->fill + n > kFrameMaxLen) {
        const size_t keep = rx->fill < kOverflowKeep ? rx->fill : kOverflowKeep;
        std::memmove(rx->data, rx->data + rx->fill - keep, keep);
        rx->fill = keep;
    }
    std::memcpy(rx->data + rx->fill, bytes, n);
    rx->fill += n;
    return n;
}

int rx_scan(rx_buffer* rx, uint8_t* frame, size_t* frame_len) {
    for (size_t pos = 0; pos + kFrameMinLen <= rx->fill; ++pos) {
        const uint8_t* p = rx->data + pos;
        if (p[0] != kSync0 || p[1] != kSync1) continue;
        const size_t len = (size_t{p[2]} << 8) | p[3];
        if (len < kFrameMinLen || len > kFrameMaxLen) continue;
        // Not all there yet. Looking further would let a frame inside this
        // one's payload jump the queue, so wait for the rest.
        if (pos + len > rx->fill) return -1;
        if (calc_checksum(p + 2, len - 3) != p[len - 1]) continue;

        std::memcpy(frame, p, len);
        *frame_len = len;
        const size_t rest = rx->fill - pos - len;
        std::memmove(rx->data, p + len, rest);
        rx->fill = rest;
        return 0;
    }
    return -1;
}

namespace {

int64_t now_ms(const timespec& t) { return int64_t{t.tv_sec} * 1000 + t.tv_nsec / 1000000; }

timespec monotonic_now() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t;
}

// A hung-up or failing port makes select report readable and read return at
// once, on every poll; sleeping out the poll keeps the loop off the CPU.
void finish_poll(const timespec& poll_start) {
    timespec until = poll_start;
    until.tv_nsec += long{kPollMs} * 1000000L;
    if (until.tv_nsec >= 1000000000L) {
        until.tv_sec += 1;
        until.tv_nsec -= 1000000000L;
    }
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
}

}  // namespace

int read_frame(int fd, rx_buffer* rx, uint8_t* frame, size_t* frame_len, int timeout_ms,
               const volatile sig_atomic_t* stop) {
    if (rx_scan(rx, frame, frame_len) == 0) return 0;

    const int64_t start = now_ms(monotonic_now());
    uint8_t chunk[kReadChunk];
    const auto stopped = [stop] { return stop != nullptr && *stop != 0; };
    for (;;) {
        if (stopped()) return -1;
        const timespec poll_start = monotonic_now();
        const int n = serial_read(fd, chunk, sizeof chunk, kPollMs);
        if (n > 0) {
            rx_append(rx, chunk, static_cast<size_t>(n));
            // Scan before the deadline test: a frame completed by the last
            // poll is still delivered.
            if (rx_scan(rx, frame, frame_len) == 0) return 0;
        } else if (!stopped()) {
            // (A signal that set the flag ended the select early: no sleep.)
            finish_poll(poll_start);
        }
        const auto elapsed = static_cast<int32_t>(now_ms(monotonic_now()) - start);
        if (elapsed >= timeout_ms) return -1;
    }
}
