// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The mcu-diag authors
#include <gtest/gtest.h>

#include <cstring>

#include "link/frame.h"
#include "tests/test_support.h"

namespace {

// Checks the frame encoder, the checksum and the frame parser against bytes written out by hand. A
// frame is FF AA, a big-endian length that counts the whole frame, seq, type, payload and a
// checksum over everything after the sync bytes. Tables drive the encoding and rejection tests,
// and a round trip at the maximum size ties build_frame and parse_frame together.
struct encode_case {
    const char* name;
    uint8_t seq;
    uint8_t type;
    bytes payload;
    const char* wire;
};

TEST(BuildFrame, EncodesTheFramesTheHostSends) {
    const encode_case cases[] = {
        {"SETUP", 0x01, 0x01, {}, "FF AA 00 07 01 01 F6"},
        {"ACK", 0x01, 0x02, {}, "FF AA 00 07 01 02 F5"},
        {"CLOSE", 0x03, 0x04, {}, "FF AA 00 07 03 04 F1"},
        {"REQ_TYPE", 0x02, 0x06, {0x01, 0x86, 0x02}, "FF AA 00 0A 02 06 01 86 02 64"},
        {"high seq and type", 0xFE, 0xC1, {}, "FF AA 00 07 FE C1 39"},
        {"version response", 0x05, 0x06, hex("01 02 31 2E 32 00"),
         "FF AA 00 0D 05 06 01 02 31 2E 32 00 53"},
    };
    for (const auto& c : cases) {
        // Filled with 0xEE so that the byte just after the returned length shows whether
        // build_frame wrote too far; the longest case here is 13 bytes.
        uint8_t out[32];
        std::memset(out, 0xEE, sizeof out);
        // An empty payload goes in as a null pointer with size 0, so build_frame has to accept
        // that pair.
        const size_t len = build_frame(out, c.seq, c.type,
                                       c.payload.empty() ? nullptr : c.payload.data(),
                                       c.payload.size());
        EXPECT_EQ(bytes(out, out + len), hex(c.wire)) << c.name;
        EXPECT_EQ(out[len], 0xEE) << c.name << ": wrote past the frame";
    }
}

TEST(BuildFrame, CarriesTheLargestReceivablePayload) {
    bytes payload(kPayloadMax);
    // Steps of 7 modulo 256 give 256 different values before repeating, so a shifted or dropped
    // byte shows up in the comparison.
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i * 7);
    bytes out(kFrameMaxLen);
    ASSERT_EQ(build_frame(out.data(), 9, 8, payload.data(), payload.size()), kFrameMaxLen);
    // The length field holds 0x0800, or 2048: the 7 bytes of overhead plus a payload of 2041.
    EXPECT_EQ(out[2], 0x08);
    EXPECT_EQ(out[3], 0x00);
    uint8_t seq, type;
    bytes back(kFrameMaxLen);
    size_t n = 0;
    ASSERT_EQ(parse_frame(out.data(), out.size(), &seq, &type, back.data(), &n), 0);
    back.resize(n);
    EXPECT_EQ(back, payload);
}

TEST(CalcChecksum, InvertsTheByteSum) {
    const uint8_t abc[] = {'a', 'b', 'c'};
    // 0x61 + 0x62 + 0x63 is 0x126; the low byte 0x26 inverted is 0xD9.
    EXPECT_EQ(calc_checksum(abc, 3), 0xD9);
    EXPECT_EQ(calc_checksum(nullptr, 0), 0xFF);
    // The sum wraps at 256: 0x80 + 0x80 is 0, so the checksum is 0xFF.
    const uint8_t wrap[] = {0x80, 0x80};
    EXPECT_EQ(calc_checksum(wrap, 2), 0xFF);
}

struct parse_case {
    const char* name;
    bytes input;
    int result;
};

TEST(ParseFrame, RejectsInTheOrderOfItsChecks) {
    // 0A + 02 + 06 + 01 + 86 + 02 is 0x9B, which inverts to the final 0x64. The length 0x0A
    // matches the 10 bytes given, so one extra byte is enough for rejection.
    const bytes good = hex("FF AA 00 0A 02 06 01 86 02 64");
    const parse_case cases[] = {
        {"good", good, 0},
        {"empty", {}, -1},
        {"six bytes", hex("FF AA 00 06 01 01"), -1},
        {"first sync byte", hex("FE AA 00 0A 02 06 01 86 02 64"), -1},
        {"second sync byte", hex("FF AB 00 0A 02 06 01 86 02 64"), -1},
        {"length field too large", hex("FF AA 00 0B 02 06 01 86 02 64"), -1},
        {"length field high byte", hex("FF AA 01 0A 02 06 01 86 02 64"), -1},
        // Right checksum for the bytes given, but the declared length differs.
        {"length differs, checksum right", hex("FF AA 00 08 01 01 F5"), -1},
        {"checksum off by one", hex("FF AA 00 0A 02 06 01 86 02 65"), -1},
        {"payload byte flipped", hex("FF AA 00 0A 02 06 01 87 02 64"), -1},
        {"trailing byte", join({good, {0x00}}), -1},
    };
    for (const auto& c : cases) {
        // Marker values that no row carries as seq or type: if they survive a rejection,
        // parse_frame left its outputs alone.
        uint8_t seq = 0x5A, type = 0x5A;
        uint8_t payload[16];
        std::memset(payload, 0x5A, sizeof payload);
        size_t plen = 999;
        const int r = parse_frame(c.input.data(), c.input.size(), &seq, &type, payload, &plen);
        EXPECT_EQ(r, c.result) << c.name;
        if (r != 0) {
            EXPECT_EQ(seq, 0x5A) << c.name;
            EXPECT_EQ(type, 0x5A) << c.name;
            EXPECT_EQ(plen, 999u) << c.name;
            EXPECT_EQ(payload[0], 0x5A) << c.name;
        }
    }
}

TEST(ParseFrame, SplitsFields) {
    const bytes f = hex("FF AA 00 0D 05 06 01 02 31 2E 32 00 53");
    uint8_t seq = 0, type = 0;
    uint8_t payload[16];
    size_t plen = 0;
    ASSERT_EQ(parse_frame(f.data(), f.size(), &seq, &type, payload, &plen), 0);
    EXPECT_EQ(seq, 0x05);
    EXPECT_EQ(type, 0x06);
    // Must stop the test on a mismatch, because plen bounds the read of payload below.
    ASSERT_EQ(plen, 6u);
    EXPECT_EQ(bytes(payload, payload + plen), hex("01 02 31 2E 32 00"));
}

TEST(ParseFrame, EmptyPayloadCopiesNothing) {
    // A length of 7 is the smallest valid frame, leaving 0 payload bytes; 07 + 21 + 03 is 0x2B,
    // inverted 0xD4.
    const bytes f = hex("FF AA 00 07 21 03 D4");
    uint8_t seq = 0, type = 0;
    uint8_t payload[4] = {0x5A, 0x5A, 0x5A, 0x5A};
    size_t plen = 99;
    ASSERT_EQ(parse_frame(f.data(), f.size(), &seq, &type, payload, &plen), 0);
    EXPECT_EQ(seq, 0x21);
    EXPECT_EQ(type, 0x03);
    EXPECT_EQ(plen, 0u);
    EXPECT_EQ(payload[0], 0x5A);
}

}  // namespace
