// The diagnostic conversation with the MCU, from opening the port to the
// verdict. Everything it shows goes to stdout (trace and verdict) and stderr
// (port errors).
#pragma once

#include <cstddef>
#include <cstdint>

// One trace line: "<label> [len=N] " then each byte as "XX ", then a newline.
void print_hex(const char* label, const uint8_t* bytes, size_t count);

// Reads and discards input until one 100 ms poll brings nothing, or for at
// most 1000 ms on a line that never pauses (then says so on stdout).
void drain(int fd);

// Runs the whole conversation on path at baud. Returns the exit status:
// 0 when the MCU's version response was received, 1 otherwise.
int run_diagnostic(const char* path, int baud);
