#pragma once
// UTF-8 at the byte level: decoding one scalar value at a time, validation, repair with U+FFFD,
// counting and cutting at scalar-value boundaries. No Unicode tables are needed here.

#include <cstddef>
#include <string>
#include <string_view>

namespace lk::text {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

// One step of decoding: a scalar value and the bytes it took. An ill-formed sequence yields
// U+FFFD with valid == false and length covering its maximal subpart (at least one byte), so
// that stepping through any byte string visits every byte exactly once.
struct Utf8Step {
    char32_t code_point;
    size_t length;
    bool valid;
};

// Decodes the sequence that starts at byte `offset` (which must be < text.size()).
Utf8Step decode_utf8_at(std::string_view text, size_t offset);

// Appends the UTF-8 form of a code point; surrogates and values past U+10FFFF become U+FFFD.
void append_utf8(std::string& out, char32_t code_point);

bool is_valid_utf8(std::string_view bytes);

// Replaces every maximal invalid subpart by one U+FFFD (the Unicode / WHATWG practice).
std::string repair_utf8(std::string_view bytes);

// Number of scalar values; an invalid subpart counts as one, as it would after repair.
size_t char_count(std::string_view text);

// The prefix holding the first `count` scalar values (all of the text when it has fewer).
std::string_view first_chars(std::string_view text, size_t count);

// The longest prefix of at most `max_bytes` bytes that does not end inside a UTF-8 sequence.
std::string_view cut_bytes(std::string_view text, size_t max_bytes);

}  // namespace lk::text
