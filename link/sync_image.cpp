// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The mcu-diag authors
#include "link/sync_image.h"

#include <cstdint>
#include <cstring>

namespace {

// --- the bit-level model the images are computed from -----------------------
//
// Time in ticks, kRxBit to one bit at 460800; the receiver's 16x sampling
// clock ticks every kRxBit / 16. The line idles high before the header and
// is known for kKnownSlots sender bits: FF AA 00 and the start bit of the
// length's low byte. After that it is unknown, and any character that
// samples it, or hunts for a start edge in it, is no part of the image.

constexpr int64_t kRxBit = 3200;
constexpr int64_t kTick16 = kRxBit / 16;
constexpr uint8_t kHeader[] = {0xFF, 0xAA, 0x00};
constexpr int kKnownSlots = 10 * static_cast<int>(sizeof kHeader) + 1;

enum level : int { low = 0, high = 1, unknown = -1 };

constexpr level slot_level(int i) {
    if (i >= kKnownSlots) return unknown;
    const int bit = i % 10;
    if (bit == 0) return low;
    if (bit == 9) return high;
    return ((kHeader[i / 10] >> (bit - 1)) & 1) != 0 ? high : low;
}

struct header_line {
    int64_t slot;  // one sender bit, in ticks

    constexpr level at(int64_t t) const {
        if (t < 0) return high;
        return slot_level(static_cast<int>(t / slot));
    }
    // The first instant at or after t where the line is at `want`, or -1
    // where that falls in (or behind) the unknown part.
    constexpr int64_t next(int64_t t, level want) const {
        if (t < 0) t = 0;
        for (int i = static_cast<int>(t / slot); i < kKnownSlots; ++i) {
            const level l = slot_level(i);
            if (l == want) return i * slot > t ? i * slot : t;
        }
        return -1;
    }
};

struct design {
    bool resync_16550;  // a low stop bit (no break) is taken as the next start bit
    bool majority;      // each bit the majority of three samples a 16x tick apart
};
constexpr design kDesigns[kReceiverDesigns] = {{false, false}, {false, true}, {true, false}, {true, true}};

// The clock errors the images hold for, in tenths of a permille: kErrorPoints
// evenly over the margin, its ends included.
constexpr int kErrorPoints = 5;
constexpr int error_at(int point) {
    return -kClockErrorPermille * 10 + point * 2 * kClockErrorPermille * 10 / (kErrorPoints - 1);
}
// Where within one tick of its 16x clock the receiver saw the start edge.
constexpr int64_t kPhases[] = {0, kTick16 / 2, kTick16 - 1};
// The instants a majority-of-three receiver samples, around each bit's middle.
constexpr int64_t kMajorityOffsets[] = {-kTick16, 0, kTick16};

constexpr int64_t slot_ticks(int baud, int error) {  // error in tenths of a permille
    return kRxBit * 460800 * 10000 / (int64_t{baud} * (10000 + error));
}

constexpr level sample(const header_line& line, const design& d, int64_t t) {
    if (!d.majority) return line.at(t);
    const level s[3] = {line.at(t - kTick16), line.at(t), line.at(t + kTick16)};
    int lows = 0, highs = 0;
    for (level l : s) {
        lows += l == low;
        highs += l == high;
    }
    return highs >= 2 ? high : lows >= 2 ? low : unknown;
}

struct rx_char {
    uint8_t value;
    bool framing;  // a low stop bit
    bool brk;      // and every data bit low
};

// The characters the receiver makes of the known part of the line.
constexpr size_t read_header(const header_line& line, const design& d, int64_t phase,
                             rx_char* out) {
    size_t n = 0;
    int64_t t = 0;
    bool wait_idle = false;
    int64_t resync_at = -1;  // the middle of a start bit already taken
    while (n < kImageMax) {
        int64_t mid;
        if (resync_at >= 0) {
            mid = resync_at;
            resync_at = -1;
        } else {
            if (wait_idle && (t = line.next(t, high)) < 0) break;
            int64_t start = line.next(t, low);
            if (start < 0) break;
            start += phase;
            mid = start + kRxBit / 2;
            const level s = sample(line, d, mid);
            if (s == unknown) break;
            if (s == high) {  // a glitch, not a start bit
                t = mid;
                wait_idle = false;
                continue;
            }
        }
        uint8_t v = 0;
        bool known = true;
        for (int i = 0; i < 8; ++i) {
            const level s = sample(line, d, mid + (i + 1) * kRxBit);
            known = known && s != unknown;
            if (s == high) v = static_cast<uint8_t>(v | (1u << i));
        }
        const int64_t stop = mid + 9 * kRxBit;
        const level s = sample(line, d, stop);
        if (!known || s == unknown) break;
        const bool framing = s == low;
        out[n++] = {v, framing, framing && v == 0};
        t = stop;
        wait_idle = framing;
        if (framing && v != 0 && d.resync_16550) resync_at = stop;
    }
    return n;
}

// Whether a character that starts on a sender's bit edge can have a framing
// error only as a break: every data sample falls in the start bit's slot
// (low) or in the stop sample's slot.
constexpr bool framing_only_as_breaks(int baud) {
    for (int point = 0; point < kErrorPoints; ++point)
        for (int64_t phase : kPhases)
            for (int64_t off : kMajorityOffsets) {
                const int64_t slot = slot_ticks(baud, error_at(point));
                const int64_t mid = phase + kRxBit / 2 + off;
                const int64_t stop_slot = (mid + 9 * kRxBit) / slot;
                for (int i = 1; i <= 8; ++i) {
                    const int64_t s = (mid + i * kRxBit) / slot;
                    if (s != 0 && s != stop_slot) return false;
                }
            }
    return true;
}

struct image_table {
    sync_image images[kSyncImages];
};

constexpr image_table build_table() {
    image_table table{};
    for (size_t s = 0; s < kSyncSpeeds; ++s) {
        const int baud = kImageSpeeds[s];
        const bool needs_counts = framing_only_as_breaks(baud);
        for (size_t di = 0; di < kReceiverDesigns; ++di) {
                // Matched by value: a stop bit sampled on an edge may or may
                // not read low, which only the counters see, so each count is
                // the fewest any reading holds.
                rx_char common[kImageMax]{};
                size_t len = 0;
                int breaks[kImageMax + 1], framing[kImageMax + 1];
                for (size_t i = 0; i <= kImageMax; ++i) breaks[i] = framing[i] = kImageMax;
                bool first = true;
                for (int point = 0; point < kErrorPoints; ++point)
                    for (int64_t phase : kPhases) {
                        rx_char got[kImageMax]{};
                        const header_line line{slot_ticks(baud, error_at(point))};
                        const size_t n = read_header(line, kDesigns[di], phase, got);
                        if (first) {
                            for (size_t i = 0; i < n; ++i) common[i] = got[i];
                            len = n;
                            first = false;
                        }
                        size_t same = 0;
                        while (same < len && same < n && common[same].value == got[same].value) ++same;
                        len = same;
                        // What this reading flags in each prefix.
                        int b = 0, f = 0;
                        for (size_t i = 0; i < n; ++i) {
                            b += got[i].brk;
                            f += got[i].framing && !got[i].brk;
                            if (b < breaks[i + 1]) breaks[i + 1] = b;
                            if (f < framing[i + 1]) framing[i + 1] = f;
                        }
                    }
                sync_image& im = table.images[s * kImagesPerSpeed + di];
                im.baud = baud;
                im.len = len;
                im.needs_counts = needs_counts;
                for (size_t i = 0; i < len; ++i) im.bytes[i] = common[i].value;
                im.breaks = static_cast<uint8_t>(len == 0 ? 0 : breaks[len]);
                im.framing = static_cast<uint8_t>(len == 0 ? 0 : framing[len]);
            }
    }
    table.images[kSyncImages - 1] = {0, {0x00, 0x00, 0x00, 0x00, 0x00}, 5, 5, 0, false};
    return table;
}

constexpr image_table kTable = build_table();

// The sync mark's own image is two or three characters at these speeds,
// which text makes by chance: a header's image must be longer than that.
constexpr bool images_are_long() {
    for (const sync_image& im : kTable.images)
        if (im.len < 4) return false;
    return true;
}
static_assert(images_are_long(), "a header image shorter than four characters");

constexpr size_t kMuchSlower = kSyncImages - 1;

constexpr size_t speed_of(size_t image) { return image / kImagesPerSpeed; }

}  // namespace

