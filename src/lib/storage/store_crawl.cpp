#include "lib/storage/store_crawl.h"

#include <algorithm>
#include <atomic>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "lib/storage/affected_urls.h"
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

std::atomic<uint64_t> g_part_rows{0};
std::atomic<void (*)(uint64_t)> g_part_hook{nullptr};

constexpr const char* kProjectGoneText = "The crawl's project was deleted while its crawl was stored";

// A job's crawl goes into the file in about this many parts, each at least kMinPartRows rows
// (whole chunks of the walk), so the log never holds more than a part beside the file.
constexpr uint64_t kStoreParts = 16;
constexpr uint64_t kMinPartRows = 4096;

uint64_t part_rows_for(uint64_t count) {
    if (const uint64_t set = g_part_rows.load(std::memory_order_relaxed)) return set;
    return std::max<uint64_t>(count / kStoreParts, kMinPartRows);
}

Status create_store_tables(db::Connection& connection) {
    TRY_STATUS(connection.execute_batch(lk::cat(
        "CREATE TABLE IF NOT EXISTS crawl_rows(crawl_id INTEGER NOT NULL,position INTEGER NOT NULL,row_json TEXT NOT NULL,PRIMARY KEY(crawl_id,position));",
        kCreateIssueGroupsTable, ";", kCreateIssueGroupsIndex, ";",
        "CREATE TABLE IF NOT EXISTS crawl_facets(crawl_id INTEGER PRIMARY KEY,facets_json TEXT NOT NULL);")));
    return ensure_derived_versions_table(connection);
}

// What a store changes in the file's layout before its first row, inside its transaction.
Status prepare_store_layout(db::Connection& connection) {
    // Earlier versions kept a second index on crawl_row_facets with the primary key's
    // columns; it doubled the cost of every row facet written and served no query.
    TRY_STATUS(connection.execute_batch("DROP INDEX IF EXISTS idx_crawl_row_facets_page"));
    // So did crawl_rows (idx_crawl_rows_crawl); and a file of an earlier version keeps the row
    // facets in a rowid table, which held each of them twice.
    TRY_STATUS(connection.execute_batch("DROP INDEX IF EXISTS idx_crawl_rows_crawl"));
    TRY_STATUS(ensure_crawl_view_tables(connection));
    return compact_crawl_row_facets(connection);
}

// The previous crawl is looked up before the new one exists; not finding it (or failing to read
// its keys) only means fewer groups count as persistent.
IssueKeySet previous_issue_keys(db::Connection& connection, const std::string& project_id) {
    IssueKeySet keys;
    if (Result<int64_t> previous = newest_crawl_id(connection, project_id); previous.ok())
        (void)collect_issue_group_keys(connection, *previous, keys);
    return keys;
}

// One walk: each chunk's rows and index entries are written while what counts over the whole
// crawl (facets with their positions, segments, issue groups, requirement results) is gathered,
// and written after the last chunk. Reading and finishing the rows is most of the cost, so they
// are walked once.
class CrawlWriter {
public:
    explicit CrawlWriter(db::Connection& connection) : connection_(connection) {}
    void set_crawl(int64_t crawl_id) { crawl_id_ = crawl_id; }
    uint64_t written() const { return written_; }

    Status write_chunk(uint64_t first, const std::vector<analysis::CrawlRow>& chunk, const std::vector<RowTexts>* texts) {
        if (first != written_) return Error(kWalkMismatchText);
        if (texts != nullptr && texts->size() != chunk.size()) return Error(kWalkMismatchText);
        // What counts over the crawl is taken on a thread of its own while the rows and their
        // index entries are written: the store's thread only writes.
        auto count_chunk = [&] {
            for (size_t k = 0; k < chunk.size(); ++k) {
                facet_builder_.add(chunk[k], first + k);
                group_collector_.add(chunk[k]);
                requirement_collector_.add(chunk[k]);
            }
        };
        // A jthread: joined on every way out, an exception's included (it reads the chunk).
        std::jthread counting;
        try {
            counting = std::jthread(count_chunk);
        } catch (const std::system_error&) {
            count_chunk();
        }
        Status rows_written = insert_crawl_rows(connection_, crawl_id_, chunk, first, texts);
        if (rows_written.ok())
            rows_written = append_crawl_row_index(connection_, crawl_id_, chunk, first, segments_, texts);
        if (counting.joinable()) counting.join();
        TRY_STATUS(rows_written);
        written_ += chunk.size();
        return ok_status();
    }

