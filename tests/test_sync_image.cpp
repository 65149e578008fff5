// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The mcu-diag authors
// Naming the sender's speed from the image of its sync mark: the images
// against the line model, then streams of bursts as the receiver's polls
// deliver them, each judged.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "link/receiver.h"
#include "link/sync_image.h"
#include "sim/uart_line.h"
#include "tests/explain_adapters.h"
#include "tests/test_support.h"

namespace {

// A heartbeat (type 0x08, payload 00 01) with a given seq.
bytes heartbeat(uint8_t seq) {
    bytes f = {0xFF, 0xAA, 0x00, 0x09, seq, 0x08, 0x00, 0x01, 0x00};
    unsigned sum = 0;
    for (size_t i = 2; i + 1 < f.size(); ++i) sum += f[i];
    f.back() = static_cast<uint8_t>(0xFF - (sum & 0xFF));
    return f;
}

// What a 460800 receiver reads of `sent`, sent after idle at baud.
bytes at(int baud, const bytes& sent) { return uart_values(uart_at_other_speed(sent, baud, 460800)); }

// A frame as the MCU sends it: length, seq and type as given, payload 00 01.
bytes frame_of(uint8_t len, uint8_t seq, uint8_t type) {
    bytes f = {0xFF, 0xAA, 0x00, len, seq, type, 0x00, 0x01, 0x00};
    unsigned sum = 0;
    for (size_t i = 2; i + 1 < f.size(); ++i) sum += f[i];
    f.back() = static_cast<uint8_t>(0xFF - (sum & 0xFF));
    return f;
}

// The receiver design of image i of a speed's kReceiverDesigns: waits for
// idle or resyncs as a 16550, samples once or by majority.
uart_design design_of(size_t i, int64_t start_delay = 0) {
    const size_t d = i % kReceiverDesigns;
    return uart_design{d >= 2, (d & 1) != 0, start_delay};
}

std::string image_text(const sync_image& im) {
    std::string s;
    for (size_t i = 0; i < im.len; ++i) {
        char two[4];
        std::snprintf(two, sizeof two, "%s%02X", i == 0 ? "" : " ", im.bytes[i]);
        s += two;
    }
    return s;
}

// The images as the matcher computed them, for each speed and receiver
// design: literals, so that a change to the model shows here. Each is all
// of FF AA 00 (and the length's start bit) that comes out the same across
// the clock margin; where a design or the clock would change a character,
// the image ends.
TEST(SyncImage, TableHoldsTheWholeHeaderImage) {
    struct row {
        int baud;
        const char* images[kReceiverDesigns];  // wait for idle, with majority; 16550, with majority
        bool needs_counts;
    };
    const row rows[kSyncSpeeds] = {
        {230400, {"FE 98 E6 00", "FE 98 E6 00", "FE 98 E6 00", "FE 98 E6 00"}, false},
        {153600, {"FC E0 1C 00", "FC E0 1C 00", "FC E0 1C FC 00", "FC E0 1C FC 00"}, false},
        {115200, {"F8 80 78 F8 00", "F8 80 78 F8 00", "F8 80 78 3C FE 00", "F8 80 78 3C FE 00"}, false},
        {76800, {"E0 00 E0 E0 E0 00", "E0 00 E0 E0 E0 00", "E0 00 E0 E0 E0 00", "E0 00 E0 E0 E0 00"}, true},
        {57600, {"80 00 80 80 80 00", "80 00 80 80 80 00", "80 00 80 80 80 00", "80 00 80 80 80 00"}, true},
    };
    for (size_t s = 0; s < kSyncSpeeds; ++s)
        for (size_t d = 0; d < kReceiverDesigns; ++d) {
            const sync_image& im = kSyncImageTable[s * kReceiverDesigns + d];
            EXPECT_EQ(im.baud, rows[s].baud);
            EXPECT_EQ(image_text(im), rows[s].images[d]) << rows[s].baud << " design " << d;
            EXPECT_EQ(im.needs_counts, rows[s].needs_counts) << rows[s].baud;
        }
    const sync_image& slow = kSyncImageTable[kSyncImages - 1];
    EXPECT_EQ(slow.baud, 0);
    EXPECT_EQ(image_text(slow), "00 00 00 00 00");
    // FF AA at 38400 or slower: five low stretches longer than a character
    // here, so at least five 00s. Fewer are no image of it.
    for (int baud : {38400, 19200, 9600, 2400}) {
        const bytes got = at(baud, {0xFF, 0xAA});
        EXPECT_GE(got.size(), 5u) << baud;
        EXPECT_EQ(got, bytes(got.size(), 0x00)) << baud;
    }
    EXPECT_EQ(sync_image_of(hex("00 00 00 00").data(), 4), -1);
    EXPECT_EQ(sync_image_of(hex("00").data(), 1), -1);
    // At 38400 and below nothing but breaks, whole frames long.
    for (const auto& ch : uart_at_other_speed(heartbeat(0x10), 38400, 460800))
        EXPECT_EQ(ch, (uart_char{0x00, true, true}));
    // The sync mark's image alone, or one bit off the header's: no image.
    EXPECT_EQ(sync_image_of(hex("FE 98 E6").data(), 3), -1);
    EXPECT_EQ(sync_image_of(hex("F8 80 78").data(), 3), -1);
    EXPECT_EQ(sync_image_of(hex("80 00").data(), 2), -1);
    EXPECT_EQ(sync_image_of(hex("E0 00 00").data(), 3), -1);
    EXPECT_EQ(sync_image_of(hex("FE 98 E6 01").data(), 4), -1);
    EXPECT_EQ(sync_image_of(hex("F8 80 78 F8 01").data(), 5), -1);
    EXPECT_EQ(sync_image_of(hex("F8 80 78 3C 00").data(), 5), -1);
    EXPECT_EQ(sync_image_of(hex("FF AA 00 09").data(), 4), -1);
}

// Each image against the simulator's line model, a model of its own: frames
// of every kind the MCU sends (lengths 7 to 255, any seq, its types), sent by
// a clock off by up to the margin either way, read by the image's receiver
// design with its 16x clock seeing the start edge anywhere within one tick,
// all read as the image, with at least the breaks and framing errors it
// counts.
TEST(SyncImage, ImagesHoldOnTheLineModelAcrossTheClockMargin) {
    const uint8_t lens[] = {7, 9, 0x10, 0x55, 0x80, 0xFF};
    const uint8_t seqs[] = {0x00, 0x55, 0xFF};
    const uint8_t types[] = {0x03, 0x08};
    const int margin_ppm = kClockErrorPermille * 1000;
    for (size_t i = 0; i + 1 < kSyncImages; ++i) {
        const sync_image& im = kSyncImageTable[i];
        for (int ppm = -margin_ppm; ppm <= margin_ppm; ppm += margin_ppm / 8)
            for (int64_t delay = 0; delay < 4; ++delay)
                for (uint8_t len : lens)
                    for (uint8_t seq : seqs)
                        for (uint8_t type : types) {
                            const auto got = uart_at_other_speed(frame_of(len, seq, type), im.baud, 460800,
                                                                 ppm, design_of(i, delay));
                            ASSERT_GE(got.size(), im.len);
                            int breaks = 0, framing = 0;
                            bool same = true;
                            for (size_t k = 0; k < im.len; ++k) {
                                same = same && got[k].value == im.bytes[k];
                                breaks += got[k].brk;
                                framing += got[k].framing_error && !got[k].brk;
                            }
                            // A stop bit on a level change flags or not: the
                            // image counts the fewest.
                            ASSERT_TRUE(same && breaks >= im.breaks && framing >= im.framing)
                                << im.baud << " design " << i % kReceiverDesigns << " at " << ppm
                                << " ppm: " << uart_describe(got) << " for " << image_text(im);
                        }
    }
}

// One poll's worth: bytes read, or an empty poll (quiet or not).
struct poll_event {
    bytes got;
    bool quiet = true;
};
using script = std::vector<poll_event>;

// Each burst after a quiet poll.
script bursts(std::initializer_list<bytes> list) {
    script s;
    for (const auto& b : list) {
        s.push_back({{}, true});
        s.push_back({b, false});
    }
    return s;
}

// The same bytes one at a time, no quiet between: one burst over many polls.
script trickled(const bytes& b) {
    script s = {{{}, true}};
    for (uint8_t c : b) s.push_back({{c}, false});
    return s;
}

script cat_scripts(std::initializer_list<script> parts) {
    script out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

sync_tally play(const script& s) {
    sync_watch w{};
    for (const auto& e : s) sync_watch_read(&w, e.got.data(), e.got.size(), e.quiet);
    return w.tally;
}

const uart_errors kPty = {false, 0, 0};
uart_errors counted(long long framing, long long breaks) { return {true, framing, breaks}; }

// A flipped bit anywhere in the image: the burst no longer counts.
bytes flip(bytes b, size_t at, uint8_t bit) {
    b[at] ^= bit;
    return b;
}

const bytes kText = hex("24 47 50 47 47 41 2C 31 32 33 35 31 39 2C 34 38 30 37 2E 30 33 38 0D 0A");
const bytes kJunk = hex("13 FF 55 00 F8 80");  // ends in the first bytes of an image

bytes noise(uint32_t seed) {
    return uart_values(uart_receive(floating_line(seed, 120, 24, 16), 16));
}

struct stream_case {
    const char* name;
    script polls;
    uart_errors uart;
    sync_finding_kind kind;
    int baud;        // for kind speed
    uint32_t times;  // for kind != none
};

std::ostream& operator<<(std::ostream& os, const stream_case& c) { return os << c.name; }

const stream_case kStreams[] = {
    // Each speed whose image the bytes alone tell.
    {"at_230400", bursts({at(230400, heartbeat(1)), at(230400, heartbeat(2)), at(230400, heartbeat(3))}),
     kPty, sync_finding_kind::speed, 230400, 3},
    {"at_115200", bursts({at(115200, heartbeat(1)), at(115200, heartbeat(2)), at(115200, heartbeat(3))}),
     kPty, sync_finding_kind::speed, 115200, 3},
    {"two_are_enough", bursts({at(115200, heartbeat(1)), at(115200, heartbeat(2))}), kPty,
     sync_finding_kind::speed, 115200, 2},
    {"one_could_be_chance", bursts({at(230400, heartbeat(1))}), kPty, sync_finding_kind::none, 0, 0},
    // Position in the stream: after junk that had its own burst, or in the
    // first burst with junk behind it, the image still counts.
    {"junk_burst_before", bursts({kJunk, kText, at(115200, heartbeat(1)), at(115200, heartbeat(2))}),
     kPty, sync_finding_kind::speed, 115200, 2},
    {"junk_burst_after", bursts({at(230400, heartbeat(1)), at(230400, heartbeat(2)), noise(3)}), kPty,
     sync_finding_kind::speed, 230400, 2},
    // Junk in the same burst puts the image mid-stream, where it means nothing.
    {"junk_before_in_the_same_burst",
     bursts({join({kJunk, at(115200, heartbeat(1))}), join({kJunk, at(115200, heartbeat(2))})}), kPty,
     sync_finding_kind::none, 0, 0},
    // A burst read a byte at a time is still one burst.
    {"image_over_many_reads",
     cat_scripts({trickled(at(230400, heartbeat(1))), trickled(at(230400, heartbeat(2)))}), kPty,
     sync_finding_kind::speed, 230400, 2},
    // Frames back to back with no quiet poll between: one burst, one image.
    {"back_to_back_is_one_burst",
     {{{}, true},
      {at(115200, heartbeat(1)), false},
      {{}, false},  // a poll that ended early: no proof of quiet
      {at(115200, heartbeat(2)), false}},
     kPty, sync_finding_kind::none, 0, 0},
    // Bit errors: a heartbeat whose image took one is not counted; the
    // others still are.
    {"every_image_hit",
     bursts({flip(at(115200, heartbeat(1)), 2, 0x01), flip(at(115200, heartbeat(2)), 0, 0x80)}), kPty,
     sync_finding_kind::none, 0, 0},
    {"one_of_three_hit",
     bursts({flip(at(230400, heartbeat(1)), 1, 0x10), at(230400, heartbeat(2)), at(230400, heartbeat(3))}),
     kPty, sync_finding_kind::speed, 230400, 2},
    // What must never name a speed: text, noise, frames at the right speed
    // (behind junk, or with a bit error), a faster sender.
    {"text", bursts({kText, kText, kText}), kPty, sync_finding_kind::none, 0, 0},
    {"noise", bursts({noise(1), noise(2), noise(3), noise(8)}), kPty, sync_finding_kind::none, 0, 0},
    {"right_speed_frames_behind_junk",
     bursts({join({kJunk, heartbeat(1)}), join({kJunk, heartbeat(2)}), heartbeat(3)}), kPty,
     sync_finding_kind::none, 0, 0},
    {"right_speed_frames_with_a_bit_error",
     bursts({flip(heartbeat(1), 4, 0x02), flip(heartbeat(2), 7, 0x40)}), kPty, sync_finding_kind::none,
     0, 0},
    {"faster_sender", bursts({at(921600, heartbeat(1)), at(921600, heartbeat(2)), at(921600, heartbeat(3))}),
     kPty, sync_finding_kind::none, 0, 0},
    // Two speeds at once contradict each other.
    {"two_speeds", bursts({at(115200, heartbeat(1)), at(230400, heartbeat(2)), at(115200, heartbeat(3)),
                           at(230400, heartbeat(4))}),
     kPty, sync_finding_kind::none, 0, 0},
    // With the UART's counters: they must show the low stop bits the image
    // brings; none at all means the bytes were data sent at this speed.
    {"at_115200_counted", bursts({at(115200, heartbeat(1)), at(115200, heartbeat(2))}),
     counted(6, 14), sync_finding_kind::speed, 115200, 2},
    {"at_115200_no_errors_counted", bursts({at(115200, heartbeat(1)), at(115200, heartbeat(2))}),
     counted(0, 0), sync_finding_kind::none, 0, 0},
    {"at_230400_too_few_errors_counted",
     bursts({at(230400, heartbeat(1)), at(230400, heartbeat(2)), at(230400, heartbeat(3))}),
     counted(1, 1), sync_finding_kind::none, 0, 0},
    // Images ending in a break: named only where breaks were counted.
    {"at_57600_pty", bursts({at(57600, heartbeat(1)), at(57600, heartbeat(2)), at(57600, heartbeat(3))}),
     kPty, sync_finding_kind::none, 0, 0},
    {"at_57600_breaks_counted",
     bursts({at(57600, heartbeat(1)), at(57600, heartbeat(2)), at(57600, heartbeat(3))}), counted(0, 30),
     sync_finding_kind::speed, 57600, 3},
    {"at_57600_no_breaks", bursts({at(57600, heartbeat(1)), at(57600, heartbeat(2)), at(57600, heartbeat(3))}),
     counted(9, 0), sync_finding_kind::none, 0, 0},
    {"at_76800_breaks_counted", bursts({at(76800, heartbeat(1)), at(76800, heartbeat(2))}),
     counted(0, 16), sync_finding_kind::speed, 76800, 2},
    // Much slower: every byte 00, each a counted break where counts exist.
    {"at_9600", bursts({at(9600, heartbeat(1)), at(9600, heartbeat(2)), at(9600, heartbeat(3))}), kPty,
     sync_finding_kind::much_slower, 0, 3},
    {"at_38400_counted", bursts({at(38400, heartbeat(1)), at(38400, heartbeat(2))}), counted(0, 40),
     sync_finding_kind::much_slower, 0, 2},
    {"zeros_that_are_data", bursts({at(9600, heartbeat(1)), at(9600, heartbeat(2))}), counted(0, 3),
     sync_finding_kind::none, 0, 0},
    {"one_byte_not_00", bursts({at(9600, heartbeat(1)), join({at(9600, heartbeat(2)), {0x80}})}), kPty,
     sync_finding_kind::none, 0, 0},
    // One burst could start so by chance: no speed, and no lone pulses either.
    {"one_slow_burst", bursts({at(9600, heartbeat(1))}), kPty, sync_finding_kind::none, 0, 0},
    // A line that only goes low now and then (an MCU resetting, a loose
    // connector): lone 00s, each a break on a UART, name no speed, however
    // many bursts bring them; they are what they are.
    {"lone_zeros", bursts({{0x00}, {0x00}, {0x00}, {0x00}}), kPty, sync_finding_kind::line_low, 0,
     4},
    {"lone_breaks_counted", bursts({{0x00}, {0x00}, {0x00}, {0x00}}), counted(0, 4),
     sync_finding_kind::line_low, 0, 4},
    {"four_zeros_a_burst", bursts({hex("00 00 00 00"), hex("00 00 00 00"), hex("00 00 00 00")}), kPty,
     sync_finding_kind::line_low, 0, 12},
    {"lone_zeros_that_are_data", bursts({{0x00}, {0x00}, {0x00}}), counted(0, 2),
     sync_finding_kind::none, 0, 0},
    {"lone_zero_among_other_bytes", bursts({{0x00}, {0x00}, {0x13}}), kPty, sync_finding_kind::none,
     0, 0},
    // The shortest image: five 00s in each of two bursts.
    {"five_zeros_twice", bursts({hex("00 00 00 00 00"), hex("00 00 00 00 00")}), kPty,
     sync_finding_kind::much_slower, 0, 2},
};

class SyncStream : public ::testing::TestWithParam<stream_case> {};

TEST_P(SyncStream, Finding) {
    const stream_case& c = GetParam();
    const sync_finding f = sync_judge(play(c.polls), c.uart);
    EXPECT_EQ(f.kind, c.kind);
    if (c.kind == sync_finding_kind::none) return;
    if (c.kind == sync_finding_kind::line_low) {
        EXPECT_EQ(f.image, nullptr);
        if (c.times != 0) {
            EXPECT_EQ(f.times, c.times);
        }
        return;
    }
    ASSERT_NE(f.image, nullptr);
    EXPECT_EQ(f.times, c.times);
    if (c.kind == sync_finding_kind::speed) {
        EXPECT_EQ(f.image->baud, c.baud);
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, SyncStream, ::testing::ValuesIn(kStreams),
                         [](const auto& info) { return std::string(info.param.name); });

// Random bytes, read in random pieces with random quiet polls between, never
// name a speed, whatever the counters say; only a stream of nothing but 00
// may read as a much slower sender.
TEST(SyncImage, RandomBytesNameNoSpeed) {
    uint32_t x = 0x9E3779B9u;
    auto next = [&x] {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return x;
    };
    const uart_errors counts[] = {kPty, counted(1000, 1000), counted(0, 0)};
    for (int round = 0; round < 20000; ++round) {
        sync_watch w{};
        const int polls = 1 + static_cast<int>(next() % 40);
        bool all_zero = true;
        for (int p = 0; p < polls; ++p) {
            uint8_t chunk[64];
            const size_t n = next() % 8 == 0 ? 0 : 1 + next() % sizeof chunk;
            for (size_t i = 0; i < n; ++i) {
                chunk[i] = static_cast<uint8_t>(next());
                all_zero = all_zero && chunk[i] == 0;
            }
            sync_watch_read(&w, chunk, n, next() % 2 == 0);
        }
        for (const auto& u : counts) {
            const sync_finding f = sync_judge(w.tally, u);
            ASSERT_NE(f.kind, sync_finding_kind::speed) << "round " << round;
            if (!all_zero) {
                ASSERT_EQ(f.kind, sync_finding_kind::none) << "round " << round;
            }
        }
    }
}

// Any number of bursts of lone 00s (fewer than five together), read in any
// pieces, with or without breaks counted, never name a speed: the line
// going low is no sync mark.
TEST(SyncImage, LoneZerosNameNoSpeed) {
    uint32_t x = 0x2545F491u;
    auto next = [&x] {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return x;
    };
    for (int round = 0; round < 20000; ++round) {
        sync_watch w{};
        const int bursts_n = 1 + static_cast<int>(next() % 60);
        uint64_t zeros = 0;
        for (int b = 0; b < bursts_n; ++b) {
            sync_watch_read(&w, nullptr, 0, true);
            size_t left = 1 + next() % 4;
            zeros += left;
            while (left > 0) {
                const size_t n = 1 + next() % left;
                const uint8_t chunk[4] = {};
                sync_watch_read(&w, chunk, n, false);
                left -= n;
                if (next() % 3 == 0) sync_watch_read(&w, nullptr, 0, false);
            }
        }
        const uart_errors counts[] = {kPty, counted(0, static_cast<long long>(zeros)),
                                      counted(1000, 1000000)};
        for (const auto& u : counts) {
            const sync_finding f = sync_judge(w.tally, u);
            ASSERT_EQ(f.kind, sync_finding_kind::line_low) << "round " << round;
            ASSERT_EQ(f.times, zeros) << "round " << round;
        }
    }
}

// --- from the line to the words: bursts as the line model reads them ---------

// A wait that saw each burst after a quiet poll, as the receiver and the
// UART's counters (when counted) would have it: framing errors and breaks
// as the model flags them.
wait_failure_facts staged_wait(const std::vector<std::vector<uart_char>>& bursts, bool counted) {
    auto rx = std::make_unique<rx_buffer>();
    rx_stats_begin(rx.get());
    long long framing = 0, breaks = 0, total = 0;
    for (const auto& b : bursts) {
        sync_watch_read(&rx->stats.sync, nullptr, 0, true);
        const bytes v = uart_values(b);
        for (size_t at = 0; at < v.size(); at += kReadChunk) {
            const size_t n = std::min(kReadChunk, v.size() - at);
            rx_append(rx.get(), v.data() + at, n);
            sync_watch_read(&rx->stats.sync, v.data() + at, n, false);
        }
        for (const auto& c : b) {
            framing += c.framing_error && !c.brk;
            breaks += c.brk;
        }
        total += static_cast<long long>(v.size());
    }
    wait_failure_facts f;
    f.rx = rx->stats;
    f.counts_known = counted;
    if (counted) {
        f.after.rx = total;
        f.after.frame = framing;
        f.after.brk = breaks;
        f.rx_at_end = total;
    }
    return f;
}

bytes text(const char* line) { return bytes(line, line + std::strlen(line)); }

// Another device's lines of text at another speed, each after a quiet line,
// as a real transmitter times them (its clock error_ppm off), read here by
// every receiver design, with and without the UART's counters: whatever the
// sync mark's image they begin with, none is a header's image, and no
// speed is named.
struct text_case {
    const char* name;
    int baud;
    int error_ppm;
    std::vector<const char*> lines;
};

std::ostream& operator<<(std::ostream& os, const text_case& c) { return os << c.name; }

const text_case kTextCases[] = {
    // 80 00 and a break: what FF AA at 57600 begins with; the break is real.
    {"B_F_b_quote_at_115200", 115200, 1603,
     {"Booting...\r\n", "Failed to mount /data\r\n", "bad block 12\r\n", "\"eth0\" up\r\n"}},
    {"B_F_b_quote_at_115200_exactly", 115200, 0,
     {"Booting...\r\n", "Failed to mount /data\r\n", "bad block 12\r\n", "\"eth0\" up\r\n"}},
    // FE 98 E6: FF AA at 230400, on a 16550.
    {"OM_at_250000", 250000, 0, {"OMX ready\r\n", "O-ring 3\r\n", "O=42\r\n"}},
    // E0 00 and a break: FF AA at 76800.
    {"Boot_at_153600", 153600, 0, {"Boot 2\r\n", "Boot ok\r\n", "Boot: 3\r\n"}},
    {"A_at_74880", 74880, 0, {"ATE0\r\n", "AT+GMR\r\n", "AT+RST\r\n"}},
    // F8 80 78: FF AA at 115200, the right speed for the wrong reason.
    {"OK_at_115200", 115200, 1603, {"OK\r\n", "OK\r\n", "OK\r\n"}},
    {"S_at_115200", 115200, 0, {"Starting\r\n", "Stopped\r\n", "Synced\r\n"}},
};

class TextAtAnotherSpeed : public ::testing::TestWithParam<text_case> {};

TEST_P(TextAtAnotherSpeed, NamesNoSpeed) {
    const text_case& c = GetParam();
    for (size_t d = 0; d < kReceiverDesigns; ++d)
        for (bool counted : {false, true}) {
            std::vector<std::vector<uart_char>> bursts;
            for (const char* l : c.lines)
                bursts.push_back(uart_at_other_speed(text(l), c.baud, 460800, c.error_ppm, design_of(d)));
            const wait_failure_facts f = staged_wait(bursts, counted);
            uart_errors uart{counted, f.after.frame, f.after.brk};
            EXPECT_EQ(sync_judge(f.rx.sync.tally, uart).kind, sync_finding_kind::none)
                << "design " << d << (counted ? ", counted" : "");
            const std::string words = explain_wait_failure(f);
            EXPECT_EQ(words.find(" baud"), std::string::npos) << "design " << d << ":\n" << words;
        }
}

INSTANTIATE_TEST_SUITE_P(Lines, TextAtAnotherSpeed, ::testing::ValuesIn(kTextCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Text at any common speed, searched character by character: no line of
// printable text (0x20-0x7E, tab, CR, LF) begins with another speed's header
// image where that image names a speed without the UART's counters, on any
// receiver design, for a sender's clock on time or 1 % off. (The sync mark's
// image alone fails this at once: "Booting" at 115200, "OMX" at 250000.) At
// 57600 and 76800 text can make the image, which is why the counters must
// back it there (TextAtAnotherSpeed). Text at about the image's own speed is
// another matter, and not searched: there the speed named is the line's.
class text_search {
public:
    text_search(int tx_baud, int error_ppm, const uart_design& d, int image_baud_excluded)
        : tx_bit_(32000LL * 460800 * 1'000'000 / (1'000'000 + error_ppm)), rx_bit_(32000LL * tx_baud),
          design_(d) {
        for (const sync_image& im : kSyncImageTable)
            if (im.baud != 0 && !im.needs_counts && im.baud != image_baud_excluded)
                targets_.push_back(bytes(im.bytes, im.bytes + im.len));
        for (int c : {'\t', '\r', '\n'}) alphabet_.push_back(static_cast<uint8_t>(c));
        for (int c = 0x20; c <= 0x7E; ++c) alphabet_.push_back(static_cast<uint8_t>(c));
    }

    // A line that begins with one of the images, or "" when none does.
    std::string find() {
        bytes line;
        return extend(line) ? std::string(line.begin(), line.end()) : std::string();
    }

private:
    // The characters the line's start fixes, whatever follows it: those the
    // receiver makes alike when the line goes on high and when it goes on low.
    bytes fixed(const bytes& text) const {
        auto runs = uart_send(text, tx_bit_);
        const auto high = uart_receive(runs, rx_bit_, design_);
        runs.push_back({false, 40 * rx_bit_});
        const auto low = uart_receive(runs, rx_bit_, design_);
        bytes out;
        for (size_t i = 0; i < high.size() && i < low.size() && high[i] == low[i]; ++i)
            out.push_back(high[i].value);
        return out;
    }

    bool extend(bytes& text) {
        const bytes got = fixed(text);
        bool open = false;
        for (const bytes& t : targets_) {
            const size_t n = std::min(got.size(), t.size());
            if (!std::equal(t.begin(), t.begin() + static_cast<std::ptrdiff_t>(n), got.begin())) continue;
            if (got.size() >= t.size()) return true;
            open = true;
        }
        if (!open || text.size() >= 16) return false;
        for (uint8_t c : alphabet_) {
            text.push_back(c);
            if (extend(text)) return true;
            text.pop_back();
        }
        return false;
    }

    int64_t tx_bit_, rx_bit_;
    uart_design design_;
    std::vector<bytes> targets_;
    std::vector<uint8_t> alphabet_;
};

TEST(SyncImage, TextAtAnotherSpeedMakesNoHeaderImage) {
    const int speeds[] = {1200,   2400,   4800,   9600,   14400,  19200,  28800,  31250,
                          38400,  56000,  57600,  74880,  76800,  100000, 115200, 128000,
                          153600, 200000, 230400, 250000, 256000, 300000, 400000, 460800};
    for (int baud : speeds)
        for (int ppm : {-10000, 0, 10000})
            for (size_t d = 0; d < kReceiverDesigns; ++d) {
                text_search search(baud, ppm, design_of(d), baud);
                const std::string line = search.find();
                EXPECT_EQ(line, "") << "text at " << baud << " (" << ppm << " ppm), design " << d;
            }
}

// The MCU's own heartbeats at each speed whose header image names it, sent
// by a clock anywhere in the margin, read by every receiver design with its
// start edge seen early or late in its 16x tick: named, with the words.
// At 57600 and 76800 only with the UART's counters.
TEST(SyncImage, HeartbeatsNameTheirSpeedAcrossTheClockMargin) {
    struct row {
        int baud;
        bool counted;
    };
    const row rows[] = {{57600, true},   {76800, true},   {115200, false}, {115200, true},
                        {153600, false}, {153600, true},  {230400, false}, {230400, true}};
    const int margin_ppm = kClockErrorPermille * 1000;
    for (const row& r : rows)
        for (int ppm : {-margin_ppm, -margin_ppm / 2, -margin_ppm / 8, 0, margin_ppm / 3, margin_ppm})
            for (size_t d = 0; d < kReceiverDesigns; ++d)
                for (int64_t delay : {0, 3}) {
                    std::vector<std::vector<uart_char>> bursts;
                    for (uint8_t seq = 0x10; seq < 0x13; ++seq)
                        bursts.push_back(
                            uart_at_other_speed(heartbeat(seq), r.baud, 460800, ppm, design_of(d, delay)));
                    const wait_failure_facts f = staged_wait(bursts, r.counted);
                    const sync_finding found =
                        sync_judge(f.rx.sync.tally, uart_errors{r.counted, f.after.frame, f.after.brk});
                    const std::string where = std::to_string(r.baud) + (r.counted ? " counted" : "") +
                                              ", " + std::to_string(ppm) + " ppm, design " +
                                              std::to_string(d) + ", delay " + std::to_string(delay);
                    ASSERT_EQ(found.kind, sync_finding_kind::speed) << where;
                    EXPECT_EQ(found.image->baud, r.baud) << where;
                    EXPECT_EQ(found.times, 3u) << where;
                    const std::string named = "hint: the MCU sends at " + std::to_string(r.baud) + " baud";
                    EXPECT_EQ(explain_wait_failure(f).rfind(named, 0), 0u) << where;
                }
    // Without counters the one-bit characters of 57600 and 76800 name none.
    for (int baud : {57600, 76800}) {
        std::vector<std::vector<uart_char>> bursts;
        for (uint8_t seq = 0x10; seq < 0x13; ++seq) bursts.push_back(uart_at_other_speed(heartbeat(seq), baud, 460800, 0, {}));
        EXPECT_EQ(sync_judge(staged_wait(bursts, false).rx.sync.tally, kPty).kind, sync_finding_kind::none) << baud;
    }
}

// A new wait starts a new count, but a burst already under way when it
// starts is not taken for a new one.
TEST(SyncImage, NewWindowKeepsTheBurstUnderWay) {
    rx_buffer rx{};
    rx_stats& st = rx.stats;
    const bytes beat = at(115200, heartbeat(1));
    const size_t image = static_cast<size_t>(sync_image_of(beat.data(), beat.size()));
    const size_t len = kSyncImageTable[image].len;
    sync_watch_read(&st.sync, beat.data(), len, false);  // the burst and its image
    EXPECT_EQ(st.sync.tally.began[image], 1u);
    rx_stats_begin(&rx);
    EXPECT_EQ(st.sync.tally.bursts, 0u);
    EXPECT_EQ(st.sync.tally.began[image], 0u);
    sync_watch_read(&st.sync, beat.data() + len, beat.size() - len, false);
    EXPECT_EQ(st.sync.tally.bursts, 0u);
    EXPECT_EQ(st.sync.tally.began[image], 0u);
    sync_watch_read(&st.sync, nullptr, 0, true);
    sync_watch_read(&st.sync, beat.data(), beat.size(), false);
    EXPECT_EQ(st.sync.tally.bursts, 1u);
    EXPECT_EQ(st.sync.tally.began[image], 1u);
}

}  // namespace
