// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The mcu-diag authors
// What the end-to-end suites expect to see: the program's trace lines, and
// the frames the simulated MCU logs as received from it. Written out byte for
// byte, not built with the program's own codec.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// --- what the program prints ------------------------------------------------

inline const std::string kOpened = "Opened /dev/ttyS7 @ 460800\n";
inline const std::string kTxSetup = "TX SETUP [len=7] FF AA 00 07 01 01 F6 \n";
inline const std::string kLinkUp =
    "RX [len=7] FF AA 00 07 21 03 D4 \n"
    "  -> ft=0x03 (SETUPACK) seq=0x21\n"
    "[PASS] Link established (SETUPACK seq=0x21)\n\n";
inline const std::string kTxAck = "TX ACK [len=7] FF AA 00 07 21 02 D5 \n";
inline const std::string kTxRequest = "TX REQ_TYPE(0x86) [len=10] FF AA 00 0A 02 06 01 86 02 64 \n";
inline const std::string kFirstReply = "RX [len=7] FF AA 00 07 02 02 F4 \n  -> ft=0x02 seq=0x02\n";
inline const std::string kWaiting = "\nWaiting for MCU version response...\n";
inline const std::string kVersionFound =
    "RX [len=13] FF AA 00 0D 05 06 01 02 31 2E 32 00 53 \n"
    "  -> ft=0x06 seq=0x05 payload_len=6\n"
    "  -> payload: 01 02 31 2E 32 00 \n"
    "TX AUTO-ACK [len=7] FF AA 00 07 05 02 F1 \n"
    "\n[FOUND] MCU Version Response!\n"
    "  Version string: 1.2?\n"
    "  Version hex: 31 2E 32 00 \n";
inline const std::string kTxClose = "TX CLOSE [len=7] FF AA 00 07 03 04 F1 \n";
inline const std::string kNoSetupAck =
    "[TIMEOUT] No SETUPACK received within 3s\n"
    "[HINT] MCU may be offline, wrong baud, or ttyS7 not connected to MCU\n";
inline const std::string kFail = "\n[FAIL] Did not receive MCU version response\n";

inline const std::string kUpToRequest = kOpened + kTxSetup + kLinkUp + kTxAck + kTxRequest;

// A full successful run, exactly as a user sees it.
inline const std::string kFullRun = R"(Opened /dev/ttyS7 @ 460800
TX SETUP [len=7] FF AA 00 07 01 01 F6 
RX [len=7] FF AA 00 07 21 03 D4 
  -> ft=0x03 (SETUPACK) seq=0x21
[PASS] Link established (SETUPACK seq=0x21)

TX ACK [len=7] FF AA 00 07 21 02 D5 
TX REQ_TYPE(0x86) [len=10] FF AA 00 0A 02 06 01 86 02 64 
RX [len=7] FF AA 00 07 02 02 F4 
  -> ft=0x02 seq=0x02

Waiting for MCU version response...
RX [len=13] FF AA 00 0D 05 06 01 02 31 2E 32 00 53 
  -> ft=0x06 seq=0x05 payload_len=6
  -> payload: 01 02 31 2E 32 00 
TX AUTO-ACK [len=7] FF AA 00 07 05 02 F1 

[FOUND] MCU Version Response!
  Version string: 1.2?
  Version hex: 31 2E 32 00 
TX CLOSE [len=7] FF AA 00 07 03 04 F1 
)";

// --- what the MCU receives, as the simulator logs it --------------------------

inline const std::string kGotSetup = "SETUP seq=0x01 [len=7] FF AA 00 07 01 01 F6";
inline const std::string kGotRequest = "REQ_TYPE seq=0x02 [len=10] FF AA 00 0A 02 06 01 86 02 64";
inline const std::string kGotClose = "CLOSE seq=0x03 [len=7] FF AA 00 07 03 04 F1";

// An ACK carrying seq: FF AA 00 07 seq 02, and the checksum 0xFF minus the
// sum of 00 07 seq 02.
inline std::string got_ack(uint8_t seq) {
    const unsigned checksum = 0xFFu - ((0x07u + seq + 0x02u) & 0xFFu);
    char line[64];
    std::snprintf(line, sizeof line, "ACK seq=0x%02X [len=7] FF AA 00 07 %02X 02 %02X", seq, seq,
                  checksum);
    return line;
}

inline const std::vector<std::string> kWholeConversation = {kGotSetup, got_ack(0x21), kGotRequest,
                                                            got_ack(0x05), kGotClose};
