// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The mcu-diag authors
// mcu-diag: proves that the MCU answers on its UART and reads its version.
// The device, speed and exchange are fixed. --version and --help (-h) print
// and exit without touching the port; every other argument is ignored, each
// with a warning.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "diag/console.h"
#include "diag/explain.h"
#include "diag/run.h"

// Defined in the source the build generates (cmake/version.cmake).
extern const char mcu_diag_version[];

// The build's target and linking, for the report (CMakeLists.txt sets both).
#ifndef MCU_DIAG_BUILD_TARGET
#define MCU_DIAG_BUILD_TARGET ""
#endif
#ifndef MCU_DIAG_BUILD_STATIC
#define MCU_DIAG_BUILD_STATIC 0
#endif

namespace {
constexpr const char* kDevice = "/dev/ttyS7";
constexpr int kBaud = 460800;

// The null device is character device 1:3 wherever /dev/null leads.
constexpr unsigned kNullMajor = 1;
constexpr unsigned kNullMinor = 3;

bool is_null_device(const struct stat& st) {
    return S_ISCHR(st.st_mode) && major(st.st_rdev) == kNullMajor && minor(st.st_rdev) == kNullMinor;
}

// /dev/null, opened as the lowest free descriptor, only when it is the null
// device: a FIFO there would block the open for good, a link to the port
// would send the trace into the MCU. It may itself be a symbolic link (some
// systems make it one), so what counts is the node it leads to, not the name:
// a stat first, so that nothing else is ever opened (opening a tty has
// effects of its own, and its last close may hang it up), and a fstat of
// what was opened, in case it was replaced in between. -1 when it is not.
int open_null(int flags) {
    struct stat st {};
    if (stat("/dev/null", &st) != 0 || !is_null_device(st)) return -1;
    const int fd = open("/dev/null", flags | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return -1;
    if (fstat(fd, &st) != 0 || !is_null_device(st)) {
        close(fd);
        return -1;
    }
    return fd;
}

// No line may begin "mcu-diag ": the version string is the only one in the
// binary that does, so that `strings | grep` finds exactly one.
constexpr const char kUsage[] =
    "usage: mcu-diag [--json] | --help | --version\n"
    "\n"
    "Proves that the microcontroller (MCU) answers on its UART and reads its\n"
    "version: opens /dev/ttyS7 at 460800 baud (raw 8N1), holds a fixed\n"
    "conversation with the MCU and prints every frame sent and received, the\n"
    "MCU's version and a verdict. Run it as root. Other arguments are ignored.\n"
    "\n"
    "Exit status: 0 when the MCU's version response was received, 1 otherwise,\n"
    "and when SIGINT, SIGTERM, SIGHUP, SIGQUIT or SIGALRM ends the run, death\n"
    "by that signal.\n"
    "\n"
    "On a failure, lines beginning \"hint: \" on stderr say what was seen and\n"
    "what to check; \"warning: \" lines name a condition that may spoil a run.\n"
    "Each is described under DIAGNOSTICS in the manual: man mcu-diag\n"
    "\n"
    "  -j, --json  write one JSON document for scripts instead of the trace\n"
    "  -h, --help  print this text and exit\n"
    "  --version   print the version and exit\n";

enum class request { run, json, help, version };

// Every argument the program knows. Any other is ignored, with a warning,
// so that a script that thinks it chose a port or a speed is told it did not.
struct known_argument {
    const char* name;
    request what;
};
constexpr known_argument kKnown[] = {
    {"--help", request::help},
    {"-h", request::help},
    {"--version", request::version},
    {"--json", request::json},
    {"-j", request::json},
};

const known_argument* known(const char* arg) {
    for (const known_argument& k : kKnown)
        if (std::strcmp(arg, k.name) == 0) return &k;
    return nullptr;
}

// --help wins over --version wherever each stands, as with most tools.
request requested(int argc, char** argv) {
    request r = request::run;
    for (int i = 1; i < argc; ++i) {
        const known_argument* k = known(argv[i]);
        if (k != nullptr && k->what == request::help) return request::help;
        if (k != nullptr && k->what == request::version) r = request::version;
        if (k != nullptr && k->what == request::json && r == request::run) r = request::json;
    }
    return r;
}

// The report lists them too.
void warn_unknown(int argc, char** argv, run_options* opt) {
    for (int i = 1; i < argc; ++i) {
        if (known(argv[i]) != nullptr) continue;
        const std::string line = explain_argument_ignored(argv[i]);
        std::fputs(line.c_str(), stderr);
        opt->ignored_args.emplace_back(argv[i]);
        opt->ignored_lines += line;
    }
}

// 0 once the text is out whole; 1 when stdout would not take it (a full
// disk, a closed pipe), so a script that saves the version notices.
int print(const char* text) {
    const bool ok = std::fputs(text, stdout) >= 0 && std::fflush(stdout) == 0;
    return ok ? 0 : 1;
}

// Started with stdin, stdout or stderr closed (`mcu-diag >&-`, some init
// scripts), the port would open as that descriptor and the trace or the
// hints would go into the MCU's UART.
void fill_standard_descriptors() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free descriptor: this one, as those below are open.
        // Without the null device (a bare chroot, or something else at its
        // name), the root directory holds the place: every write to it
        // fails, none reaches a device.
        int held = open_null(fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (held < 0) held = open("/", O_RDONLY | O_DIRECTORY);
        if (held != fd && held >= 0) close(held);
    }
}
}  // namespace

int main(int argc, char** argv) {
    fill_standard_descriptors();
    // From the first line on, the usage and the warnings on the arguments
    // included: a descriptor a parent left non-blocking is waited for.
    console_open();
    int status = 0;
    switch (requested(argc, argv)) {
        case request::help:
            status = print(kUsage);
            break;
        case request::version:
            std::fputs(mcu_diag_version, stdout);
            status = print("\n");
            break;
        case request::run:
        case request::json: {
            run_options opt;
            opt.json = requested(argc, argv) == request::json;
            opt.version_string = mcu_diag_version;
            opt.argv.assign(argv, argv + argc);
            opt.build_target = MCU_DIAG_BUILD_TARGET;
            opt.build_static = MCU_DIAG_BUILD_STATIC != 0;
            warn_unknown(argc, argv, &opt);
            status = run_diagnostic(kDevice, kBaud, opt);
            break;
        }
    }
    console_close();
    return status;
}
