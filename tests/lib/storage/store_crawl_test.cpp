/*
 * Tests that storing a crawl writes its rows and all the tables derived from them together, or
 * leaves nothing behind. The store is driven in three forms: with a whole list of rows, with a
 * walk that hands over chunks, and with a walk on behalf of a job whose checkpoints are taken
 * over, in one transaction or in parts. Many checks store the same rows in two ways and compare
 * the tables as text. Failures are injected by triggers, by failing walks, or by a deletion
 * between two parts. The last test measures memory and runs this same binary again as a child
 * process.
 */
#include "lib/storage/store_crawl.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "lib/storage/crawl_facets.h"
#include "lib/storage/deletion.h"
#include "lib/storage/recommendations.h"
#include "lib/storage/view_indexes.h"
#include "platform/base/memory.h"
#include "platform/base/strings.h"
#include "storage_db_support.h"

namespace lk::storage {
namespace {

using analysis::CrawlRow;

// The counters start at 0 and the texts empty, so a group that could not be read fails the
// comparisons that follow instead of giving random values.
struct GroupRow {
    std::string detail, impact, confidence, effort, urls_json, lifecycle, fixability, title;
    int64_t url_count = 0, priority = 0;
};

// Crawl, class and type together pick the group: the same label under two tabs is two groups. A
// missing group is recorded as a failure with its name, and an empty GroupRow is returned so that
// the test can continue.
GroupRow group(db::Connection& connection, int64_t crawl_id, const std::string& issue_class, const std::string& issue_type) {
    auto read = connection.query_row(
        "SELECT detail,impact,confidence,effort,urls_json,lifecycle,fixability,title,url_count,priority FROM crawl_issue_groups WHERE crawl_id=?1 AND issue_class=?2 AND issue_type=?3",
        {crawl_id, issue_class, issue_type}, [](db::Statement& s) -> Result<GroupRow> {
            // Columns are read by index, so this list must keep the order of the SELECT, with the
            // eight texts first and the two integers after them. TRY leaves the lambda with the
            // column's own error.
            GroupRow g;
            TRY(g.detail, s.column_text(0));
            TRY(g.impact, s.column_text(1));
            TRY(g.confidence, s.column_text(2));
            TRY(g.effort, s.column_text(3));
            TRY(g.urls_json, s.column_text(4));
            TRY(g.lifecycle, s.column_text(5));
            TRY(g.fixability, s.column_text(6));
            TRY(g.title, s.column_text(7));
            TRY(g.url_count, s.column_i64(8));
            TRY(g.priority, s.column_i64(9));
            return g;
        });
    EXPECT_TRUE(read.ok()) << issue_class << "::" << issue_type << ": " << read.message();
    return read.ok() ? *read : GroupRow{};
}

TEST(StoreCrawl, WritesTheCrawlAndAllItsDerivedData) {
    db::Connection connection = testing::open_storage_db();
    CrawlRow a = testing::row_with_issue("https://example.com/a", "Canonicals", {"Missing canonical"});
    a.issues["Issue Pages"] = {"Broken"};
    // The repeated label is deliberate. It shows that the store counts labels and not distinct
    // pages, which the group and the recommendation below both depend on.
    CrawlRow b = testing::row_with_issue("https://example.com/b", "Canonicals", {"Missing canonical", "Missing canonical"});
    CrawlRow c = testing::html_row("https://example.com/c");
    const std::vector<CrawlRow> rows = {a, b, c};

    Result<int64_t> stored = store_crawl(connection, "project", "https://example.com/", rows);
    ASSERT_TRUE(stored.ok()) << stored.message();
    const int64_t id = *stored;

    // results_json stays an empty array because the rows go to crawl_rows, one per position;
    // url_count is the number of rows, here 3.
    EXPECT_EQ(testing::text(connection, "SELECT project_id||' '||start_url||' '||url_count||' '||results_json FROM crawls WHERE id=?1", id),
              "project https://example.com/ 3 []");
    EXPECT_EQ(testing::count(connection, "SELECT COUNT(*) FROM crawl_rows WHERE crawl_id=?1", id), 3);
    EXPECT_EQ(testing::text(connection, "SELECT row_json FROM crawl_rows WHERE crawl_id=?1 AND position=1", id),
              *analysis::crawl_row_to_json(b));

    // Labels of "Issue Pages" form no group; a label twice in a row puts its url twice.
    EXPECT_EQ(testing::count(connection, "SELECT COUNT(*) FROM crawl_issue_groups WHERE crawl_id=?1", id), 1);
    GroupRow canonical = group(connection, id, "Canonicals", "Missing canonical");
    EXPECT_EQ(canonical.urls_json, R"(["https://example.com/a","https://example.com/b","https://example.com/b"])");
    // Row a brings the label once and row b twice, so the count is 1 + 2 = 3 although only two
    // pages are concerned.
    EXPECT_EQ(canonical.url_count, 3);
    EXPECT_EQ(canonical.title, "Missing canonical");
    EXPECT_EQ(canonical.detail,
              "Set one absolute canonical to the preferred indexable URL and keep internal links consistent with it.");
    EXPECT_EQ(canonical.impact + "/" + canonical.effort + "/" + canonical.confidence + "/" + canonical.fixability,
              "High/Low/High/Automatable");
    EXPECT_EQ(canonical.priority, 300);
    // No earlier crawl exists in this fresh database, so there is nothing the group could persist
    // from.
    EXPECT_EQ(canonical.lifecycle, "New");

    // The stored facets must equal those built directly from the same rows, which ties the store
    // to build_crawl_facets without spelling out the JSON.
    EXPECT_EQ(testing::text(connection, "SELECT facets_json FROM crawl_facets WHERE crawl_id=?1", id),
              *crawl_facets_to_json(build_crawl_facets(rows)));
    EXPECT_EQ(testing::count(connection, "SELECT COUNT(*) FROM crawl_view_facets WHERE crawl_id=?1", id), 1);
    EXPECT_EQ(testing::count(connection, "SELECT COUNT(*) FROM crawl_row_index WHERE crawl_id=?1", id), 3);
    // Rows a and b have issues and c has none. The segment counts rows, so the repeated label of b
    // does not raise it to 3.
    EXPECT_EQ(testing::count(connection, "SELECT COUNT(*) FROM crawl_row_facets WHERE crawl_id=?1 AND tab='__segment__' AND label='issues'", id), 2);
    EXPECT_EQ(testing::count(connection, "SELECT COUNT(*) FROM crawl_requirement_cache WHERE crawl_id=?1", id), 1);
    // The rationale uses the url_count of the group, so it too says 3 for two distinct pages.
    EXPECT_EQ(testing::text(connection, "SELECT source_issue_id||' '||rationale FROM crawl_recommendations WHERE crawl_id=?1", id),
              "Canonicals::Missing canonical Detected in 3 URLs by the latest crawl analysis.");
}

TEST(StoreCrawl, LifecycleComparesWithTheNewestEarlierCrawl) {
    db::Connection connection = testing::open_storage_db();
    // On failure this returns 0, an id that no stored crawl has, since AUTOINCREMENT starts at 1.
    // The ids of the first two crawls are not needed.
    auto store = [&](std::vector<CrawlRow> rows) {
        Result<int64_t> id = store_crawl(connection, "p", "https://example.com/", rows);
        EXPECT_TRUE(id.ok()) << id.message();
        return id.ok() ? *id : 0;
    };
    store({testing::row_with_issue("https://x/", "H1", {"Old only"})});
    // This crawl has "Missing" under both Page Titles and H1, whereas the first has only "Old
    // only". That difference lets the check below tell which of the two was taken as the previous
    // crawl.
    store({testing::row_with_issue("https://x/", "Page Titles", {"Missing"}),
           testing::row_with_issue("https://y/", "H1", {"Missing"})});
    // Both earlier crawls share one created_at: the higher id is the previous crawl.
    ASSERT_TRUE(connection.execute("UPDATE crawls SET created_at='2024-05-01 10:00:00'").ok());
    // This crawl is stored after the update, so its created_at is the current time and comes after
    // the 2024 stamp of the other two.
    int64_t third = store({testing::row_with_issue("https://x/", "Page Titles", {"Missing", "Too long"})});

    // "Persistent" is possible only if the second crawl was compared: the first has no Page Titles
    // group at all, and choosing it would make this one "New".
    EXPECT_EQ(group(connection, third, "Page Titles", "Missing").lifecycle, "Persistent");
    EXPECT_EQ(group(connection, third, "Page Titles", "Too long").lifecycle, "New");
    // Only the third crawl's own two labels form groups. The H1 group of the previous crawl has
    // gone and is not carried over.
    EXPECT_EQ(testing::count(connection, "SELECT COUNT(*) FROM crawl_issue_groups WHERE crawl_id=?1", third), 2);
    // Another project's crawls are no previous crawl.
    Result<int64_t> other = store_crawl(connection, "q", "https://example.com/",
                                        {testing::row_with_issue("https://x/", "Page Titles", {"Missing"})});
    ASSERT_TRUE(other.ok());
    EXPECT_EQ(group(connection, *other, "Page Titles", "Missing").lifecycle, "New");
}

TEST(StoreCrawl, EmptyRowList) {
    db::Connection connection = testing::open_storage_db();
    Result<int64_t> id = store_crawl(connection, "p", "https://example.com/", {});
    ASSERT_TRUE(id.ok()) << id.message();
    EXPECT_EQ(testing::count(connection, "SELECT url_count FROM crawls WHERE id=?1", *id), 0);
    EXPECT_EQ(testing::count(connection, "SELECT COUNT(*) FROM crawl_rows WHERE crawl_id=?1", *id), 0);
    EXPECT_EQ(testing::count(connection, "SELECT COUNT(*) FROM crawl_issue_groups WHERE crawl_id=?1", *id), 0);
    // A crawl without rows still gets its facets row, equal to default-built facets, so a reader
    // finds an entry for it.
    EXPECT_EQ(testing::text(connection, "SELECT facets_json FROM crawl_facets WHERE crawl_id=?1", *id),
              *crawl_facets_to_json(CrawlFacets{}));
}

// A failure part-way (raised by a trigger on one of the tables written late) leaves no trace of
// the crawl in any table and answers the failure's own text.
TEST(StoreCrawl, AFailurePartWayLeavesNothing) {
    // Each table gets a database of its own, so the trigger of one round cannot affect the next.
    // The four tables place the failure at different points of the store.
    for (const char* table : {"crawl_recommendations", "crawl_requirement_cache", "crawl_row_index", "crawl_rows"}) {
        SCOPED_TRACE(table);
        db::Connection connection = testing::open_storage_db();
        ASSERT_TRUE(ensure_recommendations_table(connection).ok());
        ASSERT_TRUE(store_crawl(connection, "p", "https://example.com/", {}).ok());  // creates every table
        // A trigger can only be made on a table that exists, which is why a store without rows ran
        // first. RAISE(ABORT) undoes just the failing statement and leaves the transaction open,
        // so the rollback checked below has to come from the store itself.
        ASSERT_TRUE(connection.execute_batch(std::string("CREATE TRIGGER injected BEFORE INSERT ON ") + table +
                                             " BEGIN SELECT RAISE(ABORT,'injected failure'); END").ok());
        Result<int64_t> id = store_crawl(connection, "p", "https://example.com/",
                                         {testing::row_with_issue("https://x/", "H1", {"Missing"})});
        EXPECT_EQ(id.message(), "injected failure");
        // Autocommit is on again only when no transaction is open. A transaction left behind would
        // hide the loss and break the next store on this connection.
        EXPECT_TRUE(connection.is_autocommit());
        // The crawl without rows took id 1, so any id above 1 here, and any crawl_id above 1 in
        // the derived tables, could only come from the failed store.
        EXPECT_EQ(testing::count(connection, "SELECT COUNT(*) FROM crawls WHERE id>?1", 1), 0);
        for (const char* derived : {"crawl_rows", "crawl_issue_groups", "crawl_facets", "crawl_view_facets",
                                    "crawl_row_facets", "crawl_row_index", "crawl_requirement_cache",
                                    "crawl_recommendations"}) {
            EXPECT_EQ(testing::count(connection, std::string("SELECT COUNT(*) FROM ") + derived + " WHERE crawl_id>?1", 1), 0)
                << derived;
        }
    }
}

// Row texts are made in chunks ahead of the writes: a crawl spanning several chunks (the last
// one partial) keeps every row at its own position, and a write failing in a middle chunk
// ends the store with that failure.
TEST(StoreCrawl, LargeCrawlKeepsRowOrderAndStopsAtAFailure) {
    std::vector<CrawlRow> rows;
    for (int i = 0; i < 2500; ++i) {
        CrawlRow row = testing::html_row("https://example.com/p" + std::to_string(i));
        // Every title carries the row's own number, so a row stored at a wrong position shows up
        // in its JSON and in its search text.
        row.title = "Title " + std::to_string(i);
        rows.push_back(std::move(row));
    }
    db::Connection connection = testing::open_storage_db();
    // A file written by an earlier version carries a redundant facet index; the store drops it.
    ASSERT_TRUE(ensure_crawl_view_tables(connection).ok());
    // The view tables must exist before this index can be added to them, hence the ensure call
    // first.
    ASSERT_TRUE(connection.execute_batch(
        "CREATE INDEX idx_crawl_row_facets_page ON crawl_row_facets(crawl_id,tab,label,position)").ok());
    Result<int64_t> id = store_crawl(connection, "p", "https://example.com/", rows);
    ASSERT_TRUE(id.ok()) << id.message();
    // The condition on ?1 is true for any stored id. It is there only because the count helper
    // binds one value.
    EXPECT_EQ(testing::count(connection, "SELECT COUNT(*) FROM sqlite_master WHERE name='idx_crawl_row_facets_page' AND ?1>0", *id), 0);
    int64_t mismatched = 0;
    // The join needs both the crawl and the position to match, so a row missing from either table
    // drops out of the result and the size check below notices.
    auto each = connection.query_rows(
        "SELECT r.position,r.row_json,i.address,i.search_text FROM crawl_rows r JOIN crawl_row_index i USING(crawl_id,position) WHERE crawl_id=?1 ORDER BY r.position",
        {*id}, [&](db::Statement& s) -> Result<int64_t> {
            TRY(int64_t position, s.column_i64(0));
            TRY(std::string json, s.column_text(1));
            TRY(std::string address, s.column_text(2));
            TRY(std::string search, s.column_text(3));
            const CrawlRow& row = rows[static_cast<size_t>(position)];
            // The search text is lower case and a space follows the title. The closing space in
            // the wanted text matters: without it "title 1" would also be found in "title 10" or
            // "title 1500".
            if (json != *analysis::crawl_row_to_json(row) || address != row.url ||
                search.find("title " + std::to_string(position) + " ") == std::string::npos)
                ++mismatched;
            return position;
        });
    ASSERT_TRUE(each.ok()) << each.message();
    // With all 2,500 rows returned and none mismatched, each position holds its own row in both
    // tables.
    EXPECT_EQ(each->size(), rows.size());
    EXPECT_EQ(mismatched, 0);

    for (const char* table : {"crawl_rows", "crawl_row_index"}) {
        SCOPED_TRACE(table);
        // The trigger fires on position 1500 alone, so many rows have already been written when
        // the store fails. The count after it shows that those earlier rows went as well.
        ASSERT_TRUE(connection.execute_batch(std::string("CREATE TRIGGER injected BEFORE INSERT ON ") + table +
                                             " WHEN NEW.position=1500 BEGIN SELECT RAISE(ABORT,'injected failure'); END").ok());
        EXPECT_EQ(store_crawl(connection, "p", "https://example.com/", rows).message(), "injected failure");
        EXPECT_EQ(testing::count(connection, "SELECT COUNT(*) FROM crawl_rows WHERE crawl_id>?1", *id), 0);
        // The trigger is dropped before the next round because both rounds share this connection
        // and the trigger name.
        ASSERT_TRUE(connection.execute_batch("DROP TRIGGER injected").ok());
    }
}

// Every table a stored crawl fills, as text, rowids left out.
std::string stored_tables(db::Connection& connection, int64_t id) {
    std::string out;
    // No crawl id appears in the output, so crawls from two databases can be compared even when
    // their ids differ. Where a table can hold several rows of a crawl, an ORDER BY makes the text
    // repeatable.
    for (const char* sql : {
             "SELECT project_id||start_url||url_count||results_json FROM crawls WHERE id=?1",
             "SELECT position||row_json FROM crawl_rows WHERE crawl_id=?1 ORDER BY position",
             "SELECT issue_class||issue_type||urls_json||url_count||lifecycle FROM crawl_issue_groups WHERE crawl_id=?1 ORDER BY issue_class,issue_type",
             "SELECT facets_json FROM crawl_facets WHERE crawl_id=?1",
             "SELECT facets_json FROM crawl_view_facets WHERE crawl_id=?1",
             "SELECT tab||'/'||label||'/'||position FROM crawl_row_facets WHERE crawl_id=?1 ORDER BY tab,label,position",
             "SELECT position||address||status||indexability||words||depth||inlinks||search_text FROM crawl_row_index WHERE crawl_id=?1 ORDER BY position",
             "SELECT results_json FROM crawl_requirement_cache WHERE crawl_id=?1",
             "SELECT source_issue_id||rationale FROM crawl_recommendations WHERE crawl_id=?1 ORDER BY source_issue_id"}) {
        auto lines = connection.query_rows(sql, {id}, [](db::Statement& s) { return s.column_text(0); });
        EXPECT_TRUE(lines.ok()) << sql << ": " << lines.message();
        if (!lines.ok()) continue;
        for (const std::string& line : *lines) out += line + "\n";
        // The marker closes each query's lines, so a line that moved from one table to the next
        // changes the text. A query that fails writes no marker and has already been recorded as a
        // failure.
        out += "--\n";
    }
    return out;
}

// Seven rows, with issues and titles some of them share.
std::vector<CrawlRow> mixed_rows() {
    std::vector<CrawlRow> rows;
    for (int i = 0; i < 7; ++i) {
        // Rows 1, 3 and 5 get the canonical issue and rows 0, 2, 4 and 6 are plain pages. With i %
        // 3 the titles run 0, 1, 2, 0, 1, 2, 0, so each title belongs to more than one row.
        CrawlRow row = i % 2 ? testing::row_with_issue("https://example.com/i" + std::to_string(i), "Canonicals",
                                                       {"Missing canonical"})
                             : testing::html_row("https://example.com/h" + std::to_string(i));
        row.title = "Title " + std::to_string(i % 3);
        rows.push_back(std::move(row));
    }
    return rows;
}

// A walk over `rows` in chunks of `size`, failing where the chunk at `fail_at` would begin.
CrawlRowWalk walk_in_chunks(const std::vector<CrawlRow>& rows, size_t size, size_t fail_at = SIZE_MAX) {
    // The rows are captured by reference, so the vector must outlive the walk. Seven rows with
    // size 3 give chunks at 0, 3 and 6, the last holding one row. fail_at is compared only with
    // those starts: 6 fails after two chunks, while 99 or the default SIZE_MAX lets the walk
    // finish.
    return [&rows, size, fail_at](const CrawlRowChunkVisitor& visit) -> Status {
        for (size_t first = 0; first < rows.size(); first += size) {
            if (first == fail_at) return Error("the walk failed");
            const size_t to = std::min(rows.size(), first + size);
            // The chunk is a copy, and its first position goes along with it. An error from the
            // visitor ends the walk and becomes its result, so a failing store is not handed
            // further chunks.
            TRY_STATUS(visit(first, std::vector<CrawlRow>(rows.begin() + static_cast<ptrdiff_t>(first),
                                                          rows.begin() + static_cast<ptrdiff_t>(to))));
        }
        return ok_status();
    };
}

// The rows walked a chunk at a time store exactly what the whole list stores; a walk that does
// not give the rows it promised stores nothing.
TEST(StoreCrawl, RowsWalkedInChunksStoreWhatTheWholeListStores) {
    const std::vector<CrawlRow> rows = mixed_rows();
    db::Connection whole = testing::open_storage_db();
    db::Connection chunked = testing::open_storage_db();
    // Both databases first store the same crawl of one plain row. The crawls compared below then
    // both have a previous crawl, and their lifecycles are worked out under equal conditions.
    for (db::Connection* c : {&whole, &chunked}) ASSERT_TRUE(store_crawl(*c, "p", "https://example.com/", {rows[0]}).ok());
    auto walk_in = [&rows](size_t size) { return walk_in_chunks(rows, size); };
    Result<int64_t> a = store_crawl(whole, "p", "https://example.com/", rows);
    // The number of rows is promised up front and the walk must then deliver that many. Chunks of
    // 3 over seven rows also cover a partial last chunk.
    Result<int64_t> b = store_crawl(chunked, "p", "https://example.com/", rows.size(), walk_in(3));
    ASSERT_TRUE(a.ok() && b.ok()) << a.message() << b.message();
    EXPECT_EQ(stored_tables(chunked, *b), stored_tables(whole, *a));

    // A walk that makes the rows' texts itself hands them over with the rows: the same tables.
    db::Connection made = testing::open_storage_db();
    ASSERT_TRUE(store_crawl(made, "p", "https://example.com/", {rows[0]}).ok());
    Result<int64_t> c = store_crawl(made, "p", "https://example.com/", rows.size(),
                                    [&rows](const CrawlRowChunkVisitor& visit) -> Status {
        // Chunks of 4 split the seven rows into 0 to 3 and 4 to 6, other borders than in the walk
        // above, so the result may not depend on where chunks end.
        for (size_t first = 0; first < rows.size(); first += 4) {
            std::vector<CrawlRow> chunk(rows.begin() + static_cast<ptrdiff_t>(first),
                                        rows.begin() + static_cast<ptrdiff_t>(std::min(rows.size(), first + 4)));
            std::vector<RowTexts> texts;
            // The texts are made in the order of the chunk, so each entry belongs to the row at
            // the same index.
            for (const CrawlRow& row : chunk) texts.push_back(make_row_texts(row));
            TRY_STATUS(visit(first, chunk, texts));
        }
        return ok_status();
    });
    ASSERT_TRUE(c.ok()) << c.message();
    EXPECT_EQ(stored_tables(made, *c), stored_tables(whole, *a));

    // The condition ?1=?1 holds for any bound value, so this counts all crawls. The number is
    // compared again after the two failing stores.
    const int64_t crawls = testing::count(chunked, "SELECT COUNT(*) FROM crawls WHERE ?1=?1", 0);
    // Eight rows are promised and the walk gives seven without an error of its own, so the store
    // itself has to notice the difference.
    EXPECT_EQ(store_crawl(chunked, "p", "https://example.com/", rows.size() + 1, walk_in(3)).message(),
              "The crawl's rows changed while they were stored");
    // This walk fails before it visits any chunk, and its own message must come back unchanged.
    EXPECT_EQ(store_crawl(chunked, "p", "https://example.com/", rows.size(),
                          [](const CrawlRowChunkVisitor&) -> Status { return Error("rows unreadable"); })
                  .message(),
              "rows unreadable");
    EXPECT_EQ(testing::count(chunked, "SELECT COUNT(*) FROM crawls WHERE ?1=?1", 0), crawls);
}

}  // namespace
}  // namespace lk::storage

namespace lk::storage {
namespace {

// The job form: the job's checkpoints go in the store's transaction, chunk by chunk, and the
// job's row names the crawl; another job's stay. A walk that fails leaves them all.
TEST(StoreCrawl, AJobsStoreTakesItsCheckpointsOverInItsTransaction) {
    db::Connection connection = testing::open_storage_db();
    // The shared helper creates no crawl_jobs table, so a reduced one with only the columns used
    // here is made. Each job belongs to a different project because project_id is the primary key.
    ASSERT_TRUE(connection.execute_batch(
        "CREATE TABLE crawl_jobs(project_id TEXT PRIMARY KEY,job_id TEXT NOT NULL,crawl_id INTEGER);"
        "INSERT INTO crawl_jobs VALUES('p','job-1',NULL),('q','job-2',NULL);").ok());
    std::vector<analysis::CrawlRow> rows;
    for (int i = 0; i < 5; ++i) rows.push_back(testing::html_row("https://example.com/" + std::to_string(i)));
    // Both jobs get checkpoints at positions 0 to 4, which makes ten rows in all. Their equal
    // positions would expose a delete that forgot to look at the job id.
    for (int i = 0; i < 5; ++i)
        for (const char* job : {"job-1", "job-2"})
            ASSERT_TRUE(connection.execute("INSERT INTO crawl_job_rows(job_id,position,row_json) VALUES(?1,?2,'{}')",
                                           {job, static_cast<int64_t>(i)}).ok());
    auto walk_in_two = [&](uint64_t fail_at) {
        return [&rows, fail_at](const CrawlRowChunkVisitor& visit) -> Status {
            // The two chunks are rows 0 to 2 and rows 3 to 4. With fail_at 3 the first chunk has
            // been stored when the walk fails; 99 equals neither start, so that walk completes.
            for (uint64_t first : {0u, 3u}) {
                if (first == fail_at) return Error("the walk failed");
                std::vector<analysis::CrawlRow> chunk(rows.begin() + first, first == 0 ? rows.begin() + 3 : rows.end());
                TRY_STATUS(visit(first, chunk));
            }
            return ok_status();
        };
    };
    // The job is looked up through the crawl it names. A zero would also come out if the job named
    // no such crawl, which the last check of this test rules out.
    const char* left = "SELECT COUNT(*) FROM crawl_job_rows WHERE job_id=(SELECT job_id FROM crawl_jobs WHERE crawl_id IS ?1 AND project_id='p')";
    Result<int64_t> failed = store_crawl(connection, "p", "https://example.com/", 5, walk_in_two(3), "job-1");
    EXPECT_EQ(failed.message(), "the walk failed");
    // The first chunk had been handed over before the failure, so all ten rows being there shows
    // that its checkpoints came back with the rollback.
    EXPECT_EQ(testing::count(connection, "SELECT COUNT(*) FROM crawl_job_rows WHERE ?1", 1), 10);

    Result<int64_t> id = store_crawl(connection, "p", "https://example.com/", 5, walk_in_two(99), "job-1");
    ASSERT_TRUE(id.ok()) << id.message();
    EXPECT_EQ(testing::count(connection, left, *id), 0);
    EXPECT_EQ(testing::count(connection, "SELECT COUNT(*) FROM crawl_job_rows WHERE job_id='job-2' AND ?1", 1), 5);
    EXPECT_EQ(testing::count(connection, "SELECT COUNT(*) FROM crawl_rows WHERE crawl_id=?1", *id), 5);
    EXPECT_EQ(testing::count(connection, "SELECT COUNT(*) FROM crawl_jobs WHERE crawl_id=?1", *id), 1);
}

// What the hook records between parts. The connection is borrowed from the running test and must
// be set before a store calls the hook.
struct PartsSeen {
    db::Connection* connection = nullptr;
    std::vector<std::string> at_each;
};
// This is global because the hook lambda captures nothing and can reach the test's data in no
// other way.
PartsSeen g_parts_seen;

// A job's crawl in parts: between two parts the crawl is in no list, its rows are in crawl_rows or
// in the checkpoints, each once; the crawl stored is what one transaction stores. A store that
// fails after some parts puts their rows back among the checkpoints as they were.
TEST(StoreCrawl, AJobsCrawlStoredInPartsIsWholeOrBackInItsCheckpoints) {
    const std::vector<CrawlRow> rows = mixed_rows();
    db::Connection whole = testing::open_storage_db();
    db::Connection parted = testing::open_storage_db();
    // The first crawl takes id 1 in both databases. The checks below use this: "crawls 1" means
    // that only this one is listed, and crawl_id>1 picks whatever the later stores left.
    for (db::Connection* c : {&whole, &parted}) ASSERT_TRUE(store_crawl(*c, "p", "https://example.com/", {rows[0]}).ok());
    Result<int64_t> reference = store_crawl(whole, "p", "https://example.com/", rows);
    ASSERT_TRUE(reference.ok()) << reference.message();
    ASSERT_TRUE(parted.execute_batch(
        "CREATE TABLE crawl_jobs(project_id TEXT PRIMARY KEY,job_id TEXT NOT NULL,crawl_id INTEGER);"
        "INSERT INTO crawl_jobs VALUES('p','job-1',NULL),('q','job-2',NULL);"
        "INSERT INTO crawl_job_rows VALUES('job-2',0,'{}'),('job-2',1,'{}');").ok());
    std::string checkpoints;
    for (size_t i = 0; i < rows.size(); ++i) {
        Result<std::string> text = analysis::crawl_row_to_json(rows[i]);
        ASSERT_TRUE(text.ok());
        // Each line has the same form that the job_rows query gives, position followed by JSON, so
        // the table can later be compared with this text byte for byte.
        checkpoints += std::to_string(i) + *text + "\n";
        ASSERT_TRUE(parted.execute("INSERT INTO crawl_job_rows(job_id,position,row_json) VALUES('job-1',?1,?2)",
                                   {static_cast<int64_t>(i), *text}).ok());
    }
    const char* job_rows = "SELECT position||row_json FROM crawl_job_rows WHERE job_id=?1 ORDER BY position";
    // Reads one text column for one job and ends each line with a newline. An empty result
    // therefore means that the job has no rows, or that the query failed, which is recorded.
    auto column = [&](const char* sql, const char* job) {
        std::string out;
        auto lines = parted.query_rows(sql, {job}, [](db::Statement& s) { return s.column_text(0); });
        EXPECT_TRUE(lines.ok()) << lines.message();
        for (const std::string& line : lines.value_or(std::vector<std::string>{})) out += line + "\n";
        return out;
    };

    // The part size and the hook are set through free functions and outlast a store call. The
    // destructor puts them back even when an ASSERT leaves the test early, so later tests do not
    // run with parts of two rows.
    struct Knobs {
        Knobs() {
            // A part ends only at the end of a chunk. With chunks of 3 each one already exceeds 2
            // rows, so parts end after 3 and 6 rows and not after 2 or 4.
            set_store_part_rows(2);
            set_store_part_hook([](uint64_t stored) {
                db::Connection& c = *g_parts_seen.connection;
                // The crawl under way is found through crawl_job_stores, which ties the job to its
                // crawl id while the crawl is not yet in crawls. The counts are kept as one text
                // per part, so the order of the calls is checked too.
                g_parts_seen.at_each.push_back(
                    std::to_string(stored) + ": crawls " + std::to_string(testing::count(c, "SELECT COUNT(*) FROM crawls WHERE ?1", 1)) +
                    ", stored " + std::to_string(testing::count(c, "SELECT COUNT(*) FROM crawl_rows WHERE crawl_id=(SELECT crawl_id FROM crawl_job_stores WHERE job_id='job-1') AND ?1", 1)) +
                    ", checkpoints " + std::to_string(testing::count(c, "SELECT COUNT(*) FROM crawl_job_rows WHERE job_id='job-1' AND ?1", 1)));
            });
        }
        ~Knobs() {
            set_store_part_rows(0);
            set_store_part_hook(nullptr);
        }
    } knobs;
    // Filled before the first store, since the hook follows the connection pointer without a
    // check.
    g_parts_seen = {&parted, {}};
    auto walk_failing_at = [&rows](size_t fail_at) { return walk_in_chunks(rows, 3, fail_at); };

    // The walk fails where the chunk at 6 would begin. By then two parts with six rows have been
    // moved out of the checkpoints, and they have to be put back.
    EXPECT_EQ(store_crawl(parted, "p", "https://example.com/", rows.size(), walk_failing_at(6), "job-1").message(),
              "the walk failed");
    // Stored rows and checkpoints add up to seven each time, 3 + 4 and 6 + 1, so no row is lost or
    // held twice between parts.
    EXPECT_EQ(g_parts_seen.at_each, (std::vector<std::string>{"3: crawls 1, stored 3, checkpoints 4",
                                                               "6: crawls 1, stored 6, checkpoints 1"}));
    // Positions and JSON must match the text noted before the store, so a row count alone would
    // not be enough to pass. The other job's two rows stay as they were.
    EXPECT_EQ(column(job_rows, "job-1"), checkpoints);
    EXPECT_EQ(column(job_rows, "job-2"), "0{}\n1{}\n");
    for (const char* table : {"crawl_rows", "crawl_row_index", "crawl_job_stores"})
        EXPECT_EQ(testing::count(parted, lk::cat("SELECT COUNT(*) FROM ", table, " WHERE crawl_id>?1").c_str(), 1), 0) << table;

    // Cleared so that the second store is compared with its own calls and not with those of the
    // failed one.
    g_parts_seen.at_each.clear();
    Result<int64_t> id = store_crawl(parted, "p", "https://example.com/", rows.size(), walk_failing_at(99), "job-1");
    ASSERT_TRUE(id.ok()) << id.message();
    // The same two calls as before: the seventh row is stored with the final step, after which the
    // hook is not called.
    EXPECT_EQ(g_parts_seen.at_each, (std::vector<std::string>{"3: crawls 1, stored 3, checkpoints 4",
                                                               "6: crawls 1, stored 6, checkpoints 1"}));
    // Besides rows and facets this compares the groups with their lifecycles, so the stored parts
    // must not have been taken for an earlier crawl of the project.
    EXPECT_EQ(stored_tables(parted, *id), stored_tables(whole, *reference));
    EXPECT_EQ(column(job_rows, "job-1"), "");
    EXPECT_EQ(column(job_rows, "job-2"), "0{}\n1{}\n");
    EXPECT_EQ(testing::count(parted, "SELECT COUNT(*) FROM crawl_job_stores WHERE ?1", 1), 0);
    EXPECT_EQ(testing::count(parted, "SELECT COUNT(*) FROM crawl_jobs WHERE crawl_id=?1", *id), 1);
    // The id taken by the failed store is not handed out again.
    EXPECT_EQ(*id, *reference + 1);
}

// The hook opens the database by this path. It is global because the hook lambda captures nothing.
std::string g_deleted_db_path;

// A project deleted between two parts of its job's store takes the parts with it, and the store
// then stores nothing.
TEST(StoreCrawl, AProjectDeletedBetweenTwoPartsOfItsStoreGetsNoCrawl) {
    // The process id in the name keeps test processes running at the same time out of each other's
    // directory.
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("larkspan-parts-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    g_deleted_db_path = (dir / "data.db").string();
    {
        // The database is a real file because the hook needs a second connection to the same data,
        // which a plain ":memory:" database cannot give. The block closes this connection before
        // the directory is removed.
        db::Connection connection = testing::open_storage_db(g_deleted_db_path);
        ASSERT_TRUE(connection.execute_batch(
            "CREATE TABLE crawl_jobs(project_id TEXT PRIMARY KEY,job_id TEXT NOT NULL,crawl_id INTEGER);"
            "INSERT INTO crawl_jobs VALUES('p','job-1',NULL);"
            "CREATE TABLE auth_profiles(project_id TEXT,keychain_account TEXT);"
            "CREATE TABLE app_state(key TEXT PRIMARY KEY,value TEXT);").ok());
        const std::vector<CrawlRow> rows = mixed_rows();
        set_store_part_rows(2);
        set_store_part_hook([](uint64_t stored) {
            // With seven rows in chunks of 3 the hook would be called at 3 and at 6. The project
            // is deleted at 3 only, when one part is stored and more rows are still to come.
            if (stored != 3) return;
            // The deletion takes a guarded connection, so a new one is built around a second open
            // of the file. It can write because the store has committed its part and holds no
            // write transaction while the hook runs.
            Guarded<db::Connection> other(std::in_place, testing::open_storage_db(g_deleted_db_path));
            Status deleted = delete_project_data(other, "p");
            EXPECT_TRUE(deleted.ok()) << deleted.message();
        });
        Result<int64_t> id =
            store_crawl(connection, "p", "https://example.com/", rows.size(), walk_in_chunks(rows, 3), "job-1");
        // Both settings are put back before the checks, and no ASSERT stands between setting and
        // resetting them that could leave them in place for later tests.
        set_store_part_rows(0);
        set_store_part_hook(nullptr);
        EXPECT_EQ(id.message(), "The crawl's project was deleted while its crawl was stored");
        // This test inserts no checkpoints, so a zero in crawl_job_rows shows that the failing
        // store did not put the deleted project's rows back there.
        for (const char* table : {"crawls", "crawl_rows", "crawl_row_index", "crawl_job_stores", "crawl_job_rows"})
            EXPECT_EQ(testing::count(connection, lk::cat("SELECT COUNT(*) FROM ", table, " WHERE ?1"), 1), 0) << table;
    }
    std::filesystem::remove_all(dir);
}

// A crawl stored a chunk at a time writes its row facets with each chunk: the same rows as the
// whole crawl's facets written at once (what a rebuild writes), tabs, labels and segments.
TEST(StoreCrawl, RowFacetsWrittenByChunkAreTheWholeCrawlsFacets) {
    std::vector<CrawlRow> rows;
    for (int i = 0; i < 23; ++i) {
        // The three rules overlap on purpose: row 0 meets all of them, row 12 has issues under two
        // tabs, and row 1 has none. Rows without issues are needed to see that they stay out of
        // the issues segment.
        CrawlRow row = i % 3 == 0 ? testing::row_with_issue("https://example.com/" + std::to_string(i), "H1",
                                                            {"Missing", "Multiple"})
                                  : testing::html_row("https://example.com/" + std::to_string(i));
        // The issue is added without the tab being put in the row's tab list, so its label facet
        // has to come from the issues alone.
        if (i % 4 == 0) row.issues["Page Titles"] = {"Missing"};
        if (i % 5 == 0) row.tabs.push_back("Images");
        rows.push_back(std::move(row));
    }
    db::Connection connection = testing::open_storage_db();
    Result<int64_t> id = store_crawl(connection, "p", "https://example.com/", rows.size(),
                                     [&](const CrawlRowChunkVisitor& visit) -> Status {
                                         // Chunks of 5 over 23 rows start at 0, 5, 10, 15 and 20,
                                         // and the last holds the three rows 20 to 22.
                                         for (size_t first = 0; first < rows.size(); first += 5) {
                                             std::vector<CrawlRow> chunk(
                                                 rows.begin() + static_cast<ptrdiff_t>(first),
                                                 rows.begin() + static_cast<ptrdiff_t>(std::min(rows.size(), first + 5)));
                                             TRY_STATUS(visit(first, chunk));
                                         }
                                         return ok_status();
                                     });
    ASSERT_TRUE(id.ok()) << id.message();
    auto facet_rows = [&] {
        auto read = connection.query_rows(
            "SELECT tab||'/'||label||'/'||position FROM crawl_row_facets WHERE crawl_id=?1 ORDER BY tab,label,position",
            {*id}, [](db::Statement& s) { return s.column_text(0); });
        EXPECT_TRUE(read.ok()) << read.message();
        return read.ok() ? *read : std::vector<std::string>{};
    };
    // The rows are copied out now, because the rebuild below writes to the same crawl and the
    // comparison needs the state before it.
    const std::vector<std::string> by_chunk = facet_rows();
    // Row 21 is divisible by 3 and row 20 by 5, and both are in the last, partial chunk. Finding
    // them shows that the positions go on across chunks and do not start again at 0. An empty
    // label between the slashes marks membership of the tab itself.
    EXPECT_NE(std::find(by_chunk.begin(), by_chunk.end(), "H1/Multiple/21"), by_chunk.end());
    EXPECT_NE(std::find(by_chunk.begin(), by_chunk.end(), "Images//20"), by_chunk.end());
    // The rebuild writes the derived tables of the same crawl from the full list. Any facet that
    // the chunked store left out or added would make the two lists differ.
    ASSERT_TRUE(store_crawl_derived_tables(connection, *id, build_crawl_facets(rows), rows).ok());
    EXPECT_EQ(by_chunk, facet_rows());
}

}  // namespace
}  // namespace lk::storage

namespace lk::storage {
namespace {

// Finds a line such as "VmRSS:   1234 kB" and returns 1234: atol skips the blanks and stops at the
// unit. The colon in the wanted text keeps a name from matching a longer one that begins with it.
// A missing file or field gives -1.
long status_kib(const char* field) {
    std::ifstream in("/proc/self/status");
    const std::string want = std::string(field) + ":";
    for (std::string line; std::getline(in, line);)
        if (line.rfind(want, 0) == 0) return std::atol(line.c_str() + want.size());
    return -1;
}

// How far the process's resident memory rose above where it was while a crawl of `count` rows
// was stored from a walk that makes each chunk as it goes, so that only the store's own lists
// and texts stay across the chunks. Each row is in ten tabs and has ten labels.
double store_peak_mib(const std::string& path, uint64_t count) {
    // The database is a file because the pages of an in-memory one would count as resident memory
    // and hide the size of the store's own lists.
    db::Connection connection = testing::open_storage_db(path);
    EXPECT_TRUE(connection.execute_batch("PRAGMA journal_mode=WAL").ok());
    auto walk = [count](const CrawlRowChunkVisitor& visit) -> Status {
        for (uint64_t first = 0; first < count; first += 1000) {
            // The chunk lives for one round only, so the walk never holds more than 1,000 rows and
            // its share of the peak does not grow with the count.
            std::vector<CrawlRow> chunk;
            for (uint64_t position = first; position < std::min(count, first + 1000); ++position) {
                CrawlRow row = testing::html_row("https://example.com/p/" + std::to_string(position));
                row.contentType = "image/png";  // a file: judged by no requirement of a page's own
                // These tabs come on top of the "Internal" tab from html_row. The ten labels sit
                // under "Labels", which is not in the tab list, so they add label memberships
                // without a further tab.
                for (int k = 0; k < 10; ++k) {
                    row.tabs.push_back("Tab " + std::to_string(k));
                    row.issues["Labels"].push_back("Label " + std::to_string(k));
                }
                chunk.push_back(std::move(row));
            }
            TRY_STATUS(visit(first, chunk));
        }
        return ok_status();
    };
    // Free memory is given back before the starting value is read. Otherwise the store could reuse
    // pages that are already resident and the rise would look too small.
    return_free_memory();
    const long before = status_kib("VmRSS");
    // The temporary stream is flushed and closed at the end of this statement, so the reset has
    // happened before the store begins.
    std::ofstream("/proc/self/clear_refs") << "5";  // the high-water mark starts again from here
    EXPECT_TRUE(store_crawl(connection, "p", "https://example.com/", count, walk).ok());
    // Both readings are in KiB, so dividing by 1024 gives MiB. The high-water mark is used because
    // the store frees its lists before it returns.
    return static_cast<double>(status_kib("VmHWM") - before) / 1024.0;
}

// The variable both marks a process as the measuring child and carries the number of rows it has
// to store.
constexpr const char* kPeakRowsVariable = "LARKSPAN_STORE_PEAK_ROWS";

// Each size in a process of its own (this test binary again, running this test alone): in one
// process the second store would take memory the first freed, which the high-water mark does
// not see.
double store_peak_in_child(const std::string& dir, uint64_t count) {
    // The link is resolved here because popen starts a shell, and inside it /proc/self/exe would
    // name the shell and not this binary.
    const std::string self = std::filesystem::canonical("/proc/self/exe").string();
    // One arena: the store's threads otherwise spread its lists over arenas of their own, and the
    // peak over the allocator's spread (a hundred bytes a row from run to run).
    const std::string command = "MALLOC_ARENA_MAX=1 " + std::string(kPeakRowsVariable) + "=" + std::to_string(count) +
                                " STORE_PEAK_FILE='" + dir + "/" + std::to_string(count) + ".sqlite3' '" + self +
                                "' --gtest_filter=StoreCrawl.ThePeakGrowsByTheListsARowJoins";
    FILE* child = ::popen(command.c_str(), "r");
    if (child == nullptr) return -1;
    std::string out;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, child) != nullptr) out += buffer;
    ::pclose(child);
    // The child prints gtest's own lines as well, so the value is found by its label. The label is
    // 15 characters long, and atof reads from there to the end of the number.
    const size_t at = out.find("store_peak_mib=");
    EXPECT_NE(at, std::string::npos) << out;
    return at == std::string::npos ? -1 : std::atof(out.c_str() + at + 15);
}

// The store holds what counts over the whole crawl as it walks the chunks: each row's place in
// every list it joins, its URL for the groups' lists, and one crawl-wide text at a time as it is
// written. Ten times the rows then take a few hundred bytes a row more at the peak; positions
// kept as 64-bit integers and the texts copied on their way into SQLite took 680 to 740.
TEST(StoreCrawl, ThePeakGrowsByTheListsARowJoins) {
#if defined(__SANITIZE_ADDRESS__)
    // GCC defines __SANITIZE_ADDRESS__, while Clang answers through __has_feature. The second test
    // is nested because a preprocessor without __has_feature could not parse the call in a
    // combined condition.
    GTEST_SKIP() << "the sanitizer's allocator keeps freed memory in quarantine and pads every block";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    GTEST_SKIP() << "the sanitizer's allocator keeps freed memory in quarantine and pads every block";
#endif
#endif
    // The child enters the same test and must leave here, before the code that starts children, or
    // each child would start two more.
    if (const char* rows = std::getenv(kPeakRowsVariable)) {
        std::cout << "store_peak_mib=" << store_peak_mib(std::getenv("STORE_PEAK_FILE"), std::stoull(rows)) << "\n";
        return;
    }
    // Where /proc gives no high-water mark the reader returns -1, and the test stops here before
    // any child is started.
    ASSERT_GT(status_kib("VmHWM"), 0);
    // mkdtemp writes the chosen name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char dir[] = "/tmp/store-peak-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    const double small = store_peak_in_child(dir, 5000);
    const double large = store_peak_in_child(dir, 50000);
    std::filesystem::remove_all(dir);
    ASSERT_GT(small, 0);
    // Subtracting the small run removes what every store needs whatever its size, and 45,000 is
    // the difference in rows. A rise of 12 MiB between the runs would be 12 * 1,048,576 / 45,000,
    // about 280 bytes a row.
    const double bytes_a_row = (large - small) * 1024 * 1024 / 45000;
    std::cout << "store peak " << small << " MiB at 5,000 rows, " << large << " MiB at 50,000: " << bytes_a_row
              << " bytes a row\n";
    // The limit of 450 bytes a row allows the large run about 19.3 MiB more than the small one. It
    // lies well below the 680 to 740 named above, so going back to either of those costs can be
    // noticed while ordinary variation between runs has room.
    EXPECT_LT(bytes_a_row, 450);
}

}  // namespace
}  // namespace lk::storage
