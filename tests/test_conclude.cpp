// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The mcu-diag authors
// The run's one conclusion, drawn from generated records: whatever the
// record holds, the conclusion never names a cause that a fact in it rules
// out, and every failure says something, within 80 columns.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <algorithm>
#include <random>
#include <regex>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "diag/explain.h"
#include "report/document.h"
#include "link/frame.h"
#include "verdict/conclude.h"
#include "verdict/evidence.h"

namespace {

constexpr int64_t kMs = 1000;

// A frame of no payload added to the record; its index.
int add_frame(run_record& r, bool sent, run_step step, int64_t t, uint8_t seq, uint8_t ft) {
    uint8_t f[16];
    return record_frame(r, sent, step, t, f, build_frame(f, seq, ft, nullptr, 0));
}

// A run whose link came up and whose version wait failed; its frames to add.
std::unique_ptr<run_record> failed_version_wait() {
    auto r = std::make_unique<run_record>();
    r->opened = true;
    r->write_limit_ms = 100;
    r->handshake = handshake_outcome::ok;
    r->wait_failed = true;
    r->wait_step = run_step::version_wait;
    return r;
}

struct generator {
    std::mt19937 rng;
    explicit generator(unsigned seed) : rng(seed) {}
    int pick(int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); }
    bool chance(int percent) { return pick(100) < percent; }

    void frame(run_record& r, bool sent, run_step step, int64_t t, uint8_t seq, uint8_t ft) {
        const int i = add_frame(r, sent, step, t, seq, ft);
        if (i >= 0 && sent) {
            const int o = pick(10);
            r.frames[i].outcome = o < 7 ? send_outcome::left
                                  : o < 8 ? send_outcome::held
                                  : o < 9 ? send_outcome::cut
                                          : send_outcome::not_sent;
        }
    }

