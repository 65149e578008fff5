// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The mcu-diag authors
// The report for scripts: one JSON document per run (`mcu-diag --json`),
// made from the run's record (verdict/evidence.h), its conclusion and the
// lines it printed. Pure: the same input always gives the same document.
//
// Its shape is described field by field in doc/report.schema.json. Its
// format version is a major and a minor: an added field raises the minor, a
// changed or removed one the major (and sets the minor to 0). The ids it
// carries (the conclusion's, each message's) are listed beside their lines
// in doc/hints.md.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "verdict/conclude.h"
#include "verdict/evidence.h"

inline constexpr int kReportFormatMajor = 2;
inline constexpr int kReportFormatMinor = 0;

enum class severity : uint8_t {
    hint,     // a conclusion's part: lines beginning "hint: "
    warning,  // a condition that may spoil the run: "warning: ", or the
              // trace's [HINT] line of a drain cut short
    error,    // a call that failed, as the system worded it (the open's)
};

// One message: a conclusion's part, a warning or an error, with its id.
struct report_message {
    std::string id;
    severity level = severity::hint;
    std::string lines;  // as printed: each line ends in a newline
    fact_kind facts = fact_kind::none;  // the facts carried beside it
};

// What the program knows of itself and of the machine it runs on.
struct report_build {
    std::string target;   // the processor it was built for: "aarch64"
    bool linked_static = false;
};
struct report_platform {
    std::string kernel_release;  // uname -r
    std::string machine;         // uname -m
};

struct report_input {
    std::string version_string;     // "mcu-diag 1.0.0 (git 1a2b3c4)"
    std::vector<std::string> argv;  // as the program was started
    std::vector<std::string> ignored_args;
    int exit_status = 0;            // 0, 1, or 128 + the stop signal
    std::vector<report_message> messages;
    report_build build;
    report_platform platform;
    int64_t started_ms = 0;         // when the run started: ms since the epoch, UTC
    int64_t duration_ms = 0;        // from then to the report
    std::string trace;              // stdout as it would have been without --json
};

// ms since the epoch as RFC 3339 in UTC, to the millisecond:
// "2026-12-19T17:54:35.123Z"; before 1970 as the epoch, after 9999 as its
// last millisecond.
std::string rfc3339_ms(int64_t ms);

// The whole document, ending in a newline.
std::string report_document(const report_input& in, const run_record& r, const conclusion& c);