const sync_image (&kSyncImageTable)[kSyncImages] = kTable.images;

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
        line.speeds_seen = 0;
        ++t.bursts;
    }
    // Only a burst's first bytes are compared: the cost per byte after them
    // is one test and one count.
    for (size_t i = 0; i < n && line.head_n < kImageMax; ++i) {
        line.head[line.head_n++] = bytes[i];
        // Counted once per speed, when the burst's bytes first cover one of
        // its images.
        for (size_t at = 0; at < kSyncImages; ++at) {
            const sync_image& im = kSyncImageTable[at];
            const uint32_t bit = 1u << speed_of(at);
            if (im.len != line.head_n || (line.speeds_seen & bit) != 0 ||
                std::memcmp(line.head, im.bytes, im.len) != 0)
                continue;
            line.speeds_seen |= bit;
            ++t.began[at];
        }
    }
    t.bytes += n;
    for (size_t i = 0; i < n; ++i) t.zeros += bytes[i] == 0;
}

sync_finding sync_judge(const sync_tally& t, const uart_errors& uart) {
    sync_finding found{sync_finding_kind::none, nullptr, 0};
    int candidates = 0;
    for (size_t s = 0; s <= kSyncSpeeds; ++s) {
        const size_t from = s * kImagesPerSpeed;
        const size_t to = s == kSyncSpeeds ? kSyncImages : from + kImagesPerSpeed;
        uint32_t times = 0;
        size_t most = from;
        long long breaks = 255, flagged = 255;  // the fewest any of its images holds
        for (size_t i = from; i < to; ++i) {
            const sync_image& im = kSyncImageTable[i];
            times += t.began[i];
            if (t.began[i] > t.began[most]) most = i;
            if (im.breaks < breaks) breaks = im.breaks;
            if (im.breaks + im.framing < flagged) flagged = im.breaks + im.framing;
        }
        if (times < kImageRepeats) continue;
        const sync_image& im = kSyncImageTable[most];
        const long long n = times;
        bool holds;
        if (s == kSyncSpeeds) {
            // Every byte a break: a counter that saw fewer breaks than zeros
            // says some of them were data.
            holds = t.zeros == t.bytes &&
                    (!uart.known || uart.breaks >= static_cast<long long>(t.zeros));
        } else if (im.needs_counts) {
            holds = uart.known && uart.framing == 0 && uart.breaks >= n * breaks;
        } else {
            // Each image's breaks and low stop bits are flagged by the UART.
            holds = !uart.known || (uart.breaks >= n * breaks && uart.framing + uart.breaks >= n * flagged);
        }
        if (!holds) continue;
        ++candidates;
        found = {s == kSyncSpeeds ? sync_finding_kind::much_slower : sync_finding_kind::speed, &im,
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
