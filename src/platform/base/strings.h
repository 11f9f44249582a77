#pragma once
// Small byte-level string helpers. Unicode-aware operations live in platform/text.

#include <charconv>
#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace lk {

// Concatenates its arguments' stream forms; the stand-in for std::format, which g++ 12 lacks.
template <class... Args>
std::string cat(const Args&... args) {
    std::ostringstream out;
    (out << ... << args);
    return out.str();
}

bool starts_with(std::string_view text, std::string_view prefix);
bool ends_with(std::string_view text, std::string_view suffix);
bool contains(std::string_view text, std::string_view needle);

char ascii_lower(char c);
std::string ascii_lower(std::string_view text);
std::string ascii_upper(std::string_view text);
bool ascii_iequals(std::string_view a, std::string_view b);
bool is_ascii_whitespace(char c);  // TAB, LF, FF, CR, SPACE
std::string_view trim_ascii_whitespace(std::string_view text);

std::vector<std::string> split(std::string_view text, char separator);
std::string join(const std::vector<std::string>& parts, std::string_view separator);
std::string replace_all(std::string_view text, std::string_view from, std::string_view to);

// Whole-text decimal parsing; no sign, no spaces, no overflow.
std::optional<uint64_t> parse_u64(std::string_view text);
std::optional<int64_t> parse_i64(std::string_view text);

std::string hex_lower(uint64_t value, int width = 16);

}  // namespace lk
