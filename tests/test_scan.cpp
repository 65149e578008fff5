// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The mcu-diag authors
// The receiver's byte-level logic, without a port: chunks in, frames out.
#include <gtest/gtest.h>

#include "link/frame.h"
#include "link/receiver.h"
#include "tests/test_support.h"

namespace {

const bytes kSetupAck = hex("FF AA 00 07 21 03 D4");
const bytes kVersion = hex("FF AA 00 0D 05 06 01 02 31 2E 32 00 53");

bytes frame(uint8_t seq, uint8_t type, const bytes& payload = {}) {
    bytes out(payload.size() + kFrameOverhead);
    build_frame(out.data(), seq, type, payload.data(), payload.size());
    return out;
}

bytes with_bad_checksum(bytes f) {
    f.back() ^= 0x01;
    return f;
}

// Splits b into pieces of at most n bytes, as successive reads would.
std::vector<bytes> chunks_of(const bytes& b, size_t n) {
    std::vector<bytes> out;
    for (size_t at = 0; at < b.size(); at += n)
        out.emplace_back(b.begin() + at, b.begin() + std::min(b.size(), at + n));
    return out;
}

struct fed {
    std::vector<bytes> frames;
    size_t fill;
};

// Appends each chunk, then takes every frame held, as a caller that keeps the
// buffer and calls read_frame until it times out would.
fed feed(const std::vector<bytes>& chunks) {
    static rx_buffer rx;
    rx = rx_buffer{};
    fed r{};
    uint8_t out[kFrameMaxLen];
    size_t len = 0;
    for (const auto& c : chunks) {
        EXPECT_EQ(rx_append(&rx, c.data(), c.size()), c.size());
        while (rx_scan(&rx, out, &len) == 0) r.frames.emplace_back(out, out + len);
        EXPECT_LE(rx.fill, kFrameMaxLen);
    }
    r.fill = rx.fill;
    return r;
}

struct scan_case {
    const char* name;
    std::vector<bytes> chunks;
    std::vector<bytes> frames;
};

TEST(RxScan, RebuildsFramesFromTheStream) {
    const bytes junk = hex("00 FF 13 FF AA 00 03 FF AA 08 01 FF 55");  // no plausible sync
    const bytes stray = hex("FF AA 01 00");                            // announces 256 bytes
    bytes nested = frame(0x66, 0x08, join({{0x10}, kSetupAck, {0x11}}));
    nested.back() ^= 0xFF;

    const scan_case cases[] = {
        {"one frame", {kSetupAck}, {kSetupAck}},
        {"junk in front", {join({junk, kSetupAck})}, {kSetupAck}},
        {"split over reads", chunks_of(kVersion, 3), {kVersion}},
        {"one byte a read", chunks_of(join({junk, kVersion}), 1), {kVersion}},
        {"two frames in one read", {join({kSetupAck, kVersion})}, {kSetupAck, kVersion}},
        {"second frame split", {join({kSetupAck, bytes(kVersion.begin(), kVersion.begin() + 5)}),
                                bytes(kVersion.begin() + 5, kVersion.end())},
         {kSetupAck, kVersion}},
        {"bad checksum skipped", {join({with_bad_checksum(kVersion), kSetupAck})}, {kSetupAck}},
        {"only a bad checksum", {with_bad_checksum(kSetupAck)}, {}},
        {"frame inside a bad frame", {nested}, {kSetupAck}},
        // The stray mark holds the scan: the frame behind it waits.
        {"stray sync holds", {join({stray, kSetupAck})}, {}},
        // Once 256 bytes from the stray mark are held its checksum fails and
        // the scan moves on.
        {"stray sync resolved", {join({stray, kSetupAck}), bytes(256, 0x00)}, {kSetupAck}},
        // Its checksum holds for the 6 bytes it announces: only the length
        // rule refuses it.
        {"frame of 6 bytes announced", {join({hex("FF AA 00 06 21 D8 00"), kSetupAck})},
         {kSetupAck}},
        {"wrong second sync byte", {join({hex("FF AB 00 07 21 03 D4"), kVersion})}, {kVersion}},
        {"wrong first sync byte", {join({hex("FE AA 00 07 21 03 D4"), kVersion})}, {kVersion}},
        {"length above 2048 announced", {join({hex("FF AA 08 01 00 00 00"), kSetupAck})},
         {kSetupAck}},
    };
    for (const auto& c : cases) EXPECT_EQ(feed(c.chunks).frames, c.frames) << c.name;
}

TEST(RxScan, KeepsWhatFollowsTheReturnedFrame) {
    rx_buffer rx{};
    const bytes both = join({hex("00 01"), kSetupAck, kVersion});
    rx_append(&rx, both.data(), both.size());
    uint8_t out[kFrameMaxLen];
    size_t len = 0;
    ASSERT_EQ(rx_scan(&rx, out, &len), 0);
    EXPECT_EQ(bytes(out, out + len), kSetupAck);
    // The junk and the frame are gone; the next frame is at the start.
    ASSERT_EQ(rx.fill, kVersion.size());
    EXPECT_EQ(bytes(rx.data, rx.data + rx.fill), kVersion);
}

TEST(RxScan, LeavesStateAloneWhenNothingIsComplete) {
    rx_buffer rx{};
    const bytes part(kVersion.begin(), kVersion.end() - 1);
    rx_append(&rx, part.data(), part.size());
    uint8_t out[kFrameMaxLen] = {0x5A};
    size_t len = 77;
    EXPECT_EQ(rx_scan(&rx, out, &len), -1);
    EXPECT_EQ(len, 77u);
    EXPECT_EQ(out[0], 0x5A);
    EXPECT_EQ(rx.fill, part.size());
}

TEST(RxAppend, OverflowKeepsOnlyTheNewest100Bytes) {
    rx_buffer rx{};
    bytes junk(kFrameMaxLen);
    for (size_t i = 0; i < junk.size(); ++i) junk[i] = static_cast<uint8_t>(i % 200);
    for (const auto& c : chunks_of(junk, kReadChunk)) rx_append(&rx, c.data(), c.size());
    ASSERT_EQ(rx.fill, 2048u);

    const bytes more = hex("01 02 03");
    rx_append(&rx, more.data(), more.size());
    ASSERT_EQ(rx.fill, 100u + 3);
    EXPECT_EQ(bytes(rx.data, rx.data + 100), bytes(junk.end() - 100, junk.end()));
    EXPECT_EQ(bytes(rx.data + 100, rx.data + rx.fill), more);
}

TEST(RxAppend, TakesAtMostOneReadChunk) {
    rx_buffer rx{};
    const bytes big(256 + 10, 0x00);
    EXPECT_EQ(rx_append(&rx, big.data(), big.size()), 256u);
    EXPECT_EQ(rx.fill, 256u);
}

TEST(RxScan, OverflowCutDecidesWhichFrameSurvives) {
    // A 60-byte frame starts 40 bytes before the buffer is full; the read that
    // completes it overflows the buffer. Its sync lies in the newest 100 bytes.
    const bytes big = frame(0x31, 0x08, bytes(53, 0x44));
    ASSERT_EQ(big.size(), 60u);
    bytes survives = join({bytes(kFrameMaxLen - 40, 0x00), big});
    EXPECT_EQ(feed(chunks_of(survives, kReadChunk)).frames, std::vector<bytes>{big});

    // Same, but the frame started 150 bytes before the end: cut away.
    const bytes big2 = frame(0x32, 0x08, bytes(193, 0x44));
    bytes lost = join({bytes(kFrameMaxLen - 150, 0x00), big2, kSetupAck});
    EXPECT_EQ(feed(chunks_of(lost, kReadChunk)).frames, std::vector<bytes>{kSetupAck});
}

TEST(RxScan, LargestFrameOnlyWithNothingInFront) {
    const bytes largest = frame(0x40, 0x08, bytes(2041, 0xAB));
    ASSERT_EQ(largest.size(), 2048u);
    EXPECT_EQ(feed(chunks_of(largest, kReadChunk)).frames, std::vector<bytes>{largest});
    // One junk byte in front: the last read overflows the buffer, the cut
    // takes the frame's start, and it never completes.
    const fed r = feed(chunks_of(join({{0x00}, largest}), kReadChunk));
    EXPECT_TRUE(r.frames.empty());
}

// A held mark is passed only at a call's start, once its frame has had no
// byte for 100 ms; then the scan goes on behind it.
TEST(RxPassStaleMarks, PassesOnlyMarksWhoseBytesStopped) {
    const bytes stray = hex("FF AA 01 00");  // announces 256 bytes
    const bytes version_head(kVersion.begin(), kVersion.begin() + 8);
    struct stale_case {
        const char* name;
        bytes held;
        int64_t quiet_ms;  // since the last byte came
        std::vector<bytes> frames;
        size_t fill_after;  // what is left once the frames are taken
    };
    const stale_case cases[] = {
        {"quiet 100 ms: passed", join({stray, kSetupAck}), 100, {kSetupAck}, 0},
        {"quiet 99 ms: still held", join({stray, kSetupAck}), 99, {}, 11},
        {"junk in front goes with it", join({hex("00 FF 13"), stray, kSetupAck, kVersion}), 100,
         {kSetupAck, kVersion}, 0},
        {"marks one behind the other", join({stray, hex("FF AA 00 40"), stray, kSetupAck}), 500,
         {kSetupAck}, 0},
        {"a real frame's head, quiet 99 ms", join({kSetupAck, version_head}), 99, {kSetupAck}, 8},
        {"a real frame's head, quiet 100 ms", version_head, 100, {}, 7},
        {"nothing held", join({hex("00 FF AA 00 03"), kSetupAck}), 1000, {kSetupAck}, 0},
    };
    for (const auto& c : cases) {
        rx_buffer rx{};
        rx_append(&rx, c.held.data(), c.held.size());
        rx.last_rx_ms = 5000;
        const int64_t now = 5000 + c.quiet_ms;
        std::vector<bytes> got;
        uint8_t out[kFrameMaxLen];
        size_t len = 0;
        // As successive calls that each start by passing stale marks.
        for (;;) {
            rx_pass_stale_marks(&rx, now);
            if (rx_scan(&rx, out, &len) != 0) break;
            got.emplace_back(out, out + len);
        }
        EXPECT_EQ(got, c.frames) << c.name;
        EXPECT_EQ(rx.fill, c.fill_after) << c.name;
        EXPECT_FALSE(rx_mark_stale(&rx, now)) << c.name;
    }
}

}  // namespace
