#pragma once
// Standard reason phrases of HTTP status codes.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lk::http {

// The standard reason phrase of a code, or nothing for a code without one.
std::optional<std::string_view> reason_phrase(uint16_t status);

// A 2xx answer.
inline bool is_success(uint16_t status) { return status >= 200 && status <= 299; }

// "503 Service Unavailable"; a code without a standard phrase shows "<unknown status code>".
std::string status_line_text(uint16_t status);

}  // namespace lk::http
