// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The mcu-diag authors
// Fuzz target: a byte stream fed to rx_append in chunks, with rx_scan called
// after every chunk until it finds nothing more -- what a caller that keeps
// its rx_buffer across calls and scans first in each call ends up doing.
//
// Input layout:
//   byte 0          bit 7: frame mode (below); bits 0..4: k - 1; the rest
//                   unused
//   bytes 1..k      chunk sizes, each byte b meaning b + 1 (1..256), used in
//                   turn and over again
//   rest            raw mode: the stream itself
//                   frame mode: a recipe of junk runs and frames, see
//                   build_stream; the stream holds no FF outside its frames,
//                   so unless an overflow cut bytes, every frame in it must
//                   come out, in order
//
// The unused tail of the receive buffer is poisoned between calls, so any
// look at bytes past fill is an AddressSanitizer report.

#include <sanitizer/asan_interface.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "link/frame.h"
#include "link/protocol.h"
#include "link/receiver.h"
#include "tests/fuzz/oracle.h"

namespace {

using bytes = std::vector<uint8_t>;

constexpr uint8_t kCanary = 0x5A;
constexpr size_t kLenCanary = static_cast<size_t>(-1) - 3;
constexpr size_t kStreamMax = 8192;

// memcmp, which must not be handed a null pointer even for no bytes.
bool same(const uint8_t* a, const uint8_t* b, size_t n) {
    return n == 0 || std::memcmp(a, b, n) == 0;
}

struct stream_case {
    bytes stream;
    bool frame_mode = false;
    std::vector<bytes> expected;  // frame mode: every frame, in order
    size_t after_last = 0;        // frame mode: stream offset past the last frame
};

// Frame mode recipe, repeated while input lasts:
//   c                junk count c & 7; bit 3 scales the payload length
//   junk bytes       FF becomes FE, so no sync mark can start outside a frame
//   L, seq, type     payload length L, or L * 8 + (c >> 4) when bit 3 is set
//   payload          as many of the next bytes as L asks for and are left
// No frame starts past kStreamMax bytes.
void build_stream(const uint8_t* d, size_t n, stream_case* sc) {
    size_t i = 0;
    while (i < n && sc->stream.size() < kStreamMax) {
        const uint8_t c = d[i++];
        for (size_t j = 0; j < (c & 7u) && i < n; ++j, ++i)
            sc->stream.push_back(d[i] == 0xFF ? 0xFE : d[i]);
        if (i + 3 > n) break;
        size_t plen = d[i++];
        if (c & 8u) plen = plen * 8 + (c >> 4);
        const uint8_t seq = d[i++];
        const uint8_t type = d[i++];
        plen = std::min({plen, kPayloadMax, n - i});
        bytes frame(plen + kFrameOverhead);
        build_frame(frame.data(), seq, type, plen == 0 ? nullptr : d + i, plen);
        i += plen;
        sc->stream.insert(sc->stream.end(), frame.begin(), frame.end());
        sc->after_last = sc->stream.size();
        sc->expected.push_back(std::move(frame));
    }
}

const uint8_t* canary_block() {
    static const auto* block = [] {
        auto* b = new uint8_t[kFrameMaxLen];
        std::memset(b, kCanary, kFrameMaxLen);
        return b;
    }();
    return block;
}

// One receive buffer fed from a stream. Whatever it holds is always the
// stretch of the stream that ends with the newest byte handed over, which
// lets every call be checked against the stream without copying the buffer.
struct receiver {
    explicit receiver(const bytes& s) : stream(s) { poison_tail(); }
    ~receiver() { ASAN_UNPOISON_MEMORY_REGION(rx->data, sizeof rx->data); }

    const bytes& stream;
    size_t at = 0;  // stream bytes handed to rx_append so far
    std::unique_ptr<rx_buffer> rx{new rx_buffer{}};
    std::unique_ptr<uint8_t[]> frame{new uint8_t[kFrameMaxLen]};
    bool frame_dirty = true;  // frame no longer all canary
    bool cut = false;         // some append had to drop held bytes

    void poison_tail() {
        CHECK(rx->fill <= kFrameMaxLen);
        ASAN_POISON_MEMORY_REGION(rx->data + rx->fill, kFrameMaxLen - rx->fill);
    }

    // The buffer holds stream[at - fill, at).
    void check_held() {
        CHECK(rx->fill <= at);
        CHECK(same(rx->data, stream.data() + at - rx->fill, rx->fill));
    }

