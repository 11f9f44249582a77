#include "lib/tools/indexer_access.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "lib/crawler/robots.h"
#include "lib/network/public_destination.h"
#include "platform/base/strings.h"
#include "platform/http/client.h"
#include "platform/text/unicode.h"
#include "platform/url/url.h"

namespace lk::tools {

namespace {

constexpr unsigned kRobotsRedirectLimit = 10;
// The request has no natural bound; a server that never finishes must not hold the command.
constexpr std::chrono::seconds kRobotsTimeout{30};

// A pattern every path and query matches: "/" or "*" followed by nothing but "*" (no "$"),
// since every target starts with "/".
bool matches_every_target(std::string_view pattern) {
    if (pattern.empty()) return false;
    if (pattern.front() == '/') pattern.remove_prefix(1);
    return pattern.find_first_not_of('*') == std::string_view::npos;
}

// Shut out of the whole site: a Disallow rule refuses every URL, and no Allow rule is at least
// as long as the longest such Disallow (it would win somewhere, the tie going to Allow). A
// longer Allow may still lose everywhere to longer Disallow rules; the judgement stays coarse
// and then counts the crawler as let in.
bool shut_out(const std::vector<crawler::CrawlRobotsRule>& rules) {
    size_t longest_full_disallow = 0;
    bool full_disallow = false;
    for (const crawler::CrawlRobotsRule& rule : rules) {
        if (rule.allow || !matches_every_target(rule.pattern)) continue;
        full_disallow = true;
        longest_full_disallow = std::max(longest_full_disallow, rule.pattern.size());
    }
    if (!full_disallow) return false;
    for (const crawler::CrawlRobotsRule& rule : rules) {
        if (!rule.allow) continue;
        std::string_view pattern = rule.pattern;
        if (!pattern.empty() && pattern.back() == '$') pattern.remove_suffix(1);
        if (pattern.size() >= longest_full_disallow) return false;
    }
    return true;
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
    // The crawl's own reading, once per crawler: the groups naming its product token apply,
    // else the "*" groups.
    for (size_t i = 0; i < kIndexerNames.size(); ++i) {
        const std::string_view name = kIndexerNames[i];
        crawler::RobotsTxt robots = crawler::parse_robots_txt_for_token(robots_txt, crawler::robots_product_token(name));
        access.botAccess[std::string(name)] = !shut_out(robots.rules);
        // Every reading finds the same Sitemap lines.
        if (i == 0) access.sitemaps = std::move(robots.sitemaps);
    }
    access.indexnowHint = mentions_indexnow(robots_txt);
    return access;
}

Result<std::string> indexer_robots_url(const std::string& start_url) {
    Result<url::Url> parsed = url::parse(start_url);
    if (!parsed.ok()) return Error("Invalid project URL");
    if (!parsed->has_host()) return Error("URL has no host");
    return cat(crawler::robots_origin(*parsed), "/robots.txt");
}

Result<IndexerAccess> inspect_indexer_access(const std::string& start_url, const SiteAccess& site) {
    TRY(std::string robots_url, indexer_robots_url(start_url));
    Result<url::Url> parsed_robots = url::parse(robots_url);
    if (!parsed_robots.ok()) return Error("Invalid project URL");
    TRY_STATUS(network::validate_public_url(*parsed_robots, site.policy()));

    http::ClientConfig config;
    config.proxy_mode = http::ProxyMode::kEnvironment;
    config.redirect_limit = kRobotsRedirectLimit;
    config.timeout = kRobotsTimeout;
    config.user_agent = site.user_agent;
    // Every redirect is held to the same policy, and each connection goes where it looked.
    config.destination_guard = network::public_destination_guard(site.policy());
    TRY(http::Client client, http::Client::create(std::move(config)));
    TRY(http::Response response, client.fetch(http::Request::get(robots_url)));

    // As the crawl reads it: only a 2xx body is robots.txt; another answer, or a body that
    // cannot be read, sets no rules.
    Result<std::string> body = response.text();
    const bool readable = response.status >= 200 && response.status <= 299 && body.ok();
    IndexerAccess access = judge_indexer_access(readable ? std::string_view(body.value()) : std::string_view());
    access.robotsUrl = std::move(robots_url);
    access.robotsStatus = response.status;
    return access;
}

}  // namespace lk::tools
