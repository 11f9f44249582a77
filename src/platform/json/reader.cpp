/*
 * Turns JSON text, or a Value already in memory, into a flat tape of tokens whose bytes lie in one
 * arena, and reads values back from it. For text, tape_text tries ValidTape first; when that
 * declines, it clears what was taped and runs the nlohmann SAX parser, whose events TapeBuilder
 * records with positions taken from a shared Cursor. Either way the tape ends in an End or Fail
 * token that next() does not step past, so the reading methods pull tokens without bounds checks.
 * A syntax error is therefore returned only when reading reaches the Fail token.
 */
#include "platform/json/reader.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <nlohmann/json.hpp>
#include <unordered_map>

#include "platform/base/strings.h"
#include "platform/json/writer.h"
#include "platform/text/utf8.h"

namespace lk::json {

namespace {

// Where the parser's input stands, shared by the two ends of the iterator pair handed to the
// parser: every byte the parser pulls moves `at`, and asking for a byte past the end sets
// `hit_end`. Together they give each event its position in the text.
struct Cursor {
    // Must start at the first byte of the text: consumed() is the distance from there, and an
    // event position is that count.
    const char* at = nullptr;
    bool hit_end = false;
};

// Copies share one Cursor through the pointer, so the count holds however the parser copies its
// iterators. The input iterator tag makes std::advance step with ++, which takes every byte
// through the operator that moves the cursor.
class CountingIterator {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    CountingIterator() = default;
    CountingIterator(const char* p, Cursor* cursor) : p_(p), cursor_(cursor) {}

