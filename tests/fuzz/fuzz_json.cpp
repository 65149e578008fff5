// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The mcu-diag authors
// Fuzz target: the report's JSON writer, given arbitrary bytes as strings,
// keys and hex, and arbitrary calls in any order (out of place ones too),
// must always write a document that a strict parser (nlohmann's: no invalid
// UTF-8, no raw control byte, no trailing comma) accepts, in printable ASCII
// with one newline at its end; and so must the report made of them.
//
// The input is read three times:
//  - whole, as one key, one string and one hex value: each must parse back
//    to exactly the bytes given (a string's code points are its bytes);
//  - as a program of calls: one byte picks the call, and a string, key or
//    hex takes a two-byte length (little-endian, cut to what is left) and
//    that many bytes; an integer takes eight bytes;
//  - as the outside text of a report (report_document): the trace, the
//    kernel release, the machine, the build's target, the version string,
//    a message's lines and the path, split at 0xFF bytes, with the start
//    time and the duration from the first sixteen bytes. Each must come
//    back exactly where the document carries it, the trace one string per
//    line.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>

#include <memory>
#include <vector>

#include "report/document.h"
#include "report/json_writer.h"
#include "tests/fuzz/oracle.h"
#include "verdict/conclude.h"
#include "verdict/evidence.h"

namespace {

using nlohmann::json;

void check_shape(const std::string& out) {
    CHECK(!out.empty() && out.back() == '\n');
    for (size_t i = 0; i + 1 < out.size(); ++i) CHECK(out[i] >= 0x20 && out[i] < 0x7F);
}

json parse(const std::string& out) {
    json doc = json::parse(out, nullptr, false);
    CHECK(!doc.is_discarded());
    return doc;
}

// Each code point of a UTF-8 string the parser accepted must be below 0x100
// and equal the byte at the same place.
bool same_bytes(const std::string& utf8, const uint8_t* data, size_t size) {
    size_t k = 0;
    for (size_t i = 0; i < utf8.size(); ++k) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        uint32_t cp = c;
        if (c >= 0x80) {
            if (c < 0xC2 || c > 0xC3 || i + 1 >= utf8.size()) return false;
            cp = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3Fu);
            i += 2;
        } else {
            ++i;
        }
        if (k >= size || cp != data[k]) return false;
    }
    return k == size;
}

void check_round_trip(const uint8_t* data, size_t size) {
    std::string out;
    json_writer w(out);
    w.begin_object();
    w.key(std::string_view(reinterpret_cast<const char*>(data), size));
    w.begin_array();
    w.string(data, size);
    w.hex(data, size);
    w.end_array();
    w.end_object();
    CHECK(w.finish());
    check_shape(out);
    const json doc = parse(out);
    CHECK(doc.is_object() && doc.size() == 1);
    CHECK(same_bytes(doc.begin().key(), data, size));
    const json& a = doc.begin().value();
    CHECK(a.is_array() && a.size() == 2);
    CHECK(same_bytes(a[0].get<std::string>(), data, size));
    const std::string hex = a[1].get<std::string>();
    CHECK(hex.size() == (size == 0 ? 0 : size * 3 - 1));
    for (size_t i = 0; i < size; ++i) {
        CHECK(std::strtoul(hex.substr(i * 3, 2).c_str(), nullptr, 16) == data[i]);
        CHECK(i + 1 == size || hex[i * 3 + 2] == ' ');
    }
}

