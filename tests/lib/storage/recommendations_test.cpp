/*
 * Stores one small crawl in a new database and checks how its recommendations are listed,
 * summarised, rebuilt and filtered by ignored issues. Storing the crawl already writes the
 * recommendation rows. The list functions then answer those rows as they stand, or rebuild them
 * when the newest crawl has none. Ignoring or restoring an issue replaces the rows at once, so a
 * change of row id is the sign of a rebuild. Some tests edit the tables by SQL to reach states
 * that the storage calls shown here do not produce.
 */
#include "lib/storage/recommendations.h"

#include <gtest/gtest.h>

#include "lib/storage/ignored_issues.h"
#include "lib/storage/issue_groups.h"
#include "lib/storage/store_crawl.h"
#include "storage_db_support.h"

namespace lk::storage {
namespace {

// Reduces the list to its source issue ids in list order, so one comparison checks both which
// groups are present and how they are sorted.
std::vector<std::string> ids_and_keys(const std::vector<StoredRecommendation>& items) {
    std::vector<std::string> out;
    for (const auto& item : items) out.push_back(item.sourceIssueId);
    return out;
}

class RecommendationsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Canonicals (300) on one URL, two Page Titles groups (200) on two and one URLs, and
        // a Delivery group (33).
        Result<int64_t> id = store_crawl(connection, "p", "https://example.com/", {
            testing::row_with_issue("https://a/", "Canonicals", {"Missing canonical"}),
            testing::row_with_issue("https://b/", "Page Titles", {"Missing", "Too long"}),
            testing::row_with_issue("https://c/", "Page Titles", {"Missing"}),
            testing::row_with_issue("https://d/", "Delivery", {"Slow"}),
        });
        // A fatal failure here also keeps the test body from running, so a test does not go on
        // with crawl still 0.
        ASSERT_TRUE(id.ok()) << id.message();
        crawl = *id;
    }
    // The fixture is built anew for each test, so rows deleted or triggers created in one test do
    // not reach the next.
    db::Connection connection = testing::open_storage_db();
    int64_t crawl = 0;
};

TEST_F(RecommendationsTest, ListedInPriorityOrderWithTheirTexts) {
    auto items = list_recommendations(connection, "p");
    ASSERT_TRUE(items.ok()) << items.message();
    // The expected order follows the priorities 300, 200, 200, 33. The two Page Titles groups tie
    // at 200, and the one on two URLs comes before the one on a single URL.
    EXPECT_EQ(ids_and_keys(*items), (std::vector<std::string>{"Canonicals::Missing canonical", "Page Titles::Missing",
                                                              "Page Titles::Too long", "Delivery::Slow"}));
    const StoredRecommendation& second = (*items)[1];
    EXPECT_EQ(second.title, "Fix Missing");
    EXPECT_EQ(second.rationale, "Detected in 2 URLs by the latest crawl analysis.");
    // A count of 1 takes the singular "URL", where the group above with 2 takes "URLs".
    EXPECT_EQ((*items)[2].rationale, "Detected in 1 URL by the latest crawl analysis.");
    EXPECT_EQ(second.urls, (std::vector<std::string>{"https://b/", "https://c/"}));
    EXPECT_EQ(second.status, "open");
    EXPECT_EQ(second.crawlId, crawl);
    // The advice is looked up by the issue class, "Page Titles", and not by the label "Missing".
    EXPECT_EQ(second.action, issue_group_advice("Page Titles").advice);

    // Stored rows are answered as they are; an unreadable URL list gives no URLs.
    // A URL list that is not even text (a blob) costs only the URLs as well.
    ASSERT_TRUE(connection.execute("UPDATE crawl_recommendations SET urls_json='{' WHERE source_issue_id='Delivery::Slow'").ok());
    ASSERT_TRUE(connection.execute("UPDATE crawl_recommendations SET urls_json=X'5B5D' WHERE source_issue_id='Page Titles::Too long'").ok());
    auto again = list_recommendations(connection, "p");
    ASSERT_TRUE(again.ok()) << again.message();
    // An unchanged id shows that the damaged rows did not set off a rebuild, since rebuilt rows
    // get new ids.
    EXPECT_EQ((*again)[0].id, (*items)[0].id);
    for (size_t i : {2u, 3u}) {
        EXPECT_TRUE((*again)[i].urls.empty()) << i;
        // The count is stored apart from the URL list, so it stays 1 even when the list cannot be
        // read.
        EXPECT_EQ((*again)[i].affectedCount, 1u) << i;
    }
}

