// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The mcu-diag authors
// The simulator's bit-level line model, against what a 460800 receiver was
// worked out to make of frames sent at other speeds.
#include <gtest/gtest.h>

#include "sim/uart_line.h"
#include "tests/test_support.h"

namespace {

// A SETUPACK, then a type-0x08 frame.
const bytes kSetupAck = hex("FF AA 00 07 21 03 D4");
const bytes kTwoFrames = join({kSetupAck, hex("FF AA 00 09 10 08 00 01 DD")});

struct speed_case {
    int tx_baud;
    size_t count;
    std::string starts_with;  // `*` framing error, `!` break
};

TEST(UartLine, FramesSentAtAnotherSpeed) {
    const speed_case cases[] = {
        {9600, 35, "00! 00! 00! 00! 00! 00! 00! 00! 00! 00!"},
        {115200, 28, "F8 80 78* F8 00! F8 00! 78* 80 F8 00! 00! 78* F8 80 78*"},
        {230400, 22, "FE 98 E6 00! 7E* 06* 98 00! 60*"},
        // Here every sample lands on a level change; the first four do not
        // depend on which level the receiver takes there.
        {921600, 6, "08 C6* FF 08"},
    };
    for (const auto& c : cases) {
        const auto got = uart_at_other_speed(kTwoFrames, c.tx_baud, 460800);
        const std::string text = uart_describe(got);
        EXPECT_EQ(got.size(), c.count) << c.tx_baud << ": " << text;
        EXPECT_EQ(text.substr(0, c.starts_with.size()), c.starts_with) << c.tx_baud;
    }
    // At 9600 every character is a break.
    for (const auto& ch : uart_at_other_speed(kTwoFrames, 9600, 460800))
        EXPECT_EQ(ch, (uart_char{0x00, true, true}));
}

TEST(UartLine, SetupAckAt115200HasNoSyncMark) {
    const auto got = uart_at_other_speed(kSetupAck, 115200, 460800);
    EXPECT_EQ(uart_values(got), hex("F8 80 78 F8 00 F8 00 78 80 F8 00 00 78"));
}

TEST(UartLine, SameSpeedDeliversTheBytes) {
    bytes all(256);
    for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<uint8_t>(i);
    for (int baud : {9600, 115200, 460800}) {
        const auto got = uart_at_other_speed(all, baud, baud);
        EXPECT_EQ(uart_values(got), all) << baud;
        for (const auto& ch : got) EXPECT_FALSE(ch.framing_error) << baud;
    }
}

TEST(UartLine, LongLowIsOneBreakAndGlitchesAreIgnored) {
    // Low for 30 bits: one break, then nothing until the line is high again.
    EXPECT_EQ(uart_describe(uart_receive({{true, 40}, {false, 300}, {true, 40}}, 10)), "00!");
    // Low for under half a bit: no start bit.
    EXPECT_EQ(uart_receive({{true, 40}, {false, 4}, {true, 400}}, 10).size(), 0u);
    // The line is idle (high) after its last run: start bit and bit 0 low.
    EXPECT_EQ(uart_describe(uart_receive({{false, 25}}, 10)), "FE");
}

// The receiver designs, and a sender's clock off: the same header read by
// each. Up to the first framing error all agree; after it a 16550 takes the
// low stop bit for the next start bit; a majority of three ignores a
// stretch shorter than two of its samples; a clock 2 % fast moves a stop
// bit sample onto the next level change.
TEST(UartLine, ReceiverDesignsAndClockError) {
    const bytes header = hex("FF AA 00 07 21 03 D4");
    struct row {
        const char* what;
        int tx_baud;
        int error_ppm;
        uart_design design;
        std::string starts_with;
    };
    const row rows[] = {
        {"waits for idle", 115200, 0, {}, "F8 80 78* F8 00! F8 00!"},
        {"16550", 115200, 0, {true, false, 0}, "F8 80 78* 3C* FE 00! F8 00!"},
        {"16550, majority of 3", 115200, 0, {true, true, 0}, "F8 80 78* 3C* FE 00! F8 00!"},
        {"16550, 2 % fast", 115200, 20000, {true, false, 0}, "F8 80 78* 3C* FE* 00!"},
        {"waits for idle, 2 % slow", 230400, -20000, {}, "FE 98 E6 00!"},
    };
    for (const auto& r : rows) {
        const std::string got =
            uart_describe(uart_at_other_speed(header, r.tx_baud, 460800, r.error_ppm, r.design));
        EXPECT_EQ(got.substr(0, r.starts_with.size()), r.starts_with) << r.what << ": " << got;
    }
    // With no error and the plain design, both calls read alike.
    EXPECT_EQ(uart_at_other_speed(header, 115200, 460800, 0, {}), uart_at_other_speed(header, 115200, 460800));
    // Low for a sixteenth of a bit at a sample: one sample takes it, a
    // majority of three does not (bits of 32 ticks; the dip is at the middle
    // of bit 2).
    const std::vector<line_run> dip = {{true, 64}, {false, 48}, {true, 64}, {false, 2}, {true, 400}};
    EXPECT_EQ(uart_describe(uart_receive(dip, 32)), "FB");
    EXPECT_EQ(uart_describe(uart_receive(dip, 32, {false, true, 0})), "FF");
}

TEST(UartLine, FloatingLineIsRepeatable) {
    const auto a = uart_receive(floating_line(7, 200, 40, 16), 16);
    EXPECT_EQ(a, uart_receive(floating_line(7, 200, 40, 16), 16));
    EXPECT_NE(a, uart_receive(floating_line(8, 200, 40, 16), 16));
    EXPECT_GT(a.size(), 20u);
}

}  // namespace
