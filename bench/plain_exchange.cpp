// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The mcu-diag authors
// plain-exchange: the conversation mcu-diag holds, done the plain way, as the
// yardstick whole-run holds the shipped program against. It opens
// /dev/ttyS7 at 460800 as a raw line, drains it until 100 ms of quiet, and
// sends the same frames in the same order (SETUP, ACK, the version request,
// an ACK of each frame of types 05, 06 and 08 in the version wait, CLOSE),
// each write followed by tcdrain, with the same trace on stdout. Nothing
// else: no lock, no read-back of the settings, no restore, no bound on a
// write, no signal handling, no diagnosis. Exit status 0 when the version
// came, 1 otherwise.
//
// A benchmark's stand-in, not product code: it calls termios itself so that
// nothing of the program's own port layer is in the figure it is compared
// with. Only the frame codec (link/) is shared.
#include <fcntl.h>
#include <sys/select.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>

#include "link/frame.h"
#include "link/protocol.h"

namespace {

int64_t now_ms() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t{t.tv_sec} * 1000 + t.tv_nsec / 1000000;
}

void print_hex(const char* label, const uint8_t* b, size_t n) {
    std::printf("%s [len=%zu] ", label, n);
    for (size_t i = 0; i < n; ++i) std::printf("%02X ", b[i]);
    std::printf("\n");
}

int read_some(int fd, uint8_t* b, size_t size, int timeout_ms) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(fd, &set);
    timeval tv{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
    const int ready = select(fd + 1, &set, nullptr, nullptr, &tv);
    if (ready <= 0) return ready;
    return static_cast<int>(read(fd, b, size));
}

void send(int fd, const char* label, uint8_t seq, uint8_t type, const uint8_t* payload = nullptr,
          size_t payload_len = 0) {
    uint8_t out[32];
    const size_t n = build_frame(out, seq, type, payload, payload_len);
    print_hex(label, out, n);
    for (size_t done = 0; done < n;) {
        const ssize_t w = write(fd, out + done, n - done);
        if (w <= 0) break;
        done += static_cast<size_t>(w);
    }
    tcdrain(fd);
}

// The bytes received and not yet taken for a frame: kept from one receive to
// the next, so two frames that came in one read are both seen.
uint8_t g_rx[kFrameMaxLen];
size_t g_rx_len = 0;

// One valid frame within timeout_ms into frame/len; 0, or -1 on timeout.
int receive(int fd, uint8_t* frame, size_t* len, int timeout_ms) {
    const int64_t end = now_ms() + timeout_ms;
    for (;;) {
        for (size_t i = 0; i + kFrameMinLen <= g_rx_len; ++i) {
            if (g_rx[i] != kSync0 || g_rx[i + 1] != kSync1) continue;
            const size_t n = size_t{g_rx[i + 2]} << 8 | g_rx[i + 3];
            if (n < kFrameMinLen || n > kFrameMaxLen || i + n > g_rx_len) continue;
            if (calc_checksum(g_rx + i + 2, n - 3) != g_rx[i + n - 1]) continue;
            std::memcpy(frame, g_rx + i, n);
            *len = n;
            g_rx_len -= i + n;
            std::memmove(g_rx, g_rx + i + n, g_rx_len);
            return 0;
        }
        const int64_t left = end - now_ms();
        if (left <= 0) return -1;
        if (g_rx_len + kReadChunk > sizeof g_rx) {
            std::memmove(g_rx, g_rx + g_rx_len - kOverflowKeep, kOverflowKeep);
            g_rx_len = kOverflowKeep;
        }
        const int got = read_some(fd, g_rx + g_rx_len, kReadChunk,
                                  static_cast<int>(left < kPollMs ? left : kPollMs));
        if (got > 0) g_rx_len += static_cast<size_t>(got);
    }
}

}  // namespace

int main() {
    const char* path = "/dev/ttyS7";
    const int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        std::perror("open");
        return 1;
    }
    termios tio{};
    if (tcgetattr(fd, &tio) != 0) {
        std::perror("tcgetattr");
        return 1;
    }
    cfmakeraw(&tio);
    cfsetispeed(&tio, B460800);
    cfsetospeed(&tio, B460800);
    tio.c_cflag |= CLOCAL | CREAD;
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    if (tcsetattr(fd, TCSANOW, &tio) != 0) {
        std::perror("tcsetattr");
        return 1;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    tcflush(fd, TCIOFLUSH);
    std::printf("Opened %s @ %d\n", path, 460800);

    uint8_t scratch[kReadChunk];
    while (read_some(fd, scratch, sizeof scratch, 100) > 0) {
    }

    uint8_t frame[kFrameMaxLen], payload[kFrameMaxLen];
    size_t len = 0, payload_len = 0;
    uint8_t seq = 0, ft = 0;
    send(fd, "TX SETUP", 0x01, kFtSetup);
    if (receive(fd, frame, &len, 3000) != 0 ||
        parse_frame(frame, len, &seq, &ft, payload, &payload_len) != 0 || ft != kFtSetupAck) {
        std::printf("[FAIL] no SETUPACK\n");
        close(fd);
        return 1;
    }
    print_hex("RX", frame, len);
    send(fd, "TX ACK", seq, kFtAck);
    const uint8_t request[] = {0x01, 0x86, 0x02};
    send(fd, "TX REQ_TYPE(0x86)", 0x02, kFt06, request, sizeof request);
    if (receive(fd, frame, &len, 2500) == 0) print_hex("RX", frame, len);

    bool found = false;
    for (int attempt = 0; attempt < 5 && !found; ++attempt) {
        if (receive(fd, frame, &len, 3000) != 0) {
            std::printf("[TIMEOUT] attempt %d/5\n", attempt + 1);
            continue;
        }
        if (parse_frame(frame, len, &seq, &ft, payload, &payload_len) != 0) continue;
        print_hex("RX", frame, len);
        if (ft == kFt06 || ft == kFt08 || ft == kFt05) send(fd, "TX AUTO-ACK", seq, kFtAck);
        found = ft == kFt06 && payload_len >= 2 && payload[0] == 0x01 && payload[1] == 0x02;
    }
    std::printf(found ? "[FOUND] MCU Version Response!\n" : "[FAIL] no version response\n");
    send(fd, "TX CLOSE", 0x03, kFtClose);
    close(fd);
    return found ? 0 : 1;
}
