// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The mcu-diag authors
// Wire format of the link between the host and the MCU.
//
//   offset  0     1     2     3     4     5     6 .. 6+N-1    6+N
//         +-----+-----+-----+-----+-----+-----+------------+--------+
//         | FF  | AA  | len hi/lo | seq | ft  | payload(N) | chksum |
//         +-----+-----+-----+-----+-----+-----+------------+--------+
//                     |<------- checksum covers N + 4 bytes ------>|
//
//   len     total frame length, sync and checksum included (N + 7),
//           big-endian
//   chksum  0xFF - (sum of covered bytes mod 256)
//
// There is no byte stuffing: FF AA may appear anywhere inside a frame, so a
// sync mark only counts once its length and checksum hold.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr uint8_t kSync0 = 0xFF;
inline constexpr uint8_t kSync1 = 0xAA;

// Bytes a frame carries besides its payload: sync(2) len(2) seq ft chksum.
inline constexpr size_t kFrameOverhead = 7;
inline constexpr size_t kFrameMinLen = 7;
// Longest frame the receiver accepts; also the size of every receive buffer.
inline constexpr size_t kFrameMaxLen = 2048;
inline constexpr size_t kPayloadMax = kFrameMaxLen - kFrameOverhead;

// Frame types.
inline constexpr uint8_t kFtSetup = 0x01;
inline constexpr uint8_t kFtAck = 0x02;
inline constexpr uint8_t kFtSetupAck = 0x03;
inline constexpr uint8_t kFtClose = 0x04;
inline constexpr uint8_t kFt05 = 0x05;
inline constexpr uint8_t kFt06 = 0x06;  // REQ_TYPE request and version response
inline constexpr uint8_t kFt08 = 0x08;

// The conversation's seqs: the MCU's first reply acknowledges the request's.
inline constexpr uint8_t kSetupSeq = 0x01;
inline constexpr uint8_t kRequestSeq = 0x02;
inline constexpr uint8_t kCloseSeq = 0x03;
// A type-0x06 payload starting with these two bytes is the version response.
inline constexpr uint8_t kVersionTag0 = 0x01;
inline constexpr uint8_t kVersionTag1 = 0x02;

// Receiver tuning.
inline constexpr size_t kReadChunk = 256;     // most bytes taken per poll
inline constexpr int kPollMs = 50;            // one poll's wait; bounds deadline overrun
inline constexpr size_t kOverflowKeep = 100;  // bytes kept when the buffer would overflow
// A held sync mark whose frame has had no byte for this long is passed at the
// start of the next receive: more than twice the 44 ms the longest frame
// takes on the wire at 460800, so a frame still arriving is never passed.
inline constexpr int kStaleMarkMs = 100;

