// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The mcu-diag authors
// Every way doc/hints.md says a line can be staged with mcu-sim, run: the
// shipped binary under the simulator with those options (or, for a staging
// written `mcu-diag ARGS`, given ARGS against a healthy MCU) must print that
// line (placeholders such as N, P and XX ... stand for any text). A table
// row whose staging no longer produces its line fails here, not in the
// hands of someone following the table. README's example runs are checked
// the same way.
#include <gtest/gtest.h>

#include <linux/landlock.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cctype>
#include <csignal>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e_support.h"

namespace {

struct staged {
    std::string name;
    int line = 0;  // in doc/hints.md
    std::string text;  // the line as the table writes it
    std::vector<std::string> sim_args;
    std::vector<std::string> args;  // the program's own, with `mcu-diag ARGS`
    int signo = 0;  // sent half a second after the MCU received SETUP
    bool stdout_full = false;
};

std::ostream& operator<<(std::ostream& os, const staged& s) { return os << s.name; }

std::vector<std::string> cells(const std::string& row) {
    std::vector<std::string> out;
    std::stringstream in(row);
    std::string cell;
    std::getline(in, cell, '|');  // before the first bar
    while (std::getline(in, cell, '|')) {
        const size_t a = cell.find_first_not_of(' ');
        const size_t b = cell.find_last_not_of(' ');
        out.push_back(a == std::string::npos ? "" : cell.substr(a, b - a + 1));
    }
    if (!out.empty() && out.back().empty()) out.pop_back();  // after the last bar
    return out;
}

std::vector<std::string> code_spans(const std::string& s) {
    std::vector<std::string> out;
    static const std::regex span("`([^`]*)`");
    for (std::sregex_iterator i(s.begin(), s.end(), span), end; i != end; ++i) out.push_back((*i)[1]);
    return out;
}

std::vector<std::string> words(const std::string& s) {
    std::vector<std::string> out;
    std::stringstream in(s);
    for (std::string w; in >> w;) out.push_back(w == "\"\"" ? "" : w);
    return out;
}

// Named by the line's first words and the staging, so a row added above
// does not rename every test below it.
std::string test_name(const std::string& text, const std::vector<std::string>& args, int signo,
                      bool full) {
    std::string n;
    int words = 0;
    bool gap = false;
    for (char c : text.substr(text.find(' ') + 1)) {  // past "hint:" / "warning:"
        if (std::isalnum(static_cast<unsigned char>(c))) {
            if (gap && !n.empty()) n += '_';
            gap = false;
            n += c;
        } else if (!gap) {
            gap = true;
            if (!n.empty() && ++words == 6) break;
        }
    }
    for (const auto& a : args) {
        n += '_';
        for (char c : a) n += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    }
    if (signo != 0) n += signo == SIGINT ? "_then_SIGINT" : "_then_SIGTERM";
    if (full) n += "_stdout_full";
    return n;
}

// Every staging the tables name, one entry each.
std::vector<staged> load() {
    std::vector<staged> out;
    std::ifstream in(MCU_HINTS_PATH);
    int staging_col = -1, number = 0;
    for (std::string row; std::getline(in, row);) {
        ++number;
        if (row.rfind("|", 0) != 0) {
            staging_col = -1;
            continue;
        }
        const std::vector<std::string> c = cells(row);
        if (staging_col < 0) {  // the header
            for (size_t i = 0; i < c.size(); ++i)
                if (c[i].rfind("staged by", 0) == 0) staging_col = static_cast<int>(i);
            if (staging_col < 0) staging_col = 1000;  // a table without the column
            continue;
        }
        if (staging_col >= static_cast<int>(c.size())) continue;
        if (c[0].rfind("`hint: ", 0) != 0 && c[0].rfind("`warning: ", 0) != 0) continue;
        const std::string& how = c[staging_col];
        if (how.rfind("not staged", 0) == 0) continue;
        const std::string text = code_spans(c[0]).front();
        const int signo = how.find("then SIGINT") != std::string::npos    ? SIGINT
                          : how.find("then SIGTERM") != std::string::npos ? SIGTERM
                                                                           : 0;
        std::vector<std::string> last;
        for (const std::string& span : code_spans(how)) {
            staged s;
            s.line = number;
            s.text = text;
            s.signo = signo;
            if (span == "/dev/full") {
                s.sim_args = {"--scenario", "healthy"};
                s.stdout_full = true;
            } else if (span.rfind("mcu-diag ", 0) == 0) {
                s.sim_args = {"--scenario", "healthy"};
                s.args = words(span.substr(9));
            } else if (span.rfind("--", 0) == 0) {
                s.sim_args = words(span);
            } else if (!last.empty() && last[0] == "--scenario" && span.find('*') == std::string::npos) {
                s.sim_args = {"--scenario", span};  // more scenarios after the first
            } else {
                continue;  // a wildcard or a word in the prose
            }
            last = s.sim_args;
            s.name = test_name(text, s.args.empty() ? s.sim_args : s.args, signo, s.stdout_full);
            for (const auto& o : out)
                if (o.name == s.name) s.name += "_line" + std::to_string(number);
            out.push_back(s);
        }
    }
    return out;
}

// The table's line as a pattern: its capitals stand for numbers, names,
// bytes and paths; a list of them that ends in an ellipsis ("NAME NAME …")
// for one item or more; an ellipsis alone for whatever follows.
std::regex pattern(const std::string& text_in) {
    static const std::regex list(R"(\b(NAME|G|XX|GROUP)( (NAME|G|XX|GROUP))* …( and N more)?)");
    const std::string text = std::regex_replace(text_in, list, "\x01");
    static const std::regex placeholder(
        R"(\x01|…|0xNN|crw-rw----|\b(P|N|M|L|U|G|H|B|C|V|XX|HH|LL|NAME|USER|GROUP|MAJ:MIN|TARGET|PATH|COMM|SIG|ERROR|WHY|0MMM|ARG)\b)");
    static const std::regex special(R"([.^$|()\\[\]{}*+?])");
    // A count of one reads in the singular: "1 frame", "N frames".
    static const std::regex plural(R"(^( [a-z]+)s\b)");
    std::string re;
    bool after_count = false;
    // ... and "1 frame failed its checksum", "N frames failed their checksum".
    static const std::regex their(R"(\btheir\b)");
    auto literal = [&](const std::string& chunk) {
        std::string r = std::regex_replace(chunk, special, "\\$&");
        r = std::regex_replace(r, their, "(their|its)");
        if (after_count) r = std::regex_replace(r, plural, "$1s?", std::regex_constants::format_first_only);
        re += r;
    };
    std::string::const_iterator from = text.begin();
    for (std::sregex_iterator i(text.begin(), text.end(), placeholder), end; i != end; ++i) {
        literal(std::string(from, (*i)[0].first));
        re += (*i)[0] == "\x01"       ? ".+"
              : (*i)[0] == "…"          ? ".*"
              : (*i)[0] == "crw-rw----" ? "c[-rwxsStT]{9}"  // a mode as ls -l shows it
                                        : ".+?";
        after_count = (*i)[0] == "N" || (*i)[0] == "M" || (*i)[0] == "H";
        from = (*i)[0].second;
    }
    literal(std::string(from, text.end()));
    return std::regex(re);
}

bool needs_root(const std::vector<std::string>& args) {
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        const std::string next = i + 1 < args.size() ? args[i + 1] : "";
        if (a == "--as" || (a == "--holder" && (next == "excl" || next == "escapes")) ||
            (a == "--device-node" && next.rfind("char:", 0) == 0) || a == "--extra-node")
            return true;
    }
    return false;
}

