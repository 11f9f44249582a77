#pragma once
// The row of one fetched page as the crawl makes it, before classification: the facts of its
// response, the analysis of its text and the links it lists. The crawl's batches and the
// single-URL retest both make their page rows here, so that a retest of an unchanged page gives
// back the row its crawl stored.

#include <cstdint>
#include <string_view>
#include <vector>

#include "lib/analysis/crawl_row.h"
#include "lib/crawler/crawl_settings.h"
#include "lib/crawler/fetch_outcome.h"
#include "lib/crawler/frontier.h"
#include "lib/crawler/page_analysis.h"
#include "platform/url/url.h"

namespace lk::crawler {

struct FetchedPage {
    const url::Url& url;  // the page's identity and the base of every reference in it
    uint64_t depth = 0;
    const ResponseFacts& facts;
    analysis::Uint128 response_time_ms = 0;
    std::string_view text{};  // the body as text (empty when unreadable), or the rendered HTML
    const std::vector<std::string>* renderer_accessibility = nullptr;
};

// Fills url, status, contentType, depth, xRobotsTag, responseTimeMs, cdnProvider, what
// analyze_page fills and the link lists; the same-host links found go to `discovered` in page
// order, uncapped. finalUrl and the rendered fields are the caller's. Reads only the settings.
void make_page_row(const FetchedPage& page, const CrawlSettings& settings, const PageAnalysisSettings& analysis,
                   Frontier& discovered, analysis::CrawlRow& row);

}  // namespace lk::crawler