    reference operator*() const { return *p_; }
    CountingIterator& operator++() {
        cursor_->at = ++p_;
        return *this;
    }
    CountingIterator operator++(int) {
        CountingIterator old = *this;
        ++*this;
        return old;
    }
    // Comparing has a side effect: the parser finds the end of input by comparing with the end
    // iterator, and that is the moment hit_end is set. TapeBuilder::number() depends on it to tell
    // whether a byte after the number was read.
    bool operator==(const CountingIterator& other) const {
        bool same = p_ == other.p_;
        if (same) cursor_->hit_end = true;
        return same;
    }
    bool operator!=(const CountingIterator& other) const { return !(*this == other); }

private:
    const char* p_ = nullptr;
    Cursor* cursor_ = nullptr;
};

// Wider than the number grammar on purpose of use: it only serves to walk back over a lexeme the
// parser has already accepted.
bool is_number_char(char c) {
    return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The tape of a text that is one valid JSON value, made in one pass of its own: every token, its
// bytes and its position as TapeBuilder records them from the general parser, about four times
// as fast (the parser copies every byte of a string one call at a time). Anything it does not
// take as certainly valid (every error, a number the parser would find out of range, a string
// that is not UTF-8, nesting past kMaxDepth) makes run() answer false, and the caller tapes the
// text again with the parser, whose messages and positions errors get.
class ValidTape {
public:
    // Writes straight into the caller's tape and arena. When run() answers false both may hold a
    // partial result, which the caller has to clear.
    ValidTape(std::string_view text, std::vector<Token>& tape, std::string& arena)
        : p_(text.data()), begin_(text.data()), end_(text.data() + text.size()), tape_(tape), arena_(arena) {}

    bool run() {
        skip_space();
        if (!value(0)) return false;
        skip_space();
        // Bytes left after the value make the answer false, so the "trailing characters" failure
        // also comes from the general parser.
        return p_ == end_;
    }

private:
    // Bytes consumed so far, so p_ has to be past a token before its position is taken. In `[1]`
    // the three tokens get positions 1, 2 and 3.
    size_t at() const { return static_cast<size_t>(p_ - begin_); }

    void skip_space() {
        while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
    }

    void mark(Tok kind) { tape_.push_back(Token{kind, 0, 0, at()}); }

    bool value(size_t depth) {
        if (p_ == end_) return false;
        switch (*p_) {
            case '{': return container(depth, true);
            case '[': return container(depth, false);
            case '"': return string(Tok::String);
            case 't': return literal("true", Tok::True);
            case 'f': return literal("false", Tok::False);
            case 'n': return literal("null", Tok::Null);
            // Any other first byte ends here too; number() refuses whatever does not start with a
            // digit or a minus followed by one.
            default: return number();
        }
    }

    // An object or an array from its opening bracket: its members (a key, ":" and a value) or
    // its values, separated by ",".
    bool container(size_t depth, bool object) {
        // depth counts the containers already open around this one, so 128 may nest and the 129th
        // is refused, the same limit as TapeBuilder::open.
        if (depth == kMaxDepth) return false;
        const char close = object ? '}' : ']';
        const Tok end = object ? Tok::EndObject : Tok::EndArray;
        ++p_;
        mark(object ? Tok::BeginObject : Tok::BeginArray);
        skip_space();
        // The empty container is settled before the loop because the loop demands a member after
        // each comma. That is what refuses `[1,]`: after the comma, value() meets the bracket and
        // fails.
        if (p_ != end_ && *p_ == close) {
            ++p_;
            mark(end);
            return true;
        }
        for (;;) {
            if (object) {
                if (p_ == end_ || *p_ != '"' || !string(Tok::Key)) return false;
                skip_space();
                if (p_ == end_ || *p_ != ':') return false;
                ++p_;
                skip_space();
            }
            if (!value(depth + 1)) return false;
            skip_space();
            if (p_ == end_) return false;
            if (*p_ == close) {
                ++p_;
                mark(end);
                return true;
            }
            if (*p_ != ',') return false;
            ++p_;
            skip_space();
        }
    }

    bool literal(std::string_view word, Tok kind) {
        // The length is compared first so that memcmp stays inside the text. What follows the word
        // is left to the caller: in `truex` the `x` is neither a comma, a closing bracket nor the
        // end, so it is refused there.
        if (static_cast<size_t>(end_ - p_) < word.size() || std::memcmp(p_, word.data(), word.size()) != 0)
            return false;
        p_ += word.size();
        mark(kind);
        return true;
    }

    static bool digit(char c) { return c >= '0' && c <= '9'; }

    // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?, in range as the parser reads it: an integer
    // that fits 64 bits (signed when negative), else a finite double.
    bool number() {
        const char* start = p_;
        if (p_ != end_ && *p_ == '-') ++p_;
        if (p_ == end_ || !digit(*p_)) return false;
        // A leading zero stands alone. For `01` the lexeme is `0`, and the `1` left over is
        // refused by the caller.
        if (*p_ == '0') {
            ++p_;
        } else {
            while (p_ != end_ && digit(*p_)) ++p_;
        }
        bool integer = true;
        bool exponent = false;
        if (p_ != end_ && *p_ == '.') {
            integer = false;
            ++p_;
            if (p_ == end_ || !digit(*p_)) return false;
            while (p_ != end_ && digit(*p_)) ++p_;
        }
        if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
            integer = false;
            exponent = true;
            ++p_;
            if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
            if (p_ == end_ || !digit(*p_)) return false;
            while (p_ != end_ && digit(*p_)) ++p_;
        }
        const std::string_view lexeme(start, static_cast<size_t>(p_ - start));
        // Below 10^300 without an exponent nothing can overflow; 18 digits fit any 64-bit integer.
        if ((integer && lexeme.size() > 18) || exponent || lexeme.size() >= 300) {
            if (!in_range(lexeme, integer)) return false;
        }
        push(Tok::Number, lexeme);
        return true;
    }

    // An integer too big for 64 bits is not refused outright but tried as a double:
    // 18446744073709551616 (2^64) does not fit uint64_t yet is a finite double, so it passes.
    // `1e400` fits neither and sends the whole text to the general parser.
    static bool in_range(std::string_view lexeme, bool integer) {
        const char* first = lexeme.data();
        const char* last = first + lexeme.size();
        if (integer) {
            if (lexeme.front() == '-') {
                int64_t value = 0;
                if (std::from_chars(first, last, value).ec == std::errc()) return true;
            } else {
                uint64_t value = 0;
                if (std::from_chars(first, last, value).ec == std::errc()) return true;
            }
        }
        double value = 0;
        const auto read = std::from_chars(first, last, value);
        return read.ec == std::errc() && read.ptr == last && std::isfinite(value);
    }

    static int hex(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    // Four hex digits after "\u"; -1 when they are not.
    int code_unit() {
        // The length is checked before indexing, so an escape cut off by the end of the text
        // counts as malformed.
        if (end_ - p_ < 4) return -1;
        int unit = 0;
        for (int i = 0; i < 4; ++i) {
            const int h = hex(p_[i]);
            if (h < 0) return -1;
            unit = unit * 16 + h;
        }
        p_ += 4;
        return unit;
    }

    // Called with p_ just past the backslash; appends the decoded bytes to the arena and leaves p_
    // after the escape.
    bool escape() {
        if (p_ == end_) return false;
        const char c = *p_++;
        switch (c) {
            case '"': arena_ += '"'; return true;
            case '\\': arena_ += '\\'; return true;
            case '/': arena_ += '/'; return true;
            case 'b': arena_ += '\b'; return true;
            case 'f': arena_ += '\f'; return true;
            case 'n': arena_ += '\n'; return true;
            case 'r': arena_ += '\r'; return true;
            case 't': arena_ += '\t'; return true;
            case 'u': break;
            default: return false;
        }
        const int unit = code_unit();
        // A low surrogate may not come first; it is accepted only as the second half of a pair,
        // below.
        if (unit < 0 || (unit >= 0xDC00 && unit <= 0xDFFF)) return false;
        if (unit < 0xD800 || unit > 0xDBFF) {
            text::append_utf8(arena_, static_cast<char32_t>(unit));
            return true;
        }
        // A high surrogate: its low half must follow as an escape of its own.
        if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
        p_ += 2;
        const int low = code_unit();
        // The lower bound also catches the -1 of a malformed code unit.
        if (low < 0xDC00 || low > 0xDFFF) return false;
        text::append_utf8(arena_, 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) +
                                      (static_cast<char32_t>(low) - 0xDC00));
        return true;
    }

    // A string or key from its opening quote; its bytes, escapes decoded, go to the arena.
    bool string(Tok kind) {
        ++p_;
        const size_t off = arena_.size();
        for (;;) {
            // Plain ASCII is copied a run at a time, which is where the speed comes from. The run
            // stops at a quote, a backslash, a control byte or a non-ASCII byte, and each of these
            // is dealt with below before the next run starts.
            const char* run = p_;
            while (p_ != end_) {
                const auto c = static_cast<unsigned char>(*p_);
                if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
                ++p_;
            }
            arena_.append(run, static_cast<size_t>(p_ - run));
            if (p_ == end_) return false;
            const auto c = static_cast<unsigned char>(*p_);
            if (c == '"') break;
            if (c < 0x20) return false;
            if (c == '\\') {
                ++p_;
                if (!escape()) return false;
                continue;
            }
            // Validates one multi-byte sequence and copies it unchanged. An invalid one is refused
            // here so that the parser can word the error.
            const text::Utf8Step step =
                text::decode_utf8_at(std::string_view(p_, static_cast<size_t>(end_ - p_)), 0);
            if (!step.valid) return false;
            arena_.append(p_, step.length);
            p_ += step.length;
        }
        ++p_;
        tape_.push_back(Token{kind, static_cast<uint32_t>(arena_.size() - off), off, at()});
        return true;
    }

    void push(Tok kind, std::string_view bytes) {
        const size_t off = arena_.size();
        arena_.append(bytes);
        tape_.push_back(Token{kind, static_cast<uint32_t>(bytes.size()), off, at()});
    }

    // The next unread byte; it stays between begin_ and end_, and every read through it is
    // preceded by a check against end_.
    const char* p_;
    const char* begin_;
    const char* end_;
    std::vector<Token>& tape_;
    std::string& arena_;
};

}  // namespace

// Receives the parser's events and writes them to the Reader's private tape. It stands outside the
// unnamed namespace because Reader's friend declaration names lk::json::TapeBuilder, and a class
// in the unnamed namespace would be a different one. A callback that returns false stops the
// parser.
class TapeBuilder : public nlohmann::json_sax<nlohmann::json> {
public:
    TapeBuilder(Reader& reader, std::string_view text, Cursor& cursor)
        : r_(reader), text_(text), cursor_(cursor) {}

