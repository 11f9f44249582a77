#include "lib/storage/store_crawl.h"

#include <system_error>
#include <thread>
#include <utility>

#include "lib/storage/crawl_facets.h"
#include "lib/storage/crawl_lists.h"
#include "lib/storage/derived_version.h"
#include "lib/storage/issue_groups.h"
#include "lib/storage/recommendations.h"
#include "lib/storage/requirements.h"
#include "lib/storage/stored_rows.h"
#include "lib/storage/view_indexes.h"
#include "platform/base/strings.h"

namespace lk::storage {

namespace {

constexpr const char* kWalkMismatchText = "The crawl's rows changed while they were stored";

}  // namespace

Result<int64_t> store_crawl(db::Connection& connection, const std::string& project_id,
                            const std::string& start_url, const std::vector<analysis::CrawlRow>& rows) {
    return store_crawl(connection, project_id, start_url, rows.size(),
                       [&rows](const CrawlRowChunkVisitor& visit) { return visit(0, rows); });
}

// The write-ahead log holds every page a store wrote until a checkpoint copies them into the
// file, and SQLite keeps the log's file at its largest size afterwards: after a million rows that
// was gigabytes left beside the data file. Once the crawl is committed the log is folded back and
// truncated; should a reader still hold an old snapshot, the size limit truncates it at the next
// reset instead. Neither can fail the store: the crawl is in the file either way.
void bound_write_ahead_log(db::Connection& connection) {
    (void)connection.execute_batch("PRAGMA journal_size_limit=67108864");
    // The copy first, beside other writers; the truncating checkpoint after it holds new writers
    // back only while it copies what they committed meanwhile.
    (void)connection.query_i64("PRAGMA wal_checkpoint(PASSIVE)");
    (void)connection.query_i64("PRAGMA wal_checkpoint(TRUNCATE)");
}

namespace {

Result<int64_t> store_walked_crawl(db::Connection& connection, const std::string& project_id,
                                   const std::string& start_url, uint64_t count, const CrawlRowWalk& walk,
                                   const std::string* job_id) {
    TRY_STATUS(connection.execute_batch(lk::cat(
        "CREATE TABLE IF NOT EXISTS crawl_rows(crawl_id INTEGER NOT NULL,position INTEGER NOT NULL,row_json TEXT NOT NULL,PRIMARY KEY(crawl_id,position));",
        kCreateIssueGroupsTable, ";", kCreateIssueGroupsIndex, ";",
        "CREATE TABLE IF NOT EXISTS crawl_facets(crawl_id INTEGER PRIMARY KEY,facets_json TEXT NOT NULL);")));
    TRY_STATUS(ensure_derived_versions_table(connection));

    // The previous crawl is looked up before the new one exists; not finding it (or failing
    // to read its keys) only means fewer groups count as persistent.
    IssueKeySet previous_keys;
    if (Result<int64_t> previous = newest_crawl_id(connection, project_id); previous.ok())
        (void)collect_issue_group_keys(connection, *previous, previous_keys);

    return connection.transaction([&]() -> Result<int64_t> {
        TRY_STATUS(connection.execute(
            "INSERT INTO crawls(project_id,start_url,url_count,results_json) VALUES(?1,?2,?3,'[]')",
            {project_id, start_url, static_cast<int64_t>(count)}));
        const int64_t crawl_id = connection.last_insert_rowid();
        // Earlier versions kept a second index on crawl_row_facets with the primary key's
        // columns; it doubled the cost of every row facet written and served no query.
        TRY_STATUS(connection.execute_batch("DROP INDEX IF EXISTS idx_crawl_row_facets_page"));
        // So did crawl_rows (idx_crawl_rows_crawl); and a file of an earlier version keeps the row
        // facets in a rowid table, which held each of them twice.
        TRY_STATUS(connection.execute_batch("DROP INDEX IF EXISTS idx_crawl_rows_crawl"));
        TRY_STATUS(ensure_crawl_view_tables(connection));
        TRY_STATUS(compact_crawl_row_facets(connection));
        // A job's checkpoints are a second copy of the rows, which nothing reads once the crawl is
        // stored (a restart resumes only running and paused jobs). They go before the rows are
        // written, so the pages they free hold the stored rows and the file does not grow by a
        // second copy: at the walk's start, while its first chunk is made. Other connections
        // still see them until the commit, the walk's reads among them. When they are all the
        // table holds, the table is emptied at once (SQLite then frees its pages without taking
        // the rows out one by one).
        auto clear_checkpoints = [&]() -> Status {
            if (!job_id) return ok_status();
            TRY(int64_t others, connection.query_i64(
                "SELECT EXISTS(SELECT 1 FROM crawl_job_rows WHERE job_id<>?1)", {*job_id}));
            if (others == 0) {
                TRY_STATUS(connection.execute("DELETE FROM crawl_job_rows"));
                return ok_status();
            }
            // A range at a time: SQLite gathers the rowids a DELETE matches before it deletes
            // them, which for a million rows would be megabytes held at once.
            TRY(db::Statement clear, connection.prepare(
                "DELETE FROM crawl_job_rows WHERE job_id=?1 AND position>=?2 AND position<?3"));
            constexpr int64_t kClearedTogether = 4096;
            for (int64_t from = 0; from < static_cast<int64_t>(count); from += kClearedTogether)
                TRY_STATUS(clear.execute({*job_id, from, from + kClearedTogether}));
            TRY_STATUS(connection.execute("DELETE FROM crawl_job_rows WHERE job_id=?1", {*job_id}));
            return ok_status();
        };

        // One walk: each chunk's rows and index entries are written while what counts over the
        // whole crawl (facets with their positions, segments, issue groups, requirement results)
        // is gathered, and written after the last chunk. Reading and finishing the rows is most
        // of the cost, so they are walked once.
        CrawlFacetsBuilder facet_builder;
        SegmentPositions segments;
        IssueGroupCollector group_collector(/*keep_affected=*/true);
        RequirementCollector requirement_collector;
        uint64_t written = 0;
        auto store_chunk = [&](uint64_t first, const std::vector<analysis::CrawlRow>& chunk,
                               const std::vector<RowTexts>* texts) -> Status {
            if (first != written) return Error(kWalkMismatchText);
            if (texts != nullptr && texts->size() != chunk.size()) return Error(kWalkMismatchText);
            // What counts over the crawl is taken on a thread of its own while the rows and their
            // index entries are written: the store's thread only writes.
            auto count_chunk = [&] {
                for (size_t k = 0; k < chunk.size(); ++k) {
                    facet_builder.add(chunk[k], first + k);
                    group_collector.add(chunk[k]);
                    requirement_collector.add(chunk[k]);
                }
            };
            // A jthread: joined on every way out, an exception's included (it reads the chunk).
            std::jthread counting;
            try {
                counting = std::jthread(count_chunk);
            } catch (const std::system_error&) {
                count_chunk();
            }
            Status rows_written = insert_crawl_rows(connection, crawl_id, chunk, first, texts);
            if (rows_written.ok())
                rows_written = append_crawl_row_index(connection, crawl_id, chunk, first, segments, texts);
            if (counting.joinable()) counting.join();
            TRY_STATUS(rows_written);
            written += chunk.size();
            return ok_status();
        };
        const CrawlRowChunkVisitor visitor =
            CrawlRowChunkVisitor::taking_texts(store_chunk).with_start(clear_checkpoints);
        TRY_STATUS(walk(visitor));
        TRY_STATUS(visitor.begin());  // a walk of no rows
        if (written != count) return Error(kWalkMismatchText);
        CompactCrawlFacets facets = std::move(facet_builder).finish_compact();

        // What the walk gathered goes list by list, each freed once written, so the texts made
        // of one (a million rows' requirement cache is a hundred megabytes) never meet the others.
        {
            const KeptAffectedUrls affected = group_collector.finish_affected();
            const IssueGroups groups = std::move(group_collector).finish();
            TRY_STATUS(insert_issue_groups(
                connection,
                "INSERT INTO crawl_issue_groups(crawl_id,issue_class,issue_type,title,detail,impact,confidence,effort,url_count,urls_json,priority,lifecycle,fixability) VALUES(?1,?2,?3,?4,?5,?6,'High',?7,?8,?9,?10,?11,?12)",
                crawl_id, groups, previous_keys));
            // After the groups: the triggers then find nothing to drop.
            TRY_STATUS(store_affected_urls(connection, crawl_id, affected));
        }
        {
            const std::string requirements_json = requirement_collector.json();
            requirement_collector = RequirementCollector();
            TRY_STATUS(store_requirement_results_json(connection, crawl_id, requirements_json));
        }
        TRY_STATUS(append_crawl_view_indexes(connection, crawl_id, facets));
        TRY_STATUS(store_crawl_row_facets(connection, crawl_id, facets, segments));
        segments = {};
        {
            TRY(std::string facets_json, crawl_facets_to_json(facets));
            facets = {};
            TRY_STATUS(connection.execute("INSERT OR REPLACE INTO crawl_facets(crawl_id,facets_json) VALUES(?1,?2)",
                                          {crawl_id, db::LargeText{facets_json}}));
        }
        TRY_STATUS(materialize_recommendations(connection, crawl_id));
        // The rows come with today's cross-row marks, so nothing of this crawl needs an upgrade.
        TRY_STATUS(mark_crawl_derived_version(connection, crawl_id));
        if (job_id) {
            // Readers of the job's released rows find them in the stored crawl from this commit
            // on, and a start-up after a crash before the job's final state sees the crawl stored.
            TRY_STATUS(connection.execute("UPDATE crawl_jobs SET crawl_id=?2 WHERE job_id=?1", {*job_id, crawl_id}));
        }
        return crawl_id;
    });
}

}  // namespace

Result<int64_t> store_crawl(db::Connection& connection, const std::string& project_id,
                            const std::string& start_url, uint64_t count, const CrawlRowWalk& walk) {
    Result<int64_t> stored = store_walked_crawl(connection, project_id, start_url, count, walk, nullptr);
    if (stored.ok()) bound_write_ahead_log(connection);
    return stored;
}

Result<int64_t> store_crawl(db::Connection& connection, const std::string& project_id,
                            const std::string& start_url, uint64_t count, const CrawlRowWalk& walk,
                            const std::string& job_id) {
    // Folding the log back copies every page the store wrote a second time (about a third of
    // the store's time): the commit leaves that to the caller, who does it once the job's end
    // is told, instead of SQLite's automatic checkpoint doing it inside the commit.
    (void)connection.execute_batch("PRAGMA wal_autocheckpoint=0");
    Result<int64_t> stored = store_walked_crawl(connection, project_id, start_url, count, walk, &job_id);
    (void)connection.execute_batch("PRAGMA wal_autocheckpoint=1000");
    return stored;
}

}  // namespace lk::storage
