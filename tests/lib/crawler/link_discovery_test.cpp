#include "lib/crawler/link_discovery.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/crawler/crawl_settings.h"

namespace lk::crawler {
namespace {

struct Discovered {
    analysis::CrawlRow row;
    std::vector<std::string> queued;
};

Discovered discover(const std::string& html, std::string_view robots = "", uint64_t max_links = kUnlimited,
                    const CrawlOptions& options = {}, uint64_t limit = 0, size_t rows = 0) {
    const url::Url page = *url::parse("http://site.test/dir/page.html?x=1");
    auto normalization = url_normalization(options);
    Frontier frontier;
    html::Document document = html::Document::parse(html);
    Discovered out;
    discover_links(document, robots, LinkDiscoveryContext{page, 2, "site.test", max_links, *normalization, frontier, rows, limit},
                   out.row);
    while (auto entry = frontier.pop()) {
        EXPECT_EQ(entry->depth, 3u);
        EXPECT_EQ(entry->redirectHops, 0u);
        out.queued.emplace_back(entry->url.href());
    }
    return out;
}

TEST(LinkDiscovery, ListsCountsAndQueuesSameHostLinks) {
    Discovered d = discover(
        "<a href='a.html'>a</a><a href='#top'>self</a><a href='mailto:x@site.test'>m</a>"
        "<a href='https://site.test:8443/b'>other port and scheme</a><a href='http://www.site.test/'>sub</a>"
        "<a href='a.html'>again</a><a href='http://['>broken</a><a>no href</a>"
        "<svg><a href='/svg-link'>s</a></svg><img src='/i.png?size=2&b=1#f'><source src='ftp://site.test/v'>"
        "<img src='http://cdn.test/x.png'>");
    EXPECT_EQ(d.row.outgoingUrls,
              (std::vector<std::string>{"http://site.test/dir/a.html", "http://site.test/dir/page.html?x=1",
                                        "https://site.test:8443/b", "http://site.test/dir/a.html",
                                        "http://site.test/svg-link"}));
    EXPECT_EQ(d.row.internalLinks, 5u);
    EXPECT_EQ(d.row.externalOutgoingUrls, std::vector<std::string>{"http://www.site.test/"});
    EXPECT_EQ(d.row.externalLinks, 1u);
    EXPECT_TRUE(d.row.audit.crawlLimitIssues.empty());
    // Images are queued as resolved, query and fragment untouched by the URL options.
    std::vector<std::string> expected = d.row.outgoingUrls;
    expected.push_back("http://site.test/i.png?size=2&b=1#f");
    EXPECT_EQ(d.queued, expected);
}

TEST(LinkDiscovery, LimitNofollowAndNormalisation) {
    const std::string five = "<a href='/1'>1</a><a href='/2'>2</a><a href='/3'>3</a><a href='/4'>4</a><a href='/5'>5</a>";
    Discovered limited = discover(five + "<img src='/i.png'>", "", 2);
    EXPECT_EQ(limited.row.outgoingUrls, (std::vector<std::string>{"http://site.test/1", "http://site.test/2"}));
    EXPECT_EQ(limited.row.internalLinks, 2u);
    EXPECT_EQ(limited.row.audit.crawlLimitIssues, std::vector<std::string>{"Processed first 2 of 5 links"});
    EXPECT_EQ(limited.queued.size(), 3u);

    Discovered nofollow = discover(five + "<img src='/i.png'>", "noindex, nofollow");
    EXPECT_EQ(nofollow.row.internalLinks, 5u);
    EXPECT_EQ(nofollow.queued, std::vector<std::string>{"http://site.test/i.png"});

    CrawlOptions sort;
    sort.sortQueryParameters = true;
    Discovered sorted = discover("<a href='/q?b=2&a=1'>q</a><img src='/q?b=2&a=1'>", "", kUnlimited, sort);
    EXPECT_EQ(sorted.row.outgoingUrls, std::vector<std::string>{"http://site.test/q?a=1&b=2"});
    EXPECT_EQ(sorted.queued, (std::vector<std::string>{"http://site.test/q?a=1&b=2", "http://site.test/q?b=2&a=1"}));
}

TEST(LinkDiscovery, QueueCapCountsWaitingEntriesAndRows) {
    // Limit 2: at most 6 waiting entries plus rows; with 4 rows done, two more fit.
    Discovered capped = discover("<a href='/1'>1</a><a href='/2'>2</a><a href='/3'>3</a><img src='/i.png'>", "",
                                 kUnlimited, {}, 2, 4);
    EXPECT_EQ(capped.row.internalLinks, 3u);
    EXPECT_EQ(capped.queued, (std::vector<std::string>{"http://site.test/1", "http://site.test/2"}));
}

}  // namespace
}  // namespace lk::crawler
