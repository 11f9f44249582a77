#pragma once
// Unicode-aware text operations on UTF-8 strings: White_Space trimming and splitting,
// full lower-casing in the root locale, and the character classes used for tokenising.
// Ill-formed bytes are never white space, letters or digits.

#include <string>
#include <string_view>
#include <vector>

namespace lk::text {

// The Unicode White_Space property (includes U+00A0, U+2028, U+3000; excludes U+200B).
bool is_white_space(char32_t code_point);
// The Unicode Alphabetic property.
bool is_alphabetic(char32_t code_point);
// General categories Nd, Nl and No.
bool is_numeric(char32_t code_point);

std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);

// Splits at runs of white space; empty pieces are dropped, so blank text gives no pieces.
std::vector<std::string_view> split_white_space(std::string_view text);

// Full lower-case mapping in the root locale: one character may become several, and a capital
// sigma at the end of a word becomes the final small sigma. Ill-formed input is repaired first.
std::string to_lower(std::string_view text);

}  // namespace lk::text
