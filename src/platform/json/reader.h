#pragma once
// The strict JSON reader. Text is first turned into a flat token tape by one pass of the
// underlying SAX parser (no tree is built), or of a faster pass of our own when the text is
// valid JSON; typed readers then pull tokens from the tape. A
// syntax error becomes a final failure token at the point where it occurred, so a reader meets
// errors in text order: a wrong type early in a document is reported before a syntax error
// further on, and a complete value followed by more than whitespace reads up to the
// "trailing characters" failure.
//
// Messages follow one style: "invalid type: string \"a\", expected u16", "missing field `x`",
// ...; read from text they end with " at line L column C" (L from 1; C counts the bytes of the
// line up to and including the one where the problem was found), read from a Value they don't.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.h"
#include "platform/json/value.h"

namespace lk::json {

// Objects and arrays may nest this deep; one level more is refused.
inline constexpr size_t kMaxDepth = 128;

enum class Tok : uint8_t {
    Null, True, False, Number, String, Key,
    BeginArray, EndArray, BeginObject, EndObject,
    End,   // the whole text was read
    Fail,  // a syntax error; the reader's failure() describes it
};

struct Token {
    Tok kind;
    uint32_t len;  // bytes of the string, key or number lexeme
    size_t data;   // offset of those bytes in the reader's arena
    size_t pos;    // bytes of the text consumed when the token was complete; kNoPos from a Value
};
inline constexpr size_t kNoPos = static_cast<size_t>(-1);

enum class DuplicateKeys : uint8_t { KeepLast, Refuse };

class Reader {
public:
    // Tapes the whole text at once. The text must outlive the reader (positions are computed
    // from it when a message is made).
    static Reader from_text(std::string_view text);
    // The same with the general parser alone: from_text takes a faster pass over text that is
    // valid JSON, and must tape every text as this does (what the tests hold it to).
    static Reader from_text_by_parser(std::string_view text);
    // The same tokens (kind, bytes, position) and the same failure.
    bool same_tape(const Reader& other) const;
    static Reader from_value(const Value& value);

    const Token& peek() const { return tape_[at_]; }
    const Token& next() {
        const Token& t = tape_[at_];
        if (t.kind != Tok::End && t.kind != Tok::Fail) ++at_;
        return t;
    }
    std::string_view view(const Token& t) const { return {arena_.data() + t.data, t.len}; }
    bool has_positions() const { return from_text_; }

    // An error at a token, with the position suffix when read from text.
    Error error_at(const Token& t, std::string_view message) const;
    // The syntax error carried by a Fail token.
    Error failure() const;
    // "invalid type: <what t is>, expected <expected>"; a Fail token gives the syntax error.
    Error invalid_type(const Token& t, std::string_view expected) const;
    // "invalid value: <what t is>, expected <expected>"
    Error invalid_value(const Token& t, std::string_view expected) const;
    // How a value starting with `t` is named in messages: null, boolean `true`, integer `5`,
    // floating point `2.5`, string "a", sequence, map.
    std::string describe(const Token& t) const;

    // Skips one complete value (whatever it holds).
    Status skip_value();
    // Reads one complete value into a Value.
    Result<Value> read_value(DuplicateKeys duplicates = DuplicateKeys::KeepLast);
    // The whole-text rule: nothing but whitespace may follow the value that was read.
    Status finish();

private:
    friend class TapeBuilder;
    static Reader tape_text(std::string_view text, bool shortcut);
    Result<Value> read_value_at(const Token& first, DuplicateKeys duplicates);

    std::vector<Token> tape_;
    std::string arena_;
    std::string_view text_;
    std::string fail_message_;
    size_t fail_pos_ = kNoPos;
    size_t at_ = 0;
    bool from_text_ = false;
};

// Parses a whole text into a Value. With KeepLast the last of repeated keys wins (it takes the
// place of the first); with Refuse a repeated key is "duplicate field `k`".
Result<Value> parse(std::string_view text, DuplicateKeys duplicates = DuplicateKeys::KeepLast);

// " at line L column C" for `consumed` bytes of `text`.
std::string position_suffix(std::string_view text, size_t consumed);

}  // namespace lk::json
