// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The mcu-diag authors
// Fuzz target: arbitrary bytes into parse_frame, and the same bytes as the
// fields of a frame through build_frame and back.
//
// Every output buffer is heap-allocated at exactly the size the contract
// promises, so a write or read past it is an AddressSanitizer report.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "link/frame.h"
#include "link/protocol.h"
#include "tests/fuzz/oracle.h"

namespace {

constexpr uint8_t kCanary = 0x5A;
constexpr size_t kLenCanary = static_cast<size_t>(-1) - 3;

bool all_canary(const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (p[i] != kCanary) return false;
    return true;
}

// What makes a frame valid, put another way than the codec puts it: the
// covered bytes plus the checksum byte sum to 0xFF modulo 256.
bool valid_frame(const uint8_t* d, size_t n) {
    if (n < kFrameMinLen) return false;
    if (d[0] != kSync0 || d[1] != kSync1) return false;
    if (((size_t{d[2]} << 8) | d[3]) != n) return false;
    unsigned sum = 0;
    for (size_t i = 2; i < n; ++i) sum += d[i];
    return (sum & 0xFF) == 0xFF;
}

// The input taken as a whole frame.
void check_parse(const uint8_t* data, size_t size) {
    const size_t cap = size >= kFrameOverhead ? size - kFrameOverhead : 0;
    // Too short for a frame: hand it a small canary buffer it must not touch.
    const size_t alloc = size >= kFrameOverhead ? cap : 16;
    std::unique_ptr<uint8_t[]> payload(new uint8_t[alloc]);
    std::memset(payload.get(), kCanary, alloc);
    uint8_t seq = kCanary, type = kCanary;
    size_t plen = kLenCanary;

    const int r = parse_frame(data, size, &seq, &type, payload.get(), &plen);
    CHECK(r == 0 || r == -1);
    CHECK((r == 0) == valid_frame(data, size));

    if (r != 0) {
        CHECK(seq == kCanary);
        CHECK(type == kCanary);
        CHECK(plen == kLenCanary);
        CHECK(all_canary(payload.get(), alloc));
        return;
    }
    CHECK(plen == size - kFrameOverhead);
    CHECK(seq == data[4]);
    CHECK(type == data[5]);
    CHECK(plen == 0 || std::memcmp(payload.get(), data + 6, plen) == 0);

    std::unique_ptr<uint8_t[]> again(new uint8_t[size]);
    CHECK(build_frame(again.get(), seq, type, plen == 0 ? nullptr : payload.get(), plen) == size);
    CHECK(std::memcmp(again.get(), data, size) == 0);
}

// The input taken as seq, type and payload: what build_frame makes must parse
// back to the same fields, and any one changed byte must make it fail.
void check_build(const uint8_t* data, size_t size) {
    if (size < 2) return;
    const uint8_t seq = data[0], type = data[1];
    size_t n = size - 2;
    if (n > kPayloadMax) n = kPayloadMax;
    const uint8_t* in = n == 0 ? nullptr : data + 2;

    const size_t total = n + kFrameOverhead;
    std::unique_ptr<uint8_t[]> frame(new uint8_t[total]);
    CHECK(build_frame(frame.get(), seq, type, in, n) == total);
    CHECK(frame[0] == kSync0 && frame[1] == kSync1);
    CHECK(((size_t{frame[2]} << 8) | frame[3]) == total);
    CHECK(frame[4] == seq && frame[5] == type);
    CHECK(n == 0 || std::memcmp(frame.get() + 6, in, n) == 0);
    CHECK(valid_frame(frame.get(), total));

    std::unique_ptr<uint8_t[]> payload(new uint8_t[n]);
    uint8_t s = 0, t = 0;
    size_t plen = 0;
    CHECK(parse_frame(frame.get(), total, &s, &t, payload.get(), &plen) == 0);
    CHECK(s == seq && t == type && plen == n);
    CHECK(n == 0 || std::memcmp(payload.get(), in, n) == 0);

    // One byte changed anywhere: wrong sync, wrong length, or a sum that no
    // longer comes out at 0xFF.
    const size_t at = ((size_t{seq} << 8) | type) % total;
    const uint8_t flip = data[size - 1] != 0 ? data[size - 1] : 1;
    frame[at] ^= flip;
    CHECK(parse_frame(frame.get(), total, &s, &t, payload.get(), &plen) == -1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    check_parse(data, size);
    check_build(data, size);
    return 0;
}
