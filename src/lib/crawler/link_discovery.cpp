#include "lib/crawler/link_discovery.h"

#include <optional>

#include "platform/html/matcher.h"
#include "platform/html/selector.h"

namespace lk::crawler {

namespace {

// Fixed selectors, parsed once for the process.
const html::SelectorList& link_selector() {
    static const html::SelectorList list = *html::parse_selector_list("a[href]");
    return list;
}
const html::SelectorList& media_selector() {
    static const html::SelectorList list = *html::parse_selector_list("img[src], source[src]");
    return list;
}

bool is_web_scheme(const url::Url& u) { return u.scheme() == "http" || u.scheme() == "https"; }

}  // namespace

void discover_links(const html::Document& document, std::string_view robots_meta, const LinkDiscoveryContext& c,
                    analysis::CrawlRow& row) {
    const bool follow = robots_meta.find("nofollow") == std::string_view::npos;
    const std::vector<html::NodeId> anchors = html::select_all(document, link_selector());
    uint64_t number = 0;
    for (html::NodeId node : anchors) {
        if (++number > c.max_links_per_page) break;  // the rest are only counted
        auto resolved = url::parse(*document.attribute(node, "href"), &c.page_url);
        if (!resolved.ok()) continue;
        std::optional<url::Url> target = normalize_crawl_url(std::move(*resolved), c.normalization);
        if (!target || !is_web_scheme(*target)) continue;
        if (target->has_host() && target->host() == c.crawl_host) {
            row.outgoingUrls.emplace_back(target->href());
            ++row.internalLinks;
            if (follow && queue_cap_allows(c.frontier, c.rows, c.limit))
                c.frontier.push(std::move(*target), c.depth + 1, 0);
        } else {
            row.externalOutgoingUrls.emplace_back(target->href());
            ++row.externalLinks;
        }
    }
    if (anchors.size() > c.max_links_per_page) {
        row.audit.crawlLimitIssues.push_back("Processed first " + std::to_string(c.max_links_per_page) + " of " +
                                             std::to_string(anchors.size()) + " links");
    }
    for (html::NodeId node : html::select_all(document, media_selector())) {
        auto source = url::parse(*document.attribute(node, "src"), &c.page_url);
        if (!source.ok() || !is_web_scheme(*source) || !source->has_host() || source->host() != c.crawl_host) continue;
        if (queue_cap_allows(c.frontier, c.rows, c.limit)) c.frontier.push(std::move(*source), c.depth + 1, 0);
    }
}

}  // namespace lk::crawler
