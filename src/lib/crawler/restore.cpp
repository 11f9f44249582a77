#include "lib/crawler/restore.h"

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include "lib/crawler/live_rows.h"
#include "lib/storage/issue_groups.h"
#include "lib/storage/store_crawl.h"
#include "lib/storage/stored_rows.h"
#include "platform/db/connection.h"

namespace lk::crawler {

namespace {

struct StoredJob {
    CrawlJobStatus status;
    uint64_t limit = 0;
    std::string options_json;
    // When the row was last written (seconds since the epoch): the last moment the job ran.
    std::optional<int64_t> updated_at;
};

// The integer columns hold what the jobs wrote: unsigned values in their 64-bit pattern.
Result<StoredJob> read_job(db::Statement& row) {
    StoredJob job;
    TRY(job.status.projectId, row.column_text(0));
    TRY(job.status.jobId, row.column_text(1));
    TRY(job.status.startUrl, row.column_text(2));
    TRY(job.status.state, row.column_text(3));
    TRY(int64_t started_at, row.column_i64(4));
    TRY(int64_t url_count, row.column_i64(5));
    TRY(job.status.crawlId, row.column_optional_i64(6));
    TRY(job.status.error, row.column_optional_text(7));
    TRY(int64_t limit, row.column_i64(8));
    TRY(job.options_json, row.column_text(9));
    TRY(job.updated_at, row.column_optional_i64(10));
    job.status.startedAt = static_cast<uint64_t>(started_at);
    job.status.urlCount = static_cast<uint64_t>(url_count);
    // 0 is "no limit" and resumes as such.
    job.limit = static_cast<uint64_t>(limit);
    return job;
}

struct Resume {
    CrawlJobStatus status;
    uint64_t limit;
    std::optional<CrawlOptions> options;
};

// A job's checkpointed rows back as its live list. When every row reads as it was written, at
// positions 0, 1, ... with no gap, the rows stay in the file: the list counts them as
// checkpointed and its readers read them back from there, so a job of a million rows comes back
// without holding them. Otherwise (a damaged file, rows written before rows carried their tabs)
// the rows that read are held in memory, classified, as they always were.
Result<LiveRows> restore_live_list(db::Connection& connection, const std::string& job_id) {
    {
        LiveRows list{job_id, {}};
        TRY(db::Statement query,
            connection.prepare("SELECT position,row_json FROM crawl_job_rows WHERE job_id=?1 ORDER BY position"));
        TRY_STATUS(query.bind_all({job_id}));
        uint64_t count = 0;
        bool as_written = true;
        for (;;) {
            Result<bool> more = query.step();
            if (!more.ok()) {
                as_written = false;
                break;
            }
            if (!*more) break;
            Result<int64_t> position = query.column_i64(0);
            std::optional<analysis::CrawlRow> row = analysis::parse_stored_row(query.column_text(1));
            if (!position.ok() || *position != static_cast<int64_t>(count) || !row || row->tabs.empty()) {
                as_written = false;
                break;
            }
            list.facets.add(*row);
            ++count;
        }
        if (as_written) {
            list.rows.resize(count);
            list.checkpointed = count;
            return list;
        }
    }
    TRY(db::Statement query, connection.prepare("SELECT row_json FROM crawl_job_rows WHERE job_id=?1 ORDER BY position"));
    TRY_STATUS(query.bind_all({job_id}));
    return live_rows_of(job_id, share_rows(storage::decode_live_rows(query)));
}

Status restore_job(db::Connection& connection, const StoredJob& stored, std::vector<Resume>& resume) {
    CrawlJobStatus status = stored.status;
    Result<std::optional<CrawlOptions>> parsed = parse_crawl_options(stored.options_json);
    std::optional<CrawlOptions> options = parsed.ok() ? std::move(*parsed) : std::nullopt;
    if (status.state == "interrupted") {
        status.state = "running";
        TRY_STATUS(connection.execute(
            "UPDATE crawl_jobs SET state='running',error=NULL,updated_at=CURRENT_TIMESTAMP WHERE project_id=?1",
            {status.projectId}));
    }
    // A job whose crawl was stored before the process ended, and whose final state was never
    // written, has nothing left to crawl: its checkpoints went with the store. It is shown as
    // completed instead of starting over.
    if ((status.state == "running" || status.state == "paused") && status.crawlId) {
        status.state = "completed";
        TRY_STATUS(connection.execute(
            "UPDATE crawl_jobs SET state='completed',updated_at=CURRENT_TIMESTAMP WHERE project_id=?1 AND job_id=?2",
            {status.projectId, status.jobId}));
    }
    const bool active = status.state == "running" || status.state == "paused";
    // The time the application was closed is no crawling time: the clock moves forward by it,
    // so that the elapsed time, the rate and the ETA count only the time the job ran.
    if (active && stored.updated_at && *stored.updated_at >= static_cast<int64_t>(status.startedAt)) {
        const int64_t now = static_cast<int64_t>(std::time(nullptr));
        if (now > *stored.updated_at) {
            status.startedAt += static_cast<uint64_t>(now - *stored.updated_at);
            TRY_STATUS(connection.execute(
                "UPDATE crawl_jobs SET started_at=?2,updated_at=CURRENT_TIMESTAMP WHERE project_id=?1",
                {status.projectId, static_cast<int64_t>(status.startedAt)}));
        }
    }
    uint64_t row_count = 0;
    if (active) {
        TRY(LiveRows list, restore_live_list(connection, status.jobId));
        row_count = list.rows.size();
        TRY(auto live, LIVE_CRAWL_ROWS().lock());
        (*live)[status.projectId] = std::move(list);
    } else {
        // An ended job's rows only give its progress a count: they are counted, not read.
        TRY(int64_t readable,
            connection.query_i64("SELECT COUNT(*) FROM crawl_job_rows WHERE job_id=?1 AND json_valid(row_json)",
                                 {status.jobId}));
        row_count = static_cast<uint64_t>(readable);
        // A stored crawl's checkpoints were cleared by its store; its row count is the job's.
        if (readable == 0 && status.crawlId) row_count = status.urlCount;
    }
    {
        TRY(auto progress, CRAWL_PROGRESS().lock());
        (*progress)[status.projectId] = ProgressEntry{status.jobId, CrawlProgress{row_count, 0, stored.limit}};
    }
    if (active) resume.push_back(Resume{status, stored.limit, std::move(options)});
    TRY(auto jobs, CRAWL_JOBS().lock());
    (*jobs)[status.projectId] = std::move(status);
    return ok_status();
}

// Crawls stored before issue groups existed (or whose groups were lost) get them back, each
// compared with the crawl before it in its project, the way a fresh store would compare it.
Status restore_missing_issue_groups(db::Connection& connection) {
    TRY(const auto crawls, storage::crawls_in_project_order(connection));
    const std::string* project = nullptr;
    storage::IssueKeySet previous_keys;
    for (const auto& [crawl_id, project_id] : crawls) {
        if (project == nullptr || *project != project_id) previous_keys.clear();
        project = &project_id;
        Result<int64_t> count = storage::count_issue_groups(connection, crawl_id);
        if (!count.ok() || *count == 0) {
            // A crawl whose rows cannot be read is left as it is; the start goes on.
            Result<std::vector<analysis::CrawlRow>> rows = storage::load_stored_crawl(connection, crawl_id);
            if (rows.ok()) TRY_STATUS(storage::restore_issue_groups(connection, crawl_id, *rows, previous_keys));
        }
        TRY(previous_keys, storage::load_issue_group_keys(connection, crawl_id));
    }
    return ok_status();
}

}  // namespace

Status restore_crawl_jobs(JobHost& host, const std::string& db_path) {
    TRY(db::Connection connection, db::Connection::open(db_path));
    TRY_STATUS(connection.execute_batch(
        "CREATE TABLE IF NOT EXISTS crawl_config_profiles(id INTEGER PRIMARY KEY AUTOINCREMENT,project_id TEXT NOT NULL,name TEXT NOT NULL,config_json TEXT NOT NULL,updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,UNIQUE(project_id,name));"
        "CREATE INDEX IF NOT EXISTS idx_crawl_config_profiles_project ON crawl_config_profiles(project_id,updated_at DESC,id DESC);"));
    // Files made before these columns existed gain them here; on newer files both fail because
    // the columns are there already, which is fine.
    (void)connection.execute("ALTER TABLE crawl_jobs ADD COLUMN url_limit INTEGER NOT NULL DEFAULT 500");
    (void)connection.execute("ALTER TABLE crawl_jobs ADD COLUMN options_json TEXT NOT NULL DEFAULT 'null'");

    // A job's store killed between two of its parts left some of its rows in crawl_rows under a
    // crawl no list shows, the others in its checkpoints: they all go back to the checkpoints
    // before the jobs are read, so the job resumes from them as from a store never begun.
    TRY_STATUS(connection.execute_batch(storage::kCreateCrawlJobStoresTable));
    TRY_STATUS(storage::take_back_partial_stores(connection, std::nullopt));

    std::vector<StoredJob> stored;
    {
        TRY(db::Statement query, connection.prepare(
            "SELECT project_id,job_id,start_url,state,started_at,url_count,crawl_id,error,url_limit,options_json,"
            "CAST(strftime('%s',updated_at) AS INTEGER) FROM crawl_jobs"));
        for (;;) {
            TRY(bool row, query.step());
            if (!row) break;
            // An unreadable row is left in the table and out of memory.
            if (Result<StoredJob> job = read_job(query); job.ok()) stored.push_back(std::move(job).value());
        }
    }
    std::vector<Resume> resume;
    for (const StoredJob& job : stored) TRY_STATUS(restore_job(connection, job, resume));

    TRY_STATUS(connection.execute(storage::kCreateIssueGroupsTable));
    TRY_STATUS(connection.execute(storage::kCreateIssueGroupsIndex));
    TRY_STATUS(restore_missing_issue_groups(connection));

    // A process ended between a job's store and the end of its fold leaves the store's pages in
    // the write-ahead log (about 6.7 KB a row), and nothing else folds it before the next job's
    // end: it is folded here as that job's end would have, and so is a log grown past the size
    // the store holds it to for any other reason. On a log already folded this costs nothing.
    std::error_code missing;
    const uintmax_t log_size = std::filesystem::file_size(db_path + "-wal", missing);
    const bool crawl_stored =
        std::any_of(stored.begin(), stored.end(), [](const StoredJob& job) { return job.status.crawlId.has_value(); });
    if (!missing && log_size > 0 && (crawl_stored || log_size > storage::kWriteAheadLogLimit))
        storage::bound_write_ahead_log(connection);

    for (const Resume& job : resume) {
        const CrawlJobStatus& s = job.status;
        if (Status spawned = spawn_crawl_task(host, s.projectId, s.jobId, s.startUrl, s.startedAt, job.limit, job.options);
            !spawned.ok()) {
            // Without a task the job cannot go on: it is shown as failed rather than running.
            if (auto jobs = CRAWL_JOBS().lock(); jobs.ok()) {
                CrawlJobStatus& entry = (**jobs)[s.projectId];
                entry.state = "failed";
                entry.error = spawned.message();
            }
        }
    }
    return ok_status();
}

}  // namespace lk::crawler
