/*
 * Checks the issues that can be found only by comparing rows: equal content hashes, titles or
 * descriptions. A marked row gains a label under the issue's own tab, a "tab: label" line under
 * "Issue Pages", and both names in its tab list. Two routes lead there: one pass over a whole
 * list, or counts that are filled row by row and then used to mark rows. Both must give the same
 * rows and report the same ones as changed. With counts, all rows have to be added before the
 * first is marked.
 */
#include "lib/analysis/duplicates.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lib/analysis/classification.h"
#include "tab_labels.h"

namespace lk::analysis {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;
using ::testing::UnorderedElementsAre;
using Labels = std::vector<std::string>;

// A page with words of its own: the rows the content comparison takes part in.
CrawlRow row_with_hash(std::string hash) {
    // Indexability stays empty, so these rows take part in the content comparison but not in that
    // of titles and descriptions. Rows given the same hash also share their URL.
    CrawlRow row;
    row.url = "https://example.com/" + hash;
    row.status = 200;
    row.contentType = "text/html";
    row.wordCount = 20;
    row.contentHash = std::move(hash);
    return row;
}

// An indexable page whose content is its own, with the given title and description.
CrawlRow titled(const std::string& path, std::string title, std::string description) {
    // The path doubles as the content hash, so different paths keep "Exact duplicate" out of the
    // title and description tests.
    CrawlRow row = row_with_hash(path);
    row.indexability = "Indexable";
    row.title = std::move(title);
    row.description = std::move(description);
    return row;
}

TEST(MaterializeCrossRowIssues, MarksOnlyRowsSharingAHash) {
    std::vector<CrawlRow> rows = {row_with_hash("aaa"), row_with_hash("bbb"), row_with_hash("aaa"),
                                  row_with_hash("aaa"), row_with_hash("AAA")};
    // One of the shared rows already has findings of its own.
    rows[2].tabs = {"H1", "Internal", "Issue Pages"};
    rows[2].issues["H1"] = {"Missing H1"};
    rows[2].issues["Issue Pages"] = {"H1: Missing H1"};
    const CrawlRow untouched_b = rows[1];
    const CrawlRow untouched_upper = rows[4];

    materialize_cross_row_issues(rows);
    for (size_t i : {0u, 3u}) {
        EXPECT_THAT(rows[i].tabs, ElementsAre("Duplicates", "Issue Pages"));
        EXPECT_THAT(rows[i].issues,
                    UnorderedElementsAre(Pair("Duplicates", Labels{"Exact duplicate"}),
                                         Pair("Issue Pages", Labels{"Duplicates: Exact duplicate"})));
    }
    EXPECT_THAT(rows[2].tabs, ElementsAre("Duplicates", "H1", "Internal", "Issue Pages"));
    EXPECT_THAT(rows[2].issues.at("Issue Pages"),
                ElementsAre("Duplicates: Exact duplicate", "H1: Missing H1"));
    EXPECT_EQ(rows[1], untouched_b);
    EXPECT_EQ(rows[4], untouched_upper);  // hashes compare case-sensitively

    // Running the pass again must not add a label twice.
    const auto marked = rows;
    materialize_cross_row_issues(rows);
    EXPECT_EQ(rows, marked);
}

TEST(MaterializeCrossRowIssues, IgnoresEmptyHashesAndSmallLists) {
    // An empty hash stands for no hash, so three of them are not three equal pages.
    std::vector<CrawlRow> rows = {row_with_hash(""), row_with_hash(""), row_with_hash("")};
    auto before = rows;
    materialize_cross_row_issues(rows);
    EXPECT_EQ(rows, before);

    std::vector<CrawlRow> one = {row_with_hash("aaa")};
    before = one;
    materialize_cross_row_issues(one);
    EXPECT_EQ(one, before);

    std::vector<CrawlRow> none;
    materialize_cross_row_issues(none);
    EXPECT_TRUE(none.empty());
}

TEST(MaterializeCrossRowIssues, KeepsEarlierMarksOfRowsNoLongerShared) {
    std::vector<CrawlRow> rows = {row_with_hash("aaa"), row_with_hash("aaa")};
    materialize_cross_row_issues(rows);
    // The remaining row has lost its twin, yet the pass does not take its mark away. Marks from an
    // earlier run can thus outlive the duplicate that caused them.
    rows.pop_back();
    const auto before = rows;
    materialize_cross_row_issues(rows);
    EXPECT_EQ(rows, before);
    EXPECT_THAT(rows[0].tabs, ElementsAre("Duplicates", "Issue Pages"));
}

TEST(MaterializeCrossRowIssues, ContentIsComparedOnlyAmongPagesWithWords) {
    struct Case {
        const char* name;
        uint16_t status;
        const char* content_type;
        uint64_t words;
        bool marked;
    };
    // The content type may carry a charset, and 204 shows that a success status other than 200
    // will do. Each unmarked case breaks one condition: the status, the type or the word count.
    const Case cases[] = {
        {"page", 200, "text/html; charset=utf-8", 20, true},
        {"204 page", 204, "text/html", 20, true},
        {"error pages with one body", 404, "text/html", 20, false},
        {"server errors", 503, "text/html", 20, false},
        {"redirects", 301, "text/html", 20, false},
        {"images", 200, "image/png", 20, false},
        {"empty pages", 200, "text/html", 0, false},
    };
    for (const Case& c : cases) {
        std::vector<CrawlRow> rows = {row_with_hash("same"), row_with_hash("same")};
        // Both rows get the same values and already share a hash, so the kind of page alone
        // decides the outcome.
        for (CrawlRow& row : rows) {
            row.status = c.status;
            row.contentType = c.content_type;
            row.wordCount = c.words;
        }
        materialize_cross_row_issues(rows);
        for (const CrawlRow& row : rows)
            EXPECT_EQ(labels(row, "Duplicates"), c.marked ? Labels{"Exact duplicate"} : Labels{}) << c.name;
    }
}

TEST(MaterializeCrossRowIssues, SharedTitlesAndDescriptionsOfIndexablePages) {
    // Rows a and b share a title, a and c a description; d and e share only empty texts, which do
    // not count. The last three have equal texts, but each is ruled out for a different reason
    // below, so none of them finds a partner.
    std::vector<CrawlRow> rows = {
        titled("a", "Shop", "Our shop"),   titled("b", "Shop", "Other text"),
        titled("c", "shop", "Our shop"),   titled("d", "", ""),
        titled("e", "", ""),               titled("f", "Unique", "Alone"),
        titled("g", "Unique", "Alone"),    titled("h", "Unique", "Alone"),
    };
    // Rows that are no indexable pages neither count nor get marked.
    rows[5].indexability = "Non-indexable: noindex";
    rows[6].status = 404;
    rows[7].contentType = "image/png";
    // Receives the indexes of the rows that gained a mark, in ascending order. The argument is
    // optional, as the calls above show.
    std::vector<size_t> marked;
    materialize_cross_row_issues(rows, &marked);

    EXPECT_EQ(labels(rows[0], "Page Titles"), Labels{"Duplicate title"});
    EXPECT_EQ(labels(rows[0], "Meta Description"), Labels{"Duplicate description"});
    EXPECT_THAT(rows[0].tabs, ElementsAre("Issue Pages", "Meta Description", "Page Titles"));
    // Sorted by tab name, although the title mark is checked first here.
    EXPECT_EQ(labels(rows[0], "Issue Pages"),
              (Labels{"Meta Description: Duplicate description", "Page Titles: Duplicate title"}));
    EXPECT_EQ(labels(rows[1], "Page Titles"), Labels{"Duplicate title"});
    EXPECT_EQ(labels(rows[1], "Meta Description"), Labels{});
    // Exact text: a title that differs in case is another title.
    EXPECT_EQ(labels(rows[2], "Page Titles"), Labels{});
    EXPECT_EQ(labels(rows[2], "Meta Description"), Labels{"Duplicate description"});
    for (size_t i = 3; i < rows.size(); ++i) EXPECT_TRUE(rows[i].issues.empty()) << i;
    EXPECT_EQ(marked, (std::vector<size_t>{0, 1, 2}));

    // A second run finds the marks in place: nothing changes and no row is reported.
    const auto before = rows;
    // Emptied so that the final check sees nothing but what the second run reports.
    marked.clear();
    materialize_cross_row_issues(rows, &marked);
    EXPECT_EQ(rows, before);
    EXPECT_TRUE(marked.empty());
}

// The counts a crawl keeps row by row mark every row as the pass over the whole list does, the
// hashed texts standing for the texts: the same case, the empty text and the other checks.
TEST(CrossRowCounts, MarkRowsAsTheWholeListPassDoes) {
    std::vector<CrawlRow> rows = {
        titled("a", "Shop", "Our shop"), titled("b", "Shop", "Other text"), titled("c", "shop", "Our shop"),
        titled("d", "", ""),             titled("e", "", ""),               titled("f", "Unique", "Alone"),
        row_with_hash("x"),              row_with_hash("x"),                row_with_hash("y"),
    };
    rows[5].indexability = "Non-indexable: noindex";
    CrossRowCounts counts;
    // Counting has to be complete before any marking: after row 0 alone, "Shop" has been seen once
    // and would not pass for shared.
    for (const CrawlRow& row : rows) counts.add(row);
    // Marking works on a copy, leaving the original rows unmarked for the whole-list pass they are
    // compared with.
    std::vector<CrawlRow> one_by_one = rows;
    std::vector<size_t> gained;
    // The return value tells whether the row gained something, which gives the same index list as
    // the other route's output argument.
    for (size_t i = 0; i < one_by_one.size(); ++i)
        if (counts.mark(one_by_one[i])) gained.push_back(i);
    std::vector<size_t> marked;
    materialize_cross_row_issues(rows, &marked);
    EXPECT_EQ(one_by_one, rows);
    EXPECT_EQ(gained, marked);
    // Rows 0 and 1 share a title, 0 and 2 a description, 6 and 7 the hash "x". Row 8 has a hash
    // nobody else has, and the empty titles of rows 3 and 4 do not count.
    EXPECT_EQ(gained, (std::vector<size_t>{0, 1, 2, 6, 7}));
}

}  // namespace
}  // namespace lk::analysis
