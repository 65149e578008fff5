// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The mcu-diag authors
// A JSON (RFC 8259) writer that appends to a caller's string, compact, for
// the machine-readable report. Whatever bytes it is given, the document it
// writes parses and is valid UTF-8:
//  - a string keeps printable ASCII as it is, escapes `"` and `\`, writes
//    \n, \t and \r as such and every other byte below 0x20, 0x7F and every
//    byte from 0x80 up as \u00XX. A reader gets each byte back as the code
//    point of the same number (the bytes read as Latin-1), never an error;
//    where the exact bytes matter, the report gives them in hex() as well.
//  - the writer places the commas and colons; a call out of place (a value
//    where a key is due, a key in an array, a close that does not match, an
//    extra top-level value, nesting past kMaxDepth) is left out and marks
//    the writer not ok(), so the output stays well-formed;
//  - finish() closes what is still open (a key left without a value gets
//    null) and ends the document with a newline.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

class json_writer {
public:
    static constexpr int kMaxDepth = 32;

    explicit json_writer(std::string& out) : out_(out) {}

    void begin_object();
    void end_object();
    void begin_array();
    void end_array();

    // A member's name, escaped as a string is.
    void key(std::string_view name);

    // Any bytes; see above.
    void string(const void* bytes, size_t n);
    void string(std::string_view s) { string(s.data(), s.size()); }

    // A string of upper-case hex pairs separated by spaces: "FF AA 00 07";
    // "" for none.
    void hex(const void* bytes, size_t n);

    template <std::integral T>
    void integer(T v) {
        if constexpr (std::is_same_v<T, bool>)
            boolean(v);
        else if constexpr (std::is_signed_v<T>)
            signed_integer(static_cast<int64_t>(v));
        else
            unsigned_integer(static_cast<uint64_t>(v));
    }
    void boolean(bool v);
    void null();

    // Closes whatever is open and appends a newline. Returns ok().
    bool finish();

    // False once a call was out of place (and left out), or when finish()
    // had to close something or found no value at all.
    bool ok() const { return ok_; }

private:
    void signed_integer(int64_t v);
    void unsigned_integer(uint64_t v);
    bool before_value();
    void open(char c);
    void close(bool object);

    std::string& out_;
    // Per open container: whether it is an object, whether it has a member
    // yet, and (objects) whether a key waits for its value.
    struct level {
        bool object;
        bool has_member;
        bool key_pending;
    };
    level stack_[kMaxDepth] = {};
    int depth_ = 0;
    int refused_opens_ = 0;  // past kMaxDepth: their contents and closes are left out too
    bool top_done_ = false;
    bool ok_ = true;
};