// The summaries are the list itself, URLs left out, in the same order and rebuilt the same way.
TEST_F(RecommendationsTest, SummariesAreTheListWithoutItsUrls) {
    auto items = list_recommendations(connection, "p");
    ASSERT_TRUE(items.ok()) << items.message();
    // With the URLs cleared, the comparison below covers the remaining fields of the record and
    // not just the ids.
    for (auto& item : *items) item.urls.clear();
    auto summaries = list_recommendation_summaries(connection, "p");
    ASSERT_TRUE(summaries.ok()) << summaries.message();
    EXPECT_EQ(*summaries, *items);
    // The count still says 2 although the summary carries no URLs, so callers can show it without
    // loading the list.
    EXPECT_EQ((*summaries)[1].affectedCount, 2u);

    // With the rows gone, the summary call has to rebuild them itself; no call to the full list
    // comes in between.
    ASSERT_TRUE(connection.execute("DELETE FROM crawl_recommendations").ok());
    auto rebuilt = list_recommendation_summaries(connection, "p");
    ASSERT_TRUE(rebuilt.ok()) << rebuilt.message();
    EXPECT_EQ(ids_and_keys(*rebuilt), ids_and_keys(*items));
    EXPECT_TRUE(list_recommendation_summaries(connection, "nobody")->empty());
}

TEST_F(RecommendationsTest, RebuiltWhenTheNewestCrawlHasNone) {
    // The crawl and its issue data stay in place; just the derived rows are removed, and the list
    // is made again from what remains.
    ASSERT_TRUE(connection.execute("DELETE FROM crawl_recommendations").ok());
    auto items = list_recommendations(connection, "p");
    ASSERT_TRUE(items.ok());
    EXPECT_EQ(items->size(), 4u);
    EXPECT_TRUE(list_recommendations(connection, "nobody")->empty());
}

TEST_F(RecommendationsTest, IgnoringAndRestoringRebuildsTheNewestCrawl) {
    auto before = list_recommendations(connection, "p");
    ASSERT_TRUE(set_issue_ignored(connection, "p", "Page Titles::Missing", true).ok());
    // Ignoring the same key twice succeeds and leaves one row, as the count below confirms.
    ASSERT_TRUE(set_issue_ignored(connection, "p", "Page Titles::Missing", true).ok());
    // The condition is the bound value itself. With 1 it holds for each row, so the whole table is
    // counted.
    EXPECT_EQ(testing::count(connection, "SELECT COUNT(*) FROM ignored_issue_groups WHERE ?1", 1), 1);
    auto ignored = list_recommendations(connection, "p");
    EXPECT_EQ(ids_and_keys(*ignored), (std::vector<std::string>{"Canonicals::Missing canonical",
                                                                "Page Titles::Too long", "Delivery::Slow"}));
    // The Canonicals group is not touched by the ignoring, yet its id changes: the rebuild
    // replaces the whole list, so ids must not be kept across such a change.
    EXPECT_NE((*ignored)[0].id, (*before)[0].id);

    ASSERT_TRUE(set_issue_ignored(connection, "p", "Page Titles::Missing", false).ok());
    // Restoring a key that was not ignored is a success without effect, so callers need not check
    // first.
    ASSERT_TRUE(set_issue_ignored(connection, "p", "never ignored", false).ok());
    EXPECT_EQ(list_recommendations(connection, "p")->size(), 4u);
    // Another project, and a project without crawls, keep their own list.
    ASSERT_TRUE(set_issue_ignored(connection, "q", "Delivery::Slow", true).ok());
    EXPECT_EQ(list_recommendations(connection, "p")->size(), 4u);
}

// Ignoring and the rebuild it causes are one change: a failing rebuild keeps the old list.
TEST_F(RecommendationsTest, AFailedRebuildLeavesTheIgnoredListAsItWas) {
    // The trigger stops the first insert of the rebuild, which puts the failure after the work on
    // the ignored list has begun.
    ASSERT_TRUE(connection.execute_batch(
        "CREATE TRIGGER injected BEFORE INSERT ON crawl_recommendations BEGIN SELECT RAISE(ABORT,'injected failure'); END").ok());
    // The database's own message reaches the caller without added text.
    EXPECT_EQ(set_issue_ignored(connection, "p", "Delivery::Slow", true).message(), "injected failure");
    EXPECT_EQ(testing::count(connection, "SELECT COUNT(*) FROM ignored_issue_groups WHERE ?1", 1), 0);
    // The count of 4 shows that the old rows are still there after the failure, including the one
    // that was to be ignored.
    EXPECT_EQ(testing::count(connection, "SELECT COUNT(*) FROM crawl_recommendations WHERE crawl_id=?1", crawl), 4);
}

}  // namespace
}  // namespace lk::storage
