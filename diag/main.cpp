// mcu-diag: proves that the MCU answers on its UART and reads its version.
// Takes no arguments; the device, speed and exchange are fixed.
#include <cstdio>

#include "diag/run.h"

namespace {
constexpr const char* kDevice = "/dev/ttyS7";
constexpr int kBaud = 460800;
}  // namespace

int main() {
    // Line-buffered even into a pipe, so `mcu-diag | tee log` shows progress live.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    return run_diagnostic(kDevice, kBaud);
}
