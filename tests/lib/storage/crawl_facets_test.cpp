/*
 * Tests the summary counts and row positions that are built from a crawl's rows, and the JSON
 * forms they are stored in. Small hand-made rows go through build_crawl_facets or
 * CrawlFacetsBuilder, and the results are compared as values or as exact text. The view form is
 * the same summary without the position maps. PositionList, the compact store for positions, is
 * held to the same content and the same JSON as a plain vector.
 */
#include "lib/storage/crawl_facets.h"

#include <gtest/gtest.h>

#include <limits>

#include "storage_db_support.h"

namespace lk::storage {
namespace {

using analysis::CrawlRow;

TEST(CrawlFacets, EmptyCrawlWritesEveryKeyWithEmptyMapsAndZeros) {
    // Every key is written even when empty, and the view reader depends on that: it refuses a text
    // that lacks tabCounts, as ReadingRules shows.
    CrawlFacets facets = build_crawl_facets({});
    EXPECT_EQ(*crawl_facets_to_json(facets),
              R"({"tabCounts":{},"tabIssueCounts":{},"issueSummaries":{},"tabPositions":{},"issuePositions":{},"successCount":0,"redirectCount":0,"issueCount":0})");
    EXPECT_EQ(*crawl_view_facets_to_json(view_facets_of(facets)),
              R"({"tabCounts":{},"tabIssueCounts":{},"issueSummaries":{},"successCount":0,"redirectCount":0,"issueCount":0})");
}

TEST(CrawlFacets, StatusBoundsOfSuccessAndRedirect) {
    std::vector<CrawlRow> rows;
    // Each range includes both its ends: 200 and 299 are the two successes, 300 and 399 the two
    // redirects. 0, 199 and 400 count as neither.
    for (int status : {0, 199, 200, 299, 300, 399, 400}) {
        CrawlRow row;
        row.status = static_cast<uint16_t>(status);
        rows.push_back(row);
    }
    CrawlFacets facets = build_crawl_facets(rows);
    EXPECT_EQ(facets.successCount, 2u);
    EXPECT_EQ(facets.redirectCount, 2u);
}

TEST(CrawlFacets, CountsPositionsAndSummaries) {
    std::vector<CrawlRow> rows(6);
    // Row 0 and row 4 carry "Missing canonical"; row 1 has labels under three tabs; row 2 only
    // empty label lists; row 3 names a tab twice and labels a tab missing from its tab list.
    rows[0].tabs = {"Canonicals"};
    rows[0].issues["Canonicals"] = {"Missing canonical"};
    rows[1].tabs = {"Page Titles", "H1", "Links"};
    rows[1].issues = {{"Page Titles", {"Missing"}}, {"H1", {"Missing"}}, {"Links", {"No inlinks"}}};
    rows[2].tabs = {"Internal"};
    rows[2].issues = {{"Internal", {}}, {"Page Titles", {}}};
    rows[3].tabs = {"Internal", "Internal"};
    rows[3].issues["Issue Pages"] = {"Broken", "Broken"};
    rows[4].tabs = {"Canonicals"};
    rows[4].issues["Canonicals"] = {"Missing canonical"};

    CrawlFacets facets = build_crawl_facets(rows);
    // Counts rows, not labels: rows 0, 1, 3 and 4 make 4, although row 1 has three labels and row
    // 3 has two. Row 2 has only empty lists and does not count.
    EXPECT_EQ(facets.issueCount, 4u);
    // One from row 2 and two from row 3, which names the tab twice; the positions repeat 3 for the
    // same reason.
    EXPECT_EQ(facets.tabCounts.at("Internal"), 3u);
    EXPECT_EQ(facets.tabPositions.at("Internal"), (Positions{2, 3, 3}));
    EXPECT_EQ(facets.issuePositions.at("Canonicals").at("Missing canonical"), (Positions{0, 4}));
    EXPECT_EQ(facets.issueSummaries.at("Canonicals"), (std::vector<CrawlFacetIssue>{{"Missing canonical", 2}}));
    EXPECT_EQ(facets.tabIssueCounts.at("Page Titles"), 1u);
    EXPECT_EQ(facets.tabIssueCounts.count("Internal"), 0u) << "only empty label lists";
    // Labels count by repetition and tabs absent from the tab list still count as issue tabs.
    EXPECT_EQ(facets.tabCounts.count("Issue Pages"), 0u);
    // The count per tab goes up once for row 3, while the positions and the summary below count
    // its repeated label twice.
    EXPECT_EQ(facets.tabIssueCounts.at("Issue Pages"), 1u);
    EXPECT_EQ(facets.issuePositions.at("Issue Pages").at("Broken"), (Positions{3, 3}));
    EXPECT_EQ(facets.issueSummaries.at("Issue Pages"), (std::vector<CrawlFacetIssue>{{"Broken", 2}}));
    // The three maps hold the same tabs: a tab enters them only with a label, so the empty lists
    // of row 2 add no entry to any of them.
    EXPECT_EQ(facets.issueSummaries.size(), facets.issuePositions.size());
    EXPECT_EQ(facets.issueSummaries.size(), facets.tabIssueCounts.size());
}

TEST(CrawlFacets, SummaryOrderIsCountDescendingThenLabelBytes) {
    std::vector<CrawlRow> rows;
    // Each repetition is a row of its own, so a label's count equals `times`.
    auto add = [&](const std::string& label, int times) {
        for (int i = 0; i < times; ++i) {
            CrawlRow row;
            row.issues["Content"] = {label};
            rows.push_back(row);
        }
    };
    add("b", 3);
    add("a", 3);
    add("c", 5);
    add("B", 3);
    add("ab", 3);
    const CrawlFacets facets = build_crawl_facets(rows);
    std::vector<std::string> order;
    for (const CrawlFacetIssue& issue : facets.issueSummaries.at("Content"))
        order.push_back(issue.label);
    // c leads with 5. The rest tie at 3 and follow byte order: uppercase B comes before the
    // lowercase letters, and a comes before the longer ab.
    EXPECT_EQ(order, (std::vector<std::string>{"c", "B", "a", "ab", "b"}));
}

TEST(CrawlFacets, ReadingRules) {
    // The full reader fills absent keys with defaults, while the view reader requires them. The
    // full reader also refuses a repeated key or a number given as a string, but passes over keys
    // it does not know.
    EXPECT_EQ(*crawl_facets_from_json_text("{}"), CrawlFacets{});
    EXPECT_EQ(crawl_view_facets_from_json_text("{}").message(), "missing field `tabCounts` at line 1 column 2");
    EXPECT_FALSE(crawl_facets_from_json_text(R"({"issueCount":1,"issueCount":2})").ok());
    EXPECT_FALSE(crawl_facets_from_json_text(R"({"issueCount":"1"})").ok());
    EXPECT_FALSE(crawl_facets_from_json_text("not json").ok());
    EXPECT_EQ(crawl_facets_from_json_text(R"({"other":[1],"issueCount":7})")->issueCount, 7u);

    std::vector<CrawlRow> rows = {testing::row_with_issue("https://a/", "H1", {"Missing", "Multiple"})};
    CrawlFacets facets = build_crawl_facets(rows);
    // Writing and reading back must lose nothing, in the full form and in the view form.
    EXPECT_EQ(*crawl_facets_from_json_text(*crawl_facets_to_json(facets)), facets);
    EXPECT_EQ(*crawl_view_facets_from_json_text(*crawl_view_facets_to_json(view_facets_of(facets))),
              view_facets_of(facets));
}

TEST(PositionList, ReadsBackAndWritesWhatTheVectorHeld) {
    constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
    // A varint byte carries seven bits. From 0 to 127 is the largest gap that fits one byte, and
    // from 128 to 16511 is 16383, the largest that fits two.
    const std::vector<Positions> cases = {
        {},
        {0},
        {0, 1, 2, 3},
        {5, 5, 5},                                      // a row counted twice stays twice
        {0, 127, 128, 16511, 16512, 1ull << 40, kMax},  // gaps at the varint's byte edges and past them
        {10, 3, 0, kMax, 1},                            // going down wraps, and still reads back
    };
    for (const Positions& positions : cases) {
        PositionList list;
        for (uint64_t position : positions) list.push_back(position);
        EXPECT_EQ(list.to_vector(), positions);
        EXPECT_EQ(list.size(), positions.size());
        // The encoding must not show in the JSON: a list writes the text a vector would, and reads
        // back from it.
        EXPECT_EQ(json::to_text(list), json::to_text(positions));
        EXPECT_EQ(*json::from_text<PositionList>(json::to_text(positions)), list);
    }
    // A tab's rows mostly follow one another: a byte each.
    PositionList dense;
    for (uint64_t position = 1000000; position < 1010000; ++position) dense.push_back(position);
    // The first position is a gap of 1,000,000 from zero and takes 3 bytes; the other 9,999 are
    // gaps of 1 at a byte each, which makes 10,002.
    EXPECT_EQ(dense.encoded_bytes(), 10000u + 2u);
}

TEST(CrawlFacets, CompactFormWritesTheTextOfTheWholeLists) {
    std::vector<CrawlRow> rows(5);
    rows[0].tabs = {"Internal", "Canonicals"};
    rows[0].issues["Canonicals"] = {"Missing canonical"};
    rows[1].tabs = {"Internal", "Internal"};
    rows[1].issues["Issue Pages"] = {"Broken", "Broken"};
    rows[2].status = 301;
    rows[3].tabs = {"Page Titles"};
    rows[3].issues = {{"Page Titles", {"Missing"}}, {"H1", {}}};
    rows[4] = rows[0];
    // The positions have gaps and run past 32 bits, so the builder must use the numbers it is
    // given instead of counting rows.
    const Positions positions = {0, 1, 200, 70000, 1ull << 33};
    CrawlFacetsBuilder builder;
    for (size_t k = 0; k < rows.size(); ++k) builder.add(rows[k], positions[k]);
    // Both finishing calls consume their builder, so the copy has to be made before the first of
    // them.
    CrawlFacetsBuilder copy = builder;
    const CrawlFacets whole = std::move(builder).finish();
    EXPECT_EQ(whole, build_crawl_facets(rows, positions));
    // The compact form is compared as text with the whole form, since the text is what gets stored
    // and both must be readable in the same way.
    EXPECT_EQ(*crawl_facets_to_json(std::move(copy).finish_compact()), *crawl_facets_to_json(whole));
}

}  // namespace
}  // namespace lk::storage
