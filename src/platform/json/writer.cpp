/*
 * Turns values into compact JSON by appending to a string the caller owns. append_value walks a
 * value recursively and hands text to append_string, while number lexemes are copied unchanged.
 * Text goes through a UTF-8 check, in which utf8_length accepts a sequence or bad_length measures
 * how much to replace. The Writer integer overloads append in the same way, but call sep first to
 * keep the comma state right.
 */
#include "platform/json/writer.h"

#include <charconv>
#include <cmath>

namespace lk::json {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// Length of the well-formed UTF-8 sequence starting at s[i], or 0 when the bytes there are not
// one (then the maximal ill-formed subpart is replaced by one U+FFFD, see bad_length).
size_t utf8_length(const unsigned char* s, size_t i, size_t n) {
    unsigned char c = s[i];
    // The bound is tested before the byte is read, so a sequence cut off by the end of the text
    // counts as ill-formed. Only the second byte can have a narrower range: A0 after E0 and 90
    // after F0 rule out overlong forms, 9F after ED rules out surrogates, and 8F after F4 stops at
    // U+10FFFF.
    auto cont = [&](size_t k, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
        return i + k < n && s[i + k] >= lo && s[i + k] <= hi;
    };
    if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
    if (c == 0xE0) return cont(1, 0xA0) && cont(2) ? 3 : 0;
    if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) return cont(1) && cont(2) ? 3 : 0;
    if (c == 0xED) return cont(1, 0x80, 0x9F) && cont(2) ? 3 : 0;
    if (c == 0xF0) return cont(1, 0x90) && cont(2) && cont(3) ? 4 : 0;
    if (c >= 0xF1 && c <= 0xF3) return cont(1) && cont(2) && cont(3) ? 4 : 0;
    if (c == 0xF4) return cont(1, 0x80, 0x8F) && cont(2) && cont(3) ? 4 : 0;
    return 0;
}

// How many bytes one U+FFFD stands for: the lead byte plus the continuation bytes that could
// still have belonged to a valid sequence (the "maximal subpart" practice).
size_t bad_length(const unsigned char* s, size_t i, size_t n) {
    unsigned char c = s[i];
    unsigned char lo = 0x80, hi = 0xBF;
    size_t need = 0;
    if (c >= 0xC2 && c <= 0xDF) need = 1;
    else if (c >= 0xE0 && c <= 0xEF) {
        need = 2;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        need = 3;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        return 1;
    }
    // The lead byte is counted from the start, so the caller moves on by at least one. With E2 82
    // 41, need is 2, 82 fits and 41 does not: the result is 2, and 41 is read again as the letter
    // A.
    size_t k = 1;
    for (; k <= need && i + k < n; ++k) {
        unsigned char b = s[i + k];
        if (b < lo || b > hi) break;
        // The narrowed range holds for the second byte alone.
        lo = 0x80;
        hi = 0xBF;
    }
    return k;
}

}  // namespace

void append_string(std::string& out, std::string_view text) {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    out.reserve(out.size() + n + 2);
    out += '"';
    size_t run = 0;  // start of the pending run of bytes copied as they are
    size_t i = 0;
    // Copies the bytes from run up to i, so it has to be called before i moves past the byte being
    // replaced, and run must then be set to the new i.
    auto flush = [&] { out.append(text.data() + run, i - run); };
    while (i < n) {
        unsigned char c = s[i];
        if (c >= 0x20 && c != '"' && c != '\\' && c < 0x80) {
            ++i;
            continue;
        }
        if (c >= 0x80) {
            size_t len = utf8_length(s, i, n);
            if (len) {
                i += len;
                continue;
            }
            flush();
            i += bad_length(s, i, n);
            out += "\xEF\xBF\xBD";
            run = i;
            continue;
        }
        flush();
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default: {
                char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
                out.append(esc, 6);
            }
        }
        ++i;
        run = i;
    }
    flush();
    out += '"';
}

void append_double(std::string& out, double v) {
    if (!std::isfinite(v)) {
        out += "null";
        return;
    }
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    std::string_view text(buf, static_cast<size_t>(r.ptr - buf));
    out += text;
    // 3.0 comes out of to_chars as 3 and needs the suffix; 1e+100 already has an exponent and must
    // not get one.
    if (text.find_first_of(".e") == std::string_view::npos) out += ".0";
}

namespace {

template <class I>
void append_decimal(std::string& out, I v) {
    // Both 64-bit extremes take 20 characters, sign included, so the conversion cannot run out of
    // room.
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

}  // namespace

void append_integer(std::string& out, int64_t v) { append_decimal(out, v); }
void append_integer(std::string& out, uint64_t v) { append_decimal(out, v); }

void append_value(std::string& out, const Value& value) {
    switch (value.kind()) {
        case Value::Kind::null: out += "null"; break;
        case Value::Kind::boolean: out += value.as_bool() ? "true" : "false"; break;
        case Value::Kind::number: out += value.as_number().lexeme; break;
        case Value::Kind::string: append_string(out, value.as_string()); break;
        case Value::Kind::array: {
            out += '[';
            bool first = true;
            for (const auto& e : value.as_array()) {
                if (!first) out += ',';
                first = false;
                append_value(out, e);
            }
            out += ']';
            break;
        }
        case Value::Kind::object: {
            out += '{';
            bool first = true;
            for (const auto& [k, v] : value.as_object()) {
                if (!first) out += ',';
                first = false;
                append_string(out, k);
                out += ':';
                append_value(out, v);
            }
            out += '}';
            break;
        }
    }
}

std::string to_text(const Value& value) {
    std::string out;
    append_value(out, value);
    return out;
}

Writer& Writer::integer(int64_t v) {
    sep();
    append_integer(out_, v);
    return *this;
}

Writer& Writer::integer(uint64_t v) {
    sep();
    append_integer(out_, v);
    return *this;
}

Writer& Writer::integer(Uint128 v) {
    sep();
    // The largest 128-bit value has 39 digits. They are filled in from the end because division
    // yields the lowest digit first, and the do loop still runs once for zero, giving 0.
    char buf[40];
    char* p = buf + sizeof buf;
    do {
        *--p = static_cast<char>('0' + static_cast<int>(v % 10));
        v /= 10;
    } while (v != 0);
    out_.append(p, buf + sizeof buf);
    return *this;
}

}  // namespace lk::json
