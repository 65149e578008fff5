// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The mcu-diag authors
// Fuzz target: the report's JSON writer, given arbitrary bytes as strings,
// keys and hex, and arbitrary calls in any order (out of place ones too),
// must always write a document that a strict parser (nlohmann's: no invalid
// UTF-8, no raw control byte, no trailing comma) accepts, in printable ASCII
// with one newline at its end.
//
// The input is read twice:
//  - whole, as one key, one string and one hex value: each must parse back
//    to exactly the bytes given (a string's code points are its bytes);
//  - as a program of calls: one byte picks the call, and a string, key or
//    hex takes a two-byte length (little-endian, cut to what is left) and
//    that many bytes; an integer takes eight bytes.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>

#include "report/json_writer.h"
#include "tests/fuzz/oracle.h"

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    check_round_trip(data, size);
    check_program(data, size);
    return 0;
}
