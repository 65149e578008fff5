// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The mcu-diag authors
// The port's whole settings, exact speeds included, through termios2
// (TCGETS2/TCSETS2): a speed set with BOTHER (250000, say) has no termios
// code, so tcgetattr/tcsetattr would lose it. <asm/termbits.h> cannot share a
// translation unit with <termios.h>, hence this file of its own.
#pragma once

#include "serial/serial.h"

// 0, or -1 with errno set.
int line_settings_get(int fd, serial_settings* out);
// In force at once, without waiting for output to drain.
int line_settings_set(int fd, const serial_settings& s);
bool line_settings_same(const serial_settings& a, const serial_settings& b);
// The output speed in bits per second when it is one of the standard codes,
// else -1 (a custom speed).
long line_settings_standard_baud(const serial_settings& s);
// The output rate in bits per second, custom speeds included; 0 when unknown.
long line_settings_out_rate(const serial_settings& s);
