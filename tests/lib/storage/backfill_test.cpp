/*
 * Checks how the derived tables of stored crawls are rebuilt from the crawls' rows. Each test puts
 * crawls into a new database, either as a legacy results array or through store_crawl, then
 * deletes, damages or ages some tables with plain SQL, runs backfill_crawl_facets and reads the
 * tables back. Values that a rebuild would not produce, such as 'marker' or an issue count of 42,
 * are planted to tell reused data from recomputed data. Where the backfill runs a second time, the
 * test shows that finished crawls are left as they are.
 */
#include "lib/storage/backfill.h"

#include <gtest/gtest.h>

#include "lib/analysis/classification.h"
#include "lib/storage/crawl_facets.h"
#include "lib/storage/derived_version.h"
#include "lib/storage/issue_groups.h"
#include "lib/storage/page_query.h"
#include "lib/storage/stored_rows.h"
#include "lib/storage/requirements.h"
#include "lib/storage/store_crawl.h"
#include "lib/storage/view_indexes.h"
#include "storage_db_support.h"

namespace lk::storage {
namespace {

// Builds the results text of a legacy crawl, "[]" when there are no rows. A length above 1 means
// that a row already follows the bracket, so a comma is due.
std::string legacy_array(const std::vector<analysis::CrawlRow>& rows) {
    std::string out = "[";
    for (const auto& row : rows) out += (out.size() > 1 ? "," : "") + *analysis::crawl_row_to_json(row);
    return out + "]";
}

// Adds up a crawl's rows in four derived tables, so one number shows whether a rebuild was
// complete. A rebuilt crawl of n rows gives n + 3: one row each for facets, view facets and
// requirement cache, and n for the row index. crawl_row_facets is not part of the sum.
int64_t derived_rows(db::Connection& connection, int64_t crawl) {
    int64_t total = 0;
    // A table name cannot be a bound parameter, so it is joined into the text; the crawl id is
    // bound.
    for (const char* table : {"crawl_facets", "crawl_view_facets", "crawl_row_index", "crawl_requirement_cache"})
        total += testing::count(connection, std::string("SELECT COUNT(*) FROM ") + table + " WHERE crawl_id=?1", crawl);
    return total;
}

TEST(Backfill, LegacyCrawlGetsDerivedTablesAndItsRowsCopied) {
    db::Connection connection = testing::open_storage_db();
    analysis::CrawlRow untabbed = testing::html_row("https://a/");
    // A row without tabs stands for one that was saved unclassified; the check on position 0 below
    // shows that it gained tabs on the way into crawl_rows.
    untabbed.tabs.clear();
    std::vector<analysis::CrawlRow> rows = {untabbed, testing::row_with_issue("https://b/", "H1", {"Missing"})};
    int64_t legacy = testing::insert_crawl_row(connection, "p", legacy_array(rows), "2024-01-01 00:00:00", 2);
    int64_t empty = testing::insert_crawl_row(connection, "p", "[]", "2024-01-01 00:00:00", 0);

    std::vector<SkippedCrawl> skipped;
    ASSERT_TRUE(backfill_crawl_facets(connection, &skipped).ok());
    EXPECT_TRUE(skipped.empty());
    // Facets, view facets, two index rows and the requirement cache: 5 in all.
    EXPECT_EQ(derived_rows(connection, legacy), 1 + 1 + 2 + 1);
    EXPECT_EQ(testing::count(connection, "SELECT COUNT(*) FROM crawl_row_facets WHERE crawl_id=?1 AND tab='__segment__' AND label='html'", legacy), 2);
    EXPECT_EQ(testing::count(connection, "SELECT COUNT(*) FROM crawl_row_facets WHERE crawl_id=?1 AND tab='H1' AND label='Missing'", legacy), 1);
    // The rows now stand in crawl_rows at their positions, so pages can fetch them; the
    // untabbed one is stored as it loaded (classified).
    EXPECT_EQ(testing::count(connection, "SELECT COUNT(*) FROM crawl_rows WHERE crawl_id=?1", legacy), 2);
    // Array order becomes position: the second element of the legacy array stands at position 1.
    auto second = analysis::crawl_row_from_json_text(
        testing::text(connection, "SELECT row_json FROM crawl_rows WHERE crawl_id=?1 AND position=1", legacy));
    EXPECT_EQ(second->url, "https://b/");
    auto first = analysis::crawl_row_from_json_text(
        testing::text(connection, "SELECT row_json FROM crawl_rows WHERE crawl_id=?1 AND position=0", legacy));
    EXPECT_FALSE(first->tabs.empty());
    // The empty crawl is rebuilt (with empty results) and stays selectable.
    EXPECT_EQ(derived_rows(connection, empty), 3);
    // The skip list is optional. A second run must not copy the rows again, so the count stays at
    // 2 instead of growing or failing on positions already taken.
    ASSERT_TRUE(backfill_crawl_facets(connection).ok());
    EXPECT_EQ(testing::count(connection, "SELECT COUNT(*) FROM crawl_rows WHERE crawl_id=?1", legacy), 2);
}

TEST(Backfill, UnreadableCrawlIsSkippedAndTheOthersRebuilt) {
    db::Connection connection = testing::open_storage_db();
    // The row lacks its url, so the results array is valid JSON but not a valid list of rows. This
    // crawl is inserted ahead of the readable one.
    int64_t broken = testing::insert_crawl_row(connection, "p", R"([{"status":200}])", "2024-01-01 00:00:00", 1);
    int64_t good = testing::insert_crawl_row(connection, "p", legacy_array({testing::html_row("https://a/")}),
                                             "2024-01-01 00:00:00", 1);
    std::vector<SkippedCrawl> skipped;
    // One unreadable crawl does not fail the whole run: the call still succeeds and reports the
    // crawl through the skip list.
    ASSERT_TRUE(backfill_crawl_facets(connection, &skipped).ok());
    ASSERT_EQ(skipped.size(), 1u);
    EXPECT_EQ(skipped[0].crawl_id, broken);
    // Column 15 is the row's closing brace, the point at which the reader knows that no url will
    // come: the text up to and including it is 15 characters long.
    EXPECT_EQ(skipped[0].message, "missing field `url` at line 1 column 15");
    // A skipped crawl gets no partial results in these tables, while the one-row crawl beside it
    // gets its full 1 + 3.
    EXPECT_EQ(derived_rows(connection, broken), 0);
    EXPECT_EQ(derived_rows(connection, good), 4);
}

TEST(Backfill, StoredFacetsAreReusedWhenTheyReadAndRecomputedWhenNot) {
    db::Connection connection = testing::open_storage_db();
    std::vector<analysis::CrawlRow> rows = {testing::row_with_issue("https://a/", "H1", {"Missing"})};
    // Three identical crawls take three paths: `kept` has facets that still read, `damaged` has
    // facets that do not, and `complete` lacks nothing.
    Result<int64_t> kept = store_crawl(connection, "p", "https://a/", rows);
    Result<int64_t> damaged = store_crawl(connection, "p", "https://a/", rows);
    Result<int64_t> complete = store_crawl(connection, "p", "https://a/", rows);
    ASSERT_TRUE(kept.ok() && damaged.ok() && complete.ok());
    // Counting the single row again would give an issue count of 1, so a 42 after the run can only
    // come from the stored text.
    ASSERT_TRUE(connection.execute("UPDATE crawl_facets SET facets_json='{\"issueCount\":42}' WHERE crawl_id=?1", {*kept}).ok());
    ASSERT_TRUE(connection.execute("UPDATE crawl_facets SET facets_json='nope' WHERE crawl_id=?1", {*damaged}).ok());
    // The missing view facets are what make these two crawls incomplete and bring the backfill to
    // them.
    ASSERT_TRUE(connection.execute("DELETE FROM crawl_view_facets WHERE crawl_id IN (?1,?2)", {*kept, *damaged}).ok());
    // A complete crawl is not visited: its (deliberately altered) view facets stay.
    ASSERT_TRUE(connection.execute("UPDATE crawl_view_facets SET facets_json='marker' WHERE crawl_id=?1", {*complete}).ok());

    ASSERT_TRUE(backfill_crawl_facets(connection).ok());
    EXPECT_EQ(crawl_facets_from_json_text(testing::text(connection, "SELECT facets_json FROM crawl_facets WHERE crawl_id=?1", *kept))->issueCount, 42u);
    // The view facets were deleted, so their 42 shows that they were derived from the stored
    // facets and not from the rows.
    EXPECT_EQ(crawl_view_facets_from_json_text(testing::text(connection, "SELECT facets_json FROM crawl_view_facets WHERE crawl_id=?1", *kept))->issueCount, 42u);
    EXPECT_EQ(testing::text(connection, "SELECT facets_json FROM crawl_facets WHERE crawl_id=?1", *damaged),
              *crawl_facets_to_json(build_crawl_facets(rows)));
    EXPECT_EQ(testing::text(connection, "SELECT facets_json FROM crawl_view_facets WHERE crawl_id=?1", *complete), "marker");
}

// Crawls stored before duplicate titles were looked for: at the next start their rows, facets,
// row index, issue groups and recommendations gain the label, once.
TEST(Backfill, CrawlsOfAnEarlierVersionGainTheNewLabelsOnce) {
    db::Connection connection = testing::open_storage_db();
    // The description contains the URL, so the pages differ in it and share nothing but the title.
    // Classification looks at one row at a time and so cannot add a label that depends on other
    // rows.
    auto page = [](const std::string& url, const std::string& title) {
        analysis::CrawlRow row = testing::html_row(url);
        row.title = title;
        row.description = "The one description of the page at " + url + ", written for it alone.";
        return analysis::classify_crawl_row(row);
    };
    // The first two titles are equal and must gain the label; the third page is the control that
    // must stay as it is.
    const std::vector<analysis::CrawlRow> rows = {page("https://a/1", "One title for two different pages"),
                                                  page("https://a/2", "One title for two different pages"),
                                                  page("https://a/3", "A title that no other page has")};
    // Two equal crawls of one project, so that the second has an earlier crawl to be compared with
    // and the first has none.
    std::vector<int64_t> crawls;
    for (int i = 0; i < 2; ++i) {
        // store_crawl takes the rows as they are: without the duplicate pass they are what an
        // earlier version stored.
        Result<int64_t> stored = store_crawl(connection, "p", "https://a/", rows);
        ASSERT_TRUE(stored.ok()) << stored.message();
        crawls.push_back(*stored);
    }
    // The crawls' tables are complete, so the absent version record is what marks them as due for
    // an upgrade.
    ASSERT_TRUE(connection.execute("DELETE FROM crawl_derived_versions").ok());
    // A group written at store time keeps what it was written with.
    ASSERT_TRUE(connection.execute("UPDATE crawl_issue_groups SET lifecycle='Persistent' WHERE crawl_id=?1 AND issue_type='Missing H2'", {crawls[0]}).ok());
    // Kept to compare the text exactly: the upgrade must not rewrite a row that gains no label.
    const std::string third_before = testing::text(connection, "SELECT row_json FROM crawl_rows WHERE crawl_id=?1 AND position=2", crawls[1]);

    ASSERT_TRUE(backfill_crawl_facets(connection).ok());
    for (int64_t crawl : crawls) {
        for (int position : {0, 1}) {
            auto row = analysis::crawl_row_from_json_text(testing::text(
                connection, "SELECT row_json FROM crawl_rows WHERE crawl_id=?1 AND position=" + std::to_string(position), crawl));
            ASSERT_TRUE(row.ok()) << row.message();
            // Comparing the whole list also shows that the label was added once and that the tab
            // has no other label.
            EXPECT_EQ(row->issues["Page Titles"], std::vector<std::string>{"Duplicate title"});
        }
        // Goes through the same query that serves pages, so the new label must also be usable as a
        // filter and not just stand in the row text.
        auto page_of = query_crawl_page(connection, {.crawlId = crawl, .tab = "Page Titles",
                                                     .issueFilter = "Duplicate title", .limit = 10});
        ASSERT_TRUE(page_of.ok()) << page_of.message();
        EXPECT_EQ(page_of->total, 2);
        auto facets = crawl_facets_from_json_text(testing::text(connection, "SELECT facets_json FROM crawl_facets WHERE crawl_id=?1", crawl));
        ASSERT_TRUE(facets.ok()) << facets.message();
        // Both positions are listed and the third page's position 2 is not.
        EXPECT_EQ(facets->issuePositions["Page Titles"]["Duplicate title"], (Positions{0, 1}));
        EXPECT_EQ(testing::count(connection, "SELECT url_count FROM crawl_issue_groups WHERE crawl_id=?1 AND issue_class='Page Titles' AND issue_type='Duplicate title'", crawl), 2);
        // The group takes its tab's advice, like every label of the tab.
        EXPECT_EQ(testing::text(connection, "SELECT detail FROM crawl_issue_groups WHERE crawl_id=?1 AND issue_type='Duplicate title'", crawl),
                  issue_group_advice("Page Titles").advice);
        // Title and rationale are joined so that one query checks both; the 2 in the rationale
        // agrees with the group's url_count.
        EXPECT_EQ(testing::text(connection, "SELECT title||' / '||rationale FROM crawl_recommendations WHERE crawl_id=?1 AND source_issue_id='Page Titles::Duplicate title'", crawl),
                  "Fix Duplicate title / Detected in 2 URLs by the latest crawl analysis.");
        // The recorded version is what lets the next run pass this crawl by.
        EXPECT_EQ(testing::count(connection, "SELECT version FROM crawl_derived_versions WHERE crawl_id=?1", crawl), kCrawlDerivedVersion);
    }
    EXPECT_EQ(testing::text(connection, "SELECT row_json FROM crawl_rows WHERE crawl_id=?1 AND position=2", crawls[1]), third_before);
    // Each new group is judged against the crawl before it; stored groups are left alone.
    EXPECT_EQ(testing::text(connection, "SELECT lifecycle FROM crawl_issue_groups WHERE crawl_id=?1 AND issue_type='Duplicate title'", crawls[0]), "New");
    // The first crawl gained the label in this same run, and the second is still judged against
    // it: what is New there is Persistent here.
    EXPECT_EQ(testing::text(connection, "SELECT lifecycle FROM crawl_issue_groups WHERE crawl_id=?1 AND issue_type='Duplicate title'", crawls[1]), "Persistent");
    // The first crawl has no predecessor, so judging this group afresh would not give Persistent.
    // That the planted value survives shows that the stored group was not rewritten.
    EXPECT_EQ(testing::text(connection, "SELECT lifecycle FROM crawl_issue_groups WHERE crawl_id=?1 AND issue_type='Missing H2'", crawls[0]), "Persistent");

    // Upgraded once: the next start leaves the crawls alone.
    ASSERT_TRUE(connection.execute("UPDATE crawl_view_facets SET facets_json='marker'").ok());
    ASSERT_TRUE(backfill_crawl_facets(connection).ok());
    // Ids start above 0, so the condition takes in both crawls; a rebuild of either would have
    // replaced its marker.
    EXPECT_EQ(testing::count(connection, "SELECT COUNT(*) FROM crawl_view_facets WHERE facets_json='marker' AND crawl_id>?1", 0), 2);
}

// A 30-row crawl whose rows 3, 9, 10 and 17 no longer read: every row the index, the facets and
// the search find must be the row stored at that position.
class BackfillGaps : public ::testing::Test {
protected:
    // Rows 0, 5, 10, 15, 20 and 25 carry the H1 label. The texts are cut short only after
    // store_crawl has run, so the derived tables still describe all 30 rows until a test changes
    // them. Positions 9 and 10 make a gap of two, and 10 is also a labelled row.
    void SetUp() override {
        std::vector<analysis::CrawlRow> rows;
        for (int i = 0; i < 30; ++i) {
            std::string url = "https://a/page-" + std::to_string(i);
            rows.push_back(i % 5 == 0 ? testing::row_with_issue(url, "H1", {"Missing"}) : testing::html_row(url));
        }
        Result<int64_t> stored = store_crawl(connection, "p", "https://a/", rows);
        ASSERT_TRUE(stored.ok()) << stored.message();
        crawl = *stored;
        for (int bad : {3, 9, 10, 17})
            ASSERT_TRUE(connection.execute("UPDATE crawl_rows SET row_json='{\"url\":' WHERE crawl_id=?1 AND position=?2", {crawl, bad}).ok());
    }

