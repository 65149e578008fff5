// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The mcu-diag authors
#include "link/sync_image.h"

#include <cstdint>
#include <cstring>

// Worked out bit by bit (and checked against the line model in the tests):
// at 230400 each sender bit covers two receiver bits, and FF AA reads as
// FE 98 E6 with every stop bit high; what follows E6 depends on the length
// byte. At 115200 (four receiver bits) the third character, 78, has a low
// stop bit. At 76800 and 57600 the second character is a break.
const sync_image kSyncImageTable[kSyncImages] = {
    {230400, {0xFE, 0x98, 0xE6}, 3, false},
    {115200, {0xF8, 0x80, 0x78}, 3, false},
    {76800, {0xE0, 0x00}, 2, true},
    {57600, {0x80, 0x00}, 2, true},
    {0, {0x00, 0x00, 0x00, 0x00, 0x00}, 5, false},
};

namespace {

constexpr size_t kMuchSlower = kSyncImages - 1;

}  // namespace

int sync_image_of(const uint8_t* head, size_t n) {
    for (size_t i = 0; i < kSyncImages; ++i) {
        const sync_image& im = kSyncImageTable[i];
        if (n >= im.len && std::memcmp(head, im.bytes, im.len) == 0) return static_cast<int>(i);
    }
    return -1;
}

void sync_watch_read(sync_watch* w, const uint8_t* bytes, size_t n, bool quiet) {
    sync_line& line = w->line;
    sync_tally& t = w->tally;
    if (n == 0) {
        if (quiet) line.in_burst = false;
        return;
    }
    if (!line.in_burst) {
        line.in_burst = true;
        line.head_n = 0;
        ++t.bursts;
    }
    // Only a burst's first bytes are compared: the cost per byte after them
    // is one test and one count.
    for (size_t i = 0; i < n && line.head_n < kImageMax; ++i) {
        line.head[line.head_n++] = bytes[i];
        const int at = sync_image_of(line.head, line.head_n);
        // Counted once, when the burst's bytes first cover the image.
        if (at >= 0 && kSyncImageTable[at].len == line.head_n) ++t.began[at];
    }
    t.bytes += n;
    for (size_t i = 0; i < n; ++i) t.zeros += bytes[i] == 0;
}

sync_finding sync_judge(const sync_tally& t, const uart_errors& uart) {
    sync_finding found{sync_finding_kind::none, nullptr, 0};
    int candidates = 0;
    for (size_t i = 0; i < kSyncImages; ++i) {
        const sync_image& im = kSyncImageTable[i];
        const uint32_t times = t.began[i];
        if (times < kImageRepeats) continue;
        bool holds;
        if (i == kMuchSlower) {
            // Every byte a break: a counter that saw fewer breaks than zeros
            // says some of them were data.
            holds = t.zeros == t.bytes &&
                    (!uart.known || uart.breaks >= static_cast<long long>(t.zeros));
        } else if (im.needs_breaks) {
            holds = uart.known && uart.breaks >= static_cast<long long>(times);
        } else {
            // Each image has, or is followed within the frame by, a character
            // with a low stop bit.
            holds = !uart.known || uart.framing + uart.breaks >= static_cast<long long>(times);
        }
        if (!holds) continue;
        ++candidates;
        found = {i == kMuchSlower ? sync_finding_kind::much_slower : sync_finding_kind::speed, &im,
                 times};
    }
    if (candidates == 1) return found;
    if (candidates > 1) return {sync_finding_kind::none, nullptr, 0};
    // Nothing but 00, each a break where the UART counts them, yet no sync
    // mark's image: the line went low now and then and nothing was sent.
    // A burst that began with five or more is a slow sender's, seen too few
    // times to say so.
    const bool all_breaks = t.bytes != 0 && t.zeros == t.bytes && t.began[kMuchSlower] == 0 &&
                            (!uart.known || uart.breaks >= static_cast<long long>(t.zeros));
    if (all_breaks && t.zeros <= UINT32_MAX)
        return {sync_finding_kind::line_low, nullptr, static_cast<uint32_t>(t.zeros)};
    return {sync_finding_kind::none, nullptr, 0};
}