    // After the last chunk, with the crawl's row in place. What the walk gathered goes list by
    // list, each freed once written, so the texts made of one (a million rows' requirement cache
    // is a hundred megabytes) never meet the others.
    Status write_lists(const IssueKeySet& previous_keys) {
        CompactCrawlFacets facets = std::move(facet_builder_).finish_compact();
        {
            const KeptAffectedUrls affected = group_collector_.finish_affected();
            const IssueGroups groups = std::move(group_collector_).finish();
            TRY_STATUS(insert_issue_groups(
                connection_,
                "INSERT INTO crawl_issue_groups(crawl_id,issue_class,issue_type,title,detail,impact,confidence,effort,url_count,urls_json,priority,lifecycle,fixability) VALUES(?1,?2,?3,?4,?5,?6,'High',?7,?8,?9,?10,?11,?12)",
                crawl_id_, groups, previous_keys));
            // After the groups: the triggers then find nothing to drop.
            TRY_STATUS(store_affected_urls(connection_, crawl_id_, affected));
        }
        {
            const std::string requirements_json = requirement_collector_.json();
            requirement_collector_ = RequirementCollector();
            TRY_STATUS(store_requirement_results_json(connection_, crawl_id_, requirements_json));
        }
        TRY_STATUS(append_crawl_view_indexes(connection_, crawl_id_, facets));
        TRY_STATUS(store_crawl_row_facets(connection_, crawl_id_, facets, segments_));
        segments_ = {};
        {
            TRY(std::string facets_json, crawl_facets_to_json(facets));
            facets = {};
            TRY_STATUS(connection_.execute("INSERT OR REPLACE INTO crawl_facets(crawl_id,facets_json) VALUES(?1,?2)",
                                           {crawl_id_, db::LargeText{facets_json}}));
        }
        TRY_STATUS(materialize_recommendations(connection_, crawl_id_));
        // The rows come with today's cross-row marks, so nothing of this crawl needs an upgrade.
        return mark_crawl_derived_version(connection_, crawl_id_);
    }

private:
    db::Connection& connection_;
    int64_t crawl_id_ = 0;
    uint64_t written_ = 0;
    CrawlFacetsBuilder facet_builder_;
    SegmentPositions segments_;
    IssueGroupCollector group_collector_{/*keep_affected=*/true};
    RequirementCollector requirement_collector_;
};

Result<int64_t> store_in_one_transaction(db::Connection& connection, const std::string& project_id,
                                         const std::string& start_url, uint64_t count, const CrawlRowWalk& walk) {
    TRY_STATUS(create_store_tables(connection));
    const IssueKeySet previous_keys = previous_issue_keys(connection, project_id);
    return connection.transaction([&]() -> Result<int64_t> {
        TRY_STATUS(connection.execute(
            "INSERT INTO crawls(project_id,start_url,url_count,results_json) VALUES(?1,?2,?3,'[]')",
            {project_id, start_url, static_cast<int64_t>(count)}));
        const int64_t crawl_id = connection.last_insert_rowid();
        TRY_STATUS(prepare_store_layout(connection));
        CrawlWriter writer(connection);
        writer.set_crawl(crawl_id);
        TRY_STATUS(walk(CrawlRowChunkVisitor::taking_texts(
            [&](uint64_t first, const std::vector<analysis::CrawlRow>& chunk, const std::vector<RowTexts>* texts) {
                return writer.write_chunk(first, chunk, texts);
            })));
        if (writer.written() != count) return Error(kWalkMismatchText);
        TRY_STATUS(writer.write_lists(previous_keys));
        return crawl_id;
    });
}

// The id the next crawls row would get, taken now: the crawl's rows are written under it before
// the row itself, and no other crawl may get it meanwhile. crawls.id is AUTOINCREMENT, so SQLite
// never hands out an id at or below sqlite_sequence's.
Result<int64_t> reserve_crawl_id(db::Connection& connection) {
    TRY(int64_t id, connection.query_i64(
        "SELECT MAX(COALESCE((SELECT seq FROM sqlite_sequence WHERE name='crawls'),0),"
        "COALESCE((SELECT MAX(id) FROM crawls),0))+1"));
    TRY_STATUS(connection.execute(
        "INSERT INTO sqlite_sequence(name,seq) SELECT 'crawls',0 WHERE NOT EXISTS(SELECT 1 FROM sqlite_sequence WHERE name='crawls')"));
    TRY_STATUS(connection.execute("UPDATE sqlite_sequence SET seq=?1 WHERE name='crawls'", {id}));
    return id;
}

