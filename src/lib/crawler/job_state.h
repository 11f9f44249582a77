#pragma once
// The crawl engine's process-wide, per-project state: the job record, the progress counters and
// the live rows of the project's current or last crawl. Each map is created empty on first use,
// guarded by its own lock and never destroyed. Nothing holds two of these locks at once, except
// the job control, which keeps CRAWL_JOBS while it records the new state.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "lib/analysis/crawl_row.h"
#include "lib/storage/crawl_facets.h"
#include "platform/base/guarded.h"
#include "platform/base/result.h"
#include "platform/json/record.h"

namespace lk::crawler {

// The state of a project's job: the value of CRAWL_JOBS and the answer of the job commands.
struct CrawlJobStatus {
    std::string jobId;
    std::string projectId;
    std::string startUrl;
    std::string state;
    uint64_t startedAt = 0;
    uint64_t urlCount = 0;
    std::optional<int64_t> crawlId;
    std::optional<std::string> error;
    bool operator==(const CrawlJobStatus&) const = default;
};

// Rows made plus URLs waiting, URLs waiting, and the job's URL limit.
struct CrawlProgress {
    uint64_t discoveredCount = 0;
    uint64_t queuedCount = 0;
    uint64_t limit = 0;
    bool operator==(const CrawlProgress&) const = default;
};

// The progress and live rows of a project remember which job wrote them, so that a task that
// was stopped and replaced by a new job of the same project can never write into the new
// job's entries (its checks and its writes happen under the one lock of the entry).
struct ProgressEntry {
    std::string jobId;
    CrawlProgress progress;
};

// A published row never changes, so the live list and the crawl that made it hold the one copy,
// and readers copy pointers under the lock and the rows after releasing it.
using SharedRow = std::shared_ptr<const analysis::CrawlRow>;

// Running counts over a live list's rows, kept as each row is published, so that a running
// crawl's counters and tab counts can be shown at any moment without reading its rows. They
// count the rows as published; the stored crawl's facets, made from its final rows, replace
// them once the crawl is stored.
using LiveFacets = storage::FacetCounts;

// A row of the list may be empty once its crawl has ended: it is then read back from its
// checkpoint (crawl_job_rows under jobId, at its position), which holds it as it was published.
struct LiveRows {
    std::string jobId;
    std::vector<SharedRow> rows;
    // Rows [0, checkpointed) are in crawl_job_rows under jobId, written from these rows.
    uint64_t checkpointed = 0;
    LiveFacets facets{};  // of every row appended
};

// A list of the job's rows with their counts.
LiveRows live_rows_of(std::string job_id, std::vector<SharedRow> rows);

// Each row moved into a shared row of its own.
std::vector<SharedRow> share_rows(std::vector<analysis::CrawlRow> rows);

using CrawlJobMap = std::unordered_map<std::string, CrawlJobStatus>;
using CrawlProgressMap = std::unordered_map<std::string, ProgressEntry>;
using LiveRowMap = std::unordered_map<std::string, LiveRows>;

Guarded<CrawlJobMap>& CRAWL_JOBS();
Guarded<CrawlProgressMap>& CRAWL_PROGRESS();
Guarded<LiveRowMap>& LIVE_CRAWL_ROWS();

// The path of the database file, recorded once by the start-up before jobs are restored;
// absent until then. Background work of jobs copies it under its lock and opens connections
// of its own. Taken after CRAWL_JOBS when both are held, never before.
Guarded<std::optional<std::string>>& LOCAL_DB_PATH();

// A copy of LOCAL_DB_PATH, its lock released: the lock is never held while the file is written,
// since a job's store holds the file's write lock while it reads the job's checkpoints, which
// takes this lock too (holding it across a write let a start beside a stopped job's store wait
// out SQLite's busy timeout and fail with "database is locked").
Result<std::optional<std::string>> recorded_db_path();

// The jobs whose task still runs. Once a job has checkpointed rows they are its only copy, so a
// new start of the project must not clear them while a stopped task still stores them; the task
// clears them itself when it ends, if the project has moved on to another job. Taken before
// LOCAL_DB_PATH when both are held, never after.
Guarded<std::set<std::string>>& RUNNING_JOB_TASKS();

// Drops a project's entries from CRAWL_JOBS, then CRAWL_PROGRESS, then LIVE_CRAWL_ROWS, taking
// each lock alone. A poisoned map answers the poisoned-lock text; it and the maps after it keep
// their entries. A running job's task is not stopped: only its entries go.
Status remove_project_state(const std::string& project_id);

}  // namespace lk::crawler

template <>
struct lk::json::Record<lk::crawler::CrawlJobStatus> {
    using T = lk::crawler::CrawlJobStatus;
    static constexpr std::string_view name = "CrawlJobStatus";
    static constexpr auto fields = std::make_tuple(
        required("jobId", &T::jobId), required("projectId", &T::projectId),
        required("startUrl", &T::startUrl), required("state", &T::state),
        required("startedAt", &T::startedAt), required("urlCount", &T::urlCount),
        optional("crawlId", &T::crawlId), optional("error", &T::error));
};

template <>
struct lk::json::Record<lk::crawler::CrawlProgress> {
    using T = lk::crawler::CrawlProgress;
    static constexpr std::string_view name = "CrawlProgress";
    static constexpr auto fields = std::make_tuple(required("discoveredCount", &T::discoveredCount),
                                                   required("queuedCount", &T::queuedCount),
                                                   required("limit", &T::limit));
};
