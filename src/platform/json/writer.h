#pragma once
// The ordered compact JSON writer: members come out in the order they are written, with no
// whitespace between tokens. Strings never carry invalid UTF-8 (bad sequences become U+FFFD).

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/json/value.h"

namespace lk::json {

// Unsigned 128-bit integers (response times are stored at that width).
__extension__ typedef unsigned __int128 Uint128;

// Appends `text` as a JSON string literal: only the quotation mark, the reverse solidus and
// controls below U+0020 are escaped (\" \\ \b \f \n \r \t, other controls as \u00xx in lower
// case); "/" and non-ASCII text are written as they are.
void append_string(std::string& out, std::string_view text);
// Appends the shortest decimal that reads back as the same double, always with a fraction or
// an exponent so that the value stays a floating-point number ("3.0", "0.1", "1e+100").
// Non-finite values are written as null.
void append_double(std::string& out, double v);
// Appends the decimal digits of an integer, with a leading "-" when negative.
void append_integer(std::string& out, int64_t v);
void append_integer(std::string& out, uint64_t v);
void append_value(std::string& out, const Value& value);

// Serialises a value compactly.
std::string to_text(const Value& value);

class Writer {
public:
    Writer() = default;
    explicit Writer(std::string buffer) : out_(std::move(buffer)) { out_.clear(); }

    Writer& begin_object() { sep(); out_ += '{'; first_ = true; return *this; }
    Writer& end_object() { out_ += '}'; first_ = false; return *this; }
    Writer& begin_array() { sep(); out_ += '['; first_ = true; return *this; }
    Writer& end_array() { out_ += ']'; first_ = false; return *this; }
    // A member's key; the next value written is its value.
    Writer& key(std::string_view k) {
        sep();
        append_string(out_, k);
        out_ += ':';
        first_ = true;
        return *this;
    }

    Writer& null() { sep(); out_ += "null"; return *this; }
    Writer& boolean(bool b) { sep(); out_ += b ? "true" : "false"; return *this; }
    Writer& string(std::string_view s) { sep(); append_string(out_, s); return *this; }
    Writer& integer(int64_t v);
    Writer& integer(uint64_t v);
    Writer& integer(Uint128 v);
    template <class I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool>, int> = 0>
    Writer& integer(I v) {
        if constexpr (std::is_signed_v<I>) return integer(static_cast<int64_t>(v));
        else return integer(static_cast<uint64_t>(v));
    }
    Writer& number(double v) { sep(); append_double(out_, v); return *this; }
    Writer& value(const Value& v) { sep(); append_value(out_, v); return *this; }
    // Already serialised JSON, written as it stands.
    Writer& raw(std::string_view json) { sep(); out_ += json; return *this; }

    const std::string& text() const& { return out_; }
    std::string text() && { return std::move(out_); }

private:
    void sep() {
        if (!first_) out_ += ',';
        first_ = false;
    }

    std::string out_;
    bool first_ = true;  // no separator before the next token
};

}  // namespace lk::json
