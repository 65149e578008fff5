// mcu-diag: proves that the MCU answers on its UART and reads its version.
// Takes no arguments; the device, speed and exchange are fixed.
#include "diag/console.h"
#include "diag/run.h"

namespace {
constexpr const char* kDevice = "/dev/ttyS7";
constexpr int kBaud = 460800;
}  // namespace

int main() {
    console_open();
    const int status = run_diagnostic(kDevice, kBaud);
    console_close();
    return status;
}
