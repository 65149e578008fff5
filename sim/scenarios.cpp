// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The mcu-diag authors
#include "sim/scenarios.h"

#include <termios.h>

#include <cstdio>
#include <cstring>

#include "link/protocol.h"
#include "sim/mcu.h"
#include "sim/uart_line.h"

namespace {

constexpr uint8_t kFirstReplySeq = 0x02;  // the MCU acknowledges the request's seq

bytes cat(std::initializer_list<bytes> parts) {
    bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

bytes setupack(mcu& m) { return make_frame(m.opt.setupack_seq, kFtSetupAck); }
bytes version(mcu& m) { return make_frame(m.opt.version_seq, kFt06, m.opt.version_payload); }
bytes first_reply() { return make_frame(kFirstReplySeq, kFtAck); }

// Up to and including the SETUPACK; false when the host went away.
bool handshake(mcu& m) {
    if (!m.expect_setup()) return false;
    m.send("SETUPACK", setupack(m));
    return m.expect_ack(m.opt.setupack_seq);
}

// From the host's request to the end, with the MCU's frames after its first
// reply given as (frame, whether the host acknowledges it) pairs.
struct reply {
    const char* what;
    bytes frame;
    bool acked;
    uint8_t seq;
};

void version_phase(mcu& m, const std::vector<reply>& after_first) {
    if (!m.expect_request()) return;
    m.send("ACK (first reply)", first_reply());
    for (const auto& r : after_first) {
        m.wait_delivered();
        m.send(r.what, r.frame);
        if (r.acked && !m.expect_ack(r.seq)) return;
    }
    m.expect_close();
}

reply version_reply(mcu& m) { return {"version", version(m), true, m.opt.version_seq}; }

// Answers SETUP with `reply`, which carries the SETUPACK somewhere in it,
// then behaves like a healthy MCU.
void healthy_after(mcu& m, const char* what, const bytes& reply) {
    if (!m.expect_setup()) return;
    m.send(what, reply);
    if (!m.expect_ack(m.opt.setupack_seq)) return;
    version_phase(m, {version_reply(m)});
}

void healthy(mcu& m) { healthy_after(m, "SETUPACK", setupack(m)); }

void silent(mcu& m) { m.expect_setup(); }

void wrong_type(mcu& m) {
    if (!m.expect_setup()) return;
    m.send("0x06 instead of SETUPACK", make_frame(0x21, kFt06));
}

void silent_after_handshake(mcu& m) {
    if (!handshake(m)) return;
    if (!m.expect_request()) return;
    m.expect_close();
}

void line_reconfigured(mcu& m) {
    if (!m.expect_setup()) return;
    m.reconfigure_host_line(B115200);
}

// B0, the hang-up code: on a pty the line stays up, so only the settings tell.
void line_hung_up(mcu& m) {
    if (!m.expect_setup()) return;
    m.reconfigure_host_line(B0);
}

void output_stopped_after_request(mcu& m) {
    if (!handshake(m)) return;
    if (!m.expect_request()) return;
    m.stop_host_output();
    m.expect_close();
}

// The host's output held with room for 3 bytes once the request arrived: its
// next frame (the CLOSE, after a stop) is taken in part.
void close_held(mcu& m) {
    if (!handshake(m)) return;
    if (!m.expect_request()) return;
    m.hold_host_output(3);
    m.log_after_filler();
}

// A slow reader at the MCU's end: once the request arrived it reads nothing
// for 2 s (over a socket, the emulated UART's transmitter then stays busy:
// tests/vm/txwatch.c fills the rest), answers, then sends five frames of a
// type the host does not acknowledge, which use up its version wait, and
// reads again resume_ms later. The host's CLOSE, the one frame it sends after
// the first reply, waits in the UART's FIFO until then.
template <int resume_ms>
void tx_held(mcu& m) {
    if (!handshake(m)) return;
    if (!m.expect_request()) return;
    m.logf("not reading for 2 s");
    m.pause_ms(2000);
    m.send("ACK (first reply)", first_reply());
    m.pause_ms(100);
    bytes five;
    for (uint8_t seq = 0x31; seq <= 0x35; ++seq) five = cat({five, make_frame(seq, 0x07)});
    m.send("five frames of type 0x07", five);
    m.pause_ms(resume_ms);
    m.logf("reading again");
    m.expect_close();
}

// --- line noise -----------------------------------------------------------

bytes stale_bytes() {
    // A complete, valid frame among the stale bytes: it must not be taken
    // for an answer.
    return cat({{0x00, 0x13, 0xFF}, make_frame(0x99, kFtSetupAck), {0x42, 0x42}});
}

void stale(mcu& m) {
    // More stale output after the host opened the line, while it drains.
    m.wait_host_configured();
    for (int i = 0; i < 5 && !m.host_spoke(); ++i) {
        m.send("stale", cat({{0x17}, make_frame(0x98, kFtSetupAck)}));
        m.pause_ms(20);
    }
    healthy(m);
}

// Junk that holds no sync mark with a plausible length: lone FF, FF AA with
// lengths 3 (too short) and 2049 (too long), and plain noise.
bytes junk() { return {0x00, 0xFF, 0x13, 0xFF, 0xAA, 0x00, 0x03, 0xFF, 0xAA, 0x08, 0x01, 0xFF, 0x55}; }
bytes trailing_junk() { return {0xAA, 0x00, 0xFF}; }

void junk_around(mcu& m) {
    if (!m.expect_setup()) return;
    m.send("junk+SETUPACK+junk", cat({junk(), setupack(m), trailing_junk()}));
    if (!m.expect_ack(m.opt.setupack_seq)) return;
    if (!m.expect_request()) return;
    m.send("junk+ACK", cat({junk(), first_reply()}));
    m.wait_delivered();
    m.send("junk+version+junk", cat({junk(), version(m), trailing_junk()}));
    if (!m.expect_ack(m.opt.version_seq)) return;
    m.expect_close();
}

void split(mcu& m) {
    constexpr int kGapMs = 15;  // several bytes per 50 ms poll, one frame over many polls
    if (!m.expect_setup()) return;
    m.send_split("SETUPACK, a byte at a time", setupack(m), 1, kGapMs);
    if (!m.expect_ack(m.opt.setupack_seq)) return;
    if (!m.expect_request()) return;
    m.send_split("ACK, a byte at a time", first_reply(), 1, kGapMs);
    m.send_split("version, two bytes at a time", version(m), 2, kGapMs);
    if (!m.expect_ack(m.opt.version_seq)) return;
    m.expect_close();
}

void noisy(mcu& m) {
    m.wait_host_configured();
    m.set_noise(20);  // never 100 ms of quiet
    if (!m.expect_setup()) return;
    m.set_noise(0);
    m.send("SETUPACK", setupack(m));
    if (!m.expect_ack(m.opt.setupack_seq)) return;
    version_phase(m, {version_reply(m)});
}

void overflow(mcu& m) {
    if (!m.expect_setup()) return;
    m.send("3000 junk bytes", bytes(3000, 0x55));
    m.wait_delivered();
    m.send("SETUPACK", setupack(m));
    if (!m.expect_ack(m.opt.setupack_seq)) return;
    version_phase(m, {version_reply(m)});
}

// FF AA announcing 256 bytes, right in front of the SETUPACK.
bytes stray_sync() { return {0xFF, 0xAA, 0x01, 0x00}; }

void stray_sync_held(mcu& m) {
    if (!m.expect_setup()) return;
    // The stray mark holds the host's scan: it never sees the SETUPACK.
    m.send("stray sync (len 256)+SETUPACK", cat({stray_sync(), setupack(m)}));
}

void stray_sync_resolved(mcu& m) {
    if (!m.expect_setup()) return;
    m.send("stray sync (len 256)+SETUPACK", cat({stray_sync(), setupack(m)}));
    m.pause_ms(300);
    m.send("padding to cover the stray length", bytes(260, 0x00));
    if (!m.expect_ack(m.opt.setupack_seq)) return;
    version_phase(m, {version_reply(m)});
}

void bad_checksum(mcu& m) {
    bytes bad = make_frame(0x77, kFtSetupAck);
    bad.back() ^= 0x01;
    healthy_after(m, "SETUPACK with a bad checksum+good SETUPACK", cat({bad, setupack(m)}));
}

void bad_lengths(mcu& m) {
    // Length 6 and 4096: neither may hold the scan. The length-6 frame's
    // checksum holds for its announced length.
    bytes short_len = {0xFF, 0xAA, 0x00, 0x06, 0x21, 0xD8, 0x00};
    bytes long_len = {0xFF, 0xAA, 0x10, 0x00, 0x21, 0x03, 0x00, 0x00};
    healthy_after(m, "frames of length 6 and 4096+SETUPACK", cat({short_len, long_len, setupack(m)}));
}

void nested(mcu& m) {
    bytes outer = make_frame(0x66, kFt08, cat({{0x10}, setupack(m), {0x11}}));
    outer.back() ^= 0xFF;
    healthy_after(m, "bad frame carrying a SETUPACK", outer);
}

// A stray mark right behind the SETUPACK, in the same write: it holds the
// host's next receive, then must stop holding once its bytes have stopped.
void stray_sync_after_setupack(mcu& m) {
    healthy_after(m, "SETUPACK+stray sync (len 256)", cat({setupack(m), stray_sync()}));
}

// --- a line the host cannot read ------------------------------------------

constexpr int kHostBaud = 460800;

// Sends what the host's UART makes of `sent` at tx_baud, and logs it with
// the framing errors and breaks a real UART would flag (a pty carries none).
void send_at_speed(mcu& m, const char* what, const bytes& sent, int tx_baud, int error_ppm = 0,
                   const uart_design& host_uart = {}) {
    const auto chars = uart_at_other_speed(sent, tx_baud, kHostBaud, error_ppm, host_uart);
    m.logf("%s sent at %d arrives at %d as %zu byte(s) (* framing error, ! break): %s", what,
           tx_baud, kHostBaud, chars.size(), uart_describe(chars).c_str());
    char label[96];
    std::snprintf(label, sizeof label, "%s at %d, as received", what, tx_baud);
    m.send(label, uart_values(chars));
}

// The MCU runs at another speed. It reads the host's SETUP through the same
// line model, the other way round, as bytes that are no frame, so it never
// answers; what reaches the host is its own traffic. False when the host
// went away first.
bool hear_at_speed(mcu& m, int mcu_baud) {
    bytes raw;
    if (!m.hear_raw(raw, 20)) return false;
    const auto chars = uart_at_other_speed(raw, kHostBaud, mcu_baud);
    std::string hex;
    for (uint8_t c : uart_values(chars)) {
        char two[4];
        std::snprintf(two, sizeof two, " %02X", c);
        hex += two;
    }
    // Logged as received: the host's frame never arrives as one.
    m.logf("rx %zu byte(s) read at %d baud [len=%zu]%s", raw.size(), mcu_baud, chars.size(),
           hex.c_str());
    m.log_received_at();
    m.logf("(* framing error, ! break): %s", uart_describe(chars).c_str());
    return true;
}

// Its heartbeats (type 0x08), each after a quiet line, all inside the host's
// 3 s wait: a fixed number, so the host's count does not hang on timing.
constexpr int kHeartbeats = 3;
constexpr int kHeartbeatGapMs = 300;

template <int Baud>
void heartbeats_at(mcu& m) {
    if (!hear_at_speed(m, Baud)) return;
    for (int i = 0; i < kHeartbeats; ++i) {
        if (i != 0) m.pause_ms(kHeartbeatGapMs);
        const bytes beat = make_frame(static_cast<uint8_t>(0x10 + i), kFt08, bytes{0x00, 0x01});
        send_at_speed(m, "heartbeat (0x08)", beat, Baud);
    }
}

// The MCU has just reset and prints its boot banner at its own speed, a line
// at a time, and no frame.
template <int Baud>
void boot_text_at(mcu& m) {
    if (!hear_at_speed(m, Baud)) return;
    const char* lines[] = {"\r\nboot 2.4.1 (rev B)\r\n", "clock 48 MHz, uart ok\r\n"};
    for (const char* l : lines) {
        send_at_speed(m, "boot text", bytes(l, l + std::strlen(l)), Baud);
        m.pause_ms(kHeartbeatGapMs);
    }
}

// Another device's text at its own speed, one line after each quiet spell,
// as the host's UART (of the given design) reads it: what must never be
// taken for the MCU's frame header at some speed. Lines as a real
// transmitter times them: its baud clock error_ppm off.
struct text_at_speed {
    int baud;
    int error_ppm;
    uart_design host_uart;
    std::vector<const char*> lines;
};

void text_lines_at(mcu& m, const text_at_speed& t) {
    if (!m.expect_setup()) return;
    for (size_t i = 0; i < t.lines.size(); ++i) {
        if (i != 0) m.pause_ms(kHeartbeatGapMs);
        const char* l = t.lines[i];
        send_at_speed(m, "a line of text", bytes(l, l + std::strlen(l)), t.baud, t.error_ppm, t.host_uart);
    }
}

// Lines that begin with B, F, b or " at 115200 (a 48 MHz clock divided by
// 416: 115385 baud) read here as 80 00, a break after the 80.
const text_at_speed kBootLog115200 = {
    115200, 1603, {}, {"Booting...\r\n", "Failed to mount /data\r\n", "bad block 12\r\n", "\"eth0\" up\r\n"}};
// Lines that begin with OM, O- or O= at 250000, read by a 16550: FE 98 E6.
const text_at_speed kText250000 = {
    250000, 0, {true, false, 0}, {"OMX ready\r\n", "O-ring 3\r\n", "O=42\r\n"}};
// Boot at 153600, read by a 16550: E0 00, a break after the E0.
const text_at_speed kBoot153600 = {153600, 0, {true, false, 0}, {"Boot 2\r\n", "Boot ok\r\n", "Boot: 3\r\n"}};
// Lines that begin with A at 74880: E0 00, a break after the E0.
const text_at_speed kText74880 = {74880, 0, {}, {"ATE0\r\n", "AT+GMR\r\n", "AT+RST\r\n"}};
// OK at 115200: F8 80 78, as FF AA at 115200 begins.
const text_at_speed kOk115200 = {115200, 1603, {}, {"OK\r\n", "OK\r\n", "OK\r\n"}};

template <const text_at_speed& T>
void text_at(mcu& m) {
    text_lines_at(m, T);
}

// Another device's output on the port: a GPS receiver's position report.
void text_line(mcu& m) {
    if (!m.expect_setup()) return;
    const char text[] = "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47\r\n";
    m.send("a line of text", bytes(text, text + sizeof text - 1));
}

// Nothing drives the host's RX pin: it picks up interference.
void floating_rx(mcu& m) {
    if (!m.expect_setup()) return;
    constexpr int64_t kBitTicks = 16;
    const auto chars = uart_receive(floating_line(8, 120, 24, kBitTicks), kBitTicks);
    m.logf("a floating RX pin gives %zu byte(s) (* framing error, ! break): %s", chars.size(),
           uart_describe(chars).c_str());
    m.send("noise", uart_values(chars));
}

void bit_error(mcu& m) {
    if (!m.expect_setup()) return;
    bytes hit = setupack(m);
    hit[4] ^= 0x02;  // one bit of seq: the checksum no longer holds
    m.send("SETUPACK with one bit flipped", hit);
}

// The SETUPACK goes out while the host is stopped, and comes back only once
// the line's input queue is empty: with another reader on the port (--holder
// read) that reader is sure to have taken it.
void stolen_setupack(mcu& m) {
    if (!m.expect_setup()) return;
    m.freeze_host(true);
    m.send("SETUPACK (the host stopped)", setupack(m));
    m.wait_delivered();
    m.freeze_host(false);
}

// --- wiring faults whose reply tells the cause --------------------------------

// A loopback plug, or TX jumpered to RX: the host hears its own SETUP, byte
// for byte, and nothing else.
void looped(mcu& m) {
    if (!m.expect_setup()) return;
    m.send("SETUP, back through the loop", make_frame(0x01, kFtSetup));
}

// A half-duplex line (RS-485, one wire): the host's receiver hears its own
// SETUP, and the MCU's SETUPACK follows 2 ms behind it.
void half_duplex_echo(mcu& m) {
    if (!m.expect_setup()) return;
    m.send("SETUP, echoed by the host's own receiver", make_frame(0x01, kFtSetup));
    m.pause_ms(2);
    m.send("SETUPACK", setupack(m));
}

// The MCU's RX is not wired to the host's TX: it never hears SETUP, and its
// heartbeat (type 0x08) at the right speed is what arrives, on its own
// schedule rather than in answer.
constexpr int kHeartbeatAfterMs = 300;

void heartbeat_not_setupack(mcu& m) {
    if (!m.expect_setup()) return;
    m.pause_ms(kHeartbeatAfterMs);
    m.send("heartbeat (0x08); SETUP went unheard", make_frame(0x10, kFt08, bytes{0x00, 0x01}));
}

// The MCU hears SETUP, but a frame of its own leaves just before its answer:
// the SETUPACK comes 2 ms behind it.
void frame_before_setupack(mcu& m, const char* what, const bytes& first) {
    if (!m.expect_setup()) return;
    m.send(what, first);
    m.pause_ms(2);
    m.send("SETUPACK", setupack(m));
}

void heartbeat_before_setupack(mcu& m) {
    frame_before_setupack(m, "heartbeat (0x08)", make_frame(0x10, kFt08, bytes{0x00, 0x01}));
}

void ack_before_setupack(mcu& m) {
    frame_before_setupack(m, "ACK of SETUP", make_frame(0x01, kFtAck));
}

// The line only goes low, in stretches of many characters: an MCU held in
// reset with its TX low, a connector, noise. Read at 460800, each stretch is
// a run of 00s (breaks on a UART).
void low_stretches(mcu& m) {
    if (!m.expect_setup()) return;
    const size_t lengths[] = {9, 23, 6, 14};
    for (size_t i = 0; i < sizeof lengths / sizeof lengths[0]; ++i) {
        if (i != 0) m.pause_ms(200);
        m.send("the line low", bytes(lengths[i], 0x00));
    }
}

// An MCU in a reset loop pulls its TX low for a few milliseconds at each
// reset: the host reads each pulse as one 00 (with a break counted, on a
// real UART), each after a quiet line.
constexpr int kResets = 4;
constexpr int kResetGapMs = 300;

void reset_loop(mcu& m) {
    if (!m.expect_setup()) return;
    for (int i = 0; i < kResets; ++i) {
        if (i != 0) m.pause_ms(kResetGapMs);
        m.logf("reset %d: TX low for 3 ms, read at 460800 as 00 (a break on a UART)", i + 1);
        m.send("00 (the line low)", bytes{0x00});
    }
}

// --- the version phase ------------------------------------------------------

void version_first(mcu& m) {
    if (!handshake(m)) return;
    if (!m.expect_request()) return;
    m.send("version as the first reply", version(m));
    m.wait_delivered();
    const uint8_t again = static_cast<uint8_t>(m.opt.version_seq + 1);
    m.send("version again", make_frame(again, kFt06, m.opt.version_payload));
    if (!m.expect_ack(again)) return;
    m.expect_close();
}

// The first reply comes 2.75 s after the request: after the host's 2.5 s
// first-reply wait, well inside its first version wait.
void late_first_reply(mcu& m) {
    if (!handshake(m)) return;
    if (!m.expect_request()) return;
    m.pause_ms(2750);
    m.send("ACK (first reply), late", first_reply());
    m.wait_delivered();
    m.send("version", version(m));
    if (!m.expect_ack(m.opt.version_seq)) return;
    m.expect_close();
}

// The MCU's acknowledgement of the request, 2.75 s late, then nothing: with
// a SETUPACK of seq 0x02 it is byte for byte the ACK the host sent.
void late_ack_then_silence(mcu& m) {
    if (!handshake(m)) return;
    if (!m.expect_request()) return;
    m.pause_ms(2750);
    m.send("ACK (first reply), late", first_reply());
    m.expect_close();
}

// The host's output is stopped (TCOOFF) once the request arrived, and the
// version response still goes out: the host's AUTO-ACK and CLOSE never leave.
void version_then_output_stopped(mcu& m) {
    if (!handshake(m)) return;
    if (!m.expect_request()) return;
    m.stop_host_output();
    m.send("ACK (first reply)", first_reply());
    m.wait_delivered();
    m.send("version", version(m));
    // Whatever the host's stopped output lets through at its exit.
    host_frame f;
    while (m.next(f)) m.logf("after the stop: type 0x%02X seq=0x%02X", f.ft, f.seq);
}

void slow_version(mcu& m) {
    if (!handshake(m)) return;
    if (!m.expect_request()) return;
    m.send("ACK (first reply)", first_reply());
    m.pause_ms(1000);
    m.send("version", version(m));
    if (!m.expect_ack(m.opt.version_seq)) return;
    m.expect_close();
}

void other_types(mcu& m) {
    if (!handshake(m)) return;
    // The 0x05 frame carries the version tag 01 02: only type 0x06 is the version.
    version_phase(m, {{"0x08, empty", make_frame(0x10, kFt08), true, 0x10},
                      {"0x05 with 01 02", make_frame(0x11, kFt05, bytes{0x01, 0x02}), true, 0x11},
                      {"0x07 (not acknowledged)", make_frame(0x12, 0x07), false, 0},
                      version_reply(m)});
}

void not_version(mcu& m) {
    if (!handshake(m)) return;
    version_phase(m, {{"0x06 with 01 03", make_frame(0x12, kFt06, bytes{0x01, 0x03, 0x39}), true, 0x12},
                      version_reply(m)});
}

void bare_version(mcu& m) {
    if (!handshake(m)) return;
    version_phase(m, {{"version with no text", make_frame(m.opt.version_seq, kFt06, bytes{0x01, 0x02}),
                       true, m.opt.version_seq}});
}

void high_bytes(mcu& m) {
    // Every field above 0x7F, and a version text with unprintable bytes.
    if (!m.expect_setup()) return;
    m.send("SETUPACK", make_frame(0x90, kFtSetupAck));
    if (!m.expect_ack(0x90)) return;
    if (!m.expect_request()) return;
    m.send("first reply of type 0xC1", make_frame(0xFE, 0xC1));
    m.wait_delivered();
    const bytes text = {0x01, 0x02, 0x41, 0x7F, 0x80, 0x1F, 0xFF, 0x20, 0x7E, 0x00};
    m.send("version", make_frame(0xA5, kFt06, text));
    if (!m.expect_ack(0xA5)) return;
    m.expect_close();
}

void one_write(mcu& m) {
    if (!handshake(m)) return;
    if (!m.expect_request()) return;
    m.send("first reply+version in one write", cat({first_reply(), version(m)}));
    if (!m.expect_ack(m.opt.version_seq)) return;
    m.expect_close();
}

// The 0x08 frame comes in the same read as the first reply, so the version
// wait begins with it already in the host's buffer; then nothing more.
void held_frame(mcu& m) {
    if (!handshake(m)) return;
    if (!m.expect_request()) return;
    m.freeze_host(true);  // one write, and one read of all of it
    m.send("first reply+0x08 in one write", cat({first_reply(), make_frame(0x10, kFt08)}));
    m.pause_ms(20);
    m.freeze_host(false);
    if (!m.expect_ack(0x10)) return;
    m.expect_close();
}

// The same two frames as held-frame, 200 ms apart: the same conclusion.
void heartbeat_after_first_reply(mcu& m) {
    if (!handshake(m)) return;
    if (!m.expect_request()) return;
    m.send("ACK (first reply)", first_reply());
    m.pause_ms(200);
    m.send("0x08", make_frame(0x10, kFt08));
    if (!m.expect_ack(0x10)) return;
    m.expect_close();
}

// Five frames of five types in the version wait, none the version: more
// than one line of 80 columns lists.
void many_types(mcu& m) {
    if (!handshake(m)) return;
    version_phase(m, {{"0x08", make_frame(0x10, kFt08), true, 0x10},
                      {"0x05", make_frame(0x11, kFt05), true, 0x11},
                      {"0x07 (not acknowledged)", make_frame(0x12, 0x07), false, 0},
                      {"0x09 (not acknowledged)", make_frame(0x13, 0x09), false, 0},
                      {"0x0A (not acknowledged)", make_frame(0x14, 0x0A), false, 0}});
}

// The request's ACK at once, then nothing: firmware that does not know the
// request.
void ack_then_silence(mcu& m) {
    if (!handshake(m)) return;
    if (!m.expect_request()) return;
    m.send("ACK (first reply)", first_reply());
    m.expect_close();
}

// The version response as the first reply, where it is shown only, then
// nothing.
void version_first_then_silence(mcu& m) {
    if (!handshake(m)) return;
    if (!m.expect_request()) return;
    m.send("version (first reply)", version(m));
    m.expect_close();
}

// The host's output stopped before SETUP: SETUP never leaves, and the MCU's
// own heartbeat comes a second after the host configured the line (its
// drain over, its SETUP held: within the SETUPACK wait).
void heartbeat_behind_held_setup(mcu& m) {
    m.wait_host_configured();
    m.stop_host_output();
    m.pause_ms(1000);
    m.send("heartbeat (0x08)", make_frame(0x10, kFt08));
}

// The host's output stopped once SETUP arrived: its ACK and request never
// leave, and the MCU's status frames (0x05) still come, one as the first
// reply and five in the version wait, whose AUTO-ACKs never leave either.
void status_behind_held_request(mcu& m) {
    if (!m.expect_setup()) return;
    m.stop_host_output();
    m.send("SETUPACK", setupack(m));
    // The ACK and the request each held for the write's 100 ms: then the
    // wait for the first reply.
    m.pause_ms(1000);
    m.send("status (0x05)", make_frame(0x40, kFt05));
    m.wait_delivered();
    bytes five;
    for (uint8_t seq = 0x41; seq <= 0x45; ++seq) five = cat({five, make_frame(seq, kFt05)});
    m.send("five status frames (0x05)", five);
}

// Bytes that are no frame behind the first reply, in the same write: the
// version wait begins with them held and nothing comes after.
void held_junk(mcu& m) {
    if (!handshake(m)) return;
    if (!m.expect_request()) return;
    m.freeze_host(true);  // one write, and one read of all of it
    m.send("first reply+junk in one write", cat({first_reply(), {0x13, 0x37, 0x00, 0x42}}));
    m.pause_ms(20);
    m.freeze_host(false);
    m.expect_close();
}

// --- the MCU disappearing ---------------------------------------------------

void vanish_before_setupack(mcu& m) {
    if (!m.expect_setup()) return;
    m.vanish();
}

void vanish_after_setupack(mcu& m) {
    if (!handshake(m)) return;  // the host's ACK proves the SETUPACK arrived
    m.vanish();
}

void vanish_in_version_wait(mcu& m) {
    if (!handshake(m)) return;
    if (!m.expect_request()) return;
    m.send("ACK (first reply)", first_reply());
    m.wait_delivered();
    m.send("0x08", make_frame(0x10, kFt08));
    if (!m.expect_ack(0x10)) return;  // the host is in its version wait
    m.vanish();
}

const std::vector<scenario> kScenarios = {
    {"healthy", "answers everything at once; version \"1.2\" (see --version)", healthy},
    {"silent", "never answers", silent},
    {"wrong-type", "answers SETUP with a type-0x06 frame", wrong_type},
    {"silent-after-handshake", "answers SETUP, then never again", silent_after_handshake},
    {"line-reconfigured", "never answers; the host's line is set to 115200 baud after SETUP",
     line_reconfigured},
    {"line-hung-up", "never answers; the host's line is set to speed 0 (hang up) after SETUP",
     line_hung_up},
    {"output-stopped-after-request",
     "answers SETUP, then stops the host's output (TCOOFF) once the request arrived",
     output_stopped_after_request},
    {"close-held",
     "answers SETUP; once the request arrived, fills the host's output until it takes only 3 "
     "more bytes, and logs what reaches the MCU after the filler",
     close_held},
    {"tx-held",
     "answers SETUP; reads nothing for 2 s once the request arrived, then answers with five "
     "frames of type 0x07 and reads again 150 ms later",
     tx_held<150>},
    {"tx-stuck", "as tx-held, but reads again only 1 s after the five frames", tx_held<1000>},
    {"stale", "stale bytes (with a valid frame) on the line before and while the host drains",
     stale, stale_bytes},
    {"junk", "junk and false sync marks around every frame", junk_around},
    {"split", "every frame split over many writes and polls", split},
    {"noisy", "a byte every 20 ms until SETUP: the line is never quiet", noisy},
    {"overflow", "3000 junk bytes, then the SETUPACK", overflow},
    {"stray-sync", "FF AA announcing 256 bytes in front of the SETUPACK, nothing after",
     stray_sync_held},
    {"stray-sync-resolved", "as stray-sync, then enough padding to cover the 256 bytes",
     stray_sync_resolved},
    {"bad-checksum", "a SETUPACK with a wrong checksum, then a good one", bad_checksum},
    {"bad-lengths", "frames announcing lengths 6 and 4096, then the SETUPACK", bad_lengths},
    {"nested", "a SETUPACK inside the payload of a frame with a wrong checksum", nested},
    {"stray-sync-after-setupack",
     "FF AA announcing 256 bytes right behind the SETUPACK, in the same write; then healthy",
     stray_sync_after_setupack},
    {"heartbeats-9600", "runs at 9600 baud: no answer, 3 heartbeats (0x08); the host sees breaks",
     heartbeats_at<9600>},
    {"heartbeats-57600", "runs at 57600 baud: no answer, 3 heartbeats (0x08)", heartbeats_at<57600>},
    {"heartbeats-115200", "runs at 115200 baud: no answer, 3 heartbeats (0x08)",
     heartbeats_at<115200>},
    {"heartbeats-230400", "runs at 230400 baud: no answer, 3 heartbeats (0x08)",
     heartbeats_at<230400>},
    {"heartbeats-921600", "runs at 921600 baud: no answer, 3 heartbeats (0x08)",
     heartbeats_at<921600>},
    {"boot-text-115200", "runs at 115200 baud: no answer, two lines of boot text", boot_text_at<115200>},
    {"text-115200", "answers SETUP with 4 lines of text at 115200 that begin B, F, b and \"",
     text_at<kBootLog115200>},
    {"text-250000", "answers SETUP with 3 lines of text at 250000 (OM, O-, O=), a 16550 reading them",
     text_at<kText250000>},
    {"text-153600", "answers SETUP with 3 lines of text at 153600 that begin Boot, a 16550 reading them",
     text_at<kBoot153600>},
    {"text-74880", "answers SETUP with 3 lines of text at 74880 that begin A", text_at<kText74880>},
    {"text-ok-115200", "answers SETUP with 3 lines \"OK\" at 115200", text_at<kOk115200>},
    {"text-line", "answers SETUP with a line of text (another device's output)", text_line},
    {"floating-rx", "answers SETUP with noise, as from a floating RX pin", floating_rx},
    {"bit-error", "answers SETUP with a SETUPACK hit by one bit error, nothing else", bit_error},
    {"looped", "a loop (plug, TX wired to RX): the host's own SETUP comes back, nothing else",
     looped},
    {"half-duplex-echo", "the host hears its own SETUP, and the SETUPACK 2 ms behind it",
     half_duplex_echo},
    {"heartbeat-not-setupack",
     "never hears SETUP (RX not wired); its heartbeat (0x08) at 460800 arrives instead",
     heartbeat_not_setupack},
    {"heartbeat-before-setupack", "a heartbeat (0x08), then the SETUPACK 2 ms behind it",
     heartbeat_before_setupack},
    {"ack-before-setupack", "an ACK of SETUP, then the SETUPACK 2 ms behind it",
     ack_before_setupack},
    {"low-stretches", "answers SETUP with the line low in four long stretches (runs of 00s)",
     low_stretches},
    {"reset-loop", "resets 4 times, 300 ms apart: each reset a lone 00 (a break on a UART)",
     reset_loop},
    {"stolen-setupack",
     "sends the SETUPACK while the host is stopped, so another reader (--holder read) takes it",
     stolen_setupack},
    {"version-first", "the version response as the first reply, then again", version_first},
    {"other-types", "frames of types 0x08, 0x05 and 0x07 before the version", other_types},
    {"not-version", "a type-0x06 frame with payload 01 03 before the version", not_version},
    {"bare-version", "a version response of exactly 01 02", bare_version},
    {"high-bytes", "seq, type and version bytes of 0x7F and above, and below 0x20", high_bytes},
    {"one-write", "first reply and version response in one write", one_write},
    {"held-frame", "first reply and a type-0x08 frame in one write, then silence", held_frame},
    {"held-junk", "first reply and 4 bytes that are no frame in one write, then silence", held_junk},
    {"heartbeat-after-first-reply", "first reply, a type-0x08 frame 200 ms later, then silence",
     heartbeat_after_first_reply},
    {"ack-then-silence", "acknowledges the request at once, then never answers again",
     ack_then_silence},
    {"many-types", "frames of types 0x08, 0x05, 0x07, 0x09 and 0x0A, never the version",
     many_types},
    {"version-first-then-silence", "the version response as the first reply, then silence",
     version_first_then_silence},
    {"heartbeat-behind-held-setup",
     "stops the host's output (TCOOFF) before SETUP, then sends a heartbeat (0x08)",
     heartbeat_behind_held_setup},
    {"status-behind-held-request",
     "stops the host's output once SETUP arrived, answers it, then sends six status frames (0x05)",
     status_behind_held_request},
    {"late-first-reply", "the first reply 2.75 s after the request, then the version",
     late_first_reply},
    {"late-ack-then-silence", "acknowledges the request 2.75 s late, then never answers again",
     late_ack_then_silence},
    {"version-then-output-stopped",
     "stops the host's output (TCOOFF) once the request arrived, then sends the version",
     version_then_output_stopped},
    {"slow-version", "the version response 1 s after the first reply", slow_version},
    {"vanish-before-setupack", "the MCU's end closes when SETUP arrives", vanish_before_setupack},
    {"vanish-after-setupack", "the MCU's end closes once the SETUPACK was acknowledged",
     vanish_after_setupack},
    {"vanish-in-version-wait", "the MCU's end closes during the version wait",
     vanish_in_version_wait},
};

}  // namespace

const std::vector<scenario>& all_scenarios() { return kScenarios; }

const scenario* find_scenario(const char* name) {
    for (const auto& s : kScenarios)
        if (std::strcmp(s.name, name) == 0) return &s;
    return nullptr;
}