    bool null() override { return scalar(Tok::Null); }
    bool boolean(bool val) override { return scalar(val ? Tok::True : Tok::False); }
    // The converted number is ignored in all three callbacks: number() takes the lexeme from the
    // text, so `1.10` stays `1.10` and no digits are lost.
    bool number_integer(number_integer_t) override { return number(); }
    bool number_unsigned(number_unsigned_t) override { return number(); }
    bool number_float(number_float_t, const string_t&) override { return number(); }
    bool string(string_t& val) override {
        push(Tok::String, val, consumed());
        value_done();
        return true;
    }
    // JSON text has no binary values; the override is there because the base class declares it
    // pure virtual.
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return open(Tok::BeginObject); }
    bool key(string_t& val) override {
        push(Tok::Key, val, consumed());
        return true;
    }
    bool end_object() override { return close(Tok::EndObject); }
    bool start_array(std::size_t) override { return open(Tok::BeginArray); }
    bool end_array() override { return close(Tok::EndArray); }

    bool parse_error(std::size_t position, const std::string&,
                     const nlohmann::detail::exception& ex) override {
        if (r_.fail_pos_ != kNoPos) return false;  // the first failure stands
        if (complete_) {
            // Something other than whitespace after the value: point at its first byte.
            size_t p = end_of_value_;
            while (p < text_.size() && is_json_space(text_[p])) ++p;
            // Positions count bytes up to and including the offending one, hence p + 1. In `1 x`
            // the value ends at 1, the scan stops at index 2, and the failure is at 3.
            fail("trailing characters", std::min(p + 1, text_.size()));
            return false;
        }
        fail(describe_syntax_error(ex), position);
        return false;
    }

