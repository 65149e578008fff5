// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The mcu-diag authors
// The report for scripts: one JSON document per run (`mcu-diag --json`),
// made from the run's record (verdict/evidence.h), its conclusion and the
// lines it printed. Pure: the same input always gives the same document.
//
// Its shape is described field by field in doc/report.schema.json; a change
// of shape raises kReportFormatVersion. The ids it carries (the conclusion's,
// each message's) are listed beside their lines in doc/hints.md.
#pragma once

#include <string>
#include <vector>

#include "verdict/conclude.h"
#include "verdict/evidence.h"

inline constexpr int kReportFormatVersion = 1;

// One stderr message: a conclusion's part or a warning, with its id.
struct report_message {
    std::string id;
    bool warning = false;
    std::string lines;  // as printed: each line ends in a newline
    fact_kind facts = fact_kind::none;  // the facts carried beside it
};

struct report_input {
    std::string version_string;     // "mcu-diag 1.0.0 (git 1a2b3c4)"
    std::vector<std::string> argv;  // as the program was started
    std::vector<std::string> ignored_args;
    int exit_status = 0;            // 0, 1, or 128 + the stop signal
    std::vector<report_message> messages;
};

// The whole document, ending in a newline.
std::string report_document(const report_input& in, const run_record& r, const conclusion& c);
