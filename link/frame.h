// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The mcu-diag authors
// Frame codec: pure functions over caller-owned buffers. No I/O, no heap.
#pragma once

#include <cstddef>
#include <cstdint>

#include "link/protocol.h"

// 0xFF minus the byte sum of data[0..count) modulo 256; 0xFF when empty.
uint8_t calc_checksum(const uint8_t* data, size_t count);

// Encodes one frame into out, which must hold payload_len + 7 bytes.
// payload may be null when payload_len is 0. Returns payload_len + 7.
size_t build_frame(uint8_t* out, uint8_t seq, uint8_t type, const uint8_t* payload,
                   size_t payload_len);

// Validates one complete frame of frame_len bytes and splits it. payload must
// hold frame_len - 7 bytes. Returns 0, or -1 (outputs untouched) when the frame
// is too short, lacks the sync mark, its length field differs from frame_len,
// or its checksum is wrong -- tested in that order.
int parse_frame(const uint8_t* frame, size_t frame_len, uint8_t* seq, uint8_t* type,
                uint8_t* payload, size_t* payload_len);
