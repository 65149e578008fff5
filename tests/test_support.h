// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The mcu-diag authors
// Small helpers shared by the test programs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

using bytes = std::vector<uint8_t>;

// "FF AA 00 07" -> {0xFF, 0xAA, 0x00, 0x07}
bytes hex(const std::string& text);
bytes join(std::initializer_list<bytes> parts);

int64_t mono_ms();
double process_cpu_seconds();
void sleep_ms(int ms);

// A pty pair: master plays the MCU, slave_name is what the host opens.
struct test_pty {
    int master = -1;
    int slave = -1;  // opened raw, for tests that need the host end directly
    std::string slave_name;
    test_pty();
    ~test_pty();
    test_pty(const test_pty&) = delete;
    test_pty& operator=(const test_pty&) = delete;
};

void write_all(int fd, const bytes& b);
// Reads what arrives within timeout_ms.
bytes read_for(int fd, int timeout_ms);
