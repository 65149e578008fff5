// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The mcu-diag authors
// The report's JSON writer: its exact output for the cases a script reads,
// and, checked by a strict parser of its own (nlohmann's, which refuses
// invalid UTF-8, raw control bytes, trailing commas and comments), a
// document that parses whatever bytes and whatever calls it was given.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "report/json_writer.h"

namespace {

using nlohmann::json;

// The code points of a UTF-8 string (the parser has checked it).
std::vector<uint32_t> code_points(const std::string& s) {
    // Decodes without bounds or validity checks: it trusts that every lead byte is followed by its
    // full run of continuation bytes, which holds for strings the parser has accepted. On a
    // cut-off sequence, s[i + k] would read past the end.
    std::vector<uint32_t> out;
    for (size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        const int extra = c < 0x80 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
        // The mask keeps the lead byte's payload bits: 0x1F for two bytes, 0x0F for three, 0x07
        // for four. For C3 A9, extra is 1, 0xC3 & 0x1F gives 3, and (3 << 6) | 0x29 gives 0xE9.
        uint32_t cp = extra == 0 ? c : c & (0x3F >> extra);
        for (int k = 1; k <= extra; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        out.push_back(cp);
        i += 1 + extra;
    }
    return out;
}

// Runs one string through a fresh writer as a whole document, so the result carries the newline
// that ends every finished document. The text is complete only after finish().
std::string one_string(const std::string& bytes) {
    std::string out;
    json_writer w(out);
    w.string(bytes);
    EXPECT_TRUE(w.finish());
    return out;
}

TEST(JsonWriter, EscapesAsScriptsExpect) {
    // The input is a std::string, not a char pointer, so that the row holding a NUL keeps its
    // length of 1. Bytes are escaped one by one: C3 A9 comes out as two escapes, not as the one
    // character it encodes in UTF-8.
    const struct {
        std::string in;
        const char* out;
    } rows[] = {
        {"", "\"\"\n"},
        {"v1.2.3 (build 7)", "\"v1.2.3 (build 7)\"\n"},
        {"say \"hi\"", "\"say \\\"hi\\\"\"\n"},
        {"C:\\dir", "\"C:\\\\dir\"\n"},
        {"a\nb\tc\rd", "\"a\\nb\\tc\\rd\"\n"},
        {std::string("\0", 1), "\"\\u0000\"\n"},
        {"\x08\x0C\x1B\x1F", "\"\\u0008\\u000C\\u001B\\u001F\"\n"},
        {"/ ~\x7F", "\"/ ~\\u007F\"\n"},
        {"\x80\xC3\xA9\xFF", "\"\\u0080\\u00C3\\u00A9\\u00FF\"\n"},
    };
    for (const auto& r : rows) EXPECT_EQ(one_string(r.in), r.out) << r.in;
}

// Every byte, alone and all together, as a value and as a key: the document
// parses, is pure ASCII, and gives back each byte as the code point of the
// same number.
TEST(JsonWriter, EveryByteParsesBackAsItsCodePoint) {
    std::string all;
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    std::vector<std::string> inputs = {all};
    // The count-and-character constructor makes a one-byte string even for byte 0.
    for (int b = 0; b < 256; ++b) inputs.emplace_back(1, static_cast<char>(b));
    for (const std::string& in : inputs) {
        std::string out;
        json_writer w(out);
        w.begin_object();
        w.key(in);
        w.string(in);
        w.end_object();
        ASSERT_TRUE(w.finish());
        // Checked on the raw text, since the parser would also accept unescaped UTF-8. The newline
        // is let through because the document ends in one.
        for (char c : out) ASSERT_TRUE((c >= 0x20 && c < 0x7F) || c == '\n') << out;
        json doc;
        ASSERT_NO_THROW(doc = json::parse(out)) << out;
        ASSERT_EQ(doc.size(), 1u);
        // Where char is signed, bytes from 0x80 up widen with their sign: 0xE9 becomes 0xFFFFFFE9.
        // The mask below brings it back to 0xE9.
        std::vector<uint32_t> want(in.begin(), in.end());
        for (auto& cp : want) cp &= 0xFF;
        EXPECT_EQ(code_points(doc.begin().key()), want) << out;
        EXPECT_EQ(code_points(doc.begin().value().get<std::string>()), want) << out;
    }
}

TEST(JsonWriter, Hex) {
    const struct {
        std::vector<uint8_t> in;
        const char* out;
    } rows[] = {
        {{}, "\"\"\n"},
        {{0x00}, "\"00\"\n"},
        {{0xFF, 0xAA, 0x00, 0x07}, "\"FF AA 00 07\"\n"},
        {{0x0A, 0xBC, 0xDE, 0xF1}, "\"0A BC DE F1\"\n"},
    };
    for (const auto& r : rows) {
        std::string out;
        json_writer w(out);
        // For the empty row the size is 0 and data() may be null, so hex() must not read through
        // the pointer.
        w.hex(r.in.data(), r.in.size());
        EXPECT_TRUE(w.finish());
        EXPECT_EQ(out, r.out);
    }
}

TEST(JsonWriter, NumbersAtTheirLimits) {
    std::string out;
    json_writer w(out);
    w.begin_array();
    w.integer(std::numeric_limits<int64_t>::min());
    w.integer(std::numeric_limits<int64_t>::max());
    w.integer(std::numeric_limits<uint64_t>::max());
    w.integer(0);
    w.integer(-1);
    // The 8-bit types are character types underneath; they must come out as the numbers 255 and
    // -128, not as characters.
    w.integer(uint8_t{255});
    w.integer(int8_t{-128});
    w.integer(size_t{460800});
    w.boolean(true);
    w.boolean(false);
    w.null();
    w.end_array();
    ASSERT_TRUE(w.finish());
    EXPECT_EQ(out,
              "[-9223372036854775808,9223372036854775807,18446744073709551615,0,-1,255,-128,460800,"
              "true,false,null]\n");
    // Parsing back shows that the extremes survive as exact integers; a double could not hold them
    // all.
    const json doc = json::parse(out);
    EXPECT_EQ(doc[0].get<int64_t>(), std::numeric_limits<int64_t>::min());
    EXPECT_EQ(doc[1].get<int64_t>(), std::numeric_limits<int64_t>::max());
    EXPECT_EQ(doc[2].get<uint64_t>(), std::numeric_limits<uint64_t>::max());
}

TEST(JsonWriter, NestsWithCommasInPlace) {
    std::string out = "kept ";  // appends: what the caller had stays
    json_writer w(out);
    w.begin_object();
    w.key("a");
    w.begin_array();
    w.integer(1);
    w.begin_object();
    w.key("b");
    w.null();
    w.end_object();
    // An empty array right after a closed object: it needs a comma before it and none inside.
    w.begin_array();
    w.end_array();
    w.string("x");
    w.end_array();
    w.key("c");
    w.begin_object();
    w.end_object();
    // An empty key is still a key: the value after it must be accepted, not treated as one without
    // a key.
    w.key("");
    w.boolean(true);
    w.end_object();
    ASSERT_TRUE(w.finish());
    EXPECT_EQ(out, "kept {\"a\":[1,{\"b\":null},[],\"x\"],\"c\":{},\"\":true}\n");
}

// A call out of place is left out and marks the writer; what it wrote still
// parses.
TEST(JsonWriter, CallsOutOfPlaceLeaveAValidDocument) {
    using step = void (*)(json_writer&);
    // The expected texts fix how each misuse is mended. With two keys in a row the second is
    // dropped, and the first, still waiting for its value at the close, gets null. A close of the
    // wrong kind leaves the array open for the right one. Containers left open are closed by
    // finish(), innermost first, and a document with no value becomes null.
    const struct {
        const char* name;
        std::vector<step> steps;
        const char* out;
    } rows[] = {
        {"nothing", {}, "null\n"},
        {"value_without_key",
         {[](json_writer& w) { w.begin_object(); }, [](json_writer& w) { w.integer(1); },
          [](json_writer& w) { w.end_object(); }},
         "{}\n"},
        {"key_in_array",
         {[](json_writer& w) { w.begin_array(); }, [](json_writer& w) { w.key("k"); },
          [](json_writer& w) { w.integer(1); }, [](json_writer& w) { w.end_array(); }},
         "[1]\n"},
        {"two_keys",
         {[](json_writer& w) { w.begin_object(); }, [](json_writer& w) { w.key("a"); },
          [](json_writer& w) { w.key("b"); }, [](json_writer& w) { w.end_object(); }},
         "{\"a\":null}\n"},
        {"wrong_close",
         {[](json_writer& w) { w.begin_array(); }, [](json_writer& w) { w.end_object(); },
          [](json_writer& w) { w.end_array(); }},
         "[]\n"},
        {"second_top_value", {[](json_writer& w) { w.integer(1); }, [](json_writer& w) { w.integer(2); }},
         "1\n"},
        {"left_open",
         {[](json_writer& w) { w.begin_object(); }, [](json_writer& w) { w.key("a"); },
          [](json_writer& w) { w.begin_array(); }, [](json_writer& w) { w.string("s"); }},
         "{\"a\":[\"s\"]}\n"},
    };
    for (const auto& r : rows) {
        std::string out;
        json_writer w(out);
        for (step s : r.steps) s(w);
        // finish() has to run before out is compared, as it supplies the missing closes and the
        // null. Its false result is the only sign that a call was left out, since the text itself
        // parses.
        EXPECT_FALSE(w.finish()) << r.name;
        EXPECT_EQ(out, r.out) << r.name;
        EXPECT_TRUE(json::accept(out)) << r.name;
    }
}

TEST(JsonWriter, NestingPastTheLimitIsLeftOutWhole) {
    std::string out;
    json_writer w(out);
    // Three arrays more than the limit: those three and the string inside them are left out
    // together, and a single null stands in their place. With a limit of 2 the text would be
    // [[null]]. The closes match the opens one for one, so the false result comes from the depth
    // alone.
    for (int i = 0; i < json_writer::kMaxDepth + 3; ++i) w.begin_array();
    w.string("deep");
    for (int i = 0; i < json_writer::kMaxDepth + 3; ++i) w.end_array();
    EXPECT_FALSE(w.finish());
    const int d = json_writer::kMaxDepth;
    EXPECT_EQ(out, std::string(d, '[') + "null" + std::string(d, ']') + "\n");
    EXPECT_TRUE(json::accept(out));
}

}  // namespace
