/*
 * Checks the path of an issue group from advice to storage and back. The first test covers the
 * fixed advice for a tab and the priority worked out from impact and effort. The second builds
 * groups from crawl rows, twice over, and reads back the groups, their keys and the
 * recommendations made from them. The third reads a stored row into its JSON form, where the
 * status depends on the project asking.
 */
#include "lib/storage/issue_groups.h"

#include <gtest/gtest.h>

#include "lib/storage/ignored_issues.h"
#include "lib/storage/recommendations.h"
#include "lib/storage/store_crawl.h"
#include "storage_db_support.h"

namespace lk::storage {
namespace {

TEST(IssueGroupAdvice, TableAndPriorityRule) {
    struct Case {
        std::string tab, impact, effort, fixability;
        uint64_t priority;
    };
    // The priorities fit 100 times the impact weight (High 3, Medium 2, Low 1) divided by the
    // effort weight (Low 1, Medium 2, High 3): High with Medium gives 300 / 2 = 150. Tab names
    // match by exact case, so "javascript" gets the same levels as Images.
    for (const Case& c : std::vector<Case>{
             {"Response Codes", "High", "High", "Manual", 100},
             {"Page Titles", "Medium", "Low", "Automatable", 200},
             {"Canonicals", "High", "Low", "Automatable", 300},
             {"Directives", "High", "Medium", "Assisted", 150},
             {"Content", "Medium", "Medium", "Assisted", 100},
             {"Delivery", "Low", "High", "Manual", 33},
             {"JavaScript", "Low", "High", "Manual", 33},
             {"javascript", "Low", "Medium", "Assisted", 50},
             {"Images", "Low", "Medium", "Assisted", 50},
         }) {
        IssueGroupAdvice advice = issue_group_advice(c.tab);
        EXPECT_EQ(advice.impact, c.impact) << c.tab;
        EXPECT_EQ(advice.effort, c.effort) << c.tab;
        EXPECT_EQ(advice.fixability, c.fixability) << c.tab;
        EXPECT_EQ(issue_group_priority(advice.impact, advice.effort), c.priority) << c.tab;
    }
    EXPECT_EQ(issue_group_advice("JavaScript").advice, issue_group_advice("Images").advice);
    // The division drops the remainder: 200 / 3 gives 66.
    EXPECT_EQ(issue_group_priority("Medium", "High"), 66u);
    // Levels in small letters are not recognised and count as the lowest impact and the highest
    // effort: 100 / 3 gives 33.
    EXPECT_EQ(issue_group_priority("high", "low"), 33u);
}

TEST(MaterializeIssueGroups, ReplacesByKeyAndRebuildsRecommendations) {
    db::Connection connection = testing::open_storage_db();
    // Stored without rows, so the groups counted below come from the rows handed to
    // materialize_issue_groups.
    Result<int64_t> crawl = store_crawl(connection, "p", "https://example.com/", {});
    ASSERT_TRUE(crawl.ok());
    std::vector<analysis::CrawlRow> rows = {
        testing::row_with_issue("https://a/", "Page Titles", {"Missing"}),
        testing::row_with_issue("https://b/", "Meta Description", {"Missing"}),
        testing::row_with_issue("https://c/", "Page Titles", {"Missing"}),
    };
    // The second run meets the groups of the first and must replace them, leaving two groups and
    // two recommendations. The key set marks "Page Titles::Missing" as seen before, hence
    // Persistent.
    for (int run = 0; run < 2; ++run)
        ASSERT_TRUE(materialize_issue_groups(connection, *crawl, rows, {"Page Titles::Missing"}).ok());
    EXPECT_EQ(testing::count(connection, "SELECT COUNT(*) FROM crawl_issue_groups WHERE crawl_id=?1", *crawl), 2);
    // Two rows share the tab and label and fold into one group, with its URLs in row order.
    EXPECT_EQ(testing::text(connection, "SELECT urls_json||lifecycle FROM crawl_issue_groups WHERE crawl_id=?1 AND issue_class='Page Titles'", *crawl),
              R"(["https://a/","https://c/"]Persistent)");
    EXPECT_EQ(testing::count(connection, "SELECT COUNT(*) FROM crawl_recommendations WHERE crawl_id=?1", *crawl), 2);
    EXPECT_EQ(*load_issue_group_keys(connection, *crawl), (IssueKeySet{"Page Titles::Missing", "Meta Description::Missing"}));
    EXPECT_EQ(*count_issue_groups(connection, *crawl), 2);
}

TEST(StoredIssueGroup, ReadsStatusAndToleratesBadUrls) {
    db::Connection connection = testing::open_storage_db();
    ASSERT_TRUE(ensure_ignored_issues_table(connection).ok());
    // The row is written by hand because it needs a URL text that does not parse, next to a count
    // of 4.
    ASSERT_TRUE(connection.execute_batch(std::string(kCreateIssueGroupsTable) + ";" +
        "INSERT INTO crawl_issue_groups VALUES(1,'H1','Missing','Missing','d','Medium','High','Low',4,'not json',200,'New','Automatable');"
        "INSERT INTO ignored_issue_groups(project_id,source_issue_id) VALUES('p','H1::Missing');").ok());
    auto query = connection.prepare(
        "SELECT issue_class,issue_type,title,detail,impact,confidence,effort,url_count,urls_json,priority,lifecycle,fixability FROM crawl_issue_groups");
    ASSERT_TRUE(query.ok());
    ASSERT_TRUE(query->step_row().ok());
    Result<StoredIssueGroup> mine = read_stored_issue_group(connection, *query, "p");
    ASSERT_TRUE(mine.ok()) << mine.message();
    // The unreadable URL list becomes an empty one without failing the read, while the count keeps
    // the stored 4 and is not taken from the list.
    EXPECT_EQ(json::to_text(*mine),
              R"({"id":"H1::Missing","title":"Missing","detail":"d","impact":"Medium","confidence":"High","effort":"Low","count":4,"urls":[],"priority":200,"lifecycle":"New","issueClass":"H1","issueType":"Missing","fixability":"Automatable","status":"ignored"})");
    // Reads the same row again without another step; the ignore entry belongs to "p", so another
    // project sees the group as active.
    EXPECT_EQ(read_stored_issue_group(connection, *query, "other")->status, "active");
}

}  // namespace
}  // namespace lk::storage
