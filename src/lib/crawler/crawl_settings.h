#pragma once
// The settings of one running crawl, made from the start URL and the options before any page
// is fetched: every default and clamp applied, patterns and selectors compiled, the header
// map, the proxy list with one HTTP client per entry, the form login done and the renderer
// found healthy. The loop and the per-page steps only read them.

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "lib/crawler/crawl_options.h"
#include "lib/crawler/page_analysis.h"
#include "lib/crawler/url_normalize.h"
#include "lib/network/public_destination.h"
#include "platform/base/result.h"
#include "platform/html/selector.h"
#include "platform/http/client.h"
#include "platform/http/headers.h"
#include "platform/regex/regex.h"
#include "platform/url/url.h"

namespace lk::crawler {

inline constexpr std::string_view kDefaultUserAgent = "Larkspan/0.1";
inline constexpr uint64_t kUnlimited = std::numeric_limits<uint64_t>::max();

// The option values a crawl runs with, before anything is compiled or checked.
struct EffectiveOptions {
    std::string user_agent{kDefaultUserAgent};
    uint64_t timeout_seconds = 20;  // 1 to 120
    bool respect_robots = true;
    bool render_javascript = false;
    uint64_t max_depth = kUnlimited;
    uint64_t concurrency = 4;  // 1 to 32
    std::optional<uint64_t> page_size_limit;  // bytes
    uint64_t max_links_per_page = kUnlimited;
    uint64_t max_redirects = 10;  // 0 to 50
    uint64_t language_tool_max_chars = 20000;  // 1000 to 50000
    std::string language_tool_language = "auto";
};
EffectiveOptions effective_options(const std::optional<CrawlOptions>& options);

// The URL normalisation settings of the options, or the message of the first bad pattern or
// rewrite rule.
Result<UrlNormalization> url_normalization(const CrawlOptions& options);

// One entry of the proxy list: a proxy URL, or none for a direct connection.
using ProxyEntry = std::optional<std::string>;

struct CrawlSettings {
    CrawlOptions options{};  // as sent (no options: every field absent)
    url::Url start_url;    // normalised and rewritten
    std::string crawl_host{};  // of the start URL as sent, before any rewrite
    EffectiveOptions effective{};
    UrlNormalization normalization{};
    std::optional<regex::Regex> include_pattern{};
    std::optional<regex::Regex> exclude_pattern{};
    std::optional<std::string> extraction_script{};
    std::optional<html::SelectorList> content_area{};
    std::vector<html::SelectorList> content_exclusions{};
    std::string renderer_url{};
    std::optional<LanguageToolSettings> checker{};
    http::Headers header_map{};
    std::vector<ProxyEntry> proxies{};
    std::vector<http::Client> clients{};  // one per proxy entry, never empty
    network::DestinationPolicy destinations{};  // every fetch of the crawl passes it

    const http::Client& primary_client() const { return clients.front(); }
};

// The destination policy of a crawl from this start URL: its refusal names the crawl option,
// and the start URL's host and port pass when the options' allowedLocalOrigin names them.
network::DestinationPolicy crawl_destinations(const url::Url& start_url, const std::optional<CrawlOptions>& options);

// The part of the set-up that makes no request and checks no destination: the start URL's
// host, the effective options, normalisation, patterns, the extraction script, the content
// selectors and the renderer address. A retest of a stored page reads its crawl's rules here.
Result<CrawlSettings> page_rules(const url::Url& start_url, const std::optional<CrawlOptions>& options);

// The analysis settings of the crawl's pages; they point into `settings`, which must outlive them.
PageAnalysisSettings page_analysis_settings(const CrawlSettings& settings);

// Runs the set-up in order; the first failure answers its message. Blocks on the address
// checks, the PAC exchange, the login requests and the renderer's health check.
Result<CrawlSettings> prepare_crawl(const std::string& start_url, const std::optional<CrawlOptions>& options);

// Blank: empty or Unicode white space only.
bool is_blank(const std::optional<std::string>& text);

}  // namespace lk::crawler