bool has(const std::vector<std::string>& args, const char* word) {
    for (const auto& a : args)
        if (a == word) return true;
    return false;
}

class Staged : public ::testing::TestWithParam<staged> {};

TEST_P(Staged, PrintsItsLine) {
    const staged& s = GetParam();
    if (needs_root(s.sim_args) && geteuid() != 0) GTEST_SKIP() << "needs root";
    if (has(s.sim_args, "--landlock-deny") &&
        syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION) < 1)
        GTEST_SKIP() << "no Landlock in this kernel";
    run_options o;
    o.kill_after_s = 40;
    o.args = s.args;
    o.stdout_to_dev_full = s.stdout_full;
    if (s.signo != 0) {
        o.signal = s.signo;
        o.signal_after = "rx SETUP";
        o.signal_delay_ms = 500;
        // Once the simulator has the line held, not after a guess at how
        // long filling it takes on a busy machine.
        if (has(s.sim_args, "close-held")) {
            o.signal_after = "the host's output held";
            o.signal_delay_ms = 0;
        }
    }
    const outcome r = run_under_sim(s.sim_args, o);
    ASSERT_NE(r.status, -1) << "still running after " << o.kill_after_s << " s";
    const std::regex want = pattern(s.text);
    std::stringstream lines(r.err);
    bool found = false;
    for (std::string l; std::getline(lines, l) && !found;) found = std::regex_match(l, want);
    EXPECT_TRUE(found) << "doc/hints.md line " << s.line << " says this staging prints\n  " << s.text
                       << "\nbut stderr was:\n"
                       << r.err;
}

INSTANTIATE_TEST_SUITE_P(Hints, Staged, ::testing::ValuesIn(load()),
                         [](const auto& info) { return info.param.name; });

// README's good and failing runs are what the program prints today: the
// block under each heading is stdout then stderr of the run it describes.
std::string readme_block(const std::string& heading) {
    std::ifstream in(MCU_README_PATH);
    std::string block;
    bool under = false, inside = false;
    for (std::string l; std::getline(in, l);) {
        if (l.rfind("## ", 0) == 0) under = l == "## " + heading;
        if (!under) continue;
        if (l == "```") {
            if (inside) return block;
            inside = true;
            continue;
        }
        if (inside) block += l + "\n";
    }
    return "(no block under ## " + heading + ")";
}

TEST(Readme, RunsAsTheyPrint) {
    const struct {
        const char* heading;
        std::vector<std::string> sim_args;
        int status;
    } runs[] = {
        {"A good run", {"--scenario", "healthy"}, 0},
        {"A failing run", {"--scenario", "heartbeats-115200"}, 1},
    };
    for (const auto& run : runs) {
        const outcome r = run_under_sim(run.sim_args, 30);
        EXPECT_EQ(r.out + r.err, readme_block(run.heading)) << run.heading;
        EXPECT_EQ(r.status, run.status) << run.heading;
    }
}

// The table was read: a path or format gone wrong must not pass as "no rows".
TEST(Staging, TheTablesNameStagings) { EXPECT_GE(load().size(), 30u); }

}  // namespace