Status take_back_partial_store(db::Connection& connection, const std::string& job_id, int64_t crawl_id) {
    TRY(int64_t last, connection.query_i64("SELECT COALESCE(MAX(position),-1) FROM crawl_rows WHERE crawl_id=?1",
                                           {crawl_id}));
    // From the end, a part at a time, each with the log folded after it, like the store's parts.
    // A job gone with its project gets nothing back.
    for (int64_t to = last + 1; to > 0;) {
        const int64_t from = std::max<int64_t>(0, to - static_cast<int64_t>(kMinPartRows));
        TRY_STATUS(connection.transaction([&]() -> Status {
            TRY_STATUS(connection.execute(
                "INSERT OR IGNORE INTO crawl_job_rows(job_id,position,row_json) SELECT ?1,position,row_json FROM "
                "crawl_rows WHERE crawl_id=?2 AND position>=?3 AND position<?4 AND "
                "EXISTS(SELECT 1 FROM crawl_jobs WHERE job_id=?1)",
                {job_id, crawl_id, from, to}));
            TRY_STATUS(connection.execute("DELETE FROM crawl_rows WHERE crawl_id=?1 AND position>=?2 AND position<?3",
                                          {crawl_id, from, to}));
            TRY_STATUS(connection.execute("DELETE FROM crawl_row_index WHERE crawl_id=?1 AND position>=?2 AND position<?3",
                                          {crawl_id, from, to}));
            return ok_status();
        }));
        bound_write_ahead_log(connection);
        to = from;
    }
    return connection.transaction([&]() -> Status {
        TRY_STATUS(connection.execute("DELETE FROM crawl_row_index WHERE crawl_id=?1", {crawl_id}));
        TRY_STATUS(connection.execute("DELETE FROM crawl_job_stores WHERE job_id=?1", {job_id}));
        return ok_status();
    });
}

// A job's crawl in parts. The job's checkpoints are a second copy of the rows, which nothing reads
// once the crawl is stored. Each part takes a range of positions over from them in one
// transaction: the chunks' checkpoints are deleted right after the walk has read them and before
// their rows are written, so the pages they free hold the stored rows, and after its commit the
// log is folded back into the file, so the next part's pages take the same room in the log. The
// last part writes what counts over the whole crawl, the crawl's row and the job's crawl_id, so
// the crawl appears whole or not at all. Until then crawl_job_stores names the crawl id the parts
// are written under, for the readers of the job's rows and for take_back_partial_stores.
Result<int64_t> store_in_parts(db::Connection& connection, const std::string& project_id, const std::string& start_url,
                               uint64_t count, const CrawlRowWalk& walk, const std::string& job_id) {
    TRY_STATUS(create_store_tables(connection));
    TRY_STATUS(connection.execute_batch(kCreateCrawlJobStoresTable));
    // A part stored by an earlier try of this job goes back first: the walk reads its rows
    // from the checkpoints.
    TRY_STATUS(take_back_partial_stores(connection, job_id));
    const IssueKeySet previous_keys = previous_issue_keys(connection, project_id);
    const uint64_t part_rows = part_rows_for(count);
    std::optional<int64_t> crawl_id;
    bool part_committed = false;
    uint64_t part_start = 0;
    CrawlWriter writer(connection);

    auto begin_part = [&]() -> Status {
        TRY_STATUS(connection.execute_batch("BEGIN IMMEDIATE"));
        if (crawl_id) return ok_status();
        TRY(int64_t id, reserve_crawl_id(connection));
        TRY_STATUS(connection.execute("INSERT INTO crawl_job_stores(job_id,crawl_id,project_id) VALUES(?1,?2,?3)",
                                      {job_id, id, project_id}));
        TRY_STATUS(prepare_store_layout(connection));
        crawl_id = id;
        writer.set_crawl(id);
        return ok_status();
    };
    auto begin_if_needed = [&]() -> Status { return connection.is_autocommit() ? begin_part() : ok_status(); };
    auto store_chunk = [&](uint64_t first, const std::vector<analysis::CrawlRow>& chunk,
                           const std::vector<RowTexts>* texts) -> Status {
        TRY_STATUS(begin_if_needed());
        TRY_STATUS(connection.execute("DELETE FROM crawl_job_rows WHERE job_id=?1 AND position>=?2 AND position<?3",
                                      {job_id, static_cast<int64_t>(first), static_cast<int64_t>(first + chunk.size())}));
        TRY_STATUS(writer.write_chunk(first, chunk, texts));
        // The part after the last chunk stays open for the crawl-wide lists.
        if (writer.written() - part_start < part_rows || writer.written() >= count) return ok_status();
        TRY_STATUS(connection.execute_batch("COMMIT"));
        part_committed = true;
        part_start = writer.written();
        bound_write_ahead_log(connection);
        if (void (*hook)(uint64_t) = g_part_hook.load()) hook(part_start);
        return ok_status();
    };
    auto run = [&]() -> Result<int64_t> {
        // The first part begins while the walk makes its first chunk.
        TRY_STATUS(walk(CrawlRowChunkVisitor::taking_texts(store_chunk).with_start(begin_if_needed)));
        TRY_STATUS(begin_if_needed());  // a walk of no rows
        if (writer.written() != count) return Error(kWalkMismatchText);
        if (part_committed) {
            // A project deleted since the first part took the parts' rows and their mark with it
            // (delete_project_data): the crawl must not appear now.
            TRY(int64_t marked, connection.query_i64(
                "SELECT COUNT(*) FROM crawl_job_stores WHERE job_id=?1 AND crawl_id=?2", {job_id, *crawl_id}));
            if (marked == 0) return Error(kProjectGoneText);
        }
        TRY_STATUS(connection.execute(
            "INSERT INTO crawls(id,project_id,start_url,url_count,results_json) VALUES(?1,?2,?3,?4,'[]')",
            {*crawl_id, project_id, start_url, static_cast<int64_t>(count)}));
        TRY_STATUS(writer.write_lists(previous_keys));
        TRY_STATUS(connection.execute("DELETE FROM crawl_job_rows WHERE job_id=?1", {job_id}));
        TRY_STATUS(connection.execute("DELETE FROM crawl_job_stores WHERE job_id=?1", {job_id}));
        // Readers of the job's released rows find them in the stored crawl from this commit on,
        // and a start-up after a crash before the job's final state sees the crawl stored.
        TRY_STATUS(connection.execute("UPDATE crawl_jobs SET crawl_id=?2 WHERE job_id=?1", {job_id, *crawl_id}));
        TRY_STATUS(connection.execute_batch("COMMIT"));
        return *crawl_id;
    };
    // A failure rolls the open part back and puts the committed parts' rows back among the
    // checkpoints, as a store in one transaction would have left them; should that fail too, the
    // next start-up does it.
    auto undo = [&] {
        if (!connection.is_autocommit()) (void)connection.execute_batch("ROLLBACK");
        if (part_committed) (void)take_back_partial_store(connection, job_id, *crawl_id);
    };
    Result<int64_t> stored = Error(kWalkMismatchText);
    try {
        stored = run();
    } catch (...) {
        undo();
        throw;
    }
    if (!stored.ok()) undo();
    return stored;
}

}  // namespace

