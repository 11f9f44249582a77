#include "lib/crawler/live_rows.h"

#include <algorithm>
#include <utility>

#include "lib/crawler/job_state.h"
#include "lib/storage/stored_rows.h"
#include "platform/db/connection.h"

namespace lk::crawler {

namespace {

constexpr uint64_t kCheckpointEvery = 10;

// Whether a list may take the rows of this publisher: a job's crawl writes only into its own
// job's list; a crawl without a job id writes into whatever the project has.
bool owned_by(const std::string& owner, const std::optional<std::string>& job_id) {
    return !job_id || owner == *job_id;
}

// The connection this thread's checkpoints go through, opened on first use and kept while the
// path stays the same: a crawl checkpoints every tenth row, and opening and closing a connection
// each time cost more than writing the rows. It closes when its thread ends.
Result<db::Connection*> checkpoint_connection(const std::string& path) {
    struct Cached {
        std::string path;
        std::optional<db::Connection> connection;
    };
    thread_local Cached cached;
    if (!cached.connection || cached.path != path) {
        cached.connection.reset();
        TRY(db::Connection connection, db::Connection::open(path));
        // In WAL mode a commit without a sync of its own survives any crash of the process and
        // leaves the file sound after a power cut, which can only lose the last checkpoints:
        // a resume then crawls those rows again.
        TRY_STATUS(connection.execute_batch("PRAGMA synchronous=NORMAL"));
        cached.connection.emplace(std::move(connection));
        cached.path = path;
    }
    return &*cached.connection;
}

}  // namespace

void publish_live(const std::optional<std::string>& project_id, const std::vector<analysis::CrawlRow>& rows,
                  const std::optional<std::string>& job_id) {
    if (!project_id) return;
    const size_t n = rows.size();
    if (n == 0) return;
    if (auto live = LIVE_CRAWL_ROWS().lock(); live.ok()) {
        auto found = (*live)->find(*project_id);
        if (found == (*live)->end()) {
            // The list is made on demand for a crawl that is not a job; a job's list exists from
            // its start, so a missing one means the project's data was deleted meanwhile.
            if (!job_id) (*live)->emplace(*project_id, LiveRows{}).first->second.rows.push_back(rows.back());
        } else if (owned_by(found->second.jobId, job_id)) {
            found->second.rows.push_back(rows.back());
        }
    }
    if (n % kCheckpointEvery == 0) (void)persist_live_rows(*project_id, rows, job_id);
    if (auto jobs = CRAWL_JOBS().lock(); jobs.ok()) {
        auto found = (*jobs)->find(*project_id);
        if (found != (*jobs)->end() && owned_by(found->second.jobId, job_id)) found->second.urlCount = n;
    }
}

Status persist_live_rows(const std::string& project_id, const std::vector<analysis::CrawlRow>& rows,
                         const std::optional<std::string>& job_id) {
    std::string path;
    {
        TRY(auto recorded, LOCAL_DB_PATH().lock());
        if (!*recorded) return Error(kLocalDatabaseUnavailableText);
        path = **recorded;
    }
    std::string target_job;
    {
        TRY(auto jobs, CRAWL_JOBS().lock());
        auto found = jobs->find(project_id);
        if (job_id) {
            // The project belongs to another job now (or to none): these rows are not its rows.
            if (found == jobs->end() || found->second.jobId != *job_id) return ok_status();
            target_job = *job_id;
        } else if (found != jobs->end()) {
            target_job = found->second.jobId;
        }
    }
    TRY(db::Connection * open_connection, checkpoint_connection(path));
    db::Connection& connection = *open_connection;
    TRY(int64_t next, storage::next_live_row_position(connection, target_job));
    if (next < 0 || static_cast<uint64_t>(next) >= rows.size()) return ok_status();
    return connection.transaction([&]() -> Status {
        if (job_id) {
            // A start that took the project over after the map was read has cleared this job's
            // rows in the file already; writing them now would bring them back.
            Result<std::string> owner =
                connection.query_text("SELECT job_id FROM crawl_jobs WHERE project_id=?1", {project_id});
            if (owner.ok() && *owner != target_job) return ok_status();
        }
        TRY(db::Statement insert,
            connection.prepare("INSERT OR REPLACE INTO crawl_job_rows(job_id,position,row_json) VALUES(?1,?2,?3)"));
        for (size_t i = static_cast<size_t>(next); i < rows.size(); ++i) {
            TRY(std::string text, analysis::crawl_row_to_json(rows[i]));
            TRY_STATUS(insert.execute({target_job, static_cast<int64_t>(i), text}));
        }
        // Matching the job id too keeps a row that a new start has just taken over untouched.
        TRY_STATUS(connection.execute(
            "UPDATE crawl_jobs SET url_count=?2,updated_at=CURRENT_TIMESTAMP WHERE project_id=?1 AND job_id=?3",
            {project_id, static_cast<int64_t>(rows.size()), target_job}));
        return ok_status();
    });
}

std::vector<analysis::CrawlRow> live_rows_for_resume(const std::string& project_id,
                                                     const std::optional<std::string>& job_id) {
    auto live = LIVE_CRAWL_ROWS().lock();
    if (!live.ok()) return {};
    auto found = (*live)->find(project_id);
    if (found == (*live)->end() || !owned_by(found->second.jobId, job_id)) return {};
    return found->second.rows;
}

namespace {

// Copies rows [from, from + count) of the project's list, and tells the list's length.
Result<std::pair<std::vector<analysis::CrawlRow>, uint64_t>> copy_live_slice(const std::string& project_id,
                                                                             uint64_t from, uint64_t count) {
    using Slice = std::pair<std::vector<analysis::CrawlRow>, uint64_t>;
    TRY(auto live, LIVE_CRAWL_ROWS().lock());
    auto found = live->find(project_id);
    if (found == live->end()) return Slice(std::vector<analysis::CrawlRow>{}, 0);
    const auto& rows = found->second.rows;
    const uint64_t total = rows.size();
    const uint64_t start = std::min(from, total);
    const uint64_t end = start + std::min(count, total - start);
    return Slice(std::vector<analysis::CrawlRow>(rows.begin() + static_cast<ptrdiff_t>(start),
                                                 rows.begin() + static_cast<ptrdiff_t>(end)),
                 total);
}

}  // namespace

Result<std::vector<analysis::CrawlRow>> get_live_crawl_rows(const std::string& project_id) {
    return get_live_crawl_rows_since(project_id, 0);
}

Result<storage::CrawlPage> get_live_crawl_page(const std::string& project_id, uint64_t offset, uint64_t limit) {
    const uint64_t count = limit == 0 ? 1 : std::min<uint64_t>(limit, storage::kMaxCrawlPageSize);
    TRY(auto slice, copy_live_slice(project_id, offset, count));
    return storage::CrawlPage{std::move(slice.first), static_cast<int64_t>(slice.second)};
}

Result<std::vector<analysis::CrawlRow>> get_live_crawl_rows_since(const std::string& project_id, uint64_t offset) {
    TRY(auto slice, copy_live_slice(project_id, offset, UINT64_MAX));
    return std::move(slice.first);
}

void flush_live_crawl_rows() {
    LiveRowMap copy;
    {
        auto live = LIVE_CRAWL_ROWS().lock();
        if (!live.ok()) return;
        copy = **live;
    }
    for (const auto& [project_id, list] : copy) {
        // A list made by a crawl without a job carries no job id: it goes under the project's.
        std::optional<std::string> job_id;
        if (!list.jobId.empty()) job_id = list.jobId;
        (void)persist_live_rows(project_id, list.rows, job_id);
    }
}

}  // namespace lk::crawler