    // Puts the closing token on the tape and must run once, after the last event. Tokens taped
    // before a failure stay in front of Fail, so they can still be read.
    void finish() {
        if (r_.fail_pos_ != kNoPos) {
            r_.tape_.push_back(Token{Tok::Fail, 0, 0, r_.fail_pos_});
        } else {
            r_.tape_.push_back(Token{Tok::End, 0, 0, text_.size()});
        }
    }

    // Only records the failure; finish() turns it into the Fail token. A fail_pos_ other than
    // kNoPos is what marks the text as failed.
    void fail(std::string message, size_t position) {
        r_.fail_message_ = std::move(message);
        r_.fail_pos_ = position;
    }

private:
    size_t consumed() const { return static_cast<size_t>(cursor_.at - text_.data()); }

    void push(Tok kind, std::string_view bytes, size_t pos) {
        size_t off = r_.arena_.size();
        r_.arena_.append(bytes);
        r_.tape_.push_back(Token{kind, static_cast<uint32_t>(bytes.size()), off, pos});
    }

    // When a literal's event arrives the parser has read exactly its last byte, so consumed()
    // needs no correction, unlike in number().
    bool scalar(Tok kind) {
        r_.tape_.push_back(Token{kind, 0, 0, consumed()});
        value_done();
        return true;
    }

    // The parser has read one byte past a number unless the number ends the text; the lexeme
    // is the run of number characters before that point.
    bool number() {
        // For `12` in `[12,3]` the parser has also read the comma: 4 bytes are consumed, end
        // becomes 3, and the walk back stops at the bracket with start 1, giving `12` at position
        // 3. The walk cannot run too far, since a bracket, comma, colon or white space, none of
        // them a number character, precedes a number inside a document.
        size_t end = consumed();
        if (!cursor_.hit_end && end > 0) --end;
        size_t start = end;
        while (start > 0 && is_number_char(text_[start - 1])) --start;
        push(Tok::Number, text_.substr(start, end - start), end);
        value_done();
        return true;
    }

    bool open(Tok kind) {
        // The failure is recorded before returning false because stopping the parser this way
        // brings no parse_error event.
        if (depth_ == kMaxDepth) {
            fail("recursion limit exceeded", consumed());
            return false;
        }
        ++depth_;
        r_.tape_.push_back(Token{kind, 0, 0, consumed()});
        return true;
    }

    bool close(Tok kind) {
        // The depth drops first, so that closing the outermost container counts as the end of the
        // whole value.
        --depth_;
        r_.tape_.push_back(Token{kind, 0, 0, consumed()});
        value_done();
        return true;
    }

