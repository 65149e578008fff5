// The run's drain on a pty: how long it listens before it calls the line quiet.
#include <gtest/gtest.h>

#include <poll.h>

#include "diag/run.h"
#include "tests/test_support.h"

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

TEST(Drain, WaitsOneFullQuietPollOf100Ms) {
    test_pty pty;
    write_all(pty.master, hex("FF AA 00 07 99 03 6A 00 13"));
    CaptureStdout();
    const int64_t start = mono_ms();
    drain(pty.slave);
    const int64_t took = mono_ms() - start;
    EXPECT_EQ(GetCapturedStdout(), "");
    // Bytes waiting, then the 100 ms poll that brings nothing.
    EXPECT_GE(took, 100) << "quiet window cut short";
    EXPECT_LE(took, 100 + 250);
    pollfd p{pty.slave, POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 0), 0) << "stale bytes left on the line";
}

}  // namespace