void check_program(const uint8_t* data, size_t size) {
    std::string out;
    json_writer w(out);
    size_t i = 0;
    auto take = [&](size_t n) {
        const size_t from = i;
        i += n < size - i ? n : size - i;
        return from;
    };
    while (i < size) {
        const uint8_t op = data[i++] % 11;
        if (op >= 4 && op <= 6) {
            size_t n = 0;
            const size_t at = take(2);
            for (size_t k = at; k < i; ++k) n |= size_t{data[k]} << (8 * (k - at));
            const size_t from = take(n);
            const auto* p = data + from;
            const size_t len = i - from;
            if (op == 4) w.key(std::string_view(reinterpret_cast<const char*>(p), len));
            else if (op == 5) w.string(p, len);
            else w.hex(p, len);
            continue;
        }
        if (op == 7 || op == 8) {
            uint64_t v = 0;
            const size_t at = take(8);
            for (size_t k = at; k < i; ++k) v |= uint64_t{data[k]} << (8 * (k - at));
            if (op == 7) w.integer(static_cast<int64_t>(v));
            else w.integer(v);
            continue;
        }
        switch (op) {
            case 0: w.begin_object(); break;
            case 1: w.end_object(); break;
            case 2: w.begin_array(); break;
            case 3: w.end_array(); break;
            case 9: w.boolean((i & 1) != 0); break;
            default: w.null(); break;
        }
    }
    w.finish();
    check_shape(out);
    parse(out);
}

bool same_bytes(const json& v, const std::string& bytes) {
    return v.is_string() && same_bytes(v.get<std::string>(), reinterpret_cast<const uint8_t*>(bytes.data()),
                                       bytes.size());
}

bool is_rfc3339_ms(const std::string& t) {
    static const char shape[] = "dddd-dd-ddTdd:dd:dd.dddZ";
    if (t.size() != sizeof shape - 1) return false;
    for (size_t i = 0; i < t.size(); ++i)
        if (shape[i] == 'd' ? !(t[i] >= '0' && t[i] <= '9') : t[i] != shape[i]) return false;
    return true;
}

void check_report(const uint8_t* data, size_t size) {
    int64_t numbers[2] = {0, 0};
    size_t at = 0;
    for (int64_t& n : numbers)
        for (int k = 0; k < 8 && at < size; ++k) n |= int64_t{data[at++]} << (8 * k);
    std::vector<std::string> part(7);
    for (size_t p = 0; at < size; ++at) {
        if (data[at] == 0xFF && p + 1 < part.size()) ++p;
        else part[p] += static_cast<char>(data[at]);
    }
    report_input in;
    in.trace = part[0];
    in.platform = {part[1], part[2]};
    in.build = {part[3], (numbers[1] & 1) != 0};
    in.version_string = part[4];
    in.argv = {"mcu-diag", "--json"};
    in.started_ms = numbers[0];
    in.duration_ms = numbers[1];
    in.messages.push_back({"drain-cut", severity::warning, part[5]});
    in.messages.push_back({"call-failed", severity::error, part[5]});
    auto r = std::make_unique<run_record>();
    r->path = part[6];
    r->drain_cut = true;
    r->wait_failed = (numbers[1] & 2) != 0;
    const std::string doc = report_document(in, *r, conclusion{});
    check_shape(doc);
    const json j = parse(doc);
    CHECK(j["format_version"] == json::array({kReportFormatMajor, kReportFormatMinor}));
    CHECK(is_rfc3339_ms(j["started"].get<std::string>()));
    CHECK(j["duration_ms"] == in.duration_ms);
    CHECK(same_bytes(j["platform"]["kernel_release"], part[1]));
    CHECK(same_bytes(j["platform"]["machine"], part[2]));
    CHECK(same_bytes(j["tool"]["build"]["target"], part[3]));
    CHECK(j["tool"]["build"]["static"] == in.build.linked_static);
    CHECK(same_bytes(j["port"]["path"], part[6]));
    CHECK(j["wait"].is_null() == !r->wait_failed);
    CHECK(j["messages"].size() == 2 && j["messages"][1]["severity"] == "error");
    // The trace, line by line: joined with the newlines it was split at, it
    // is the text given (a last line without one is kept as it is).
    const json& trace = j["trace"];
    CHECK(trace.is_array());
    size_t from = 0;
    for (size_t i = 0; i < trace.size(); ++i) {
        const size_t nl = in.trace.find('\n', from);
        const std::string line = in.trace.substr(from, nl == std::string::npos ? std::string::npos : nl - from);
        CHECK(same_bytes(trace[i], line));
        from = nl == std::string::npos ? in.trace.size() : nl + 1;
    }
    CHECK(from == in.trace.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    check_round_trip(data, size);
    check_program(data, size);
    check_report(data, size);
    return 0;
}
