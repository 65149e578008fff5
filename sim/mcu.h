// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The mcu-diag authors
// The MCU's side of the link, played over a descriptor: a pty master or a
// connected unix socket. Scenarios are written as straight-line code against
// this class: wait for the host's next frame, check it, answer.
#pragma once

#include <termios.h>

#include <sys/types.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "link/receiver.h"

using bytes = std::vector<uint8_t>;

struct sim_options {
    uint8_t setupack_seq = 0x21;
    uint8_t version_seq = 0x05;
    bytes version_payload{0x01, 0x02, 0x31, 0x2E, 0x32, 0x00};  // "1.2" and a NUL
};

struct host_frame {
    bytes raw;
    uint8_t seq = 0;
    uint8_t ft = 0;
    bytes payload;
};

// Encodes a frame with the link's own codec.
bytes make_frame(uint8_t seq, uint8_t ft, std::span<const uint8_t> payload = {});

// The simulator's own clock (CLOCK_MONOTONIC), in microseconds.
int64_t mcu_clock_us();

class mcu {
public:
    // fd: the MCU's end of the line. tty: the host's end of a pty, held open by
    // the simulator so it can watch the line (-1 for a socket); the mcu owns
    // it. exit_fd: a descriptor that turns readable when the host has gone (a
    // pidfd), or -1. With a host it started (exit_fd given), the simulator
    // holds the host's end only until the host has configured it: a
    // descriptor of its own after that would be a parent holding the port,
    // which the host's scan for holders names. Then each look at the line
    // opens it for that moment.
    mcu(int fd, int tty, int exit_fd, FILE* log, const sim_options& opt);
    ~mcu();
    mcu(const mcu&) = delete;
    mcu& operator=(const mcu&) = delete;
    // The host's end's settings now (false when there is none to read).
    bool host_line(termios* t, long* baud);

    const sim_options& opt;

    // Waits for the host's next frame. False once the host has gone.
    bool next(host_frame& f);
    // Takes the next frame and checks it is the one the conversation calls for.
    bool expect(const char* what, uint8_t ft, uint8_t seq, std::span<const uint8_t> payload = {});
    // The host's side of the standard conversation, frame by frame.
    bool expect_setup();
    bool expect_ack(uint8_t seq);
    bool expect_request();
    bool expect_close();
    // Waits for the host to send something, then for quiet_ms with nothing
    // more, and takes what came as raw bytes, frame or not (an MCU at another
    // speed reads no frames). False once the host has gone.
    bool hear_raw(bytes& raw, int quiet_ms);

    void send(const char* what, const bytes& b);
    // One write per piece, gap_ms apart, so the host sees the bytes over many reads.
    void send_split(const char* what, const bytes& b, size_t piece, int gap_ms);
    // Returns once the host has read everything sent so far (pty), or after a
    // short pause (socket, where that cannot be seen).
    void wait_delivered();
    // The host program's pid, when the simulator started it (-1: unknown).
    void set_host_pid(pid_t pid) { host_pid_ = pid; }
    // When the command was started (mcu_clock_us): each frame received is
    // logged with its time since then ("received at T ms"), so that a test
    // measures a wait between the frames, on this clock, apart from how long
    // the command took to start.
    void set_start_us(int64_t us) { start_us_ = us; }
    int64_t since_start_us(int64_t us) const { return us - start_us_; }
    // After each "rx" line: "received at T ms".
    void log_received_at();
    // Stops (SIGSTOP) or resumes (SIGCONT) the host program, so that another
    // reader of the line is sure to take what is sent meanwhile. No-op when
    // the pid is unknown.
    void freeze_host(bool frozen);
    // Returns once the host has configured the line (pty), at once on a socket.
    void wait_host_configured();
    // Another process reconfigures the host's end of the pty: speed (a
    // termios speed code), VMIN 1 and VTIME 5, as a daemon would. No-op on
    // a socket.
    void reconfigure_host_line(unsigned speed_code);
    // Stops the host's output as tcflow(TCOOFF) by another holder of the line
    // does (or XOFF): the host's writes are held. No-op on a socket.
    void stop_host_output();
    // Holds the host's output with the line nearly full: stops reading and
    // writes filler (0x00) into the host's end until the line takes only
    // `room` more bytes, so the host's next frame is taken in part and the
    // rest waits. No-op on a socket.
    void hold_host_output(size_t room);
    static constexpr size_t kHoldStep = 1024;
    // Once the host has gone, reads what it left on the line and logs the
    // bytes that came after the filler (what the MCU would have received).
    void log_after_filler();
    // Bytes the host sent that were in no frame.
    uint64_t bytes_outside_frames() const { return bytes_read_ - frame_bytes_ - rx_.fill; }
    // True if the host has sent anything not yet taken.
    bool host_spoke();
    // While waiting in next(), send a 0x00 byte every period_ms (0: off).
    void set_noise(int period_ms) { noise_ms_ = period_ms; }
    void pause_ms(int ms);
    // The MCU disappears: its end of the line is closed.
    void vanish();
    bool vanished() const { return fd_ < 0; }

    // Logs every further frame as one the conversation did not call for,
    // until the host has gone.
    void drain_unexpected();
    int deviations() const { return deviations_; }
    // next() gives up once *stop is set (by a signal handler).
    void set_stop_flag(volatile sig_atomic_t* stop) { stop_ = stop; }
    void logf(const char* fmt, ...) __attribute__((format(printf, 2, 3)));

private:
    bool fill_once(int timeout_ms);
    void log_frame(const char* dir, const char* what, const bytes& b);

    int fd_;
    int tty_;
    std::string tty_path_;  // the host's end, to open for a moment once tty_ is released
    dev_t tty_rdev_ = 0;
    // The host's end for one look: tty_ while held, else opened by its path
    // (-1 on a socket, or when it cannot be opened); done_with closes it.
    int host_end() const;
    void done_with(int fd) const;
    void release_host_end_once_configured();
    int exit_fd_;
    FILE* log_;
    bool gone_ = false;
    int deviations_ = 0;
    int noise_ms_ = 0;
    volatile sig_atomic_t* stop_ = nullptr;
    pid_t host_pid_ = -1;
    // A SETUP that arrived where the conversation called for something else:
    // kept for the next conversation, which starts with it.
    bool held_setup_ = false;
    host_frame held_;
    rx_buffer rx_{};
    uint64_t bytes_read_ = 0, frame_bytes_ = 0;
    int64_t start_us_ = mcu_clock_us();
    bool descriptor_logged_ = false;
    void log_host_descriptor();
};