    // Expects the value's last token to be on the tape already, as it takes the end position from
    // there. Once complete_ is set, parse_error reports a further error as trailing characters.
    void value_done() {
        if (depth_ == 0) {
            complete_ = true;
            end_of_value_ = r_.tape_.back().pos;
        }
    }

    // The parser's own wording, put into the shorter style of every other message here.
    static std::string describe_syntax_error(const nlohmann::detail::exception& ex) {
        // Sorts the error by phrases in the library's message, so it depends on that wording; a
        // message that matches none of them falls through to the general answers at the end.
        std::string_view what = ex.what();
        auto has = [&](std::string_view s) { return what.find(s) != std::string_view::npos; };
        if (ex.id == 406) return "number out of range";
        // The library adds this phrase when the lexer itself rejected a token. Errors about a
        // well-formed token in the wrong place skip this block and are told apart by what was
        // being parsed.
        if (has("last read:")) {
            if (has("missing closing quote")) return "EOF while parsing a string";
            if (has("control character")) {
                return "control character (\\u0000-\\u001F) found while parsing a string";
            }
            if (has("ill-formed UTF-8") || has("surrogate")) return "invalid unicode code point";
            if (has("after backslash") || has("hex digits")) return "invalid escape";
            if (has("invalid number")) return "invalid number";
            if (has("comment")) return "expected value";
        }
        bool eof = has("unexpected end of input");
        // The key and separator tests must come before the plain "while parsing object" one, which
        // is a prefix of both phrases. For `{"a" 1}` the separator test matches and gives
        // "expected `:`".
        if (has("while parsing object key")) {
            return eof ? "EOF while parsing an object" : "key must be a string";
        }
        if (has("while parsing object separator")) {
            return eof ? "EOF while parsing an object" : "expected `:`";
        }
        if (has("while parsing object")) {
            return eof ? "EOF while parsing an object" : "expected `,` or `}`";
        }
        if (has("while parsing array")) return eof ? "EOF while parsing a list" : "expected `,` or `]`";
        return eof ? "EOF while parsing a value" : "expected value";
    }

    Reader& r_;
    std::string_view text_;
    Cursor& cursor_;
    size_t depth_ = 0;
    bool complete_ = false;
    size_t end_of_value_ = 0;
};

Reader Reader::from_text(std::string_view text) { return tape_text(text, true); }

Reader Reader::from_text_by_parser(std::string_view text) { return tape_text(text, false); }

// Bytes are compared through each reader's own arena; the arena offsets themselves are not part of
// the comparison.
bool Reader::same_tape(const Reader& other) const {
    if (tape_.size() != other.tape_.size() || fail_message_ != other.fail_message_ || fail_pos_ != other.fail_pos_)
        return false;
    for (size_t i = 0; i < tape_.size(); ++i) {
        const Token& a = tape_[i];
        const Token& b = other.tape_[i];
        if (a.kind != b.kind || a.pos != b.pos || view(a) != other.view(b)) return false;
    }
    return true;
}

Reader Reader::tape_text(std::string_view text, bool shortcut) {
    Reader r;
    r.from_text_ = true;
    r.text_ = text;
    // Decoded bytes do not outnumber the source bytes, so this reservation is enough for the
    // arena. The one for the tape is an estimate, 104 tokens for 1200 bytes, and the vector grows
    // when the text is denser.
    r.arena_.reserve(text.size());
    r.tape_.reserve(text.size() / 12 + 4);
    Cursor cursor{text.data(), false};
    TapeBuilder builder(r, text, cursor);
    // Token::len has 32 bits. With the text kept below this size, no string, key or number in it
    // can have a length that the casts would cut short.
    if (text.size() >= std::numeric_limits<uint32_t>::max()) {
        builder.fail("input too large", 0);
    } else if (text.substr(0, 3) == "\xEF\xBB\xBF") {
        // A byte-order mark is not JSON white space, and the texts we read (our own rows and
        // options, command arguments) never carry one; nlohmann would skip it silently.
        builder.fail("expected value", 1);
    } else if (shortcut && ValidTape(text, r.tape_, r.arena_).run()) {
        // Every token is on the tape; End follows.
    } else {
        // ValidTape may have stopped midway, and its tokens would otherwise precede the parser's.
        // The cursor needs no reset, as ValidTape does not touch it.
        r.tape_.clear();
        r.arena_.clear();
        try {
            // The returned flag is not needed: a failure is known by fail_pos_. Strict mode makes
            // the parser look beyond the value, which is how trailing characters are noticed.
            nlohmann::json::sax_parse(CountingIterator(text.data(), &cursor),
                                      CountingIterator(text.data() + text.size(), &cursor),
                                      &builder, nlohmann::json::input_format_t::json,
                                      /*strict=*/true, /*ignore_comments=*/false);
        } catch (const std::exception&) {
            if (r.fail_pos_ == kNoPos) builder.fail("EOF while parsing a value", text.size());
        }
    }
    // Runs for every branch above, including the refusals that taped nothing, so the tape is never
    // empty.
    builder.finish();
    return r;
}

