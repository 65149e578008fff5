// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The mcu-diag authors
#include "link/receiver.h"

#include <cerrno>
#include <cstring>
#include <ctime>

#include "link/frame.h"
#include "serial/clock.h"
#include "serial/serial.h"

namespace {

// The bytes' share of the window's first bytes and printable count; marks
// are the scan's to count.
void count_bytes(rx_stats* st, const uint8_t* bytes, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        const uint8_t b = bytes[i];
        if (st->first_n < kStatsFirstBytes) st->first[st->first_n++] = b;
        if ((b >= 0x20 && b <= 0x7E) || b == '\t' || b == '\r' || b == '\n') ++st->printable;
    }
}

void count_in(rx_stats* st, const uint8_t* bytes, size_t n) {
    count_bytes(st, bytes, n);
    st->bytes_in += n;
    st->stream_in += n;
}

}  // namespace

void rx_stats_begin(rx_buffer* rx) {
    rx_stats& st = rx->stats;
    const uint64_t stream_in = st.stream_in;
    const sync_line line = st.sync.line;
    st = rx_stats{};
    st.stream_in = stream_in;
    st.sync.line = line;
    // A frame or mark still held from before belongs to this window as much
    // as the bytes to come: the scan counts it again when it meets it.
    st.checked_to = st.marks_to = stream_in - rx->fill;
    st.bytes_held = rx->fill;
    count_bytes(&st, rx->data, rx->fill);
}

size_t rx_append(rx_buffer* rx, const uint8_t* bytes, size_t n) {
    if (n > kReadChunk) n = kReadChunk;
    if (rx->fill + n > kFrameMaxLen) {
        const size_t keep = rx->fill < kOverflowKeep ? rx->fill : kOverflowKeep;
        std::memmove(rx->data, rx->data + rx->fill - keep, keep);
        rx->stats.bytes_cut += rx->fill - keep;
        rx->fill = keep;
    }
    std::memcpy(rx->data + rx->fill, bytes, n);
    rx->fill += n;
    count_in(&rx->stats, bytes, n);
    return n;
}

namespace {

// The scan restarts at the oldest byte after every poll, so a bad mark is
// met again and again; its place in the stream makes it count once.
void count_bad_checksum(rx_stats* st, const uint8_t* mark, size_t len, uint64_t at) {
    if (at < st->checked_to) return;
    st->checked_to = at + 1;
    if (st->bad_checksum++ == 0) {
        const size_t n = len < kStatsFirstBytes ? len : kStatsFirstBytes;
        std::memcpy(st->bad_first, mark, n);
        st->bad_first_len = len;
    }
}

// Where a scan from the oldest byte stops: at a complete frame whose length
// and checksum hold, at a sync mark whose frame has not all arrived (it holds
// the scan: looking further would let a frame inside its payload jump the
// queue), or at the end with neither.
enum class scan_stop { none, frame, held };

// The scan rx_scan and the stale-mark rule share. *at and *len: where the
// frame or the holding mark starts and the length it announces. count (may
// be null) counts the marks met, and those dropped for a bad checksum, each
// once by its place in the stream.
scan_stop scan(const rx_buffer* rx, size_t* at, size_t* len, rx_stats* count) {
    constexpr size_t kHeaderLen = 4;  // sync mark and length
    for (size_t pos = 0; pos + kHeaderLen <= rx->fill; ++pos) {
        const uint8_t* p = rx->data + pos;
        if (p[0] != kSync0 || p[1] != kSync1) continue;
        const size_t n = (size_t{p[2]} << 8) | p[3];
        if (n < kFrameMinLen || n > kFrameMaxLen) continue;
        const uint64_t stream_at = count == nullptr ? 0 : count->stream_in - rx->fill + pos;
        if (count != nullptr && stream_at >= count->marks_to) {
            ++count->marks;
            count->marks_to = stream_at + 1;
        }
        *at = pos;
        *len = n;
        if (pos + n > rx->fill) return scan_stop::held;
        if (calc_checksum(p + 2, n - 3) == p[n - 1]) return scan_stop::frame;
        if (count != nullptr) count_bad_checksum(count, p, n, stream_at);
    }
    return scan_stop::none;
}

// Where the scan is held by a frame that has not all arrived, or -1.
long held_mark_at(const rx_buffer* rx, rx_stats* count = nullptr) {
    size_t pos = 0, len = 0;
    return scan(rx, &pos, &len, count) == scan_stop::held ? static_cast<long>(pos) : -1;
}

}  // namespace