    // A run's record as any mix of what a run can meet.
    std::unique_ptr<run_record> record() {
        auto r = std::make_unique<run_record>();
        r->opened = true;
        r->path = "/dev/ttyS7";
        int64_t t = 100 * kMs;
        frame(*r, true, run_step::handshake, t, 0x01, kFtSetup);
        const int shape = pick(4);
        const uint8_t types[] = {kFtSetup, kFtAck, kFtSetupAck, kFtClose, kFt05, kFt06, kFt08, 0x07, 0xC1};
        if (shape == 0) {
            r->handshake = handshake_outcome::timeout;
            r->wait_step = run_step::handshake;
        } else if (shape == 1) {
            r->handshake = handshake_outcome::wrong_reply;
            t += pick(2) ? pick(3) * kMs : pick(3000) * kMs;
            if (chance(30)) frame(*r, false, run_step::handshake, t, 0x01, kFtSetup);
            else frame(*r, false, run_step::handshake, t, 0x21, types[pick(9)]);
            r->reply = r->n_frames - 1;
            if (r->frames[r->reply].ft == kFtSetupAck) r->frames[r->reply].ft = kFt08;
            if (chance(40)) {
                frame(*r, false, run_step::handshake, t + 2 * kMs, 0x21, types[pick(9)]);
                r->reply_next = r->n_frames - 1;
            }
        } else {
            r->handshake = handshake_outcome::ok;
            t += pick(5) * kMs;
            frame(*r, false, run_step::handshake, t, 0x21, kFtSetupAck);
            r->reply = r->n_frames - 1;
            frame(*r, true, run_step::request, t + kMs, 0x21, kFtAck);
            // The request carries a payload: its answer is told by it.
            const uint8_t ask[] = {0x01, 0x86, 0x02};
            uint8_t req[16];
            const int q = record_frame(*r, true, run_step::request, t + 2 * kMs, req,
                                       build_frame(req, kRequestSeq, kFt06, ask, sizeof ask));
            if (q >= 0 && chance(15)) r->frames[q].outcome = send_outcome::held;
            if (chance(60)) {
                const int kind = pick(3);
                uint8_t f[16];
                const uint8_t version[] = {0x01, 0x02, 0x31};
                const size_t len = kind == 0   ? build_frame(f, kRequestSeq, kFtAck, nullptr, 0)
                                   : kind == 1 ? build_frame(f, 0x05, kFt06, version, sizeof version)
                                               : build_frame(f, 0x20, types[pick(9)], nullptr, 0);
                r->first_reply =
                    record_frame(*r, false, run_step::request, t + (pick(2) ? 3 : 900) * kMs, f, len);
            }
            r->wait_step = run_step::version_wait;
            for (int n = pick(10); n > 0; --n) {
                t += pick(2) ? pick(3) * kMs : 2750 * kMs;
                // The MCU's ACK of the request is byte for byte the run's ACK
                // of a SETUPACK of seq 0x02.
                if (chance(30)) frame(*r, false, run_step::version_wait, t, 0x21, kFtAck);
                else frame(*r, false, run_step::version_wait, t, static_cast<uint8_t>(0x10 + n), types[pick(9)]);
            }
        }
        r->wait_failed = shape != 1 || chance(10);
        rx_stats& rx = r->wait.rx;
        if (chance(50)) {
            rx.bytes_in = static_cast<uint64_t>(pick(400));
            for (uint8_t& b : rx.first) b = static_cast<uint8_t>(rng());
            rx.printable = static_cast<uint64_t>(pick(static_cast<int>(rx.bytes_in) + 1));
            rx.marks = static_cast<uint64_t>(pick(3));
            rx.bad_checksum = static_cast<uint64_t>(pick(2));
            rx.bad_first_len = 7;
            if (chance(20)) {
                rx.held_len = 256;
                rx.held_have = 11;
            }
            rx.sync.tally.bursts = static_cast<uint32_t>(pick(4));
            rx.sync.tally.began[pick(static_cast<int>(kSyncImages))] = static_cast<uint32_t>(pick(4));
            rx.sync.tally.bytes = rx.bytes_in;
            rx.sync.tally.zeros = chance(30) ? rx.bytes_in : 0;
        }
        if (chance(20)) rx.bytes_held = static_cast<uint64_t>(pick(20));
        // The window's first bytes are those it had, held ones first.
        const uint64_t had = rx.bytes_held + rx.bytes_in;
        rx.first_n = had < kStatsFirstBytes ? static_cast<size_t>(had) : kStatsFirstBytes;
        if (chance(10)) rx.empty_reads = 1 + static_cast<uint64_t>(pick(5));
        if (chance(5)) rx.read_error = 5;
        r->wait.hung_up = chance(5);
        if (chance(30)) {
            r->wait.counts_known = true;
            r->wait.after.rx = pick(300);
            r->wait.after.frame = pick(5);
            r->wait.after.brk = pick(5);
        }
        r->holders_scanned = chance(80);
        if (r->holders_scanned && chance(20)) {
            const bool parent = chance(30);
            r->holders.holders.push_back({812, chance(50) ? "mcu-diag" : "vendord", 0,
                                          chance(50) ? O_RDONLY : O_RDWR, "/dev/ttyS7", parent,
                                          parent && chance(50)});
        }
        r->own_comm = "mcu-diag";
        if (chance(10)) {
            r->settings_changed = true;
            r->baud_now = pick(2) ? 0 : 115200;
        }
        return r;
    }
};

bool mcu_spoke(const run_record& r) {
    for (int i = 0; i < r.n_frames; ++i)
        if (!r.frames[i].sent && !is_echo(r, i) && r.frames[i].ft != kFtSetup) return true;
    return false;
}

// Sent frames of the conversation (the CLOSE aside) that did not leave: held,
// and neither a later frame of this program's left nor the MCU answered it.
int not_left(const run_record& r) {
    int n = 0;
    for (int i = 0; i < r.n_frames; ++i) {
        const frame_event& f = r.frames[i];
        if (!f.sent || f.outcome != send_outcome::held) continue;
        const bool request = f.ft == kFt06 && f.len > kFrameOverhead;
        bool left = false;
        for (int j = i + 1; j < r.n_frames && !left; ++j) {
            const frame_event& g = r.frames[j];
            if (g.sent) left = g.outcome == send_outcome::left;
            else if (!is_echo(r, j))
                left = (f.ft == kFtSetup && g.ft == kFtSetupAck) ||
                       (request && ((g.ft == kFtAck && g.seq == 0x02) || g.ft == kFt06));
        }
        if (!left) ++n;
    }
    return n;
}

