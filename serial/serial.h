// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The mcu-diag authors
// The UART as a raw byte pipe. The only code that touches termios.
//
// Library code: nothing here prints except serial_open, which reports the
// reason for its own failures.
#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>

// A port's whole settings as the kernel keeps them, exact speeds included.
// Opaque: only serial/ reads it.
struct serial_settings {
    alignas(8) unsigned char raw[64];
};

// What serial_open learnt about a port, for serial_close and the questions
// below. Owned by the caller, one per open port.
struct serial_port {
    int fd = -1;
    serial_settings found{};    // as the port was at open
    serial_settings applied{};  // as read back after configuring it
    bool lock_busy = false;     // another process held the advisory lock at open
    // The speed the driver left in force, when it is not the one asked for
    // (a 16550 whose base clock cannot divide down to it accepts the call
    // and keeps the old speed): in bits per second, or -1 when it has no
    // standard code, then speed_code holds the termios code.
    bool speed_taken = true;
    int speed_in_force = 0;
    unsigned speed_code = 0;
    // When serial_open failed: the call that failed ("open", "tcgetattr",
    // "tcsetattr"), as its printed line names it; null otherwise.
    const char* failed_call = nullptr;
    // The process's timer slack (ns) before the open set it for the port's
    // short waits; put back at the close. 0: left as it was.
    int timer_slack_found = 0;
};

// Opens path as a raw 8N1 line without flow control at baud (115200 or
// 460800), with stale input and output discarded, and fills *port. Returns
// the descriptor (also in port->fd), which the caller owns and closes with
// serial_close, or -1 after printing why, with errno set by the call that
// failed. The descriptor is non-blocking: serial_read and serial_write do
// their own bounded waiting.
//
// An advisory lock (flock LOCK_EX) is taken on the port, so that other tools
// see it in use; when another process holds it the open goes on regardless
// (port->lock_busy).
int serial_open(const char* path, int baud, serial_port* port);

// Leaves the line as found, then closes the descriptor. The restore changes
// the speed at once, so it waits until the transmitter is empty (see
// serial_write) for up to kSerialDrainMs, or, once *stop is set (may be
// null), for a FIFO's worth of time on the wire; output the line had not sent
// by then is discarded, and *discarded (may be null) says so. last (may be
// null) is what serial_write said of the last bytes written to the port:
// when they were seen leave, no FIFO's worth is waited for where the line
// status cannot be read; a write held or cut, or none known, gets that wait.
// The settings found at open are put back, unless another process changed
// them during the run: those are its own, and stay. Returns 0, or -1 when the
// restore or the close failed; the descriptor is closed either way.
struct serial_sent;
int serial_close(serial_port* port, const volatile sig_atomic_t* stop = nullptr,
                 bool* discarded = nullptr, const serial_sent* last = nullptr);

// How long a write may wait for the line to take its bytes and send them.
// A frame of 32 bytes takes under 1 ms at 460800 baud: a line that holds
// one this long has its output stopped (flow control).
constexpr int kSerialWriteLimitMs = 100;
constexpr int kSerialDrainMs = kSerialWriteLimitMs;

// Compares the port's settings now with those in force after serial_open
// configured it. Returns 1 when another process changed them, 0 when they
// are the same, -1 when they cannot be read. baud_now (may be null) gets the
// output speed now in force in bits per second, or -1 when that is not a
// standard speed or unknown.
int serial_settings_changed(const serial_port& port, int* baud_now);

// What serial_read found. empty: input was signalled and gone by the read
// (another reader took it); end: the read met the end of file (a hung-up
// line, a closed pty master).
enum class serial_got { bytes, timeout, empty, end, error };

// Waits up to timeout_ms for input (poll: any descriptor number), then reads
// once, at most size bytes. Returns the byte count, 0 on timeout or when the
// read found nothing, -1 on error (errno set). got (may be null) tells those
// apart: a timeout, input signalled and gone, or the end of file (a hung-up
// line). A signal that interrupts the wait does not end it: it goes
// on for what is left of timeout_ms (a timer the parent left armed may fire
// every few milliseconds), unless *stop is set (may be null): then the call
// returns -1 with errno EINTR.
int serial_read(int fd, uint8_t* buffer, size_t size, int timeout_ms, serial_got* got = nullptr,
                const volatile sig_atomic_t* stop = nullptr);

// What became of one serial_write.
struct serial_sent {
    size_t accepted = 0;  // bytes the driver took
    // All of them taken and the transmitter seen empty: the driver's buffer,
    // the UART's FIFO and its shift register. Where the driver cannot say
    // whether the transmitter is empty (some USB adapters), their time on the
    // wire at the speed in force has passed; a pseudo-terminal has no wire,
    // and its bytes have left once the driver took them.
    bool left = false;
    // The line held them past kSerialWriteLimitMs: its output is stopped.
    bool held = false;
    // Taken only in part: what the driver still held was discarded, so no
    // half frame is left queued; the MCU may have received at most the first
    // `accepted` bytes.
    bool cut = false;
};

// Writes all count bytes, then waits until they have left the transmitter,
// for at most kSerialWriteLimitMs in all. Once *stop is set (may be null) the
// bytes get only the time they take on the wire (with as much again for the
// machine; well under 1 ms for a frame at 460800 baud), so a frame already
// under way still leaves whole. Returns the number the driver took, or -1 on
// error; *sent (may be null) tells what became of them.
int serial_write(int fd, const uint8_t* bytes, size_t count,
                 const volatile sig_atomic_t* stop = nullptr, serial_sent* sent = nullptr);

// How long count characters take on the wire at baud (8N1: 10 bits each), in
// microseconds, rounded up. An unknown speed (0 or less) counts as 9600, the
// slowest a port is commonly left at.
int64_t serial_wire_us(size_t count, long baud);

// Whether the line's modem lines can be read, and CTS with them.
struct serial_modem {
    bool known = false;
    bool cts = false;
};
serial_modem serial_modem_lines(int fd);
// The same from the bits TIOCMGET returned (TIOCM_*): pure, for the tests.
serial_modem serial_modem_from_bits(int bits);