    void append(size_t n) {
        const size_t before = rx->fill;
        if (before + n > kFrameMaxLen) cut = true;
        ASAN_UNPOISON_MEMORY_REGION(rx->data, sizeof rx->data);
        const size_t taken = rx_append(rx.get(), stream.data() + at, n);
        poison_tail();
        CHECK(taken == std::min(n, kReadChunk));
        at += taken;
        check_held();
        // Held bytes stay unless they would not fit; then only the newest
        // min(fill, kOverflowKeep) do.
        const size_t kept = rx->fill - taken;
        if (before + taken <= kFrameMaxLen)
            CHECK(kept == before);
        else
            CHECK(kept == std::min(before, kOverflowKeep));
    }

    // One rx_scan; returns false when it found nothing.
    bool scan(std::vector<bytes>* out) {
        const size_t before = rx->fill;
        if (frame_dirty) {
            std::memset(frame.get(), kCanary, kFrameMaxLen);
            frame_dirty = false;
        }
        size_t len = kLenCanary;
        const int r = rx_scan(rx.get(), frame.get(), &len);
        poison_tail();
        CHECK(r == 0 || r == -1);
        check_held();
        if (r != 0) {
            // Nothing touched.
            CHECK(len == kLenCanary);
            CHECK(rx->fill == before);
            CHECK(same(frame.get(), canary_block(), kFrameMaxLen));
            return false;
        }
        frame_dirty = true;

        CHECK(len >= kFrameMinLen && len <= kFrameMaxLen);
        CHECK(rx->fill + len <= before);
        // The frame sat in the buffer right before what is left, so it and
        // everything before it are gone.
        CHECK(same(frame.get(), stream.data() + at - rx->fill - len, len));
        // A valid frame, that build_frame would have made byte for byte.
        uint8_t seq = 0, type = 0;
        size_t plen = 0;
        uint8_t payload[kPayloadMax];
        CHECK(parse_frame(frame.get(), len, &seq, &type, payload, &plen) == 0);
        uint8_t again[kFrameMaxLen];
        CHECK(build_frame(again, seq, type, payload, plen) == len);
        CHECK(same(again, frame.get(), len));
        out->emplace_back(frame.get(), frame.get() + len);
        return true;
    }
};

struct outcome {
    std::vector<bytes> frames;
    bytes left;  // what the buffer holds at the end
    bool cut = false;
};

// Feeds the stream in chunks of size_of(i) for the i-th chunk, scanning
// after each until nothing more is found.
template <typename SizeOf>
outcome feed(const bytes& stream, SizeOf size_of) {
    receiver rv(stream);
    outcome o;
    for (size_t i = 0; rv.at < stream.size(); ++i) {
        rv.append(std::min(size_of(i), stream.size() - rv.at));
        while (rv.scan(&o.frames)) {
        }
    }
    o.left.assign(rv.rx->data, rv.rx->data + rv.rx->fill);
    o.cut = rv.cut;
    return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t head = data[0];
    const size_t k = std::min<size_t>((head & 0x1Fu) + 1, size - 1);
    const uint8_t* sizes = data + 1;
    const uint8_t* rest = data + 1 + k;
    const size_t rest_len = size - 1 - k;

    stream_case sc;
    sc.frame_mode = (head & 0x80u) != 0;
    if (sc.frame_mode)
        build_stream(rest, rest_len, &sc);
    else
        sc.stream.assign(rest, rest + std::min(rest_len, kStreamMax));

    auto chosen = [&](size_t i) -> size_t { return k == 0 ? kReadChunk : sizes[i % k] + 1u; };
    const outcome a = feed(sc.stream, chosen);

    if (sc.frame_mode && !a.cut) {
        // Nothing was dropped, so every frame came out, and only what
        // followed the last one is still held.
        CHECK(a.frames == sc.expected);
        CHECK(a.left == bytes(sc.stream.begin() + sc.after_last, sc.stream.end()));
    }

    // Below the buffer size nothing is ever dropped, and then how the stream
    // was split must not change what comes out.
    if (sc.stream.size() < kFrameMaxLen) {
        CHECK(!a.cut);
        const outcome b = feed(sc.stream, [](size_t) { return kReadChunk; });
        CHECK(b.frames == a.frames);
        CHECK(b.left == a.left);
        const outcome c = feed(sc.stream, [](size_t) { return size_t{1}; });
        CHECK(c.frames == a.frames);
        CHECK(c.left == a.left);
    }
    return 0;
}
