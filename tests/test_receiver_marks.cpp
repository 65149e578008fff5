// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The mcu-diag authors
// The receiver's held marks: the rest of a frame that reaches the driver in
// parts while a mark waits, and the count of marks the scan meets.
#include <gtest/gtest.h>

#include <sys/ioctl.h>

#include <thread>

#include "link/frame.h"
#include "link/receiver.h"
#include "tests/test_support.h"

namespace {

bytes frame_of(uint8_t seq, uint8_t type, const bytes& payload) {
    bytes out(payload.size() + kFrameOverhead);
    build_frame(out.data(), seq, type, payload.data(), payload.size());
    return out;
}

void wait_readable(int fd, int n) {
    for (int queued = 0; queued < n; sleep_ms(1)) ioctl(fd, FIONREAD, &queued);
}

void wait_until_drained(int fd) {
    for (int queued = 1; queued > 0; sleep_ms(1)) ioctl(fd, FIONREAD, &queued);
}

// A frame whose head was held long enough to look stale, and whose rest is
// all in the driver before the next receive starts, but more than one read
// takes (a read brings at most 256 bytes): the first read leaves the frame
// incomplete, and its bytes are new. No timing window is involved: every
// byte is queued before the call.
TEST(HeldFrame, RestQueuedBeyondOneReadStillDeliversTheFrame) {
    test_pty pty;
    rx_buffer rx{};
    uint8_t out[kFrameMaxLen];
    size_t len = 0;
    bytes payload(393);
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i * 7);
    const bytes big = frame_of(0x05, 0x06, payload);
    ASSERT_EQ(big.size(), 400u);

    write_all(pty.master, bytes(big.begin(), big.begin() + 8));
    EXPECT_EQ(read_frame(pty.slave, &rx, out, &len, 150), -1);
    sleep_ms(20);  // the head is now well over 100 ms old
    write_all(pty.master, bytes(big.begin() + 8, big.end()));
    wait_readable(pty.slave, 392);

    ASSERT_EQ(read_frame(pty.slave, &rx, out, &len, 1000), 0);
    EXPECT_EQ(bytes(out, out + len), big);
    EXPECT_EQ(rx.fill, 0u);
}

// The same with the rest arriving while the call waits, after a part that
// was already queued: the mark must not be passed by the call's first look.
TEST(HeldFrame, RestInTwoPartsTheSecondLaterStillDeliversTheFrame) {
    test_pty pty;
    rx_buffer rx{};
    uint8_t out[kFrameMaxLen];
    size_t len = 0;
    const bytes version = hex("FF AA 00 0D 05 06 01 02 31 2E 32 00 53");

    write_all(pty.master, bytes(version.begin(), version.begin() + 4));
    EXPECT_EQ(read_frame(pty.slave, &rx, out, &len, 150), -1);
    sleep_ms(20);
    write_all(pty.master, bytes(version.begin() + 4, version.begin() + 8));
    wait_readable(pty.slave, 4);
    // The call takes the queued part at once, then polls; the last part is
    // written after it, from a thread that starts only once the first part
    // has left the driver.
    std::thread writer([&] {
        wait_until_drained(pty.slave);
        write_all(pty.master, bytes(version.begin() + 8, version.end()));
    });
    const int got = read_frame(pty.slave, &rx, out, &len, 1000);
    writer.join();
    ASSERT_EQ(got, 0);
    EXPECT_EQ(bytes(out, out + len), version);
}

// A mark counts once, wherever it lies, the stream's very first bytes
// included, however the reads cut it, and whether its frame is good, bad or
// still incomplete; a window begun over held bytes counts a mark at its start.
TEST(MarkCount, CountsAMarkInTheFirstFourBytesOfTheStream) {
    const bytes good = hex("FF AA 00 07 21 03 D4");
    const bytes bad = hex("FF AA 00 07 21 03 D5");
    const bytes held = hex("FF AA 00 20 01");
    struct mark_case {
        const char* name;
        bytes stream;
        uint64_t marks;
    };
    const mark_case cases[] = {
        {"at 0, header only", hex("FF AA 00 07"), 1},
        {"at 0, held", held, 1},
        {"at 0, bad checksum", bad, 1},
        {"at 0, good frame", good, 1},
        {"at 1", join({hex("00"), bad}), 1},
        {"at 2", join({hex("00 FF"), bad}), 1},
        {"at 3", join({hex("13 00 FF"), held}), 1},
        {"at 0, a frame inside it at 4", hex("FF AA 00 07 FF AA 00 07 21 03 D4"), 2},
        {"at 0, then a frame", join({bad, good}), 2},
        {"length 6 at 0 is no mark", hex("FF AA 00 06 00 00"), 0},
    };
    for (const auto& c : cases) {
        for (size_t chunk : {size_t{1}, size_t{2}, size_t{3}, c.stream.size()}) {
            rx_buffer rx{};
            uint8_t out[kFrameMaxLen];
            size_t len = 0;
            for (size_t at = 0; at < c.stream.size(); at += chunk) {
                const size_t n = std::min(chunk, c.stream.size() - at);
                rx_append(&rx, c.stream.data() + at, n);
                while (rx_scan(&rx, out, &len) == 0) {
                }
            }
            EXPECT_EQ(rx.stats.marks, c.marks) << c.name << ", reads of " << chunk;
        }
    }
    // A window that begins with a frame held from before counts its mark.
    rx_buffer rx{};
    const bytes both = join({good, bad});
    rx_append(&rx, both.data(), both.size());
    uint8_t out[kFrameMaxLen];
    size_t len = 0;
    ASSERT_EQ(rx_scan(&rx, out, &len), 0);
    rx_stats_begin(&rx);
    EXPECT_EQ(rx_scan(&rx, out, &len), -1);
    EXPECT_EQ(rx.stats.marks, 1u);
    EXPECT_EQ(rx.stats.bad_checksum, 1u);
}

}  // namespace
