// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The mcu-diag authors
#include "link/frame.h"

#include <cstring>

// Encodes and decodes frames with one shared checksum routine: the builder sums its header after
// filling it, and the parser finishes every check before writing an output.
uint8_t calc_checksum(const uint8_t* data, size_t count) {
    unsigned sum = 0;
    for (size_t i = 0; i < count; ++i) sum += data[i];
    // For an empty setup frame the bytes 00 07 01 01 sum to 0x09, which gives 0xF6.
    return static_cast<uint8_t>(~sum);
}

size_t build_frame(uint8_t* out, uint8_t seq, uint8_t type, const uint8_t* payload,
                   size_t payload_len) {
    const size_t total = payload_len + kFrameOverhead;
    out[0] = kSync0;
    out[1] = kSync1;
    // Only the low 16 bits fit the length field; the host never builds more.
    out[2] = static_cast<uint8_t>(total >> 8);
    out[3] = static_cast<uint8_t>(total);
    out[4] = seq;
    out[5] = type;
    // memcpy must not be given a null pointer, even for zero bytes.
    if (payload_len != 0) std::memcpy(out + 6, payload, payload_len);
    // Reads back bytes 2 to 5 and the payload from out, so it has to come last.
    out[6 + payload_len] = calc_checksum(out + 2, payload_len + 4);
    return total;
}

int parse_frame(const uint8_t* frame, size_t frame_len, uint8_t* seq, uint8_t* type,
                uint8_t* payload, size_t* payload_len) {
    if (frame_len < kFrameMinLen) return -1;
    if (frame[0] != kSync0 || frame[1] != kSync1) return -1;
    const size_t declared = (size_t{frame[2]} << 8) | frame[3];
    if (declared != frame_len) return -1;
    // Leaves out the two sync bytes and the checksum; the minimum-length test keeps this
    // subtraction from wrapping.
    if (calc_checksum(frame + 2, frame_len - 3) != frame[frame_len - 1]) return -1;

    *seq = frame[4];
    *type = frame[5];
    *payload_len = frame_len - kFrameOverhead;
    if (*payload_len != 0) std::memcpy(payload, frame + 6, *payload_len);
    return 0;
}
