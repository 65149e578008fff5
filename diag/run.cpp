#include "diag/run.h"

#include <unistd.h>

#include <cerrno>

#include <cstdio>
#include <ctime>

#include "diag/hints.h"
#include "link/frame.h"
#include "link/receiver.h"
#include "serial/serial.h"

namespace {

constexpr int kDrainPollMs = 100;
constexpr size_t kDrainChunk = 256;
// A line that never pauses would keep the drain going forever.
constexpr int kDrainLimitMs = 1000;
constexpr int kSetupAckWaitMs = 3000;
constexpr int kFirstReplyWaitMs = 2500;
constexpr int kVersionWaitMs = 3000;
constexpr int kVersionAttempts = 5;

constexpr uint8_t kSetupSeq = 0x01;
constexpr uint8_t kRequestSeq = 0x02;
constexpr uint8_t kCloseSeq = 0x03;
constexpr uint8_t kRequestPayload[] = {0x01, 0x86, 0x02};
// A type-0x06 payload starting with these two bytes is the version response.
constexpr uint8_t kVersionTag0 = 0x01;
constexpr uint8_t kVersionTag1 = 0x02;

// Everything the conversation keeps between steps.
struct run_state {
    int fd = -1;
    rx_buffer rx{};                  // survives across receives: see rx_buffer
    uint8_t frame[kFrameMaxLen]{};   // last frame received, raw
    size_t frame_len = 0;
    uint8_t seq = 0;                 // decoded fields of that frame
    uint8_t ft = 0;
    uint8_t payload[kFrameMaxLen]{};
    size_t payload_len = 0;
    wait_mark wait{};                // what the port showed when a wait began
};

int64_t monotonic_ms() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t{t.tv_sec} * 1000 + t.tv_nsec / 1000000;
}

void send_frame(int fd, const char* label, uint8_t seq, uint8_t type,
                const uint8_t* payload = nullptr, size_t payload_len = 0) {
    uint8_t out[32];
    const size_t len = build_frame(out, seq, type, payload, payload_len);
    print_hex(label, out, len);
    // A failed write shows up as the missing reply; there is nothing else to do.
    serial_write(fd, out, len);
}

int receive(run_state& s, int timeout_ms) {
    return read_frame(s.fd, &s.rx, s.frame, &s.frame_len, timeout_ms);
}

int decode(run_state& s) {
    return parse_frame(s.frame, s.frame_len, &s.seq, &s.ft, s.payload, &s.payload_len);
}

// Bytes the MCU sent before this run (a reply to an earlier one, boot noise)
// must not be taken for answers: read until the line has been quiet a while.
void drain(int fd) {
    uint8_t scratch[kDrainChunk];
    const int64_t start = monotonic_ms();
    while (serial_read(fd, scratch, sizeof scratch, kDrainPollMs) > 0) {
        if (monotonic_ms() - start >= kDrainLimitMs) {
            std::printf("[HINT] Line never quiet for %d ms; stopped draining after %d ms\n",
                        kDrainPollMs, kDrainLimitMs);
            return;
        }
    }
}

// Returns true when the link is up, with the SETUPACK decoded in s.
bool link_setup(run_state& s) {
    drain(s.fd);
    hint_wait_begin(s.fd, &s.rx, &s.wait);
    send_frame(s.fd, "TX SETUP", kSetupSeq, kFtSetup);

    if (receive(s, kSetupAckWaitMs) != 0) {
        std::printf("[TIMEOUT] No SETUPACK received within 3s\n");
        std::printf("[HINT] MCU may be offline, wrong baud, or ttyS7 not connected to MCU\n");
        hint_wait_failure(s.fd, s.rx, s.wait);
        return false;
    }
    if (decode(s) != 0) {
        std::printf("[ERROR] Failed to parse SETUPACK\n");
        return false;
    }
    print_hex("RX", s.frame, s.frame_len);
    std::printf("  -> ft=0x%02X (%s) seq=0x%02X\n", s.ft,
                s.ft == kFtSetupAck ? "SETUPACK" : "???", s.seq);
    if (s.ft != kFtSetupAck) {
        std::printf("[ERROR] Expected SETUPACK(0x03), got 0x%02X\n", s.ft);
        hint_holders(s.fd);
        return false;
    }
    std::printf("[PASS] Link established (SETUPACK seq=0x%02X)\n\n", s.seq);
    return true;
}

