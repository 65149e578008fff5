// Running the shipped mcu-diag, unchanged, under the simulated MCU, and
// collecting what it printed, its exit status and what the MCU received.
//
// Environment:
//   MCU_DIAG_CMD     the command to test, words split on spaces (default: the
//                    mcu-diag of this build), e.g. "qemu-aarch64-static
//                    build-arm64/mcu-diag"
//   MCU_E2E_VALGRIND set to run the command under valgrind and require no
//                    errors, no leaks and no descriptor left open
#pragma once

#include <string>
#include <vector>

struct outcome {
    std::string out;
    std::string err;
    int status = -1;
    double wall_s = 0;
    double first_out_s = -1;  // when the first stdout byte arrived
    double cpu_s = 0;  // the simulator and the program together
    std::vector<std::string> received;  // frames the MCU received, as logged
    std::string sim_log;
    std::string valgrind_log;
};

std::vector<std::string> split_words(const std::string& s);
std::string slurp(const std::string& path);

// Runs mcu-sim with sim_args and the command under test; kills it after
// kill_after_s seconds (status -1 then), so a hang fails fast.
outcome run_under_sim(const std::vector<std::string>& sim_args, double kill_after_s);
