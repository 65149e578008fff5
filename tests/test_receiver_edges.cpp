// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The mcu-diag authors
// The receiver's edge paths: what passing a stale mark uncovers, the bytes
// read on the way in that the sync watch must see too, reads that find
// nothing on a live-looking line, and the UART counts that must back an
// image whose character has a low stop bit.
#include <gtest/gtest.h>

#include <sys/ioctl.h>
#include <unistd.h>

#include "link/frame.h"
#include "link/receiver.h"
#include "link/sync_image.h"
#include "serial/serial.h"
#include "tests/test_support.h"

namespace {

bytes frame_of(uint8_t seq, uint8_t type) {
    bytes f(kFrameOverhead);
    build_frame(f.data(), seq, type, nullptr, 0);
    return f;
}

void put(rx_buffer* rx, const bytes& b) {
    for (size_t at = 0; at < b.size(); at += kReadChunk)
        rx_append(rx, b.data() + at, std::min(kReadChunk, b.size() - at));
}

// A stale mark announcing 100 bytes, and inside its span a second mark
// (announcing 80) and a complete frame with a bad checksum. The scan held
// at the first mark never met them; once it is passed, each is met for the
// first time and counts, once.
TEST(StaleMarkPassed, MarksAndBadFramesBehindItCount) {
    bytes bad = frame_of(0x31, 0x08);
    bad.back() ^= 0x01;
    const bytes stream = join({hex("FF AA 00 64 01"), bad, hex("00 FF AA 00 50 02 03")});
    rx_buffer rx{};
    put(&rx, stream);
    uint8_t frame[kFrameMaxLen];
    size_t len = 0;
    ASSERT_EQ(rx_scan(&rx, frame, &len), -1);
    ASSERT_EQ(rx.stats.marks, 1u);
    ASSERT_EQ(rx.stats.bad_checksum, 0u);

    rx.last_rx_ms = 1000;
    EXPECT_EQ(rx_pass_stale_marks(&rx, 1000 + kStaleMarkMs), stream.size() - 5)
        << "both marks passed, up to the second one's first byte";
    EXPECT_EQ(rx.stats.marks, 3u) << "the bad frame's mark and the second held mark";
    EXPECT_EQ(rx.stats.bad_checksum, 1u);
    EXPECT_EQ(bytes(rx.stats.bad_first, rx.stats.bad_first + bad.size()), bad);

    // Scanned again, nothing counts twice.
    EXPECT_EQ(rx_scan(&rx, frame, &len), -1);
    EXPECT_EQ(rx.stats.marks, 3u);
    EXPECT_EQ(rx.stats.bad_checksum, 1u);
}

// Bytes that reach the driver while a stale mark is held are read before
// the mark is judged; the sync watch is shown them as a burst like any
// other. Here they are the 115200 image of the sync mark, after a quiet line.
TEST(StaleMarkPassed, TheSyncWatchSeesTheBytesReadOnTheWayIn) {
    test_pty pty;
    rx_buffer rx{};
    put(&rx, hex("FF AA 00 64 01 02"));  // held: 100 bytes announced
    rx.last_rx_ms = 0;                   // long ago: stale
    rx.stats.sync.line.in_burst = false;

    const bytes image = hex("F8 80 78 F8 00 12");
    write_all(pty.master, image);
    for (int queued = 0; queued < static_cast<int>(image.size()); sleep_ms(1))
        ioctl(pty.slave, FIONREAD, &queued);

    uint8_t frame[kFrameMaxLen];
    size_t len = 0;
    EXPECT_EQ(read_frame(pty.slave, &rx, frame, &len, 0), -1);
    const sync_tally& t = rx.stats.sync.tally;
    EXPECT_EQ(t.bytes, image.size());
    EXPECT_EQ(t.zeros, 1u);
    EXPECT_EQ(t.bursts, 1u);
    EXPECT_EQ(t.began[8], 1u) << "the 115200 image";
}

// A hung-up line signals input and the read brings nothing: that proves no
// quiet, so a burst under way goes on, and the next bytes are not a new one.
TEST(EmptyRead, IsNoQuietLine) {
    test_pty pty;
    close(pty.master);
    pty.master = -1;
    rx_buffer rx{};
    rx.stats.sync.line.in_burst = true;
    rx.stats.sync.line.head_n = 1;
    rx.stats.sync.line.head[0] = 0x13;
    uint8_t frame[kFrameMaxLen];
    size_t len = 0;
    uint8_t byte;
    serial_got got = serial_got::error;
    ASSERT_EQ(serial_read(pty.slave, &byte, 1, 0, &got), 0);
    ASSERT_EQ(got, serial_got::end) << "no read that found nothing staged";
    EXPECT_EQ(read_frame(pty.slave, &rx, frame, &len, 120), -1);
    EXPECT_TRUE(rx.stats.sync.line.in_burst);
    EXPECT_EQ(rx.stats.sync.tally.bursts, 0u);
}

// The UART's counts must show what each image holds: the header's 00 reads
// as a break on every receiver, and at 115200 one more character has a low
// stop bit, so there two flags per image, one of them a break, back it.
TEST(SyncJudge, FramingErrorsAndBreaksBothBackAStopBitImage) {
    struct row {
        const char* what;
        size_t image;  // index in the table
        long long framing, breaks;
        bool named;
    };
    const row rows[] = {
        {"230400, breaks", 0, 0, 3, true},
        {"230400, framing errors but too few breaks", 0, 3, 2, false},
        {"230400, none", 0, 0, 0, false},
        {"115200, framing errors and breaks", 8, 3, 3, true},
        {"115200, breaks", 8, 0, 6, true},
        {"115200, framing errors but too few breaks", 8, 6, 2, false},
        {"115200, too few", 8, 2, 3, false},
    };
    for (const auto& r : rows) {
        sync_tally t{};
        t.bursts = 3;
        t.began[r.image] = 3;
        t.bytes = 30;
        const sync_finding f = sync_judge(t, uart_errors{true, r.framing, r.breaks});
        EXPECT_EQ(f.kind, r.named ? sync_finding_kind::speed : sync_finding_kind::none) << r.what;
        if (r.named && f.image != nullptr) {
            EXPECT_EQ(f.image->baud, kSyncImageTable[r.image].baud) << r.what;
        }
    }
}

}  // namespace
