// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The mcu-diag authors
#include "report/json_writer.h"

#include <charconv>

namespace {

// Appends JSON text to the caller's string and refuses calls that would break its form. Values
// pass through before_value, which checks that one is due, places an array's comma and uses up an
// object's waiting key. stack_ describes the open containers and depth_ counts them; past the
// limit, refused_opens_ counts dropped containers so that their contents and closes are dropped
// too. finish() must be the last call.
constexpr char kHex[] = "0123456789ABCDEF";

void append_escaped(std::string& out, const unsigned char* p, size_t n) {
    out += '"';
    size_t run = 0;  // start of the bytes that go out as they are
    for (size_t i = 0; i < n; ++i) {
        const unsigned char c = p[i];
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') continue;
        // Plain bytes are copied in runs: for ab"c this appends ab, and the call after the loop
        // appends c.
        out.append(reinterpret_cast<const char*>(p + run), i - run);
        run = i + 1;
        out += '\\';
        switch (c) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '\n': out += 'n'; break;
            case '\t': out += 't'; break;
            case '\r': out += 'r'; break;
            default:
                out += "u00";
                out += kHex[c >> 4];
                out += kHex[c & 0xF];
        }
    }
    out.append(reinterpret_cast<const char*>(p + run), n - run);
    out += '"';
}

}  // namespace

bool json_writer::before_value() {
    if (refused_opens_ > 0) return false;
    if (depth_ == 0) {
        if (top_done_) {
            ok_ = false;
            return false;
        }
        // Set when the top-level value starts, so once its container closes nothing can follow it.
        top_done_ = true;
        return true;
    }
    level& l = stack_[depth_ - 1];
    if (l.object) {
        if (!l.key_pending) {
            ok_ = false;
            return false;
        }
        // No comma here: key() has already written it ahead of the name.
        l.key_pending = false;
        return true;
    }
    if (l.has_member) out_ += ',';
    l.has_member = true;
    return true;
}

void json_writer::open(char c) {
    if (refused_opens_ > 0) {
        ++refused_opens_;
        return;
    }
    // Comes before the depth check so that the null written there has its comma or key settled.
    if (!before_value()) return;
    if (depth_ == kMaxDepth) {
        // The slot a value was due in gets one, so the document stays whole.
        out_ += "null";
        ok_ = false;
        ++refused_opens_;
        return;
    }
    stack_[depth_++] = level{c == '{', false, false};
    out_ += c;
}

void json_writer::close(bool object) {
    if (refused_opens_ > 0) {
        // Pairs with a dropped open. If the 33rd container and one inside it were refused, the
        // count is 2, and two closes pass before a real one acts.
        --refused_opens_;
        return;
    }
    if (depth_ == 0 || stack_[depth_ - 1].object != object) {
        // The container stays open after a mismatched close, for a later close or finish() to end.
        ok_ = false;
        return;
    }
    if (stack_[depth_ - 1].key_pending) {
        ok_ = false;
        out_ += "null";
    }
    --depth_;
    out_ += object ? '}' : ']';
}

void json_writer::begin_object() { open('{'); }
void json_writer::end_object() { close(true); }
void json_writer::begin_array() { open('['); }
void json_writer::end_array() { close(false); }

void json_writer::key(std::string_view name) {
    if (refused_opens_ > 0) return;
    // After a refused second key the first still waits, so the next value goes to the first.
    if (depth_ == 0 || !stack_[depth_ - 1].object || stack_[depth_ - 1].key_pending) {
        ok_ = false;
        return;
    }
    level& l = stack_[depth_ - 1];
    if (l.has_member) out_ += ',';
    l.has_member = true;
    l.key_pending = true;
    append_escaped(out_, reinterpret_cast<const unsigned char*>(name.data()), name.size());
    out_ += ':';
}

void json_writer::string(const void* bytes, size_t n) {
    if (!before_value()) return;
    append_escaped(out_, static_cast<const unsigned char*>(bytes), n);
}

void json_writer::hex(const void* bytes, size_t n) {
    if (!before_value()) return;
    const auto* p = static_cast<const unsigned char*>(bytes);
    out_ += '"';
    for (size_t i = 0; i < n; ++i) {
        if (i > 0) out_ += ' ';
        out_ += kHex[p[i] >> 4];
        out_ += kHex[p[i] & 0xF];
    }
    out_ += '"';
}

void json_writer::signed_integer(int64_t v) {
    if (!before_value()) return;
    char buf[24];
    // The longest 64-bit value takes 20 characters, so to_chars cannot run out of room.
    out_.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

void json_writer::unsigned_integer(uint64_t v) {
    if (!before_value()) return;
    char buf[24];
    out_.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

void json_writer::boolean(bool v) {
    if (before_value()) out_ += v ? "true" : "false";
}

void json_writer::null() {
    if (before_value()) out_ += "null";
}

bool json_writer::finish() {
    // Otherwise the first calls to close() below would only count down and write nothing.
    refused_opens_ = 0;
    while (depth_ > 0) {
        ok_ = false;
        close(stack_[depth_ - 1].object);
    }
    if (!top_done_) {
        ok_ = false;
        top_done_ = true;
        out_ += "null";
    }
    out_ += '\n';
    return ok_;
}
