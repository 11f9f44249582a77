#include "lib/tools/indexer_access.h"

#include <chrono>
#include <utility>

#include "lib/crawler/robots.h"
#include "platform/base/strings.h"
#include "platform/http/client.h"
#include "platform/text/unicode.h"
#include "platform/url/url.h"

namespace lk::tools {

namespace {

constexpr unsigned kRobotsRedirectLimit = 10;
// The request has no natural bound; a server that never finishes must not hold the command.
constexpr std::chrono::seconds kRobotsTimeout{30};

struct KeyValue {
    std::string_view key;
    std::string_view value;
};

// Splits at the first colon, both sides trimmed; nothing for a line without one.
std::optional<KeyValue> split_line(std::string_view line) {
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    return KeyValue{text::trim(line.substr(0, colon)), text::trim(line.substr(colon + 1))};
}

// Whether "indexnow" occurs in the text once lower-cased. No character outside ASCII lowers
// to the letters of that word without a combining mark after them (only U+0130 lowers to an
// "i", followed by U+0307), so an ASCII case-insensitive search gives the same answer without
// a lowered copy of the text.
bool mentions_indexnow(std::string_view text) {
    constexpr std::string_view kWord = "indexnow";
    if (text.size() < kWord.size()) return false;
    for (size_t at = 0; at + kWord.size() <= text.size(); ++at) {
        if (ascii_lower(text[at]) != kWord[0]) continue;
        if (ascii_iequals(text.substr(at, kWord.size()), kWord)) return true;
    }
    return false;
}

}  // namespace

IndexerAccess judge_indexer_access(std::string_view robots_txt) {
    IndexerAccess access;
    // Each crawler gets its own state as if it had a pass of its own over the lines; one scan
    // serves all seven.
    std::array<bool, kIndexerNames.size()> allowed;
    std::array<bool, kIndexerNames.size()> applies{};
    allowed.fill(true);

    std::string_view rest = robots_txt;
    while (true) {
        size_t newline = rest.find('\n');
        std::string_view line = rest.substr(0, newline);
        if (newline != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);

        if (std::optional<KeyValue> whole = split_line(line); whole && ascii_iequals(whole->key, "sitemap")) {
            // Comments stay part of the value here.
            access.sitemaps.emplace_back(whole->value);
        }

        std::string_view rule = text::trim(line.substr(0, line.find('#')));
        if (std::optional<KeyValue> kv = split_line(rule)) {
            if (ascii_iequals(kv->key, "user-agent")) {
                for (size_t i = 0; i < kIndexerNames.size(); ++i) {
                    applies[i] = kv->value == "*" || ascii_iequals(kv->value, kIndexerNames[i]);
                }
            } else if (ascii_iequals(kv->key, "disallow") && kv->value == "/") {
                for (size_t i = 0; i < kIndexerNames.size(); ++i) {
                    if (applies[i]) allowed[i] = false;
                }
            }
        }

        if (newline == std::string_view::npos) break;
        rest.remove_prefix(newline + 1);
    }

    for (size_t i = 0; i < kIndexerNames.size(); ++i) access.botAccess[std::string(kIndexerNames[i])] = allowed[i];
    access.indexnowHint = mentions_indexnow(robots_txt);
    return access;
}

Result<std::string> indexer_robots_url(const std::string& start_url) {
    Result<url::Url> parsed = url::parse(start_url);
    if (!parsed.ok()) return Error("Invalid project URL");
    if (!parsed->has_host()) return Error("URL has no host");
    return cat(crawler::robots_origin(*parsed), "/robots.txt");
}

Result<IndexerAccess> inspect_indexer_access(const std::string& start_url) {
    TRY(std::string robots_url, indexer_robots_url(start_url));

    http::ClientConfig config;
    config.proxy_mode = http::ProxyMode::kEnvironment;
    config.redirect_limit = kRobotsRedirectLimit;
    config.timeout = kRobotsTimeout;
    TRY(http::Client client, http::Client::create(std::move(config)));
    TRY(http::Response response, client.fetch(http::Request::get(robots_url)));

    // An unreadable body is judged as an empty text.
    Result<std::string> body = response.text();
    IndexerAccess access = judge_indexer_access(body.ok() ? std::string_view(body.value()) : std::string_view());
    access.robotsUrl = std::move(robots_url);
    access.robotsStatus = response.status;
    return access;
}

}  // namespace lk::tools
