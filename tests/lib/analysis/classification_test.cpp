#include "lib/analysis/classification.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string_view>

#include "tab_labels.h"

namespace lk::analysis {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;
using ::testing::UnorderedElementsAre;
using Labels = std::vector<std::string>;

std::string repeat(const std::string& unit, size_t times) {
    std::string out;
    for (size_t i = 0; i < times; ++i) out += unit;
    return out;
}

// An HTML page with nothing to report except what each test changes.
CrawlRow clean_page() {
    CrawlRow row;
    row.url = "https://example.com/page";
    row.status = 200;
    row.contentType = "text/html; charset=utf-8";
    row.title = repeat("t", 40);
    row.description = repeat("d", 100);
    row.h1 = "Heading";
    row.h2 = "Sub heading";
    row.canonical = row.url;
    row.wordCount = 500;
    row.internalLinks = 3;
    row.inlinks = 2;
    row.structuredDataCount = 1;
    row.indexability = "Indexable";
    return row;
}

TEST(ClassifyCrawlRow, TypicalHtmlPage) {
    CrawlRow row = clean_page();
    row.title = "Ten chars!";
    row.h2.clear();
    row.wordCount = 150;
    row.canonical = row.url + "/";
    row.internalLinks = 5;
    row.inlinks = 0;

    CrawlRow out = classify_crawl_row(row);
    EXPECT_THAT(out.tabs, ElementsAre("Canonicals", "Content", "Delivery", "H2", "Hreflang",
                                      "Internal", "Issue Pages", "Links", "Page Titles",
                                      "Response Codes", "Structured Data"));
    EXPECT_THAT(out.issues,
                UnorderedElementsAre(
                    Pair("Content", Labels{"Thin content"}), Pair("H2", Labels{"Missing H2"}),
                    Pair("Links", Labels{"Orphan candidate"}),
                    Pair("Page Titles", Labels{"Too short"}),
                    Pair("Issue Pages",
                         Labels{"Content: Thin content", "H2: Missing H2",
                                "Links: Orphan candidate", "Page Titles: Too short"})));
    // Only the two classified fields change.
    out.tabs = row.tabs;
    out.issues = row.issues;
    EXPECT_EQ(out, row);
}

TEST(ClassifyCrawlRow, TitleAndDescriptionBoundaries) {
    struct Case {
        std::string title;
        std::string description;
        Labels title_labels;
        Labels description_labels;
    };
    const std::string e_acute = "\xC3\xA9";  // two bytes, one character
    const Case cases[] = {
        {repeat("a", 29), repeat("a", 69), {"Too short"}, {"Too short"}},
        {repeat("a", 30), repeat("a", 70), {}, {}},
        {repeat("a", 60), repeat("a", 160), {}, {}},
        {repeat("a", 61), repeat("a", 161), {"Too long"}, {"Too long"}},
        {"", "", {"Missing"}, {"Missing"}},
        // Characters count, not bytes: 25 characters in 50 bytes, 60 in 120.
        {repeat(e_acute, 25), repeat(e_acute, 160), {"Too short"}, {}},
        {repeat(e_acute, 60), repeat(e_acute, 70), {}, {}},
    };
    for (const auto& c : cases) {
        CrawlRow row = clean_page();
        row.title = c.title;
        row.description = c.description;
        CrawlRow out = classify_crawl_row(row);
        EXPECT_EQ(labels(out, "Page Titles"), c.title_labels) << c.title;
        EXPECT_EQ(labels(out, "Meta Description"), c.description_labels) << c.description;
    }
}

TEST(ClassifyCrawlRow, StatusCodes) {
    const std::pair<uint16_t, Labels> cases[] = {
        {0, {"Connection error"}}, {1, {}},    {200, {}},
        {299, {}},                 {300, {"Redirect"}}, {399, {"Redirect"}},
        {400, {"4xx client error"}}, {404, {"4xx client error"}},
        {499, {"4xx client error"}}, {500, {"5xx server error"}},
        {503, {"5xx server error"}}, {999, {"5xx server error"}},
        {65535, {"5xx server error"}},
    };
    for (const auto& [status, expected] : cases) {
        CrawlRow row = clean_page();
        row.status = status;
        EXPECT_EQ(labels(classify_crawl_row(row), "Response Codes"), expected) << status;
    }
}

TEST(ClassifyCrawlRow, ContentLinksAndHeadings) {
    struct Case {
        uint64_t words;
        uint64_t internal_links;
        uint64_t inlinks;
        bool h1;
        Labels content;
        Labels links;
    };
    const Case cases[] = {
        {0, 3, 2, true, {"Empty content"}, {}},
        {1, 3, 2, true, {"Thin content"}, {}},
        {199, 3, 2, true, {"Thin content"}, {}},
        {200, 3, 2, true, {}, {}},
        {500, 0, 2, true, {}, {"No internal outlinks"}},
        {500, 0, 0, false, {}, {"No internal outlinks", "Orphan candidate"}},
    };
    for (const auto& c : cases) {
        CrawlRow row = clean_page();
        row.wordCount = c.words;
        row.internalLinks = c.internal_links;
        row.inlinks = c.inlinks;
        if (!c.h1) row.h1.clear();
        CrawlRow out = classify_crawl_row(row);
        EXPECT_EQ(labels(out, "Content"), c.content) << c.words;
        EXPECT_EQ(labels(out, "Links"), c.links) << c.internal_links << "/" << c.inlinks;
        EXPECT_EQ(labels(out, "H1"), c.h1 ? Labels{} : Labels{"Missing H1"});
    }
}

TEST(ClassifyCrawlRow, DeliveryThresholds) {
    struct Case {
        Uint128 ms;
        uint64_t bytes;
        Labels expected;
    };
    const Case cases[] = {
        {2000, 2'000'000, {}},
        {2001, 2'000'000, {"Slow response"}},
        {2000, 2'000'001, {"Large response"}},
        {Uint128(1) << 100, 2'000'001, {"Large response", "Slow response"}},
    };
    for (const auto& c : cases) {
        CrawlRow row = clean_page();
        row.responseTimeMs = c.ms;
        row.sizeBytes = c.bytes;
        EXPECT_EQ(labels(classify_crawl_row(row), "Delivery"), c.expected);
    }
    // Delivery findings list the tab for any content type.
    CrawlRow css;
    css.contentType = "text/css";
    css.status = 200;
    css.indexability = "Indexable";
    css.responseTimeMs = 5000;
    EXPECT_THAT(classify_crawl_row(css).tabs,
                ElementsAre("Delivery", "Internal", "Issue Pages", "Response Codes"));
}

TEST(ClassifyCrawlRow, Canonicals) {
    const std::pair<std::string, Labels> cases[] = {
        {"https://example.com/page", {}},
        {"https://example.com/page//", {}},
        {"https://example.com/Page", {"Non-self canonical"}},
        {"https://example.com/page?x=1", {"Non-self canonical"}},
        {"", {"Missing canonical"}},
    };
    for (const auto& [canonical, expected] : cases) {
        CrawlRow row = clean_page();
        row.canonical = canonical;
        row.finalUrl = canonical;  // the final URL never takes part
        EXPECT_EQ(labels(classify_crawl_row(row), "Canonicals"), expected) << canonical;
    }
}

TEST(ClassifyCrawlRow, DirectivesAndNofollow) {
    CrawlRow row = clean_page();
    row.indexability = "Non-indexable: noindex";
    row.robots = "NOINDEX, NOFOLLOW";
    CrawlRow out = classify_crawl_row(row);
    EXPECT_EQ(labels(out, "Directives"), Labels{"Non-indexable: noindex"});
    EXPECT_THAT(labels(out, "Issue Pages"), ElementsAre("Directives: Non-indexable: noindex"));

    row.robots = "noindex,nofollow";
    EXPECT_EQ(labels(classify_crawl_row(row), "Directives"),
              (Labels{"Nofollow", "Non-indexable: noindex"}));

    row = clean_page();
    row.xRobotsTag = "nofollow";
    row.indexability.clear();  // an empty reason is still a label
    EXPECT_EQ(labels(classify_crawl_row(row), "Directives"), (Labels{"", "Nofollow"}));
}

TEST(ClassifyCrawlRow, OtherContentTypes) {
    CrawlRow image;
    image.contentType = "image/png";
    image.status = 200;
    image.indexability = "Indexable";
    image.missingAltCount = 2;
    CrawlRow out = classify_crawl_row(image);
    EXPECT_THAT(out.tabs, ElementsAre("Images", "Internal", "Issue Pages", "Response Codes"));
    EXPECT_THAT(out.issues, UnorderedElementsAre(Pair("Images", Labels{"Missing alt text"}),
                                                 Pair("Issue Pages", Labels{"Images: Missing alt text"})));

    image.missingAltCount = 0;
    out = classify_crawl_row(image);
    EXPECT_THAT(out.tabs, ElementsAre("Images", "Internal", "Response Codes"));
    EXPECT_THAT(out.issues, IsEmpty());

    CrawlRow css = image;
    css.contentType = "text/css";
    out = classify_crawl_row(css);
    EXPECT_THAT(out.tabs, ElementsAre("Internal", "Response Codes"));
    EXPECT_THAT(out.issues, IsEmpty());

    css.customExtractions["price"] = "10";
    EXPECT_THAT(classify_crawl_row(css).tabs,
                ElementsAre("Custom Extraction", "Internal", "Response Codes"));
}

TEST(ClassifyCrawlRow, AuditFindingsBecomeLabelsOnce) {
    CrawlRow row = clean_page();
    row.structuredDataCount = 0;
    row.audit.structuredDataIssues = {"Missing structured data", "Product missing required property: name"};
    row.audit.htmlIssues = {"Missing title element", "Missing title element"};
    row.audit.grammarError = "timeout";
    row.audit.crawlLimitIssues = {"Redirect limit reached"};
    row.securityIssues = {"Missing HSTS"};
    row.javascriptErrors = {"ReferenceError: x"};
    row.audit.hreflangIssues = {"Missing x-default"};
    row.audit.accessibilityIssues = {"Missing lang"};
    row.audit.ampIssues = {"AMP runtime script is missing"};
    row.audit.grammarIssues = {"Possible typo"};
    CrawlRow out = classify_crawl_row(row);
    EXPECT_EQ(labels(out, "Structured Data"),
              (Labels{"Missing structured data", "Product missing required property: name"}));
    EXPECT_EQ(labels(out, "HTML Validation"), Labels{"Missing title element"});
    EXPECT_EQ(labels(out, "Spelling & Grammar"), (Labels{"Grammar service error", "Possible typo"}));
    EXPECT_EQ(labels(out, "Limits"), Labels{"Redirect limit reached"});
    EXPECT_EQ(labels(out, "Security"), Labels{"Missing HSTS"});
    EXPECT_EQ(labels(out, "JavaScript"), Labels{"ReferenceError: x"});
    EXPECT_EQ(labels(out, "Hreflang"), Labels{"Missing x-default"});
    EXPECT_EQ(labels(out, "Accessibility"), Labels{"Missing lang"});
    EXPECT_EQ(labels(out, "AMP"), Labels{"AMP runtime script is missing"});
    EXPECT_THAT(out.tabs, ElementsAre("AMP", "Accessibility", "Canonicals", "Content", "Delivery",
                                      "HTML Validation", "Hreflang", "Internal", "Issue Pages",
                                      "JavaScript", "Limits", "Links", "Response Codes", "Security",
                                      "Spelling & Grammar", "Structured Data"));
    EXPECT_EQ(labels(out, "Issue Pages").size(), 11u);
}

// The tabs in which a row carries at least one label, "Issue Pages" left out.
std::set<std::string> labelled_tabs(const CrawlRow& row) {
    std::set<std::string> tabs;
    for (const auto& [tab, list] : row.issues)
        if (tab != "Issue Pages" && !list.empty()) tabs.insert(tab);
    return tabs;
}

TEST(ClassifyCrawlRow, PageChecksJudgeOnlySuccessfulHtmlPages) {
    // A row every check has something to say about.
    CrawlRow base;
    base.url = "https://example.com/x";
    base.indexability = "Non-indexable: noindex";
    base.responseTimeMs = 3000;
    base.securityIssues = {"Missing CSP"};
    base.audit.hreflangIssues = {"Missing x-default"};
    base.audit.structuredDataIssues = {"Invalid JSON-LD syntax"};
    base.audit.accessibilityIssues = {"Missing viewport meta tag", "Missing html lang attribute"};
    base.audit.htmlIssues = {"Missing HTML5 doctype"};
    base.audit.ampIssues = {"AMP runtime script is missing"};
    base.audit.crawlLimitIssues = {"Page size 2000 bytes exceeds configured limit 1024 bytes"};

    const std::set<std::string> page_tabs = {"AMP", "Accessibility", "Canonicals", "Content", "H1", "H2",
                                             "HTML Validation", "Hreflang", "Meta Description", "Page Titles",
                                             "Security", "Structured Data"};
    // What any row keeps: directives, delivery, limits; HTML rows also their link findings.
    const std::set<std::string> any_row = {"Delivery", "Directives", "Limits"};
    const std::set<std::string> html_row = {"Delivery", "Directives", "Limits", "Links"};
    auto with = [](std::set<std::string> tabs, std::initializer_list<const char*> more) {
        for (const char* tab : more) tabs.insert(tab);
        return tabs;
    };
    struct Case {
        const char* name;
        uint16_t status;
        const char* content_type;
        std::set<std::string> labelled;
    };
    const Case cases[] = {
        {"page", 200, "text/html; charset=utf-8", with(page_tabs, {"Delivery", "Directives", "Limits", "Links"})},
        {"no content", 204, "text/html", with(page_tabs, {"Delivery", "Directives", "Limits", "Links"})},
        {"redirect", 301, "text/html", with(html_row, {"Response Codes"})},
        {"not found", 404, "text/html", with(html_row, {"Response Codes"})},
        {"server error", 500, "text/html", with(html_row, {"Response Codes"})},
        {"image", 200, "image/png", any_row},
        {"document", 200, "application/pdf", any_row},
        {"script", 200, "application/javascript", any_row},
        {"no answer", 0, "", with(any_row, {"Response Codes"})},
    };
    for (const Case& c : cases) {
        CrawlRow row = base;
        row.status = c.status;
        row.contentType = c.content_type;
        CrawlRow out = classify_crawl_row(row);
        EXPECT_EQ(labelled_tabs(out), c.labelled) << c.name;
        // Tab membership follows the content type alone, as before.
        const bool html = std::string_view(c.content_type).find("text/html") != std::string_view::npos;
        EXPECT_EQ(std::count(out.tabs.begin(), out.tabs.end(), "Canonicals"), html ? 1 : 0) << c.name;
        EXPECT_EQ(std::count(out.tabs.begin(), out.tabs.end(), "Images"),
                  std::string_view(c.content_type).rfind("image/", 0) == 0 ? 1 : 0)
            << c.name;
    }

    const std::pair<uint64_t, Labels> h1_counts[] = {{0, {}}, {1, {}}, {2, {"Multiple H1"}}, {7, {"Multiple H1"}}};
    for (const auto& [count, expected] : h1_counts) {
        CrawlRow row = clean_page();
        row.h1Count = count;
        EXPECT_EQ(labels(classify_crawl_row(row), "H1"), expected) << count;
        row.status = 302;
        EXPECT_EQ(labels(classify_crawl_row(row), "H1"), Labels{}) << count;
    }
}

TEST(ClassifyCrawlRow, ReplacesEarlierResultAndIsStable) {
    CrawlRow row = clean_page();
    row.tabs = {"Duplicates", "Issue Pages", "Zzz"};
    row.issues["Duplicates"] = {"Exact duplicate"};
    CrawlRow once = classify_crawl_row(row);
    EXPECT_THAT(once.tabs, ElementsAre("Canonicals", "Content", "Delivery", "Hreflang", "Internal",
                                       "Links", "Response Codes", "Structured Data"));
    EXPECT_THAT(once.issues, IsEmpty());
    EXPECT_EQ(classify_crawl_row(once), once);
}

TEST(ClassifyUnclassifiedRows, OnlyRowsWithoutTabs) {
    CrawlRow stored = clean_page();
    stored.tabs = {"Internal"};
    stored.issues["H1"] = {"Stale label"};
    CrawlRow fresh = clean_page();
    fresh.h1.clear();

    auto out = classify_unclassified_rows({stored, fresh});
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0], stored);
    EXPECT_EQ(labels(out[1], "H1"), Labels{"Missing H1"});
}

}  // namespace
}  // namespace lk::analysis
