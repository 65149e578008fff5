// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The mcu-diag authors
#include "sim/uart_line.h"

#include <algorithm>
#include <cstdio>

namespace {

// The line as a list of level changes, for looking up the level at any time.
class line_view {
public:
    explicit line_view(const std::vector<line_run>& runs) {
        int64_t t = 0;
        for (const auto& r : runs) {
            if (r.ticks <= 0) continue;
            if (starts_.empty() || levels_.back() != r.high) {
                starts_.push_back(t);
                levels_.push_back(r.high);
            }
            t += r.ticks;
        }
        end_ = t;
    }

    int64_t end() const { return end_; }

    bool high_at(int64_t t) const {
        if (t < 0 || t >= end_) return true;  // idle before and after
        const auto it = std::upper_bound(starts_.begin(), starts_.end(), t);
        return levels_[static_cast<size_t>(it - starts_.begin()) - 1];
    }

    // The first instant at or after t where the line is at `high`, or -1
    // when it never is (it can only stay low up to the end).
    int64_t next_at(int64_t t, bool high) const {
        if (high_at(t) == high) return t;
        auto it = std::upper_bound(starts_.begin(), starts_.end(), t);
        for (; it != starts_.end(); ++it)
            if (levels_[static_cast<size_t>(it - starts_.begin())] == high) return *it;
        return high ? std::max(t, end_) : -1;
    }

private:
    std::vector<int64_t> starts_;
    std::vector<bool> levels_;
    int64_t end_ = 0;
};

}  // namespace

std::vector<line_run> uart_send(std::span<const uint8_t> data, int64_t bit_ticks) {
    std::vector<line_run> line;
    auto bit = [&](bool high) {
        if (!line.empty() && line.back().high == high)
            line.back().ticks += bit_ticks;
        else
            line.push_back({high, bit_ticks});
    };
    for (uint8_t b : data) {
        bit(false);
        for (int i = 0; i < 8; ++i) bit(((b >> i) & 1) != 0);
        bit(true);
    }
    return line;
}

std::vector<uart_char> uart_receive(const std::vector<line_run>& runs, int64_t bit_ticks,
                                    const uart_design& design) {
    const line_view line(runs);
    const int64_t half = bit_ticks / 2;
    const int64_t tick16 = bit_ticks / 16;
    auto high_at = [&](int64_t t) {
        if (!design.majority_of_3) return line.high_at(t);
        return int{line.high_at(t - tick16)} + int{line.high_at(t)} + int{line.high_at(t + tick16)} >= 2;
    };
    std::vector<uart_char> out;
    int64_t t = 0;
    bool wait_for_mark = false;
    int64_t taken_start = -1;  // a 16550's next start bit, already checked: its middle
    for (;;) {
        int64_t mid;
        if (taken_start >= 0) {
            mid = taken_start;
            taken_start = -1;
        } else {
            if (wait_for_mark) t = line.next_at(t, true);
            const int64_t start = line.next_at(t, false);
            if (start < 0) break;
            mid = start + design.start_delay + half;
            if (high_at(mid)) {
                // A glitch, not a start bit.
                t = mid;
                wait_for_mark = false;
                continue;
            }
        }
        uint8_t v = 0;
        for (int i = 0; i < 8; ++i)
            if (high_at(mid + (i + 1) * bit_ticks)) v = static_cast<uint8_t>(v | (1u << i));
        const int64_t stop_at = mid + 9 * bit_ticks;
        const bool stop_ok = high_at(stop_at);
        out.push_back({v, !stop_ok, !stop_ok && v == 0});
        t = stop_at;
        wait_for_mark = !stop_ok;
        // Past the line's end it stays high: a low stop bit there is no start.
        if (!stop_ok && v != 0 && design.resync_16550 && stop_at < line.end()) taken_start = stop_at;
    }
    return out;
}

std::vector<uart_char> uart_at_other_speed(std::span<const uint8_t> data, int tx_baud, int rx_baud) {
    // Ticks of 1 / (2 * tx_baud * rx_baud) s: both bit lengths are whole and
    // the receiver's is even, so its mid-bit instants are whole too.
    const int64_t tx_bit = 2 * int64_t{rx_baud};
    const int64_t rx_bit = 2 * int64_t{tx_baud};
    return uart_receive(uart_send(data, tx_bit), rx_bit);
}

std::vector<uart_char> uart_at_other_speed(std::span<const uint8_t> data, int tx_baud, int rx_baud,
                                           int error_ppm, const uart_design& design) {
    constexpr int64_t kScale = 32000;
    const int64_t rx_bit = kScale * tx_baud;
    const int64_t tx_bit = kScale * rx_baud * 1'000'000 / (1'000'000 + error_ppm);
    uart_design d = design;
    d.start_delay = design.start_delay * rx_bit / 64;
    return uart_receive(uart_send(data, tx_bit), rx_bit, d);
}

std::vector<line_run> floating_line(uint32_t seed, int runs, int max_bits, int64_t bit_ticks) {
    // xorshift32: small, and the same sequence on every platform.
    uint32_t x = seed != 0 ? seed : 1;
    auto next = [&x] {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return x;
    };
    std::vector<line_run> line;
    bool high = false;
    for (int i = 0; i < runs; ++i) {
        // Lengths in quarter bits: a floating pin does not switch on bit edges.
        const int64_t quarters = 1 + int64_t{next() % static_cast<uint32_t>(4 * max_bits)};
        line.push_back({high, quarters * bit_ticks / 4});
        high = !high;
    }
    return line;
}

std::vector<uint8_t> uart_values(const std::vector<uart_char>& chars) {
    std::vector<uint8_t> out;
    out.reserve(chars.size());
    for (const auto& c : chars) out.push_back(c.value);
    return out;
}

std::string uart_describe(const std::vector<uart_char>& chars) {
    std::string s;
    for (const auto& c : chars) {
        char one[8];
        std::snprintf(one, sizeof one, "%s%02X%s", s.empty() ? "" : " ", c.value,
                      c.brk ? "!" : c.framing_error ? "*" : "");
        s += one;
    }
    return s;
}
