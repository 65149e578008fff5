// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The mcu-diag authors
// The line's exact speed through termios2, so a custom (BOTHER) speed can be
// set and seen; <asm/termbits.h> cannot share a file with <termios.h>.
#pragma once

// Sets both speeds to baud bits per second, any value. False on failure.
bool set_line_speed(int fd, unsigned baud);
// The output speed in bits per second, or -1.
long line_speed(int fd);