// The document of a run whose stderr said the conclusion's parts.
nlohmann::json document_of(const run_record& r, const conclusion& c) {
    report_input in;
    for (const explained_part& p : explain_parts(r, c))
        in.messages.push_back({p.id, severity::hint, p.lines, p.facts});
    return nlohmann::json::parse(report_document(in, r, c));
}

TEST(ConcludeProperty, NoLineContradictsAFactOfTheRecord) {
    generator g(20261215);
    for (int n = 0; n < 20000; ++n) {
        const auto r = g.record();
        const conclusion c = conclude(*r);
        const std::string text = explain_conclusion(*r, c);
        SCOPED_TRACE("record " + std::to_string(n) + ", " + cause_id(c.id) + ":\n" + text);
        // The document of the same run, made once when a check needs it; for
        // the first records only, parsing it being the slow part.
        std::optional<nlohmann::json> made;
        const nlohmann::json none = nlohmann::json::object({{"messages", nlohmann::json::array()}});
        const auto doc_of = [&]() -> const nlohmann::json& {
            if (n >= 3000) return none;
            if (!made) made = document_of(*r, c);
            return *made;
        };
        // Every failure says at least one thing, and each line is a hint
        // within 80 columns.
        ASSERT_FALSE(text.empty());
        for (size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1) {
            EXPECT_EQ(text.compare(at, 6, "hint: "), 0);
            EXPECT_LE(nl - at, 80u);
        }
        // A frame of the MCU's at 460800 rules out power, TX wiring and speed.
        if (mcu_spoke(*r)) {
            EXPECT_NE(c.id, cause::silent);
            EXPECT_NE(c.id, cause::mcu_speed);
            EXPECT_NE(c.id, cause::mcu_much_slower);
            EXPECT_EQ(text.find("MCU is off"), std::string::npos);
            EXPECT_EQ(text.find("another speed"), std::string::npos);
            EXPECT_EQ(text.find("not 460800"), std::string::npos);
        }
        // A frame that never left, by the rule written out once more: the
        // stopped output is the cause, and one count says how many, on
        // stderr and in the document.
        const int held = not_left(*r);
        EXPECT_EQ(c.held, held);
        if (held > 0) {
            EXPECT_TRUE(c.id == cause::device_gone || c.id == cause::read_failed ||
                        c.id == cause::line_hung_up || c.id == cause::output_stopped)
                << cause_id(c.id);
            const std::string said = " " + std::to_string(held) + (held == 1 ? " frame " : " frames ") +
                                     "did not leave";
            EXPECT_NE(text.find(said), std::string::npos) << said;
            for (const auto& m : doc_of()["messages"]) {
                if (m["id"] == "output-stopped") {
                    EXPECT_EQ(m["facts"]["frames_held"], held);
                }
            }
        }
        // The request's ACK as the first reply: the MCU took the request,
        // it did not fall silent after the handshake.
        if (r->first_reply >= 0 && r->frames[r->first_reply].ft == kFtAck &&
            r->frames[r->first_reply].seq == kRequestSeq && !is_echo(*r, r->first_reply)) {
            EXPECT_EQ(text.find("did it reset?"), std::string::npos);
        }
        // The version response as the first reply is said to have come too
        // soon, unless a cause of a higher rank explains the run.
        if (r->first_reply >= 0 && r->frames[r->first_reply].ft == kFt06 &&
            r->frames[r->first_reply].len > kFrameOverhead && !is_echo(*r, r->first_reply) &&
            r->wait_step == run_step::version_wait) {
            EXPECT_EQ(text.find("did it reset?"), std::string::npos);
            EXPECT_TRUE(c.id == cause::version_as_first_reply || cause_of(c.id).rank < 5)
                << cause_id(c.id);
        }
        // The frames decide, not how the reads split their bytes.
        if (c.other_frames > 0 && r->wait.rx.bytes_held != 0) {
            auto split = std::make_unique<run_record>(*r);
            split->wait.rx.bytes_in += split->wait.rx.bytes_held;
            split->wait.rx.bytes_held = 0;
            EXPECT_EQ(cause_id(conclude(*split).id), cause_id(c.id));
        }
        // Timing is evidence: a frame at once names both causes it fits.
        if (c.id == cause::answered_other_type) {
            EXPECT_NE(text.find("fits two causes"), std::string::npos);
        }
        // A cut list ends on a whole item and counts what it left out; the
        // counts add up to the line above it and to the document's.
        const size_t at_list = text.find("hint: they were ");
        if (at_list != std::string::npos) {
            const size_t from = at_list + std::strlen("hint: they were ");
            std::string list = text.substr(from, text.find('\n', from) - from);
            int sum = 0;
            const size_t more = list.rfind(" and ");
            if (more != std::string::npos) {
                int rest = 0;
                char tail[8] = "";
                EXPECT_EQ(std::sscanf(list.c_str() + more, " and %d more%7s", &rest, tail), 1) << list;
                sum += rest;
                list.resize(more);
            }
            for (size_t at = 0; at <= list.size();) {
                const size_t end = std::min(list.find(", ", at), list.size());
                const std::string item = list.substr(at, end - at);
                int count = 0;
                unsigned type = 0, b0 = 0, b1 = 0;
                char name[16] = "", extra[8] = "";
                const bool whole =
                    std::sscanf(item.c_str(), "%d of type 0x%2X with %2X %2X%7s", &count, &type, &b0, &b1,
                                extra) == 4 ||
                    (std::sscanf(item.c_str(), "%d of type 0x%2X%7s", &count, &type, extra) == 2 &&
                     item.size() == item.find("0x") + 4) ||
                    (std::sscanf(item.c_str(), "%d %15[A-Zs]%7s", &count, name, extra) == 2 &&
                     std::strcmp(name, "of") != 0);
                EXPECT_TRUE(whole) << "[" << item << "] in " << list;
                sum += count;
                at = end + 2;
            }
            EXPECT_EQ(sum, c.other_frames);
            for (const auto& m : doc_of()["messages"]) {
                if (m["id"] == "no-version-response") {
                    EXPECT_EQ(m["facts"]["frames"], c.other_frames);
                }
            }
        }
        // Every number the wait's lines state is the document's fact for it.
        if (n < 3000 && r->wait_failed && text.find("hint: the UART counted ") != std::string::npos) {
            static const std::regex counted(R"(hint: the UART counted (\d+) framing errors?, (\d+) breaks?, (\d+) overruns?\n)");
            std::smatch m;
            ASSERT_TRUE(std::regex_search(text, m, counted)) << text;
            for (const auto& msg : doc_of()["messages"]) {
                if (msg["id"] != "uart-counts") continue;
                const auto& uart = doc_of()["wait"]["uart"];  // the wait's own place
                EXPECT_EQ(uart["framing_errors"], std::stoll(m[1]));
                EXPECT_EQ(uart["breaks"], std::stoll(m[2]));
                EXPECT_EQ(uart["overruns"], std::stoll(m[3]));
            }
        }
        if (n < 3000 &&
            std::find(c.sections.begin(), c.sections.end(), section::wait_bytes) != c.sections.end()) {
            static const std::regex came(R"(hint: (\d+) bytes? (came|\((\d+) from before the wait\)))");
            std::smatch m;
            if (std::regex_search(text, m, came)) {
                for (const auto& msg : doc_of()["messages"]) {
                    if (msg["id"] != "wait-bytes") continue;
                    const auto& wait = doc_of()["wait"];
                    EXPECT_EQ(wait["bytes_in"].get<long long>() + wait["bytes_held"].get<long long>(),
                              std::stoll(m[1]));
                    if (m[3].matched) {
                        EXPECT_EQ(wait["bytes_held"], std::stoll(m[3]));
                    }
                }
            }
        }
        // A descriptor this program inherited is no other reader.
        if (c.id == cause::reader_holds_port) {
            bool other = false;
            for (const holder& h : r->holders.holders) other = other || !h.inherited;
            EXPECT_TRUE(other);
        }
        for (const holder& h : r->holders.holders) {
            if (h.inherited) {
                EXPECT_NE(text.find("inherited that descriptor"), std::string::npos);
            }
        }
        // A holder is a suspicion: the wait's evidence stays beside it.
        if (c.id == cause::reader_holds_port && r->wait_failed &&
            r->wait.rx.bytes_held + r->wait.rx.bytes_in == 0) {
            EXPECT_NE(text.find("hint: nothing came in "), std::string::npos);
        }
        // A twin seconds after its original is the MCU's own frame.
        bool late_twin_only = true, any_twin = false;
        for (int i = 0; i < r->n_frames; ++i) {
            const frame_event& f = r->frames[i];
            if (f.sent || f.twin < 0) continue;
            any_twin = true;
            if (f.t_us - r->frames[f.twin].t_us <= kEchoWithinUs) late_twin_only = false;
        }
        if (any_twin && late_twin_only) {
            EXPECT_EQ(c.echoes, 0);
            EXPECT_NE(c.id, cause::echo);
            EXPECT_NE(c.id, cause::own_frames_back);
            EXPECT_EQ(text.find("echo"), std::string::npos);
        }
        // Only what the facts prove is said to be proven.
        if (c.id == cause::reader_took_bytes) {
            EXPECT_TRUE(r->wait.rx.empty_reads != 0 || r->wait.counts_known);
        }
        if (c.id == cause::another_run) {
            EXPECT_FALSE(r->holders.holders.empty());
        }
    }
}