namespace {

// Walks the value depth first and emits the token order that its text would give, so the same
// readers work on both sources. Positions are kNoPos, and error_at then leaves out the suffix.
void tape_value(const Value& v, std::vector<Token>& tape, std::string& arena) {
    auto push = [&](Tok kind, std::string_view bytes) {
        size_t off = arena.size();
        arena.append(bytes);
        tape.push_back(Token{kind, static_cast<uint32_t>(bytes.size()), off, kNoPos});
    };
    switch (v.kind()) {
        case Value::Kind::null: push(Tok::Null, {}); break;
        case Value::Kind::boolean: push(v.as_bool() ? Tok::True : Tok::False, {}); break;
        case Value::Kind::number: push(Tok::Number, v.as_number().lexeme); break;
        case Value::Kind::string: push(Tok::String, v.as_string()); break;
        case Value::Kind::array:
            push(Tok::BeginArray, {});
            for (const auto& e : v.as_array()) tape_value(e, tape, arena);
            push(Tok::EndArray, {});
            break;
        case Value::Kind::object:
            push(Tok::BeginObject, {});
            for (const auto& [k, e] : v.as_object()) {
                push(Tok::Key, k);
                tape_value(e, tape, arena);
            }
            push(Tok::EndObject, {});
            break;
    }
}

}  // namespace

Reader Reader::from_value(const Value& value) {
    Reader r;
    tape_value(value, r.tape_, r.arena_);
    r.tape_.push_back(Token{Tok::End, 0, 0, kNoPos});
    return r;
}

