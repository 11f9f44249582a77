/*
 * Runs the crawl index writers against a real SQLite database and reads the tables back with plain
 * SQL. Rows go through build_crawl_facets into the view writer, and the same rows go straight into
 * the row writer, which adds the "__segment__" entries to crawl_row_facets. Both writers touch
 * that table for the same crawl, so their order matters. The later tests cover writing again,
 * moving an older table layout to the compact one, and a crawl without rows.
 */
#include "lib/storage/view_indexes.h"

#include <gtest/gtest.h>

#include <set>
#include <tuple>

#include "storage_db_support.h"

namespace lk::storage {
namespace {

using analysis::CrawlRow;
using Membership = std::tuple<std::string, std::string, int64_t>;

// Returns a set, so the order SQLite delivers rows in cannot fail a comparison. It also cannot
// show a row stored twice; tests that care about that count with SQL.
std::set<Membership> memberships(db::Connection& connection, int64_t crawl_id) {
    std::set<Membership> found;
    auto query = connection.prepare("SELECT tab,label,position FROM crawl_row_facets WHERE crawl_id=?1");
    // EXPECT instead of ASSERT, because ASSERT returns without a value and so compiles only in
    // functions returning void.
    EXPECT_TRUE(query.ok());
    EXPECT_TRUE(query->bind_all({crawl_id}).ok());
    while (*query->step()) found.insert({*query->column_text(0), *query->column_text(1), *query->column_i64(2)});
    return found;
}

// The view writer has to run first: it drops the crawl's segment rows, and the row writer puts
// them back. In the other order the segments would be missing afterwards. TRY_STATUS hands a
// failure of the first step to the caller, so the second step is not tried.
Status index_crawl(db::Connection& connection, int64_t crawl_id, const std::vector<CrawlRow>& rows) {
    TRY_STATUS(store_crawl_view_indexes(connection, crawl_id, build_crawl_facets(rows)));
    return store_crawl_row_index(connection, crawl_id, rows);
}

TEST(ViewIndexes, TabIssueAndSegmentRows) {
    db::Connection connection = testing::open_storage_db();
    CrawlRow first = testing::html_row("https://example.com/");
    first.tabs = {"Response Codes", "Canonicals"};
    first.issues["Canonicals"] = {"Missing canonical"};
    CrawlRow second = testing::html_row("https://example.com/b");
    // Segment matching is exact about case: "TEXT/HTML" earns no html entry and "indexable" in
    // lower case counts as nonindexable. That leaves position 1 with a single membership in the
    // expected set.
    second.contentType = "TEXT/HTML";
    second.indexability = "indexable";
    second.tabs = {};
    CrawlRow third = testing::html_row("https://example.com/c");
    third.indexability = "";
    third.tabs = {};
    // An issue in a tab the row does not list: it gives the labelled entry ("Issue Pages",
    // "Broken") but no entry with an empty label, which comes from tabs alone. The row still joins
    // the issues segment, and its empty indexability makes it nonindexable.
    third.issues["Issue Pages"] = {"Broken"};
    ASSERT_TRUE(index_crawl(connection, 7, {first, second, third}).ok());

    EXPECT_EQ(memberships(connection, 7), (std::set<Membership>{
                                              {"Response Codes", "", 0},
                                              {"Canonicals", "", 0},
                                              {"Canonicals", "Missing canonical", 0},
                                              {"Issue Pages", "Broken", 2},
                                              {"__segment__", "html", 0},
                                              {"__segment__", "indexable", 0},
                                              {"__segment__", "issues", 0},
                                              {"__segment__", "nonindexable", 1},
                                              {"__segment__", "html", 2},
                                              {"__segment__", "nonindexable", 2},
                                              {"__segment__", "issues", 2},
                                          }));
    // The stored JSON must equal what the same rows give when their facets are serialised in
    // memory, so the writer adds nothing of its own.
    EXPECT_EQ(testing::text(connection, "SELECT facets_json FROM crawl_view_facets WHERE crawl_id=?1", 7),
              *crawl_view_facets_to_json(view_facets_of(build_crawl_facets({first, second, third}))));
    // Four columns are checked in one number: 300 words, depth 1 times 10, 2 inlinks times 100 and
    // status 200 times 1000 make 200510.
    EXPECT_EQ(testing::count(connection, "SELECT words+depth*10+inlinks*100+status*1000 FROM crawl_row_index WHERE crawl_id=?1 AND position=0", 7),
              300 + 10 + 200 + 200000);
}

TEST(ViewIndexes, SearchTextIsLowerCasedWithFixedSeparators) {
    db::Connection connection = testing::open_storage_db();
    CrawlRow plain;
    plain.url = "https://example.com/Ü";
    plain.title = "Über UNS";
    plain.indexability = "Indexable";
    CrawlRow labelled = plain;
    labelled.canonical = "C";
    labelled.issues = {{"A", {"One", "Two"}}, {"B", {"Three"}}};
    ASSERT_TRUE(index_crawl(connection, 1, {plain, labelled}).ok());
    // Empty fields keep their separator. Three spaces before "indexable" mean two empty fields in
    // between, and the trailing space is the empty issue list. In the second row the canonical
    // fills the later of those two fields, leaving two spaces before "c". Lower-casing covers "Ü"
    // as well as ASCII, and only issue labels are searchable, not the tab names "A" and "B".
    EXPECT_EQ(testing::text(connection, "SELECT search_text FROM crawl_row_index WHERE crawl_id=1 AND position=?1", 0),
              "https://example.com/ü über uns   indexable ");
    EXPECT_EQ(testing::text(connection, "SELECT search_text FROM crawl_row_index WHERE crawl_id=1 AND position=?1", 1),
              "https://example.com/ü über uns  c indexable one two three");
}

TEST(ViewIndexes, RewritingReplacesInsteadOfAdding) {
    db::Connection connection = testing::open_storage_db();
    // The same label twice on one row must not make the write fail; it ends up as one membership.
    std::vector<CrawlRow> rows = {testing::row_with_issue("https://a/", "H1", {"Missing", "Missing"}),
                                  testing::html_row("https://b/")};
    ASSERT_TRUE(index_crawl(connection, 3, rows).ok());
    const std::set<Membership> full = memberships(connection, 3);

    // The view writer alone drops the segment rows; the row writer brings them back once.
    ASSERT_TRUE(store_crawl_view_indexes(connection, 3, build_crawl_facets(rows)).ok());
    EXPECT_EQ(testing::count(connection, "SELECT COUNT(*) FROM crawl_row_facets WHERE crawl_id=?1 AND tab='__segment__'", 3), 0);
    ASSERT_TRUE(store_crawl_row_index(connection, 3, rows).ok());
    ASSERT_TRUE(store_crawl_row_index(connection, 3, rows).ok());
    EXPECT_EQ(memberships(connection, 3), full);
    // By now the row writer has run three times for this crawl. Appending would give 6 rows here,
    // which the set comparison above could not reveal for duplicates.
    EXPECT_EQ(testing::count(connection, "SELECT COUNT(*) FROM crawl_row_index WHERE crawl_id=?1", 3), 2);
}

// A file of an earlier version keeps the row facets in a rowid table (with the second index it
// had then); they move into the table without a rowid once, with every row, and the next call
// finds nothing to do. A new file gets the compact table from the start.
TEST(ViewIndexes, RowFacetsOfAnOlderFileMoveIntoTheCompactTableOnce) {
    db::Connection connection = testing::open_storage_db();
    // The table is made by hand before any writer runs, so the writers below find the rowid layout
    // and fill it as it is.
    ASSERT_TRUE(connection.execute_batch(
        "CREATE TABLE crawl_row_facets(crawl_id INTEGER NOT NULL,tab TEXT NOT NULL,label TEXT NOT NULL DEFAULT '',position INTEGER NOT NULL,PRIMARY KEY(crawl_id,tab,label,position));"
        "CREATE INDEX idx_crawl_row_facets_page ON crawl_row_facets(crawl_id,tab,label,position);").ok());
    std::vector<CrawlRow> rows = {testing::row_with_issue("https://a/", "Canonicals", {"Missing canonical"}),
                                  testing::row_with_issue("https://b/", "Page Titles", {"Missing", "Too long"})};
    ASSERT_TRUE(index_crawl(connection, 4, rows).ok());
    const std::set<Membership> before = memberships(connection, 4);
    ASSERT_FALSE(before.empty());
    const char* rowid_tables = "SELECT COUNT(*) FROM pragma_table_list WHERE name='crawl_row_facets' AND wr=?1";
    EXPECT_EQ(testing::count(connection, rowid_tables, 0), 1);

    ASSERT_TRUE(compact_crawl_row_facets(connection).ok());
    EXPECT_EQ(testing::count(connection, rowid_tables, 1), 1);
    EXPECT_EQ(memberships(connection, 4), before);
    // A rowid table lists an automatic index for its composite primary key, while a table without
    // a rowid is stored as that key's tree and lists none. Zero therefore means that neither the
    // old index nor the automatic one is left. The condition "AND ?1", bound to 1, merely uses up
    // the helper's parameter.
    EXPECT_EQ(testing::count(connection, "SELECT COUNT(*) FROM sqlite_master WHERE tbl_name='crawl_row_facets' AND type='index' AND ?1", 1), 0);
    // total_changes counts the rows inserted, updated or deleted over the connection's life, so an
    // equal value after the second call proves that no rows were copied again.
    const int64_t changes = connection.total_changes();
    ASSERT_TRUE(compact_crawl_row_facets(connection).ok());
    EXPECT_EQ(connection.total_changes(), changes);
    // Written again over the compact table: the same memberships.
    ASSERT_TRUE(index_crawl(connection, 4, rows).ok());
    EXPECT_EQ(memberships(connection, 4), before);

    db::Connection fresh = testing::open_storage_db();
    ASSERT_TRUE(ensure_crawl_view_tables(fresh).ok());
    EXPECT_EQ(testing::count(fresh, rowid_tables, 1), 1);
}

TEST(ViewIndexes, EmptyCrawlGetsOnlyEmptyViewFacets) {
    db::Connection connection = testing::open_storage_db();
    // Even with no rows the view writer stores a record, with empty objects and zero counts, so
    // reading the facets finds JSON and not a missing row.
    ASSERT_TRUE(index_crawl(connection, 4, {}).ok());
    EXPECT_EQ(testing::count(connection, "SELECT COUNT(*) FROM crawl_row_facets WHERE crawl_id=?1", 4), 0);
    EXPECT_EQ(testing::count(connection, "SELECT COUNT(*) FROM crawl_row_index WHERE crawl_id=?1", 4), 0);
    EXPECT_EQ(testing::text(connection, "SELECT facets_json FROM crawl_view_facets WHERE crawl_id=?1", 4),
              R"({"tabCounts":{},"tabIssueCounts":{},"issueSummaries":{},"successCount":0,"redirectCount":0,"issueCount":0})");
}

}  // namespace
}  // namespace lk::storage
