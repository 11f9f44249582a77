#pragma once
// The client of a LanguageTool-compatible text checker: one form POST of the text and its
// language, the JSON answer read strictly, each reported match turned into one line:
//   "<rule id>: <short message or message>[ — <context>][ (suggest: a, b, c)]"
// Each check builds and drops its own client: no crawl proxy, header or cookie goes with it,
// and the endpoint is the user's own choice, so it is not held to the public-destination
// policy.

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.h"
#include "platform/json/record.h"

namespace lk::network {

inline constexpr std::chrono::seconds kLanguageToolTimeout{12};
inline constexpr size_t kLanguageToolBodyLimit = size_t{2} * 1024 * 1024;
inline constexpr size_t kLanguageToolMaxLines = 100;
inline constexpr size_t kLanguageToolMaxSuggestions = 3;

// The issue lines (at most 100, in answer order) or one error text:
//   "LanguageTool URL must be absolute", "LanguageTool URL must use HTTP or HTTPS",
//   "LanguageTool request failed: {}", "LanguageTool returned HTTP {code} {reason}",
//   "LanguageTool response exceeds 2 MiB", "Could not read LanguageTool response: {}",
//   "Invalid LanguageTool response: {}".
// Blocks the calling thread for up to the 12-second time-out.
Result<std::vector<std::string>> check_language_tool(std::string_view endpoint, std::string_view language,
                                                     std::string_view text);

// The lines of an answer body; "Invalid LanguageTool response: {}" with the reader's message.
Result<std::vector<std::string>> parse_language_tool_response(std::string_view body);

struct LanguageToolContext {
    std::string text;
};
struct LanguageToolReplacement {
    std::string value;
};
struct LanguageToolRule {
    std::string id;
};
struct LanguageToolMatch {
    std::string message;
    std::string short_message;
    LanguageToolContext context;
    std::vector<LanguageToolReplacement> replacements;
    LanguageToolRule rule;
};
struct LanguageToolResponse {
    std::vector<LanguageToolMatch> matches;
};

}  // namespace lk::network

template <>
struct lk::json::Record<lk::network::LanguageToolContext> {
    using P = lk::network::LanguageToolContext;
    static constexpr std::string_view name = "LanguageToolContext";
    static constexpr auto fields = std::make_tuple(lk::json::defaulted("text", &P::text));
};

template <>
struct lk::json::Record<lk::network::LanguageToolReplacement> {
    using P = lk::network::LanguageToolReplacement;
    static constexpr std::string_view name = "LanguageToolReplacement";
    static constexpr auto fields = std::make_tuple(lk::json::required("value", &P::value));
};

template <>
struct lk::json::Record<lk::network::LanguageToolRule> {
    using P = lk::network::LanguageToolRule;
    static constexpr std::string_view name = "LanguageToolRule";
    static constexpr auto fields = std::make_tuple(lk::json::required("id", &P::id));
};

template <>
struct lk::json::Record<lk::network::LanguageToolMatch> {
    using P = lk::network::LanguageToolMatch;
    static constexpr std::string_view name = "LanguageToolMatch";
    static constexpr auto fields = std::make_tuple(
        lk::json::required("message", &P::message), lk::json::defaulted("short_message", &P::short_message),
        lk::json::defaulted("context", &P::context), lk::json::defaulted("replacements", &P::replacements),
        lk::json::required("rule", &P::rule));
};

template <>
struct lk::json::Record<lk::network::LanguageToolResponse> {
    using P = lk::network::LanguageToolResponse;
    static constexpr std::string_view name = "LanguageToolResponse";
    static constexpr auto fields = std::make_tuple(lk::json::defaulted("matches", &P::matches));
};