std::string position_suffix(std::string_view text, size_t consumed) {
    consumed = std::min(consumed, text.size());
    size_t line = 1;
    size_t line_start = 0;
    for (size_t i = 0; i < consumed; ++i) {
        if (text[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    return lk::cat(" at line ", line, " column ", consumed - line_start);
}

Error Reader::error_at(const Token& t, std::string_view message) const {
    if (!from_text_ || t.pos == kNoPos) return Error(std::string(message));
    return Error(lk::cat(message, position_suffix(text_, t.pos)));
}

Error Reader::failure() const {
    if (!from_text_) return Error(fail_message_);
    return Error(lk::cat(fail_message_, position_suffix(text_, fail_pos_)));
}

std::string Reader::describe(const Token& t) const {
    switch (t.kind) {
        case Tok::Null: return "null";
        case Tok::True: return "boolean `true`";
        case Tok::False: return "boolean `false`";
        case Tok::Number: {
            std::string_view lexeme = view(t);
            // Decided by spelling, not by value: `1e3` is named a floating point number although
            // it is whole.
            bool integer = lexeme.find_first_of(".eE") == std::string_view::npos;
            return lk::cat(integer ? "integer `" : "floating point `", lexeme, "`");
        }
        case Tok::String:
        case Tok::Key: {
            std::string out = "string ";
            append_string(out, view(t));
            return out;
        }
        case Tok::BeginArray: return "sequence";
        case Tok::BeginObject: return "map";
        default: return "end of input";
    }
}

Error Reader::invalid_type(const Token& t, std::string_view expected) const {
    // A Fail token is no value of a wrong type, so the syntax error takes precedence over the
    // caller's expectation.
    if (t.kind == Tok::Fail) return failure();
    return error_at(t, lk::cat("invalid type: ", describe(t), ", expected ", expected));
}

Error Reader::invalid_value(const Token& t, std::string_view expected) const {
    if (t.kind == Tok::Fail) return failure();
    return error_at(t, lk::cat("invalid value: ", describe(t), ", expected ", expected));
}

// Must start at the first token of a value, after its key if it has one. The depth is tested after
// each token, so a scalar ends at once, while `[1,[2]]` goes through depths 1, 1, 2, 2, 1, 0 and
// stops after six tokens.
Status Reader::skip_value() {
    size_t depth = 0;
    do {
        const Token& t = next();
        switch (t.kind) {
            case Tok::Fail: return failure();
            case Tok::End: return failure();  // cannot happen on a well-formed tape
            case Tok::BeginArray:
            case Tok::BeginObject: ++depth; break;
            case Tok::EndArray:
            case Tok::EndObject: --depth; break;
            default: break;
        }
    } while (depth > 0);
    return ok_status();
}

Result<Value> Reader::read_value(DuplicateKeys duplicates) {
    // The reference stays valid through the nested reads because the tape no longer changes once
    // it is built.
    const Token& first = next();
    return read_value_at(first, duplicates);
}

Result<Value> Reader::read_value_at(const Token& first, DuplicateKeys duplicates) {
    switch (first.kind) {
        case Tok::Null: return Value();
        case Tok::True: return Value(true);
        case Tok::False: return Value(false);
        case Tok::Number: return Value::number(std::string(view(first)));
        case Tok::String: return Value(std::string(view(first)));
        case Tok::BeginArray: {
            Array items;
            // Looks only for the closing bracket: a Fail token inside the array goes to
            // read_value, whose default case returns the failure and so ends the loop.
            while (peek().kind != Tok::EndArray) {
                TRY(Value item, read_value(duplicates));
                items.push_back(std::move(item));
            }
            next();
            return Value(std::move(items));
        }
        case Tok::BeginObject: {
            Object members;
            // Small objects look repeated keys up directly; large ones through an index, so
            // that an object of many members does not cost quadratic time.
            std::unordered_map<std::string, size_t> index;
            auto find = [&](const std::string& key) -> Value* {
                if (members.size() <= 16) {
                    for (auto& [k, v] : members)
                        if (k == key) return &v;
                    return nullptr;
                }
                // Built at the first lookup that finds more than 16 members, and kept up to date
                // from then on by the insertion below.
                if (index.empty()) {
                    for (size_t i = 0; i < members.size(); ++i) index.emplace(members[i].first, i);
                }
                auto it = index.find(key);
                return it == index.end() ? nullptr : &members[it->second].second;
            };
            for (;;) {
                const Token& k = next();
                if (k.kind == Tok::EndObject) break;
                if (k.kind != Tok::Key) return failure();
                std::string key(view(k));
                // Points into members and stays valid while the member's value is read, since
                // nested objects fill vectors of their own and this one grows only when nothing
                // was found.
                Value* existing = find(key);
                // Checked before the value is read, so the error stands at the repeated key and
                // comes ahead of any error inside its value.
                if (existing && duplicates == DuplicateKeys::Refuse) {
                    return error_at(k, lk::cat("duplicate field `", key, "`"));
                }
                TRY(Value member, read_value(duplicates));
                if (existing) {
                    *existing = std::move(member);
                } else {
                    // Must come before the push: members.size() is still the index the new member
                    // will get, and the key has not been moved from yet.
                    if (!index.empty()) index.emplace(key, members.size());
                    members.emplace_back(std::move(key), std::move(member));
                }
            }
            return Value(std::move(members));
        }
        default: return failure();
    }
}

// A text's tape holds a single value, so trailing bytes show up here as the Fail token. The last
// return is reached when the caller stopped before the end of the value.
Status Reader::finish() {
    const Token& t = peek();
    if (t.kind == Tok::End) return ok_status();
    if (t.kind == Tok::Fail) return failure();
    return error_at(t, "trailing characters");
}

Result<Value> parse(std::string_view text, DuplicateKeys duplicates) {
    Reader r = Reader::from_text(text);
    TRY(Value v, r.read_value(duplicates));
    // read_value stops at the value's last token, so without this step `1 x` would parse as 1.
    TRY_STATUS(r.finish());
    return v;
}

}  // namespace lk::json