bool is_version_response(const run_state& s) {
    return s.ft == kFt06 && s.payload_len >= 2 && s.payload[0] == kVersionTag0 &&
           s.payload[1] == kVersionTag1;
}

void print_version(const run_state& s) {
    std::printf("\n[FOUND] MCU Version Response!\n");
    if (s.payload_len <= 2) return;
    std::printf("  Version string: ");
    for (size_t i = 2; i < s.payload_len; ++i) {
        const uint8_t c = s.payload[i];
        std::printf("%c", c >= 0x20 && c <= 0x7E ? c : '?');
    }
    std::printf("\n  Version hex: ");
    for (size_t i = 2; i < s.payload_len; ++i) std::printf("%02X ", s.payload[i]);
    std::printf("\n");
}

// Returns true when the version response arrived.
bool version_query(run_state& s, uint8_t setupack_seq) {
    send_frame(s.fd, "TX ACK", setupack_seq, kFtAck);
    send_frame(s.fd, "TX REQ_TYPE(0x86)", kRequestSeq, kFt06, kRequestPayload,
               sizeof kRequestPayload);

    // The MCU's first reply is its acknowledgement of the request; it is shown
    // for the record only.
    if (receive(s, kFirstReplyWaitMs) == 0) {
        decode(s);
        print_hex("RX", s.frame, s.frame_len);
        std::printf("  -> ft=0x%02X seq=0x%02X\n", s.ft, s.seq);
    }

    std::printf("\nWaiting for MCU version response...\n");
    bool found = false;
    hint_wait_begin(s.fd, &s.rx, &s.wait);
    for (int attempt = 0; attempt < kVersionAttempts && !found; ++attempt) {
        if (receive(s, kVersionWaitMs) != 0) {
            std::printf("[TIMEOUT] attempt %d/%d\n", attempt + 1, kVersionAttempts);
            continue;
        }
        if (decode(s) != 0) {
            print_hex("RX (parse fail)", s.frame, s.frame_len);
            continue;
        }
        print_hex("RX", s.frame, s.frame_len);
        std::printf("  -> ft=0x%02X seq=0x%02X payload_len=%zu\n", s.ft, s.seq, s.payload_len);
        if (s.payload_len != 0) {
            std::printf("  -> payload: ");
            for (size_t i = 0; i < s.payload_len; ++i) std::printf("%02X ", s.payload[i]);
            std::printf("\n");
        }
        if (s.ft == kFt06 || s.ft == kFt08 || s.ft == kFt05)
            send_frame(s.fd, "TX AUTO-ACK", s.seq, kFtAck);
        if (is_version_response(s)) {
            print_version(s);
            found = true;
        }
    }
    if (!found) {
        std::printf("\n[FAIL] Did not receive MCU version response\n");
        hint_wait_failure(s.fd, s.rx, s.wait);
    }
    return found;
}

}  // namespace

void print_hex(const char* label, const uint8_t* bytes, size_t count) {
    std::printf("%s [len=%zu] ", label, count);
    for (size_t i = 0; i < count; ++i) std::printf("%02X ", bytes[i]);
    std::printf("\n");
}

int run_diagnostic(const char* path, int baud) {
    run_state s;
    s.fd = serial_open(path, baud);
    if (s.fd < 0) {
        const int err = errno;  // serial_open's failing call
        std::fprintf(stderr, "Failed to open %s\n", path);
        hint_open_failure(path, err);
        return 1;
    }
    std::printf("Opened %s @ %d\n", path, baud);

    bool found = false;
    if (link_setup(s)) {
        found = version_query(s, s.seq);
        // Once the link is up it is always closed, found or not.
        send_frame(s.fd, "TX CLOSE", kCloseSeq, kFtClose);
    }
    close(s.fd);
    return found ? 0 : 1;
}
