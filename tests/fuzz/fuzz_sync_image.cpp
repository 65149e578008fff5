// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The mcu-diag authors
// Fuzz target: polls fed to the sync-mark watch, then judged under three
// views of the UART's counters. The oracle keeps its own record of each
// burst's first bytes and counts the images in them from the table, so a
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

// Which image of each speed a burst's first bytes count under: of those
// they begin with, the first to be covered (the shortest, then the first).
int counted_as(const std::vector<uint8_t>& head, size_t speed) {
    int best = -1;
    const size_t from = speed * kReceiverDesigns;
    const size_t to = speed == kSyncSpeeds ? kSyncImages : from + kReceiverDesigns;
    for (size_t i = from; i < to; ++i) {
        const sync_image& im = kSyncImageTable[i];
        if (head.size() < im.len || std::memcmp(head.data(), im.bytes, im.len) != 0) continue;
        if (best < 0 || im.len < kSyncImageTable[best].len) best = static_cast<int>(i);
    }
    return best;
}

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
    uint32_t began[kSyncImages] = {};
    for (const auto& h : heads)
        for (size_t speed = 0; speed <= kSyncSpeeds; ++speed) {
            const int i = counted_as(h, speed);
            if (i >= 0) ++began[i];
        }
    for (size_t i = 0; i < kSyncImages; ++i) CHECK(t.began[i] == began[i]);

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
        const size_t from = i / kReceiverDesigns * kReceiverDesigns;
        uint32_t times = 0;
        for (size_t k = from; k < kSyncImages && k < from + kReceiverDesigns; ++k) times += t.began[k];
        CHECK(f.times == times && f.times >= 2 && f.times <= t.bursts);
        // Counters that saw no framing error and no break back nothing.
        CHECK(!(u.known && u.framing == 0 && u.breaks == 0));
        if (f.kind == sync_finding_kind::much_slower) {
            CHECK(i == kSyncImages - 1 && f.image->baud == 0 && zeros == total);
            CHECK(!u.known || u.breaks >= static_cast<long long>(zeros));
        } else {
            CHECK(f.image->baud != 0);
            CHECK(u.known || !f.image->needs_counts);
            CHECK(!(f.image->needs_counts && u.framing != 0));
        }
    }
    return 0;
}
