#pragma once
// What one fetched URL gives before any analysis: the facts read from its response head, the
// row of a failed request and the row of a redirect with the target it may queue.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "lib/analysis/crawl_row.h"
#include "lib/crawler/url_normalize.h"
#include "platform/http/client.h"
#include "platform/url/url.h"

namespace lk::crawler {

using CrawlClock = std::chrono::steady_clock;

struct ResponseFacts {
    uint16_t status = 0;
    std::string content_type;  // first Content-Type as sent; empty when missing or not header text
    std::string x_robots_tag;  // first x-robots-tag, lower-cased; empty likewise
    std::optional<url::Url> location;  // first Location resolved against the requested URL
    bool hsts_present = false;
    bool csp_present = false;
    std::string cdn_provider;
};

ResponseFacts response_facts(const http::Response& response, const url::Url& requested);
ResponseFacts response_facts(uint16_t status, const http::Headers& headers, const url::Url& requested);

// Whole milliseconds between two readings of the monotonic clock (0 when `to` is earlier).
analysis::Uint128 elapsed_ms(CrawlClock::time_point from, CrawlClock::time_point to);

// The row of a request that got no response at all.
analysis::CrawlRow failed_fetch_row(const url::Url& url, uint64_t depth, analysis::Uint128 response_time_ms);

struct RedirectSettings {
    uint64_t max_redirects = 10;
    std::string_view crawl_host;
    const UrlNormalization& normalization;
};

struct RedirectOutcome {
    analysis::CrawlRow row;
    // The normalised same-host target, when the hop may be followed.
    std::optional<url::Url> follow;
};

// Every 3xx answer, 304 included, is a redirect; its body is never read.
RedirectOutcome redirect_outcome(const url::Url& url, uint64_t depth, uint64_t redirect_hops,
                                 const ResponseFacts& facts, analysis::Uint128 response_time_ms,
                                 const RedirectSettings& settings);

inline bool is_redirect_status(uint16_t status) { return status >= 300 && status <= 399; }

}  // namespace lk::crawler
