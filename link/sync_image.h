// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The mcu-diag authors
// A frame header as this receiver (460800 baud, 8N1) reads it when the MCU
// sends at a slower speed.
//
// After the line has been idle, the sender's start bit is the receiver's
// start bit too, so the first characters the receiver makes of a header are
// fixed by the two speeds, the receiver's design and the clocks. The sync
// mark alone fixes too little: its image at one speed is two or three
// characters, which text at another speed makes by chance ("Booting" at
// 115200 reads as 80 00, FF AA's image at 57600). So the image taken here is
// that of the whole part of the header the MCU always sends the same way,
// FF AA and the length's high byte 00 (its frames are short), and the
// length byte's start bit: every character of it that comes out the same on
// each receiver design below, for a sender whose clock is off by up to
// kClockErrorPermille either way, whatever the receiver's 16x sampling clock
// made of the start edge. It is computed from a bit-level model of those
// receivers, each speed once per design; where a character would depend on
// a bit of the length byte, or on the design or the clock, the image ends.
//
// Mid-stream the receiver may start on any falling edge, so only the first
// bytes of a burst that followed a quiet line are looked at.
//
// Pure: sync_watch_read is given what each poll of the port brought, and
// sync_judge turns the tally into a finding.
#pragma once

#include <cstddef>
#include <cstdint>

// The longest image; also how many bytes of each burst are kept.
inline constexpr size_t kImageMax = 8;

// How far the MCU's clock may be off, either way, for its image to hold.
inline constexpr int kClockErrorPermille = 20;

// The speeds an image is computed for (fastest first), and the receiver
// designs: one that after a framing error waits for the line to go idle, a
// 16550 that takes the low stop bit as the next start bit, each sampling
// once mid-bit or by a majority of three samples around it.
inline constexpr int kImageSpeeds[] = {230400, 153600, 115200, 76800, 57600};
inline constexpr size_t kSyncSpeeds = sizeof kImageSpeeds / sizeof kImageSpeeds[0];
inline constexpr size_t kReceiverDesigns = 4;
inline constexpr size_t kImagesPerSpeed = kReceiverDesigns;

struct sync_image {
    int baud;                      // the sender's speed; 0: 38400 or slower
    uint8_t bytes[kImageMax];
    size_t len;
    uint8_t breaks;                // characters a UART flags as a break (read as 00)
    uint8_t framing;               // and those with a framing error that is no break
    // At this speed every character of any frame is either a low run read
    // as one value or a break read as 00: one bit each, which text makes as
    // easily. The image counts only where the UART's counters show its
    // breaks, and no framing error but breaks in the whole wait (no frame
    // at this speed can make one; text at another speed does).
    bool needs_counts;
};

// kImagesPerSpeed images for each speed of kImageSpeeds, in that order, one
// for each receiver design (two may read the same), then the much slower
// sender's. An image is matched by value: where a stop bit is sampled on a
// level change its framing error comes and goes with the clock, so breaks
// and framing are the fewest any reading of it holds. At 38400 and
// below every start bit is longer than a whole character at 460800: each low
// stretch is a break, and the bytes are all 00 whatever was sent. FF AA
// alone has five low stretches at any of those speeds (the start bits and
// the zeros of AA), so a burst that begins with fewer than five 00s is no
// sync mark: a lone 00 is the line going low once (an MCU resetting, a loose
// connector), which names no speed.
inline constexpr size_t kSyncImages = kSyncSpeeds * kImagesPerSpeed + 1;
extern const sync_image (&kSyncImageTable)[kSyncImages];

// The first image that head, the first n bytes of a burst, begins with: its
// index in kSyncImageTable, or -1.
int sync_image_of(const uint8_t* head, size_t n);

// What the watch keeps across polls (the stream) and per wait (the tally).
struct sync_line {
    bool in_burst;              // bytes came since the last poll that found the line quiet
    uint8_t head[kImageMax];    // the current burst's first bytes
    uint8_t head_n;
    uint32_t speeds_seen;       // bit s: the burst began with an image of kImageSpeeds[s]
};
struct sync_tally {
    uint32_t bursts;            // bursts that began after a quiet line
    // Bursts that began with each image; a burst is counted once for each
    // speed, under the first of that speed's images it began with.
    uint32_t began[kSyncImages];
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

// What the tally shows. A speed is named only when its images began at
// least kImageRepeats bursts (one burst could start so by chance) and no
// other speed qualified; the much slower pattern needs every byte 00 as
// well. With counts known, the UART must have flagged at least the breaks
// and framing errors the images hold.
//
// Otherwise, when every byte was 00 (each a break, where the UART counts
// them) but too few came together to be a sync mark: the line only went
// low, `times` being how many times (line_low, no image).
inline constexpr uint32_t kImageRepeats = 2;
enum class sync_finding_kind { none, speed, much_slower, line_low };
struct sync_finding {
    sync_finding_kind kind;
    const sync_image* image;    // the image most bursts began with (speed, much_slower)
    uint32_t times;             // bursts that began with one of its speed's images;
                                // line_low: the 00 bytes
};
sync_finding sync_judge(const sync_tally& t, const uart_errors& uart);
