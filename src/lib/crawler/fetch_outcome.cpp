/*
 * Reads a response head into plain facts, and builds the rows of URLs that give no page to
 * analyse: failed requests and redirects. The facts come first, since redirect_outcome takes the
 * status, the header values and the resolved target from them and never sees the response itself.
 * No state is kept between calls, and a target worth following is handed back for the caller to
 * queue.
 */
#include "lib/crawler/fetch_outcome.h"

#include "lib/analysis/cdn.h"
#include "platform/text/unicode.h"

namespace lk::crawler {

ResponseFacts response_facts(const http::Response& response, const url::Url& requested) {
    return response_facts(response.status, response.headers, requested);
}

ResponseFacts response_facts(uint16_t status, const http::Headers& h, const url::Url& requested) {
    ResponseFacts f;
    f.status = status;
    if (auto type = h.first_text("Content-Type")) f.content_type = *type;
    if (auto tag = h.first_text("x-robots-tag")) f.x_robots_tag = text::to_lower(*tag);
    if (auto location = h.first_text("Location")) {
        // A relative Location takes its missing parts from the requested URL. One that does not
        // parse leaves location empty, so redirect_outcome finds neither a finalUrl nor a target
        // in it.
        auto target = url::parse(*location, &requested);
        if (target.ok()) f.location = std::move(*target);
    }
    f.hsts_present = h.contains("strict-transport-security");
    f.csp_present = h.contains("content-security-policy");
    analysis::ResponseHeaders pairs;
    pairs.reserve(h.size());
    for (const http::Header& header : h.entries()) pairs.emplace_back(header.name, header.value);
    f.cdn_provider = analysis::detect_cdn(pairs);
    return f;
}

analysis::Uint128 elapsed_ms(CrawlClock::time_point from, CrawlClock::time_point to) {
    if (to <= from) return 0;
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(to - from).count();
    // 2,345,678,901 ns gives 2 * 1000 + 345 = 2345: what is left below a millisecond is dropped,
    // not rounded.
    const auto seconds = static_cast<analysis::Uint128>(nanos / 1'000'000'000);
    return seconds * 1000 + static_cast<analysis::Uint128>((nanos % 1'000'000'000) / 1'000'000);
}

analysis::CrawlRow failed_fetch_row(const url::Url& url, uint64_t depth, analysis::Uint128 response_time_ms) {
    analysis::CrawlRow row;
    row.url = url.href();
    row.depth = depth;
    row.responseTimeMs = response_time_ms;
    row.status = 0;
    row.indexability = "Connection error";
    return row;
}

RedirectOutcome redirect_outcome(const url::Url& url, uint64_t depth, uint64_t redirect_hops,
                                 const ResponseFacts& facts, analysis::Uint128 response_time_ms,
                                 const RedirectSettings& s) {
    RedirectOutcome out;
    analysis::CrawlRow& row = out.row;
    row.url = url.href();
    row.status = facts.status;
    row.contentType = facts.content_type;
    row.depth = depth;
    row.xRobotsTag = facts.x_robots_tag;
    row.cdnProvider = facts.cdn_provider;
    row.responseTimeMs = response_time_ms;
    if (facts.location) row.finalUrl = facts.location->href();
    // With max_redirects 10, hops 0 to 9 may go on and hop 10 stops; a limit of 0 follows nothing.
    const bool within_limit = redirect_hops < s.max_redirects;
    if (within_limit && facts.location) {
        auto target = normalize_crawl_url(*facts.location, s.normalization);
        // The hosts must be equal, so a move to another subdomain is not followed, though its
        // finalUrl is already in the row.
        if (target && target->has_host() && target->host() == s.crawl_host) out.follow = std::move(*target);
    }
    if (within_limit) {
        row.indexability = "Non-indexable: redirect";
    } else {
        row.indexability = "Non-indexable: redirect limit reached";
        row.audit.crawlLimitIssues.push_back("Redirect chain stopped at configured limit of " +
                                             std::to_string(s.max_redirects) + " hops");
    }
    return out;
}

}  // namespace lk::crawler