// The report's start time: UTC to the millisecond, a leap day too; a clock
// outside what RFC 3339's four-digit year can say, at the nearer end.
TEST(ReportTime, Rfc3339ToTheMillisecond) {
    const struct {
        int64_t ms;
        const char* text;
    } rows[] = {
        {0, "1970-01-01T00:00:00.000Z"},
        {1'797'702'875'123, "2026-12-19T17:54:35.123Z"},
        {951'782'400'999, "2000-02-29T00:00:00.999Z"},
        {-1, "1970-01-01T00:00:00.000Z"},
        {INT64_MAX, "9999-12-31T23:59:59.999Z"},
    };
    for (const auto& row : rows) EXPECT_EQ(rfc3339_ms(row.ms), row.text) << row.ms;
}

// Outside bytes of every value, and overlong ones, in every place the
// report carries text: the document still parses, strictly, and keeps its
// shape.
TEST(ReportProperty, AnyRecordGivesADocumentAStrictParserAccepts) {
    generator g(42);
    const auto text = [&g](size_t most) {
        std::string s(static_cast<size_t>(g.pick(static_cast<int>(most) + 1)), '\0');
        for (char& ch : s) ch = static_cast<char>(g.rng());
        return s;
    };
    for (int n = 0; n < 3000; ++n) {
        auto r = g.record();
        r->path = text(40);
        r->own_path = text(300);
        for (holder& h : r->holders.holders) {
            h.comm = text(16);
            h.path = text(4096);
            r->names.users[h.uid] = text(40);
        }
        r->holders.hidepid = text(8);
        r->lock_busy = g.chance(20);
        r->lock_holder_comm = text(16);
        if (g.chance(30)) {
            // A version response of any bytes.
            uint8_t payload[64] = {0x01, 0x02};
            const size_t len = 2 + static_cast<size_t>(g.pick(60));
            for (size_t i = 2; i < len; ++i) payload[i] = static_cast<uint8_t>(g.rng());
            uint8_t frame[80];
            const size_t flen = build_frame(frame, 0x05, kFt06, payload, len);
            r->version_frame = record_frame(*r, false, run_step::version_wait, 9000, frame, flen);
            r->version_found = r->version_frame >= 0;
        }
        if (g.chance(20)) {
            r->opened = false;
            r->open.err = g.pick(140);
            r->open.dev_serial = {text(20), text(20)};
            r->open.names.groups[0] = text(20);
        }
        r->stop_signal = g.chance(10) ? 2 : 0;
        const conclusion c = conclude(*r);
        report_input in;
        in.version_string = "mcu-diag 1.0.0 (git " + text(12) + ")";
        in.argv = {"mcu-diag", "--json", text(100)};
        in.ignored_args = {in.argv[2]};
        in.messages.push_back({"argument-ignored", severity::warning, text(200), fact_kind::arguments});
        if (!r->opened) in.messages.push_back({"call-failed", severity::error, text(80), fact_kind::call});
        for (const explained_part& p : explain_parts(*r, c))
            in.messages.push_back({p.id, severity::hint, p.lines, p.facts});
        in.exit_status = c.id == cause::pass ? 0 : 1;
        in.platform = {text(30), text(10)};
        in.build = {text(10), g.chance(2)};
        in.started_ms = static_cast<int64_t>(g.rng() % 4'102'444'800'000ull);  // up to 2100
        in.duration_ms = g.pick(20000);
        std::string trace;
        for (int k = g.pick(6); k > 0; --k) trace += text(90) + "\n";
        in.trace = trace;
        const std::string doc = report_document(in, *r, c);
        SCOPED_TRACE("record " + std::to_string(n));
        ASSERT_EQ(doc.back(), '\n');
        nlohmann::json j;
        ASSERT_NO_THROW(j = nlohmann::json::parse(doc)) << doc;
        EXPECT_EQ(j["format_version"], nlohmann::json::array({kReportFormatMajor, kReportFormatMinor}));
        EXPECT_EQ(j["conclusion"]["id"], cause_id(c.id));
        EXPECT_EQ(j["started"], rfc3339_ms(in.started_ms));
        EXPECT_EQ(j["duration_ms"], in.duration_ms);
        EXPECT_EQ(j["tool"]["build"]["static"], in.build.linked_static);
        // One string for each line of the trace.
        EXPECT_EQ(j["trace"].size(),
                  static_cast<size_t>(std::count(in.trace.begin(), in.trace.end(), '\n')));
        EXPECT_EQ(j["wait"].is_null(), !r->wait_failed);
        EXPECT_EQ(j["frames"].size(), static_cast<size_t>(r->n_frames));
        EXPECT_EQ(j["messages"].size(), in.messages.size());
        // Raw bytes come back exactly from their hex.
        if (r->version_found) {
            const frame_event& f = r->frames[r->version_frame];
            std::string hex;
            char two[4];
            for (size_t i = 8; i + 1 < f.len; ++i) {
                std::snprintf(two, sizeof two, hex.empty() ? "%02X" : " %02X", f.bytes[i]);
                hex += two;
            }
            EXPECT_EQ(j["mcu"]["version"]["hex"], hex);
        }
    }
}

// Which cause wins when several facts hold: each row adds one fact to a
// silent run and names what must come first.
TEST(ConcludePrecedence, AProvenCauseOutranksWhatSilenceSuggests) {
    const auto silent = [] {
        auto r = std::make_unique<run_record>();
        r->opened = true;
        r->handshake = handshake_outcome::timeout;
        r->wait_failed = true;
        r->wait_step = run_step::handshake;
        r->holders_scanned = true;
        r->own_comm = "mcu-diag";
        add_frame(*r, true, run_step::handshake, 0, 0x01, kFtSetup);
        return r;
    };
    auto r = silent();
    EXPECT_EQ(conclude(*r).id, cause::silent);
    r->holders.holders.push_back({812, "vendord", 1000, O_RDONLY, "/dev/ttyS7"});
    EXPECT_EQ(conclude(*r).id, cause::reader_holds_port);
    r->settings_changed = true;
    r->baud_now = 115200;
    EXPECT_EQ(conclude(*r).id, cause::settings_changed);
    // A second run changes the settings back when it ends: it explains both.
    r->holders.holders.push_back({813, "mcu-diag", 0, O_RDWR, "/dev/ttyS7"});
    EXPECT_EQ(conclude(*r).id, cause::another_run);
    // The SETUP held past the write's limit: output stopped, unless a
    // reply shows it left late.
    r->frames[0].outcome = send_outcome::held;
    EXPECT_EQ(conclude(*r).id, cause::output_stopped);
    r->baud_now = 0;
    EXPECT_EQ(conclude(*r).id, cause::line_hung_up);
    r->wait.hung_up = true;
    EXPECT_EQ(conclude(*r).id, cause::device_gone);
    r->stop_signal = 2;
    EXPECT_EQ(conclude(*r).id, cause::interrupted);
    EXPECT_EQ(explain_conclusion(*r, conclude(*r)), "");
}

// hidepid hides nothing from root, nor from the mount's gid= group: a scan
// that saw no one rules out another reader for them, and for no one else
// (seeded slip: hidepid taken to hide processes from root too).
TEST(ConcludeHidepid, ItHidesNothingFromRootNorItsGroup) {
    struct row {
        const char* name;
        uid_t uid;
        std::vector<gid_t> groups;
        bool unless_reader;
    };
    const row rows[] = {
        {"root", 0, {0}, false},
        {"its group", 2000, {2000, 3009}, false},
        {"another user", 2000, {2000, 1004}, true},
    };
    for (const auto& c : rows) {
        auto r = std::make_unique<run_record>();
        r->opened = true;
        r->handshake = handshake_outcome::timeout;
        r->wait_failed = true;
        r->wait_step = run_step::handshake;
        add_frame(*r, true, run_step::handshake, 0, 0x01, kFtSetup);
        r->holders_scanned = true;
        r->holders.hidepid = "invisible";
        r->holders.hidepid_gid = 3009;
        r->holders.caller.uid = c.uid;
        r->holders.caller.groups = c.groups;
        const conclusion got = conclude(*r);
        EXPECT_EQ(got.id, cause::silent) << c.name;
        const bool unless = std::find(got.sections.begin(), got.sections.end(),
                                      section::unless_reader) != got.sections.end();
        EXPECT_EQ(unless, c.unless_reader) << c.name;
    }
}

// Own frames back in the version wait: each one that came at once is an
// echo, counted; the same bytes seconds later are the MCU's.
TEST(ConcludeEchoes, OwnFramesBackAreCountedOnlyWhenTheyComeAtOnce) {
    auto r = failed_version_wait();
    const auto add = [&r](bool sent, run_step step, int64_t t, uint8_t seq, uint8_t ft) {
        return add_frame(*r, sent, step, t, seq, ft);
    };
    add(true, run_step::handshake, 0, 0x01, kFtSetup);
    r->reply = add(false, run_step::handshake, 2 * kMs, 0x02, kFtSetupAck);
    add(true, run_step::request, 3 * kMs, 0x02, kFtAck);          // the ACK of seq 0x02
    add(false, run_step::version_wait, 4 * kMs, 0x02, kFtAck);    // back at once
    add(false, run_step::version_wait, 5 * kMs, 0x02, kFtAck);    // and again
    conclusion c = conclude(*r);
    EXPECT_EQ(c.echoes, 2);
    EXPECT_EQ(c.id, cause::own_frames_back);
    EXPECT_EQ(explain_conclusion(*r, c),
              "hint: the line echoes this port's output: 2 frames received were its own\n"
              "hint: a loopback plug, TX wired to RX, a half-duplex line, or an echoing far end\n");
    // The same bytes 2.75 s after it: the MCU's own ACK of the request.
    add(false, run_step::version_wait, 2753 * kMs, 0x02, kFtAck);
    c = conclude(*r);
    EXPECT_EQ(c.echoes, 2);
    EXPECT_EQ(c.other_frames, 1);
    EXPECT_EQ(c.id, cause::no_version_response);
}

// The twin window's edges: a frame equal to one sent is its echo from the
// moment it left to kEchoWithinUs after, both ends included; not before it
// left, not a microsecond later, and never when it did not leave at all
// (seeded slips: < for <=, the lower edge dropped, a frame not sent echoed).
TEST(ConcludeEchoes, TheTwinWindowsEdges) {
    struct row {
        const char* name;
        int64_t back_after_us;
        send_outcome sent;
        bool echo;
    };
    const row rows[] = {
        {"at once", 0, send_outcome::left, true},
        {"at the window's end", 50'000, send_outcome::left, true},
        {"just after it", 50'001, send_outcome::left, false},
        {"before it left", -1, send_outcome::left, false},
        {"held, then left", 10'000, send_outcome::held, true},
        {"never left", 10'000, send_outcome::not_sent, false},
    };
    for (const auto& c : rows) {
        const auto owned = std::make_unique<run_record>();  // large: off the stack
        run_record& r = *owned;
        r.opened = true;
        const int setup = add_frame(r, true, run_step::handshake, 100 * kMs, 0x01, kFtSetup);
        r.frames[setup].outcome = c.sent;
        const int back =
            add_frame(r, false, run_step::handshake, 100 * kMs + c.back_after_us, 0x01, kFtSetup);
        ASSERT_EQ(r.frames[back].twin, setup) << c.name;
        EXPECT_EQ(is_echo(r, back), c.echo) << c.name;
    }
}

// The SETUP this program sent, come back later than an echo would, is still
// no frame of the MCU's: it is not the MCU answering (seeded slip: a late
// SETUP counted as the MCU's answer). As a reply it is a SETUP this program
// did not send just then: another host's.
TEST(ConcludeEchoes, ALateSetupBackIsNotTheMcuAnswering) {
    const auto owned = std::make_unique<run_record>();
    run_record& r = *owned;
    r.opened = true;
    r.handshake = handshake_outcome::wrong_reply;
    add_frame(r, true, run_step::handshake, 0, 0x01, kFtSetup);
    r.reply = add_frame(r, false, run_step::handshake, 400 * kMs, 0x01, kFtSetup);
    const conclusion c = conclude(r);
    EXPECT_FALSE(c.mcu_answered);
    EXPECT_EQ(c.echoes, 0);
    EXPECT_EQ(c.id, cause::other_host);
    EXPECT_EQ(c.reply_delay_us, 400 * kMs);
}

// A SETUP held past the write's limit (the host stopped mid-write) that the
// MCU answered did leave, late: the output is not what failed.
TEST(ConcludeHeld, AHeldFrameThatWasAnsweredLeft) {
    auto r = failed_version_wait();
    int i = add_frame(*r, true, run_step::handshake, 0, 0x01, kFtSetup);
    r->frames[i].outcome = send_outcome::held;
    r->reply = add_frame(*r, false, run_step::handshake, 200 * kMs, 0x21, kFtSetupAck);
    EXPECT_EQ(conclude(*r).id, cause::silent_after_link);
    // The request held, with nothing after it: that one never left.
    i = add_frame(*r, true, run_step::request, 201 * kMs, 0x02, kFt06);
    r->frames[i].outcome = send_outcome::held;
    const conclusion c = conclude(*r);
    EXPECT_EQ(c.id, cause::output_stopped);
    EXPECT_EQ(explain_conclusion(*r, c).substr(0, 73),
              "hint: this port's output is stopped: 1 frame did not leave within 100 ms\n");
}

// The ids are the report's contract: each is unique.
TEST(ConcludeIds, EachCauseHasItsOwnId) {
    std::set<std::string> causes, sections;
    for (const cause_row& row : kCauses) EXPECT_TRUE(causes.insert(row.id).second) << row.id;
    // A section that shows a cause's lines, where another cause ranks
    // higher, has that cause's id.
    for (const section_row& row : kSections) EXPECT_TRUE(sections.insert(row.id).second) << row.id;
}

// doc/hints.md's rank table lists every cause once, at the cause table's
// rank ("—" for pass, which concludes no failure).
TEST(ConcludeIds, TheHintsRankTableIsTheCauseTable) {
    std::ifstream in(MCU_HINTS_PATH);
    ASSERT_TRUE(in) << MCU_HINTS_PATH;
    std::map<std::string, int> ranked;
    bool in_table = false;
    static const std::regex row(R"(^\| (\d+|—) \| ([^|]*) \|)");
    static const std::regex span("`([a-z0-9-]+)`");
    for (std::string text; std::getline(in, text);) {
        if (text.rfind("| rank | ids |", 0) == 0) {
            in_table = true;
            continue;
        }
        if (!in_table) continue;
        if (text.empty()) break;
        std::smatch m;
        if (!std::regex_search(text, m, row)) continue;  // the |---| line
        const int rank = m[1] == "—" ? 0 : std::stoi(m[1]);
        const std::string ids = m[2];
        for (std::sregex_iterator i(ids.begin(), ids.end(), span), end; i != end; ++i)
            EXPECT_TRUE(ranked.emplace((*i)[1], rank).second) << (*i)[1] << " listed twice";
    }
    for (const cause_row& c : kCauses) {
        const auto it = ranked.find(c.id);
        if (it == ranked.end()) {
            ADD_FAILURE() << c.id << " is not in the rank table";
            continue;
        }
        EXPECT_EQ(it->second, c.rank) << c.id;
        ranked.erase(it);
    }
    for (const auto& [id, rank] : ranked) ADD_FAILURE() << id << " (rank " << rank << ") is no cause";
}

}  // namespace
