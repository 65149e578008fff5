// The UART as a raw byte pipe. The only code that touches termios.
//
// Library code: nothing here prints except serial_open, which reports the
// reason for its own failures (and a speed the driver did not take).
#pragma once

#include <cstddef>
#include <cstdint>

// Opens path as a raw 8N1 line without flow control at baud (115200 or
// 460800), blocking, with stale input and output discarded. Returns the
// descriptor, which the caller owns and closes, or -1 after printing why,
// with errno set by the call that failed.
int serial_open(const char* path, int baud);

// Waits up to timeout_ms for input, then reads once, at most size bytes.
// Returns the byte count, 0 on timeout or end of file, -1 on error.
int serial_read(int fd, uint8_t* buffer, size_t size, int timeout_ms);

// Writes all count bytes, then waits until they have left the transmitter.
// Returns the number written (short if a write returned 0), or -1.
int serial_write(int fd, const uint8_t* bytes, size_t count);
