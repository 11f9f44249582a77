#pragma once
// Link and image discovery on an analysed page: links fill the row's link lists and counts
// and put same-host pages on the frontier; image and media sources only feed the frontier.

#include <cstdint>
#include <string>
#include <string_view>

#include "lib/analysis/crawl_row.h"
#include "lib/crawler/frontier.h"
#include "lib/crawler/url_normalize.h"
#include "platform/html/document.h"
#include "platform/url/url.h"

namespace lk::crawler {

struct LinkDiscoveryContext {
    const url::Url& page_url;  // the requested URL: the base of every reference
    uint64_t depth = 0;        // of the page
    std::string_view crawl_host;
    uint64_t max_links_per_page = UINT64_MAX;
    const UrlNormalization& normalization;
    Frontier& frontier;
    size_t rows = 0;     // rows of the crawl so far
    uint64_t limit = 0;  // the crawl's URL limit, 0 for none
};

// `robots_meta` is the page's lower-cased robots meta content; "nofollow" in it stops the
// queueing of links, never their listing. A base element is deliberately not honoured.
void discover_links(const html::Document& document, std::string_view robots_meta, const LinkDiscoveryContext& context,
                    analysis::CrawlRow& row);

}  // namespace lk::crawler
