// The UART as a raw byte pipe. The only code that touches termios.
//
// Library code: nothing here prints except serial_open, which reports the
// reason for its own failures (and a speed the driver did not take).
#pragma once

#include <cstddef>
#include <cstdint>

// Opens path as a raw 8N1 line without flow control at baud (115200 or
// 460800), blocking, with stale input and output discarded. Returns the
// descriptor, which the caller owns and closes with serial_close, or -1 after
// printing why, with errno set by the call that failed.
//
// The settings found on the port and the ones in force after configuring it
// are remembered for serial_close and serial_settings_changed (for up to
// kSerialPortsMax ports open at once; beyond that a port is opened without).
// An advisory lock (flock LOCK_EX) is taken on the port, so that other tools
// see it in use; when another process holds it the open goes on regardless:
// see serial_lock_busy.
int serial_open(const char* path, int baud);

constexpr int kSerialPortsMax = 8;

// Writes back the settings serial_open found on the port (so a daemon that
// shares it finds its own settings again), then closes fd. Returns 0, or -1
// when the restore or the close failed; fd is closed either way. A descriptor
// serial_open did not configure is only closed.
int serial_close(int fd);

// Compares the port's settings now with those in force after serial_open
// configured it. Returns 1 when another process changed them, 0 when they
// are the same, -1 when it cannot tell (not a port serial_open configured, or
// the settings cannot be read). baud_now (may be null) gets the output speed
// now in force in bits per second, or -1 when that is not a standard speed
// or unknown.
int serial_settings_changed(int fd, int* baud_now);

// Whether another process held the port's advisory lock when serial_open
// tried to take it: 1 yes, 0 no, -1 not a port serial_open configured.
int serial_lock_busy(int fd);

// The pid of a process holding a flock lock on fd's file, from /proc/locks.
// Returns the pid, 0 when /proc/locks names none (released since, or in a pid
// namespace this process cannot see), or -1 when /proc/locks or fd cannot be
// read (errno says why).
int serial_lock_holder(int fd);

// The pure part of serial_lock_holder: the first line of /proc/locks text
// that is a granted FLOCK lock on the file with the given device (the major
// and minor of st_dev) and inode. Returns its pid, or 0 when there is none.
int lock_holder_in(const char* proc_locks, unsigned dev_major, unsigned dev_minor,
                   unsigned long long inode);

// Waits up to timeout_ms for input, then reads once, at most size bytes.
// Returns the byte count, 0 on timeout or end of file, -1 on error.
int serial_read(int fd, uint8_t* buffer, size_t size, int timeout_ms);

// Writes all count bytes, then waits until they have left the transmitter.
// Returns the number written (short if a write returned 0), or -1.
int serial_write(int fd, const uint8_t* bytes, size_t count);