    // Every index row names the row stored at its position, and facet positions are stored ones.
    void expect_positions_match() {
        // Joins each index entry to the row at the same position and counts those whose URLs
        // differ. The json_valid test keeps the cut-off texts away from json_extract, which raises
        // an error on malformed JSON.
        auto mismatched = connection.query_i64(
            "SELECT COUNT(*) FROM crawl_row_index i JOIN crawl_rows r ON r.crawl_id=i.crawl_id AND r.position=i.position WHERE i.crawl_id=?1 AND json_valid(r.row_json) AND json_extract(r.row_json,'$.url')<>i.address",
            {crawl});
        EXPECT_EQ(*mismatched, 0);
        // 30 rows less 4 unreadable ones leave 26 entries. The highest position must still be 29;
        // numbering the readable rows one after another would end at 25.
        EXPECT_EQ(testing::count(connection, "SELECT COUNT(*) FROM crawl_row_index WHERE crawl_id=?1", crawl), 26);
        EXPECT_EQ(testing::count(connection, "SELECT MAX(position) FROM crawl_row_index WHERE crawl_id=?1", crawl), 29);
        EXPECT_EQ(testing::count(connection, "SELECT COUNT(*) FROM crawl_row_index WHERE crawl_id=?1 AND position IN (3,9,10,17)", crawl), 0);
        auto facets = crawl_facets_from_json_text(testing::text(connection, "SELECT facets_json FROM crawl_facets WHERE crawl_id=?1", crawl));
        ASSERT_TRUE(facets.ok()) << facets.message();
        // Position 10 is absent because its row no longer reads; the labelled rows after it keep
        // their own numbers instead of moving down.
        EXPECT_EQ(facets->issuePositions["H1"]["Missing"], (Positions{0, 5, 15, 20, 25}));
        EXPECT_EQ(testing::count(connection, "SELECT COUNT(*) FROM crawl_row_facets WHERE crawl_id=?1 AND tab='H1' AND label='Missing' AND position IN (0,5,15,20,25)", crawl), 5);
        // The three pages lie before the first gap, right after the last one and at the end. The
        // added words make the term fit one page, since page-2 alone also begins page-20 to
        // page-29.
        for (const char* url : {"page-2", "page-18", "page-29"}) {
            auto page = query_crawl_page(connection, {.crawlId = crawl, .tab = "Internal", .issueFilter = "all",
                                                      .query = std::string(url) + " a descriptive", .limit = 10});
            ASSERT_TRUE(page.ok()) << page.message();
            ASSERT_EQ(page->rows.size(), 1u) << url;
            EXPECT_EQ(page->rows[0].url, std::string("https://a/") + url);
        }
    }

