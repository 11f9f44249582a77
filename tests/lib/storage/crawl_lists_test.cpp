#include "lib/storage/crawl_lists.h"

#include <gtest/gtest.h>

#include <set>

#include "lib/storage/findings.h"
#include "lib/storage/ignored_issues.h"
#include "lib/storage/retest.h"
#include "lib/storage/store_crawl.h"
#include "storage_db_support.h"

namespace lk::storage {
namespace {

class CrawlListsTest : public ::testing::Test {
protected:
    int64_t store(const std::string& project, std::vector<analysis::CrawlRow> rows) {
        Result<int64_t> id = store_crawl(connection, project, "https://example.com/", rows);
        EXPECT_TRUE(id.ok()) << id.message();
        return id.ok() ? *id : 0;
    }
    // The union the newest crawl's lists themselves give, for the groups not ignored.
    int64_t listed_union(const std::string& project) {
        std::set<std::string> urls;
        const auto crawls = list_crawls(connection, project);
        for (const StoredIssueGroup& group : crawls->at(0).issueGroups) {
            if (group.status != "ignored") urls.insert(group.urls.begin(), group.urls.end());
        }
        return static_cast<int64_t>(urls.size());
    }
    db::Connection connection = testing::open_storage_db();
};

TEST_F(CrawlListsTest, TenNewestFirstWithTiesByIdAndExactProjectIds) {
    for (int i = 0; i < 11; ++i) store("p", {testing::html_row("https://example.com/" + std::to_string(i))});
    store("p ", {});
    // Crawls 1..11: created_at ascending by id except that 2 and 3 share the oldest time.
    for (int64_t id = 1; id <= 11; ++id) {
        std::string stamp = "2024-01-" + std::string(id < 10 ? "0" : "") + std::to_string(id == 2 ? 1 : id) + " 00:00:00";
        ASSERT_TRUE(connection.execute("UPDATE crawls SET created_at=?2 WHERE id=?1", {id, stamp}).ok());
    }
    ASSERT_TRUE(connection.execute("UPDATE crawls SET created_at='2024-01-01 00:00:00' WHERE id=3").ok());

    auto crawls = list_crawls(connection, "p");
    auto views = list_crawl_views(connection, "p");
    ASSERT_TRUE(crawls.ok()) << crawls.message();
    ASSERT_TRUE(views.ok()) << views.message();
    std::vector<int64_t> crawl_ids, view_ids;
    for (const auto& c : *crawls) crawl_ids.push_back(c.id);
    for (const auto& v : *views) view_ids.push_back(v.id);
    const std::vector<int64_t> expected = {11, 10, 9, 8, 7, 6, 5, 4, 3, 2};
    EXPECT_EQ(crawl_ids, expected);
    EXPECT_EQ(view_ids, expected);
    EXPECT_EQ(list_crawls(connection, "p ")->size(), 1u);
    EXPECT_EQ(list_crawl_views(connection, "")->size(), 0u);
    EXPECT_EQ(*newest_crawl_id(connection, "p"), 11);
}

TEST_F(CrawlListsTest, SummariesCarryGroupsAndFacetsOrEmptyRecords) {
    int64_t id = store("p", {testing::row_with_issue("https://a/", "Canonicals", {"Missing canonical"}),
                             testing::row_with_issue("https://b/", "Page Titles", {"Missing"}),
                             testing::row_with_issue("https://c/", "Page Titles", {"Missing"})});
    ASSERT_TRUE(set_issue_ignored(connection, "p", "Page Titles::Missing", true).ok());

    auto crawls = list_crawls(connection, "p");
    ASSERT_TRUE(crawls.ok()) << crawls.message();
    const CrawlSummary& summary = crawls->at(0);
    EXPECT_EQ(summary.urlCount, 3);
    ASSERT_EQ(summary.issueGroups.size(), 2u);
    EXPECT_EQ(summary.issueGroups[0].id, "Canonicals::Missing canonical");
    EXPECT_EQ(summary.issueGroups[0].status, "active");
    EXPECT_EQ(summary.issueGroups[1].status, "ignored");
    EXPECT_EQ(summary.facets.tabCounts.at("Page Titles"), 2u);
    EXPECT_EQ(list_crawl_views(connection, "p")->at(0).facets.issueCount, 3u);

    // Missing or unreadable derived data reads as empty records, not as failures.
    ASSERT_TRUE(connection.execute("DELETE FROM crawl_facets").ok());
    ASSERT_TRUE(connection.execute("UPDATE crawl_view_facets SET facets_json='{}'").ok());
    crawls = list_crawls(connection, "p");
    EXPECT_EQ(crawls->at(0).facets, CrawlFacets{});
    EXPECT_EQ(crawls->at(0).issueGroups.size(), 2u);
    EXPECT_EQ(list_crawl_views(connection, "p")->at(0).facets, CrawlViewFacets{});
    ASSERT_TRUE(connection.execute("DELETE FROM crawl_view_facets").ok());
    EXPECT_EQ(list_crawl_views(connection, "p")->at(0).facets, CrawlViewFacets{});
    EXPECT_EQ(json::to_text(list_crawl_views(connection, "p")->at(0)).find(R"("facets":{"tabCounts":{})"), 
              json::to_text(list_crawl_views(connection, "p")->at(0)).find(R"("facets")"));
    (void)id;
}

TEST_F(CrawlListsTest, OneCrawlsGroupsWithoutUrlsAndOneGroupsUrlsOnDemand) {
    int64_t id = store("p", {testing::row_with_issue("https://a/", "Canonicals", {"Missing canonical"}),
                             testing::row_with_issue("https://b/", "Page Titles", {"Missing"}),
                             testing::row_with_issue("https://c/", "Page Titles", {"Missing"})});
    ASSERT_TRUE(set_issue_ignored(connection, "p", "Page Titles::Missing", true).ok());

    auto groups = list_issue_groups(connection, "p", id);
    ASSERT_TRUE(groups.ok()) << groups.message();
    auto listed = list_crawls(connection, "p")->at(0).issueGroups;
    ASSERT_EQ(groups->size(), listed.size());
    for (size_t i = 0; i < listed.size(); ++i) {
        // The same groups in the same order, the URL list alone left out.
        EXPECT_TRUE(groups->at(i).urls.empty());
        listed[i].urls.clear();
        EXPECT_EQ(groups->at(i), listed[i]);
    }
    EXPECT_EQ(groups->at(1).count, 2u);
    EXPECT_EQ(groups->at(1).status, "ignored");

    EXPECT_EQ(*load_issue_group_urls(connection, "p", id, "Page Titles::Missing"),
              (std::vector<std::string>{"https://b/", "https://c/"}));
    // Another project's crawl, an unknown group and an unknown crawl give nothing.
    EXPECT_TRUE(list_issue_groups(connection, "q", id)->empty());
    EXPECT_TRUE(load_issue_group_urls(connection, "q", id, "Page Titles::Missing")->empty());
    EXPECT_TRUE(load_issue_group_urls(connection, "p", id, "Page Titles::Other")->empty());
    EXPECT_TRUE(list_issue_groups(connection, "p", id + 1)->empty());
}

TEST_F(CrawlListsTest, AffectedUrlsAreTheDistinctUrlsOfTheGroupsNotIgnored) {
    int64_t id = store("p", {testing::row_with_issue("https://a/", "Page Titles", {"Missing", "Duplicate"}),
                             testing::row_with_issue("https://b/", "Page Titles", {"Duplicate"}),
                             testing::row_with_issue("https://c/", "Canonicals", {"Missing canonical"}),
                             testing::html_row("https://d/")});
    auto first = count_affected_urls(connection, "p", id);
    ASSERT_TRUE(first.ok()) << first.message();
    EXPECT_EQ(*first, 3);
    EXPECT_EQ(listed_union("p"), 3);
    ASSERT_TRUE(set_issue_ignored(connection, "p", "Canonicals::Missing canonical", true).ok());
    EXPECT_EQ(*count_affected_urls(connection, "p", id), 2);
    EXPECT_EQ(listed_union("p"), 2);

    // A list that does not read as a list of texts names no URL, as the group reader reads it; the
    // others still count.
    for (const char* damaged : {"[\"https://a/\"", "{\"x\":\"https://z/\"}", "\"https://z/\"", "[\"https://z/\",1]"}) {
        ASSERT_TRUE(connection.execute("UPDATE crawl_issue_groups SET urls_json=?1 WHERE issue_type='Missing'", {damaged}).ok());
        auto count = count_affected_urls(connection, "p", id);
        ASSERT_TRUE(count.ok()) << damaged << ": " << count.message();
        EXPECT_EQ(*count, 2) << damaged;
        EXPECT_EQ(listed_union("p"), 2) << damaged;
    }
    // Another project's crawl and an unknown crawl count nothing.
    EXPECT_EQ(*count_affected_urls(connection, "q", id), 0);
    EXPECT_EQ(*count_affected_urls(connection, "p", id + 1), 0);
}

// The count kept with a stored crawl must be the one its lists give, whatever the project ignores,
// after findings add groups of their own, and once a covered group changes.
TEST_F(CrawlListsTest, KeptAffectedUrlsCountWhatTheListsCount) {
    analysis::CrawlRow both = testing::row_with_issue("https://a/", "Page Titles", {"Missing", "Missing"});
    both.issues["Canonicals"] = {"Missing canonical"};
    both.issues["Issue Pages"] = {"Any"};  // never a group
    analysis::CrawlRow only_pages = testing::row_with_issue("https://e/", "Issue Pages", {"Any"});
    // https://b/ is the address of two rows: named once, by the union of their groups.
    int64_t id = store("p", {both, testing::row_with_issue("https://b/", "Page Titles", {"Duplicate"}),
                             testing::html_row("https://d/"), only_pages,
                             testing::row_with_issue("https://b/", "Canonicals", {"Missing canonical"}),
                             testing::row_with_issue("https://c/", "H1", {"Missing"})});
    const auto kept = [&] { return testing::count(connection, "SELECT COUNT(*) FROM crawl_affected_urls WHERE crawl_id=?1", id); };
    // Every choice of ignored groups.
    const auto each_ignored_choice = [&](const std::string& when) {
        std::vector<std::string> keys;
        const auto crawls = list_crawls(connection, "p");
        for (const StoredIssueGroup& group : crawls->at(0).issueGroups) keys.push_back(group.id);
        for (unsigned choice = 0; choice < (1u << keys.size()); ++choice) {
            for (size_t k = 0; k < keys.size(); ++k)
                ASSERT_TRUE(set_issue_ignored(connection, "p", keys[k], (choice >> k) & 1).ok());
            auto count = count_affected_urls(connection, "p", id);
            ASSERT_TRUE(count.ok()) << count.message();
            EXPECT_EQ(*count, listed_union("p")) << when << ", ignored choice " << choice;
        }
    };
    EXPECT_EQ(kept(), 1);
    EXPECT_EQ(*count_affected_urls(connection, "p", id), 3);
    each_ignored_choice("as stored");

    // Findings bring lists the kept sets do not cover: a URL of the crawl, one of two rows, one
    // named by no group, and one outside the crawl.
    const auto finding = [](std::string name, std::vector<std::string> urls) {
        RequirementFindingInput input;
        input.source = "Requirements";
        input.name = std::move(name);
        input.severity = "High";
        input.fix = "f";
        input.urls = std::move(urls);
        return input;
    };
    ASSERT_TRUE(write_analysis_findings(connection, "p",
                                        {finding("One", {"https://a/", "https://b/", "https://d/", "https://z/"}),
                                         finding("Two", {"https://c/", "https://z/"})})
                    .ok());
    EXPECT_EQ(kept(), 1);
    each_ignored_choice("with findings");

    // A retest rebuilds the rows' groups and keeps their sets again; the findings stay uncovered.
    ASSERT_TRUE(rebuild_retested_crawl(connection, "p", id).ok());
    EXPECT_EQ(kept(), 1);
    each_ignored_choice("after a retest");

    // A covered group written again drops what was kept; the lists still answer.
    ASSERT_TRUE(connection.execute("DELETE FROM crawl_issue_groups WHERE crawl_id=?1 AND issue_class='H1'", {id}).ok());
    EXPECT_EQ(kept(), 0);
    each_ignored_choice("after a change");

    // A URL the lists would not give back as it is: nothing kept, the lists count.
    // (Both repair to one text.)
    const int64_t other = store("p", {testing::row_with_issue("https://a/\xff", "Links", {"Broken"}),
                                      testing::row_with_issue("https://a/\xfe", "Links", {"Broken"})});
    EXPECT_EQ(testing::count(connection, "SELECT COUNT(*) FROM crawl_affected_urls WHERE crawl_id=?1", other), 0);
    EXPECT_EQ(*count_affected_urls(connection, "p", other), 1);
    EXPECT_EQ(listed_union("p"), 1);
}

TEST_F(CrawlListsTest, AStoppedCrawlIsListedPartialInTheLastKey) {
    const int64_t whole = store("p", {testing::html_row("https://a/")});
    // Before any crawl was marked (no mark table yet) every crawl is whole.
    EXPECT_FALSE(list_crawl_views(connection, "p")->at(0).partial);
    const int64_t cut = store("p", {testing::html_row("https://b/")});
    ASSERT_TRUE(mark_crawl_stopped(connection, cut).ok());
    ASSERT_TRUE(mark_crawl_stopped(connection, cut).ok());  // again: still one mark
    auto views = list_crawl_views(connection, "p");
    ASSERT_TRUE(views.ok()) << views.message();
    ASSERT_EQ(views->size(), 2u);
    EXPECT_EQ(views->at(0).id, cut);
    EXPECT_TRUE(views->at(0).partial);
    EXPECT_EQ(views->at(1).id, whole);
    EXPECT_FALSE(views->at(1).partial);
    const std::string text = json::to_text(views->at(0));
    EXPECT_TRUE(text.ends_with(R"(},"partial":true})")) << text;
}

TEST_F(CrawlListsTest, LatestCrawl) {
    EXPECT_TRUE(load_latest_crawl(connection, "p")->empty());
    store("p", {testing::html_row("https://old/")});
    store("p", {testing::html_row("https://new/")});
    ASSERT_TRUE(connection.execute("UPDATE crawls SET created_at='2024-05-01 10:00:00'").ok());
    auto rows = load_latest_crawl(connection, "p");
    ASSERT_TRUE(rows.ok());
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ(rows->at(0).url, "https://new/");
}

}  // namespace
}  // namespace lk::storage
