// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The mcu-diag authors
// A bit-level model of an asynchronous serial line (8N1), for staging what a
// UART receiver makes of a line that does not carry its own speed: an MCU
// sending at another baud rate, or a floating RX pin.
//
// The line idles high (mark). A character is a start bit (low), 8 data bits
// LSB first and a stop bit (high). The receiver hunts for the line going
// low, checks the start bit half a bit later, then samples each data bit and
// the stop bit in its middle. A low stop bit is a framing error, and with all
// data bits low too, a break. After either it waits for the line to return
// high before it hunts again, so one long low stretch gives one character.
//
// Time is counted in ticks, integers, so that every sample instant is exact.
// A sample that lands exactly on a level change takes the new level.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

// A stretch of constant level on the line, `ticks` long.
struct line_run {
    bool high;
    int64_t ticks;
};

// One character as the receiver delivers it.
struct uart_char {
    uint8_t value;
    bool framing_error;  // the stop bit read low
    bool brk;            // a framing error with every data bit low

    bool operator==(const uart_char&) const = default;
};

// The line while `data` is sent back to back at one bit per bit_ticks,
// followed by idle.
std::vector<line_run> uart_send(std::span<const uint8_t> data, int64_t bit_ticks);

// How a receiver goes on after a framing error, and how it samples. The
// plain one (all fields default) waits for the line to go high after a
// framing error, and samples each bit once, in its middle, from the start
// edge itself. A 16550 takes a low stop bit (no break) as the start bit of
// the next character, already checked; one that samples by majority takes
// three samples a 16x tick apart around each bit's middle; one whose 16x
// clock saw the start edge late counts from start_delay ticks after it.
struct uart_design {
    bool resync_16550 = false;
    bool majority_of_3 = false;
    int64_t start_delay = 0;
};

// What a receiver with one bit per bit_ticks (an even number; with
// majority_of_3, a multiple of 32) delivers from the line. The line stays
// high after its last run.
std::vector<uart_char> uart_receive(const std::vector<line_run>& line, int64_t bit_ticks,
                                    const uart_design& design = {});

// What a receiver at rx_baud delivers from `data` sent at tx_baud.
std::vector<uart_char> uart_at_other_speed(std::span<const uint8_t> data, int tx_baud, int rx_baud);

// The same from a sender whose clock runs error_ppm parts per million fast
// (slow when negative), to a receiver of the given design whose start_delay
// is in 1/64 of its bit (a 16x clock sees the edge up to 4 of them late). Ticks here are 1/(32000 * tx_baud * rx_baud) s.
std::vector<uart_char> uart_at_other_speed(std::span<const uint8_t> data, int tx_baud, int rx_baud,
                                           int error_ppm, const uart_design& design);

// A floating input picking up interference: `runs` stretches of random
// level, each 1 to max_bits receiver bits long (bit_ticks each), from a fixed
// seed so that the same call gives the same line.
std::vector<line_run> floating_line(uint32_t seed, int runs, int max_bits, int64_t bit_ticks);

std::vector<uint8_t> uart_values(const std::vector<uart_char>& chars);
// "F8 80 78* 00!": each value in hex, `*` after a framing error, `!` after a break.
std::string uart_describe(const std::vector<uart_char>& chars);