int rx_scan(rx_buffer* rx, uint8_t* frame, size_t* frame_len) {
    size_t pos = 0, len = 0;
    const scan_stop stop = scan(rx, &pos, &len, &rx->stats);
    if (stop != scan_stop::frame) {
        rx->stats.held_len = stop == scan_stop::held ? len : 0;
        if (stop == scan_stop::held) rx->stats.held_have = rx->fill - pos;
        return -1;
    }
    rx->stats.held_len = 0;
    ++rx->stats.frames;
    rx->stats.frame_bytes += len;
    std::memcpy(frame, rx->data + pos, len);
    *frame_len = len;
    const size_t rest = rx->fill - pos - len;
    std::memmove(rx->data, rx->data + pos + len, rest);
    rx->fill = rest;
    return 0;
}

bool rx_mark_stale(const rx_buffer* rx, int64_t now_ms) {
    return now_ms - rx->last_rx_ms >= kStaleMarkMs && held_mark_at(rx) >= 0;
}

size_t rx_pass_stale_marks(rx_buffer* rx, int64_t now_ms) {
    if (now_ms - rx->last_rx_ms < kStaleMarkMs) return 0;
    size_t dropped = 0;
    // Marks behind the first are met here for the first time: they count.
    for (long at; (at = held_mark_at(rx, &rx->stats)) >= 0;) {
        // Every byte before the mark was already ruled out as a frame start,
        // so dropping them with it changes nothing the scan would find.
        const size_t cut = static_cast<size_t>(at) + 1;
        std::memmove(rx->data, rx->data + cut, rx->fill - cut);
        rx->fill -= cut;
        dropped += cut;
    }
    return dropped;
}

timespec rx_poll_end(const timespec& poll_start) {
    timespec until = poll_start;
    until.tv_nsec += long{kPollMs} * 1000000L;
    if (until.tv_nsec >= 1000000000L) {
        until.tv_sec += 1;
        until.tv_nsec -= 1000000000L;
    }
    return until;
}

namespace {

// A hung-up or failing port makes poll report it ready and read return at
// once, on every poll; sleeping out the poll keeps the loop off the CPU.
void finish_poll(const timespec& poll_start) {
    const timespec until = rx_poll_end(poll_start);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
}

}  // namespace

int read_frame(int fd, rx_buffer* rx, uint8_t* frame, size_t* frame_len, int timeout_ms,
               const volatile sig_atomic_t* stop) {
    uint8_t chunk[kReadChunk];
    const int64_t start = monotonic_ms();
    if (rx_mark_stale(rx, start)) {
        // Bytes that came since the last call still wait in the driver and
        // may be the rest of the held frame: take them before judging it.
        const int n = serial_read(fd, chunk, sizeof chunk, 0);
        if (n > 0) {
            sync_watch_read(&rx->stats.sync, chunk, static_cast<size_t>(n), false);
            rx_append(rx, chunk, static_cast<size_t>(n));
            rx->last_rx_ms = start;
        }
        rx_pass_stale_marks(rx, start);
    }
    if (rx_scan(rx, frame, frame_len) == 0) return 0;

    const auto stopped = [stop] { return stop != nullptr && *stop != 0; };
    int errors_in_a_row = 0;
    for (;;) {
        if (stopped()) return -1;
        const timespec poll_start = monotonic_now();
        serial_got got = serial_got::error;
        const int n = serial_read(fd, chunk, sizeof chunk, kPollMs, &got, stop);
        if (got == serial_got::empty) ++rx->stats.empty_reads;
        // A signal ending the poll is no fault of the port, nor its cure.
        if (n >= 0) {
            errors_in_a_row = 0;
        } else if (errno != EINTR && ++errors_in_a_row >= kReadErrorsInARow) {
            rx->stats.read_error = errno;
            return -1;
        }
        // A poll that waited out its length with nothing is a quiet line.
        if (n >= 0)
            sync_watch_read(&rx->stats.sync, chunk, static_cast<size_t>(n),
                            got == serial_got::timeout);
        if (n > 0) {
            rx_append(rx, chunk, static_cast<size_t>(n));
            rx->last_rx_ms = monotonic_ms();
            // Scan before the deadline test: a frame completed by the last
            // poll is still delivered.
            if (rx_scan(rx, frame, frame_len) == 0) return 0;
        } else if (!stopped()) {
            // (A signal that set the flag ended the poll early: no sleep.)
            finish_poll(poll_start);
        }
        const auto elapsed = static_cast<int32_t>(monotonic_ms() - start);
        if (elapsed >= timeout_ms) return -1;
    }
}
