// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The mcu-diag authors
// Fuzz target: polls fed to the sync-mark watch, then judged under three
// views of the UART's counters. The oracle keeps its own record of each
// burst's first bytes and counts the images in them from literals, so a
// watch that miscounts, double counts or reads past its head fails here.
//
// Input: records, each a head byte c and then (c & 0x3F) bytes read by one
// poll; c & 0x40: an empty poll that found the line quiet comes first;
// c & 0x80: an empty poll that ended early (no quiet) comes first.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "link/sync_image.h"
#include "tests/fuzz/oracle.h"

namespace {

struct literal {
    int baud;
    uint8_t bytes[5];
    size_t len;
};
// 230400, 115200, 76800, 57600, and 38400 or slower.
const literal kLiterals[] = {
    {230400, {0xFE, 0x98, 0xE6}, 3}, {115200, {0xF8, 0x80, 0x78}, 3}, {76800, {0xE0, 0x00}, 2},
    {57600, {0x80, 0x00}, 2},         {0, {0x00, 0x00, 0x00, 0x00, 0x00}, 5},
};
static_assert(sizeof kLiterals / sizeof kLiterals[0] == kSyncImages);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    sync_watch w{};
    std::vector<std::vector<uint8_t>> heads;  // each burst's first bytes
    bool in_burst = false;
    uint64_t total = 0, zeros = 0;
    for (size_t at = 0; at < size;) {
        const uint8_t c = data[at++];
        if (c & 0x80) sync_watch_read(&w, nullptr, 0, false);
        if (c & 0x40) {
            sync_watch_read(&w, nullptr, 0, true);
            in_burst = false;
        }
        size_t n = c & 0x3F;
        if (n > size - at) n = size - at;
        if (n == 0) continue;
        // A copy of exactly n bytes, so that a read past them is a report.
        std::vector<uint8_t> chunk(data + at, data + at + n);
        at += n;
        sync_watch_read(&w, chunk.data(), n, false);
        if (!in_burst) heads.emplace_back();
        in_burst = true;
        for (uint8_t b : chunk) {
            if (heads.back().size() < kImageMax) heads.back().push_back(b);
            zeros += b == 0;
        }
        total += n;
    }

    const sync_tally& t = w.tally;
    CHECK(t.bursts == heads.size());
    CHECK(t.bytes == total);
    CHECK(t.zeros == zeros);
    for (size_t i = 0; i < kSyncImages; ++i) {
        uint32_t began = 0;
        for (const auto& h : heads)
            if (h.size() >= kLiterals[i].len &&
                std::memcmp(h.data(), kLiterals[i].bytes, kLiterals[i].len) == 0)
                ++began;
        CHECK(t.began[i] == began);
        CHECK(kSyncImageTable[i].baud == kLiterals[i].baud);
    }

    const uart_errors views[] = {{false, 0, 0}, {true, 0, 0}, {true, 1 << 20, 1 << 20}};
    for (const auto& u : views) {
        const sync_finding f = sync_judge(t, u);
        if (f.kind == sync_finding_kind::none) continue;
        if (f.kind == sync_finding_kind::line_low) {
            // Only ever a line of 00s, each a break where the UART counts.
            CHECK(f.image == nullptr && total != 0 && zeros == total && f.times == zeros);
            CHECK(t.began[kSyncImages - 1] == 0);
            CHECK(!u.known || u.breaks >= static_cast<long long>(zeros));
            continue;
        }
        const size_t i = static_cast<size_t>(f.image - kSyncImageTable);
        CHECK(i < kSyncImages);
        CHECK(f.times == t.began[i] && f.times >= 2 && f.times <= t.bursts);
        // Counters that saw no framing error and no break back nothing.
        CHECK(!(u.known && u.framing == 0 && u.breaks == 0));
        if (f.kind == sync_finding_kind::much_slower) {
            CHECK(kLiterals[i].baud == 0 && zeros == total);
            CHECK(!u.known || u.breaks >= static_cast<long long>(zeros));
        } else {
            CHECK(kLiterals[i].baud != 0);
            CHECK(u.known || !kSyncImageTable[i].needs_breaks);
        }
    }
    return 0;
}