Status take_back_partial_stores(db::Connection& connection, const std::optional<std::string>& job_id) {
    TRY(db::Statement query, connection.prepare("SELECT job_id,crawl_id FROM crawl_job_stores WHERE ?1 IS NULL OR job_id=?1"));
    TRY_STATUS(query.bind_all({job_id}));
    TRY(auto stores, db::collect_rows(query, [](db::Statement& row) -> Result<std::pair<std::string, int64_t>> {
        TRY(std::string job, row.column_text(0));
        TRY(int64_t crawl, row.column_i64(1));
        return std::pair{std::move(job), crawl};
    }));
    for (const auto& [job, crawl] : stores) TRY_STATUS(take_back_partial_store(connection, job, crawl));
    return ok_status();
}

Result<int64_t> store_crawl(db::Connection& connection, const std::string& project_id,
                            const std::string& start_url, uint64_t count, const CrawlRowWalk& walk) {
    Result<int64_t> stored = store_in_one_transaction(connection, project_id, start_url, count, walk);
    if (stored.ok()) bound_write_ahead_log(connection);
    return stored;
}

Result<int64_t> store_crawl(db::Connection& connection, const std::string& project_id,
                            const std::string& start_url, uint64_t count, const CrawlRowWalk& walk,
                            const std::string& job_id) {
    // Folding the log back copies every page the store wrote a second time: the last part's
    // commit leaves that to the caller, who does it once the job's end is told, instead of
    // SQLite's automatic checkpoint doing it inside the commit.
    (void)connection.execute_batch("PRAGMA wal_autocheckpoint=0");
    Result<int64_t> stored = store_in_parts(connection, project_id, start_url, count, walk, job_id);
    (void)connection.execute_batch("PRAGMA wal_autocheckpoint=1000");
    return stored;
}

void set_store_part_rows(uint64_t rows) { g_part_rows.store(rows); }

void set_store_part_hook(void (*hook)(uint64_t stored_rows)) { g_part_hook.store(hook); }

}  // namespace lk::storage
