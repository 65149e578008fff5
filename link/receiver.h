// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The mcu-diag authors
// Receiver: pulls bytes from the port and rebuilds frames from the stream.
//
// The byte-level work (rx_append, rx_scan) is pure so it can be tested and
// fuzzed without a port; read_frame adds the polling and the deadline.
#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <ctime>

#include "link/protocol.h"
#include "link/sync_image.h"

// What the receiver saw, kept to explain a wait that found no frame. The
// counters cover one window, started by rx_stats_begin: the bytes the buffer
// held when it began and those that came during it. The fields marked
// "stream" run for the whole conversation.
inline constexpr size_t kStatsFirstBytes = 16;
struct rx_stats {
    uint64_t bytes_in;       // bytes appended during the window
    uint64_t bytes_held;     // bytes the buffer held when the window began
    uint64_t bytes_cut;      // bytes dropped by the overflow rule
    uint64_t frames;         // frames returned, and their bytes
    uint64_t frame_bytes;
    uint64_t bad_checksum;   // sync marks dropped for a bad checksum, each counted once
    uint8_t bad_first[kStatsFirstBytes];  // the first of them, its first bytes
    size_t bad_first_len;    // that frame's announced length
    size_t held_len;         // the mark holding the last scan: its announced length,
    size_t held_have;        // and how many of those bytes were there (0 when none held)
    uint8_t first[kStatsFirstBytes];  // the window's first bytes, held ones first
    size_t first_n;
    uint64_t printable;      // bytes that are printable text (0x20..0x7E, tab, CR, LF)
    uint64_t marks;          // sync marks with a length from 7 to 2048 the scan met, each once
    uint64_t empty_reads;    // input was signalled and gone by the read (another
                             // reader took it); an end of file is not one
    int read_error;          // errno of the read that failed kReadErrorsInARow
                             // times in a row and so ended a wait; 0 when none
    uint64_t stream_in;      // stream: every byte ever appended
    uint64_t checked_to;     // stream: offset past the last mark counted as bad
    uint64_t marks_to;       // stream: offset past the last mark counted
    sync_watch sync;         // bursts after a quiet line; its line part is stream
};

// Bytes received and not yet consumed. Owned by the caller and kept for the
// whole conversation, so bytes that came in the same read as a returned frame
// (the next frame, typically) are not lost. Zero-initialise before first use.
struct rx_buffer {
    uint8_t data[kFrameMaxLen];  // unconsumed bytes, oldest first
    size_t fill;                 // number of valid bytes in data
    int64_t last_rx_ms;          // monotonic ms of the last read that brought bytes
    rx_stats stats;
};

// Starts a new window over the bytes rx holds now and those still to come:
// the counters start from the held bytes, the stream fields are kept.
void rx_stats_begin(rx_buffer* rx);

// Appends at most kReadChunk bytes (returns how many were taken). When they
// would not fit, everything but the newest kOverflowKeep held bytes is
// dropped first: a frame survives the cut only if its sync mark is kept.
size_t rx_append(rx_buffer* rx, const uint8_t* bytes, size_t n);

// Looks for one complete frame with a valid length and checksum, scanning
// from the oldest byte. A sync mark with a plausible length whose bytes have
// not all arrived (its four header bytes have) holds the scan there. On success the frame is copied to
// frame (kFrameMaxLen bytes), its length stored, the frame and everything
// before it removed, and 0 returned; otherwise -1 and nothing is touched.
int rx_scan(rx_buffer* rx, uint8_t* frame, size_t* frame_len);

// The buffer outlives each call, so a stray sync mark announcing a long frame
// would otherwise hold the scan in every later call and hide the frames behind
// it. Within a call a mark holds until its length is covered. At the start of
// a call, a held mark whose frame is incomplete and whose last byte came
// kStaleMarkMs or more ago is passed by one byte, and the scan goes on.

// True when the scan is held by an incomplete frame and the last byte came
// kStaleMarkMs or more before now_ms.
bool rx_mark_stale(const rx_buffer* rx, int64_t now_ms);

// While rx_mark_stale holds, drops the holding sync mark and every byte before
// it (the scan has already ruled those out as frame starts). Returns how many
// bytes were dropped.
size_t rx_pass_stale_marks(rx_buffer* rx, int64_t now_ms);

// When a poll that began at poll_start ends: kPollMs later. A poll that
// brought nothing is slept out to then, so a port that reports input it does
// not have cannot make the receiver spin.
timespec rx_poll_end(const timespec& poll_start);

// A read that fails this many polls in a row (not interrupted by a signal)
// ends the wait: a port that cannot be read is no silent MCU.
inline constexpr int kReadErrorsInARow = 3;

// Returns 0 once one valid frame is in frame/frame_len, or -1 when timeout_ms
// passed first, or when the port's read failed kReadErrorsInARow polls in a
// row (rx->stats.read_error holds its errno then). A frame already held in rx is returned without waiting.
// Stale marks are passed first (see above). Otherwise the port is polled
// kPollMs at a time, so the call lasts at least one poll and may overrun the
// timeout by up to one poll.
//
// stop (may be null): a flag a signal handler sets. Once it is nonzero the
// call returns -1 at the end of the current poll, at once when the signal
// interrupted the poll's wait; the caller tells this from a timeout by the flag.
int read_frame(int fd, rx_buffer* rx, uint8_t* frame, size_t* frame_len, int timeout_ms,
               const volatile sig_atomic_t* stop = nullptr);
