/*
 * Checks which crawl rows fail which of the twelve crawl requirements, and how the results are
 * stored and read back for a project's newest crawl. Most tests start from a row that fails
 * nothing and change a few fields, so a reported name can be traced to the change. Evaluation
 * turns rows into results that hold the failing URLs, storing a crawl writes those results to a
 * cache table, and the summary reads that cache together with the crawl's URL count. The last test
 * holds the compact collectors to the same JSON as the plain evaluation.
 */
#include "lib/storage/requirements.h"

#include <gtest/gtest.h>

#include "lib/storage/issue_groups.h"
#include "lib/storage/store_crawl.h"
#include "storage_db_support.h"

namespace lk::storage {
namespace {

using analysis::CrawlRow;

// The names of the requirements the row fails.
std::vector<std::string> failed(const CrawlRow& row) {
    // A requirement counts as failed when its URL list is not empty. With a single row evaluated,
    // such a list can come from that row alone. The names keep the order of the evaluation, so the
    // expected lists must follow it too.
    std::vector<std::string> names;
    for (const RequirementResult& result : evaluate_requirements({row}))
        if (!result.urls.empty()) names.push_back(result.name);
    return names;
}

std::string bytes(size_t n) { return std::string(n, 'x'); }

TEST(Requirements, ACleanHtmlRowFailsNothing) {
    std::vector<RequirementResult> results = evaluate_requirements({testing::html_row("https://a/")});
    // Requirements that nothing fails are still returned, with an empty URL list, so a clean row
    // gives twelve results and not none.
    ASSERT_EQ(results.size(), 12u);
    EXPECT_EQ(results.front().name, "Successful indexable response");
    EXPECT_EQ(results.back().name, "Reasonable crawl depth");
    EXPECT_EQ(failed(testing::html_row("https://a/")), std::vector<std::string>{});
}

// Both ends of each range pass: 20 and 65 bytes for the title, 50 and 170 for the description. One
// byte less or more, as in 19/49 and 66/171, fails both requirements.
TEST(Requirements, LengthBoundsInBytes) {
    struct Case {
        std::string title, description;
        std::vector<std::string> fails;
    };
    // Thirty characters of three bytes each make 90 bytes. Counted as characters the title would
    // fit the range of 20 to 65, so its failure shows that bytes are counted.
    std::string thirty_three_byte_chars;
    for (int i = 0; i < 30; ++i) thirty_three_byte_chars += "語";
    for (const Case& c : std::vector<Case>{
             {bytes(20), bytes(50), {}},
             {bytes(65), bytes(170), {}},
             {bytes(19), bytes(49), {"Descriptive title", "Search snippet"}},
             {bytes(66), bytes(171), {"Descriptive title", "Search snippet"}},
             {thirty_three_byte_chars, bytes(120), {"Descriptive title"}},
             {"", "", {"Descriptive title", "Search snippet"}},
         }) {
        CrawlRow row = testing::html_row("https://a/");
        row.title = c.title;
        row.description = c.description;
        // The two sizes name the failing case, since the texts are just runs of the same letter.
        EXPECT_EQ(failed(row), c.fails) << c.title.size() << "/" << c.description.size();
    }
}

TEST(Requirements, ConditionsByRowKind) {
    // This row has no title, heading or canonical and still passes, because the page requirements
    // do not apply to an image.
    CrawlRow image;
    image.url = "https://a/i.png";
    image.status = 200;
    image.contentType = "image/png";
    image.indexability = "Indexable";
    EXPECT_EQ(failed(image), std::vector<std::string>{});
    // Crawl depth is judged for other files as well as for pages, and a depth of 4 is already too
    // deep.
    image.depth = 4;
    EXPECT_EQ(failed(image), std::vector<std::string>{"Reasonable crawl depth"});

    // A page with every page finding fails every page requirement.
    CrawlRow findings = testing::html_row("https://a/f");
    findings.canonical.clear();
    findings.h1.clear();
    // A single entry in such a list is enough to fail its requirement; what the entry says plays
    // no part.
    findings.securityIssues = {"x"};
    findings.audit.structuredDataIssues = {"x"};
    findings.audit.accessibilityIssues = {"x"};
    findings.audit.htmlIssues = {"x"};
    findings.audit.ampIssues = {"x"};
    findings.audit.grammarError = "checker failed";
    EXPECT_EQ(failed(findings),
              (std::vector<std::string>{"Canonical consistency", "Primary heading", "HTTPS and security",
                                        "Structured data validity", "Mobile-readable HTML",
                                        "Valid HTML document structure", "Valid AMP baseline",
                                        "Editorial language quality"}));

    // What the crawl records for a redirect, an error page and a file served as HTML: no title,
    // no heading, no description, no canonical. None of them is a page missing those; each
    // fails the response requirement alone, whatever else its row carries.
    const std::vector<std::string> response_only = {"Successful indexable response"};
    struct Kind {
        uint16_t status;
        std::string content_type;
    };
    // The last two kinds answer 200 and are kept out by their content type. "TEXT/HTML" is among
    // them because the type is compared with its case: were it taken as a page, the missing
    // heading and the other findings would be listed too.
    for (const Kind& kind : std::vector<Kind>{{301, "text/html"}, {302, ""}, {404, "text/html; charset=utf-8"},
                                               {500, "text/html"}, {200, "application/pdf"}, {200, "TEXT/HTML"}}) {
        // Copying the row with all those findings makes the test strict: they are still present,
        // and just the status or content type keeps them from being reported.
        CrawlRow row = findings;
        row.status = kind.status;
        row.contentType = kind.content_type;
        row.title.clear();
        row.description.clear();
        // A 200 row passes the response requirement while it is indexable, as the image above
        // does, so these rows need the other value to fail it. The 3xx, 4xx and 5xx rows fail by
        // status.
        if (kind.status == 200) row.indexability = "Non-Indexable";
        EXPECT_EQ(failed(row), response_only) << kind.status << " " << kind.content_type;
    }

    CrawlRow noindex = testing::html_row("https://a/n");
    noindex.indexability = "Non-Indexable";
    // A page that may not be indexed is still a page, unlike the kinds above, so its missing
    // heading is reported beside the response failure.
    noindex.h1.clear();
    // URLs are listed once per row and not made unique: the same row given twice appears twice.
    EXPECT_EQ(evaluate_requirements({noindex, noindex})[0].urls, (std::vector<std::string>{"https://a/n", "https://a/n"}));
    EXPECT_EQ(failed(noindex), (std::vector<std::string>{"Successful indexable response", "Primary heading"}));
}

TEST(Requirements, SummaryOfTheNewestCrawl) {
    db::Connection connection = testing::open_storage_db();
    // A project without crawls gets the default summary and no error.
    EXPECT_EQ(*load_requirements_summary(connection, "p"), RequirementSummary{});

    CrawlRow redirect = testing::html_row("https://a/r");
    redirect.status = 301;
    ASSERT_TRUE(store_crawl(connection, "p", "https://a/", {testing::html_row("https://a/")}).ok());
    ASSERT_TRUE(store_crawl(connection, "p", "https://a/", {redirect, testing::html_row("https://a/")}).ok());
    // Giving both crawls the same time leaves a tie, and the one stored later must win it. The
    // count of 2 below belongs to that second crawl.
    ASSERT_TRUE(connection.execute("UPDATE crawls SET created_at='2024-05-01 10:00:00'").ok());
    RequirementSummary summary = *load_requirements_summary(connection, "p");
    EXPECT_EQ(summary.urlCount, 2u);
    ASSERT_EQ(summary.results.size(), 12u);
    EXPECT_EQ(summary.results[0].urls, std::vector<std::string>{"https://a/r"});
    // The first 70 characters reach just into the second result, which fixes the key order and the
    // absence of spaces without tying the test to the whole text.
    EXPECT_EQ(testing::text(connection, "SELECT results_json FROM crawl_requirement_cache WHERE crawl_id=?1", 2).substr(0, 70),
              R"([{"name":"Successful indexable response","urls":["https://a/r"]},{"nam)");

    // An entry without its "urls" member makes the cache unreadable as results. The results are
    // then empty, while the count of 2, kept with the crawl, is still answered.
    ASSERT_TRUE(connection.execute("UPDATE crawl_requirement_cache SET results_json='[{\"name\":\"x\"}]' WHERE crawl_id=2").ok());
    EXPECT_EQ(*load_requirements_summary(connection, "p"), (RequirementSummary{2, {}}));
    // A missing cache is treated like an unreadable one: the summary does not evaluate the stored
    // rows again.
    ASSERT_TRUE(connection.execute("DELETE FROM crawl_requirement_cache").ok());
    EXPECT_EQ(*load_requirements_summary(connection, "p"), (RequirementSummary{2, {}}));

    // A newest crawl whose count does not read as unsigned is answered like no crawl at all,
    // even though its cache is there.
    ASSERT_TRUE(store_crawl(connection, "p", "https://a/", {redirect}).ok());
    // This is the third crawl stored, hence id 3. The answer is not taken from crawl 2 instead,
    // although that one is still readable.
    ASSERT_TRUE(connection.execute("UPDATE crawls SET url_count=-1 WHERE id=3").ok());
    EXPECT_EQ(*load_requirements_summary(connection, "p"), RequirementSummary{});
}

// The store writes the cache and the issue groups' URL lists from compact lists, not from a
// string per URL: the texts must be those the results' own JSON gives, escapes included, with a
// row joining several lists and rows sharing nothing.
TEST(Requirements, CompactListsWriteTheTextsTheResultsGive) {
    // The quotes and the backslash need escapes in JSON and the accented letter takes more than
    // one byte, so a wrong escape or a wrong length would show in the comparison.
    CrawlRow quoted = testing::html_row("https://a/q?\"x\"=\\\u00e9");
    quoted.status = 404;
    quoted.depth = 7;
    quoted.issues["Response Codes"] = {"Client Error (4xx)"};
    quoted.issues["Images"] = {"Missing Alt Text"};
    CrawlRow deep = testing::html_row("https://a/deep\t");
    deep.depth = 9;
    deep.issues["Images"] = {"Missing Alt Text"};
    // The quoted row comes twice with other rows between, so a list has to return to a URL it has
    // already taken. The clean row joins no issue group.
    const std::vector<CrawlRow> rows = {quoted, testing::html_row("https://a/clean"), deep, quoted};

    RequirementCollector requirements;
    // The rows are added in the order in which the evaluation below sees them, since the order of
    // URLs is part of the compared text.
    for (const CrawlRow& row : rows) requirements.add(row);
    EXPECT_EQ(requirements.json(), json::to_text(evaluate_requirements(rows)));

    const IssueGroups groups = group_issue_urls(rows);
    ASSERT_EQ(groups.groups.size(), 2u);
    EXPECT_EQ(groups.groups[0].label, "Missing Alt Text");
    // The Images group holds three entries from two different URLs: row order and repeats are
    // kept.
    EXPECT_EQ(groups.urls.strings(groups.groups[0].list), (std::vector<std::string>{quoted.url, deep.url, quoted.url}));
    EXPECT_EQ(groups.urls.strings(groups.groups[1].list), (std::vector<std::string>{quoted.url, quoted.url}));
    for (const IssueGroupUrls& group : groups.groups)
        EXPECT_EQ(groups.urls.json(group.list), json::to_text(groups.urls.strings(group.list)));
}

}  // namespace
}  // namespace lk::storage
