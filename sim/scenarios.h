// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The mcu-diag authors
// Named behaviours of the simulated MCU.
#pragma once

#include <cstdint>
#include <vector>

class mcu;

struct scenario {
    const char* name;
    const char* summary;
    void (*play)(mcu&);
    // Bytes already waiting on the line before the host opens it.
    std::vector<uint8_t> (*stale)() = nullptr;
};

const std::vector<scenario>& all_scenarios();
const scenario* find_scenario(const char* name);