    // GoogleTest builds a new fixture object for each test, so every test opens its own database,
    // and this happens before SetUp uses it.
    db::Connection connection = testing::open_storage_db();
    int64_t crawl = 0;
};

TEST_F(BackfillGaps, RebuildKeepsEveryRowAtItsStoredPosition) {
    // With the stored facets gone as well as the index, the positions have to be worked out again
    // from crawl_rows.
    for (const char* table : {"crawl_facets", "crawl_row_index"})
        ASSERT_TRUE(connection.execute(std::string("DELETE FROM ") + table + " WHERE crawl_id=?1", {crawl}).ok());
    ASSERT_TRUE(backfill_crawl_facets(connection).ok());
    expect_positions_match();
}

// Nothing is missing from the tables in this test, so the backfill has to notice by itself that
// the index does not fit the stored rows.
TEST_F(BackfillGaps, AnIndexNumberedAcrossTheGapsIsRebuiltAtTheNextStart) {
    // What an earlier rebuild left: the readable rows indexed as 0..25, with facets to match.
    Result<PositionedRows> loaded = load_stored_crawl_positions(connection, crawl);
    ASSERT_TRUE(loaded.ok());
    // Only the rows are handed on, without their positions, so they are numbered from 0 without
    // gaps: the row stored at 4 is indexed as 3, and the one at 29 as 25.
    ASSERT_TRUE(store_crawl_derived_tables(connection, crawl, build_crawl_facets(loaded->rows), loaded->rows).ok());
    // Confirms that the wrong numbering is really in place; without it the final check could pass
    // with nothing repaired.
    ASSERT_EQ(testing::count(connection, "SELECT MAX(position) FROM crawl_row_index WHERE crawl_id=?1", crawl), 25);

    ASSERT_TRUE(backfill_crawl_facets(connection).ok());
    expect_positions_match();
}

}  // namespace
}  // namespace lk::storage
