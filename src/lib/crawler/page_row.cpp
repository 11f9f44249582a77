/*
 * Builds a page's row in two steps: the facts of the response are copied over first, then
 * analyze_page fills in what the text gives, calling back into link discovery while the parsed
 * document still exists.
 */
#include "lib/crawler/page_row.h"

#include "lib/crawler/link_discovery.h"

namespace lk::crawler {

void make_page_row(const FetchedPage& page, const CrawlSettings& settings, const PageAnalysisSettings& analysis,
                   Frontier& discovered, analysis::CrawlRow& row) {
    row.url = page.url.href();
    row.status = page.facts.status;
    row.contentType = page.facts.content_type;
    row.depth = page.depth;
    row.xRobotsTag = page.facts.x_robots_tag;
    row.responseTimeMs = page.response_time_ms;
    row.cdnProvider = page.facts.cdn_provider;
    // The input only views the page's strings and URL, so the page must outlive the call. A type
    // such as "application/pdf" makes html_body false: the hook below is then not called, and
    // neither the row's link lists nor `discovered` gain anything.
    PageInput input{.page_url = page.url, .status = page.facts.status, .x_robots_tag = page.facts.x_robots_tag,
                    .hsts_present = page.facts.hsts_present, .csp_present = page.facts.csp_present,
                    .page_text = page.text, .html_body = body_may_be_html(page.facts.content_type),
                    .renderer_accessibility = page.renderer_accessibility};
    analyze_page(input, analysis, row,
                 [&](const html::Document& document, std::string_view robots_meta, analysis::CrawlRow& target) {
                     // No limit here: every entry is kept, and the crawl applies its cap in order.
                     LinkDiscoveryContext context{page.url, page.depth, settings.crawl_host,
                                                  settings.effective.max_links_per_page, settings.normalization,
                                                  discovered, 0, 0};
                     discover_links(document, robots_meta, context, target);
                 });
}

}  // namespace lk::crawler
