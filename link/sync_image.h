// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The mcu-diag authors
// The sync mark FF AA as this receiver (460800 baud, 8N1) reads it when the
// sender runs at a slower speed.
//
// After the line has been idle, the sender's start bit is the receiver's
// start bit too, so the first characters the receiver makes of FF AA are
// fixed by the two speeds alone. They stay the same on every 8N1 receiver
// that samples mid-bit up to and including the first character whose stop
// bit reads low: its data bits were sampled before its stop bit. After it,
// receivers part ways (a 16550 takes the low stop bit as the next start bit,
// others wait for the next falling edge), so nothing after it is matched.
// Mid-stream the receiver may start on any falling edge, so only the first
// bytes of a burst that followed a quiet line are looked at.
//
// Pure: sync_watch_read is given what each poll of the port brought, and
// sync_judge turns the tally into a finding.
#pragma once

#include <cstddef>
#include <cstdint>

// The longest image; also how many bytes of each burst are kept.
inline constexpr size_t kImageMax = 5;

struct sync_image {
    int baud;                      // the sender's speed; 0: 38400 or slower
    uint8_t bytes[kImageMax];
    size_t len;
    // The image ends in a break, which reaches read() as a plain 00: the
    // bytes alone are too short to tell it from data, so it counts only
    // where the UART's break counter backs it.
    bool needs_breaks;
};

// One entry per speed, the much slower senders last. At 38400 and below
// every start bit is longer than a whole character at 460800: each low
// stretch is a break, and the bytes are all 00 whatever was sent. FF AA alone
// has five low stretches at any of those speeds (the start bits and the
// zeros of AA), so a burst that begins with fewer than five 00s is no sync
// mark: a lone 00 is the line going low once (an MCU resetting, a loose
// connector), which names no speed.
inline constexpr size_t kSyncImages = 5;
extern const sync_image kSyncImageTable[kSyncImages];

// The image that head, the first n bytes of a burst, begins with: its index
// in kSyncImageTable, or -1.
int sync_image_of(const uint8_t* head, size_t n);

// What the watch keeps across polls (the stream) and per wait (the tally).
struct sync_line {
    bool in_burst;              // bytes came since the last poll that found the line quiet
    uint8_t head[kImageMax];    // the current burst's first bytes
    uint8_t head_n;
};
struct sync_tally {
    uint32_t bursts;            // bursts that began after a quiet line
    uint32_t began[kSyncImages];  // bursts that began with each image
    uint64_t bytes;             // bytes seen, and how many of them were 00
    uint64_t zeros;
};
struct sync_watch {
    sync_line line;
    sync_tally tally;
};

// One poll's outcome: n bytes read, or none (n == 0) with quiet telling
// whether the poll waited its whole length with nothing arriving. A poll that
// ended early (input signalled, nothing read) proves no quiet.
void sync_watch_read(sync_watch* w, const uint8_t* bytes, size_t n, bool quiet);

// The UART's own counts for the same window, where the driver keeps them.
struct uart_errors {
    bool known;
    long long framing;
    long long breaks;
};

// What the tally shows. A speed is named only when one image began at least
// kImageRepeats bursts (one burst could start so by chance) and no other
// image qualified; the much slower pattern needs every byte 00 as well.
// With counts known, the UART must have flagged what the image implies.
//
// Otherwise, when every byte was 00 (each a break, where the UART counts
// them) but too few came together to be a sync mark: the line only went
// low, `times` being how many times (line_low, no image).
inline constexpr uint32_t kImageRepeats = 2;
enum class sync_finding_kind { none, speed, much_slower, line_low };
struct sync_finding {
    sync_finding_kind kind;
    const sync_image* image;    // the image that matched (speed, much_slower)
    uint32_t times;             // bursts that began with it; line_low: the 00 bytes
};
sync_finding sync_judge(const sync_tally& t, const uart_errors& uart);
