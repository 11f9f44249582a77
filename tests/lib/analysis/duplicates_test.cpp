#include "lib/analysis/duplicates.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lib/analysis/classification.h"

namespace lk::analysis {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;
using ::testing::UnorderedElementsAre;
using Labels = std::vector<std::string>;

CrawlRow row_with_hash(std::string hash) {
    CrawlRow row;
    row.url = "https://example.com/" + hash;
    row.contentHash = std::move(hash);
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

    const auto marked = rows;
    materialize_cross_row_issues(rows);
    EXPECT_EQ(rows, marked);
}

TEST(MaterializeCrossRowIssues, IgnoresEmptyHashesAndSmallLists) {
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
    rows.pop_back();
    const auto before = rows;
    materialize_cross_row_issues(rows);
    EXPECT_EQ(rows, before);
    EXPECT_THAT(rows[0].tabs, ElementsAre("Duplicates", "Issue Pages"));
}

}  // namespace
}  // namespace lk::analysis
