/*
 * Sends a text to a LanguageTool-compatible checker and turns its answer into readable issue
 * lines. The endpoint is checked before a client is built, and the status is judged before the
 * body, so a server's error page is never parsed as matches. Parsing is a function of its own that
 * needs no network and can be called on a body obtained elsewhere.
 */
#include "lib/network/language_tool.h"

#include <algorithm>
#include <utility>

#include "platform/base/strings.h"
#include "platform/http/client.h"
#include "platform/http/status.h"
#include "platform/text/unicode.h"
#include "platform/url/url.h"

namespace lk::network {

namespace {

using http::is_success;

// Builds one line from a match. Rule id R1, blank short message, message "Long", blank context and
// replacements a, b, c, d give "R1: Long (suggest: a, b, c)".
std::string match_line(const LanguageToolMatch& match) {
    std::string line = match.rule.id;
    line += ": ";
    // Trimming only decides whether the short message is blank; the chosen message is appended
    // untrimmed, unlike the context below.
    line += text::trim(match.short_message).empty() ? match.message : match.short_message;
    if (std::string_view context = text::trim(match.context.text); !context.empty()) {
        line += " \u2014 ";
        line += context;
    }
    if (!match.replacements.empty()) {
        line += " (suggest: ";
        const size_t shown = std::min(match.replacements.size(), kLanguageToolMaxSuggestions);
        for (size_t i = 0; i < shown; ++i) {
            if (i > 0) line += ", ";
            line += match.replacements[i].value;
        }
        line += ')';
    }
    return line;
}

}  // namespace

Result<std::vector<std::string>> parse_language_tool_response(std::string_view body) {
    Result<LanguageToolResponse> response = json::from_text<LanguageToolResponse>(body);
    if (!response.ok()) return Error(cat("Invalid LanguageTool response: ", response.message()));
    std::vector<std::string> lines;
    // Matches past the cap are dropped silently: 130 matches give the first 100 lines and no
    // error.
    const size_t count = std::min(response->matches.size(), kLanguageToolMaxLines);
    lines.reserve(count);
    for (size_t i = 0; i < count; ++i) lines.push_back(match_line(response->matches[i]));
    return lines;
}

Result<std::vector<std::string>> check_language_tool(std::string_view endpoint, std::string_view language,
                                                     std::string_view text) {
    Result<url::Url> parsed = url::parse(endpoint);
    if (!parsed.ok()) return Error("LanguageTool URL must be absolute");
    // An absolute URL can still have another scheme, such as ftp, so this is a separate check with
    // its own message.
    if (parsed->scheme() != "http" && parsed->scheme() != "https") {
        return Error("LanguageTool URL must use HTTP or HTTPS");
    }

    http::ClientConfig config;
    config.proxy_mode = http::ProxyMode::kDirect;
    config.timeout = kLanguageToolTimeout;
    // An announced or actual body past the cap is refused while it arrives, never buffered.
    config.body_limit = kLanguageToolBodyLimit;
    Result<http::Client> client = http::Client::create(std::move(config));
    if (!client.ok()) return std::move(client).error();

    http::Request request = http::Request::form_post(
        std::string(parsed->href()), {{"text", std::string(text)}, {"language", std::string(language)}});
    // Decides on the head alone, so the body of an unsuccessful answer is not downloaded; the
    // error below needs only its status.
    request.on_head = [](const http::ResponseHead& head) {
        return is_success(head.status) ? http::HeadAction::kReadBody : http::HeadAction::kSkipBody;
    };
    Result<http::Response> response = client->fetch(std::move(request));
    if (!response.ok()) return Error(cat("LanguageTool request failed: ", response.message()));
    // Must come before the body state is looked at: a non-2xx answer has its body skipped on
    // purpose and would otherwise be reported as unreadable.
    if (!is_success(response->status)) {
        return Error(cat("LanguageTool returned HTTP ", http::status_line_text(response->status)));
    }
    switch (response->body_state()) {
        case http::BodyState::kRead:
            break;
        case http::BodyState::kTooLarge:
            return Error("LanguageTool response exceeds 2 MiB");
        case http::BodyState::kFailed:
        case http::BodyState::kSkipped:
            return Error(cat("Could not read LanguageTool response: ", response->body_error()));
    }
    return parse_language_tool_response(response->body());
}

}  // namespace lk::network
