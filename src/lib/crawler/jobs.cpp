#include "lib/crawler/jobs.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <utility>

#include "lib/analysis/duplicates.h"
#include "lib/crawler/crawl_site.h"
#include "lib/crawler/live_rows.h"
#include "lib/storage/crawl_lists.h"
#include "lib/storage/store_crawl.h"
#include "platform/base/memory.h"
#include "platform/base/strings.h"
#include "platform/db/connection.h"
#include "platform/runtime/runtime.h"

namespace lk::crawler {

namespace {

std::atomic<void (*)()> g_job_task_end_hook{nullptr};

constexpr const char* kDatabaseFileName = "quillfen.sqlite3";

Guarded<CrawlRoutine>& crawl_routine() {
    static auto* routine = new Guarded<CrawlRoutine>();
    return *routine;
}

CrawlRoutine scripted_routine() {
    CrawlRoutine routine;
    if (auto held = crawl_routine().lock(); held.ok()) routine = **held;
    return routine;
}

bool is_active(const std::string& state) { return state == "running" || state == "paused"; }

// What a start replaced, so that a failed start can put it back.
struct EarlierEntries {
    std::optional<CrawlJobStatus> job;
    std::optional<ProgressEntry> progress;
    std::optional<LiveRows> live;
};

template <class Map, class Value>
void put_back(Guarded<Map>& map, const std::string& project_id, const std::string& job_id,
              std::optional<Value> earlier) {
    auto held = map.lock();
    if (!held.ok()) return;
    auto found = (*held)->find(project_id);
    // Only what this start wrote is undone.
    if (found == (*held)->end() || found->second.jobId != job_id) return;
    if (earlier) {
        found->second = std::move(*earlier);
    } else {
        (*held)->erase(found);
    }
}

void undo_start(const std::string& project_id, const std::string& job_id, EarlierEntries earlier) {
    put_back(CRAWL_JOBS(), project_id, job_id, std::move(earlier.job));
    put_back(CRAWL_PROGRESS(), project_id, job_id, std::move(earlier.progress));
    put_back(LIVE_CRAWL_ROWS(), project_id, job_id, std::move(earlier.live));
}

Result<uint64_t> unix_millis() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    if (since.count() < 0) return Error("System time is before the Unix epoch");
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

Status record_start(const std::string& project_id, const std::string& job_id, const std::string& start_url,
                    uint64_t started_at, uint64_t limit, const std::string& options_json) {
    // A task that still runs keeps its checkpoints: they are the rows it is storing.
    TRY(auto tasks, RUNNING_JOB_TASKS().lock());
    json::Array running;
    for (const std::string& id : *tasks) running.emplace_back(id);
    TRY(std::optional<std::string> path, recorded_db_path());
    if (!path) return ok_status();
    TRY(db::Connection connection, db::Connection::open(*path));
    // One transaction: the earlier job's checkpoints never go without the new row taking over.
    return connection.transaction([&]() -> Status {
        TRY_STATUS(connection.execute(
            "DELETE FROM crawl_job_rows WHERE job_id IN (SELECT job_id FROM crawl_jobs WHERE project_id=?1) "
            "AND job_id NOT IN (SELECT value FROM json_each(?2))",
            {project_id, json::to_text(json::Value(std::move(running)))}));
        TRY_STATUS(connection.execute(
            "INSERT INTO crawl_jobs(project_id,job_id,start_url,state,started_at,url_count,error,url_limit,options_json) "
            "VALUES(?1,?2,?3,'running',?4,0,NULL,?5,?6) ON CONFLICT(project_id) DO UPDATE SET "
            "job_id=excluded.job_id,start_url=excluded.start_url,state='running',started_at=excluded.started_at,"
            "url_count=0,crawl_id=NULL,error=NULL,url_limit=excluded.url_limit,options_json=excluded.options_json,"
            "updated_at=CURRENT_TIMESTAMP",
            {project_id, job_id, start_url, static_cast<int64_t>(started_at), static_cast<int64_t>(limit),
             options_json}));
        return ok_status();
    });
}

}  // namespace

Result<std::string> start_crawl_job(JobHost& host, const std::string& project_id, const std::string& start_url,
                                    uint64_t limit, const std::optional<CrawlOptions>& options) {
    EarlierEntries earlier;
    {
        TRY(auto jobs, CRAWL_JOBS().lock());
        auto found = jobs->find(project_id);
        if (found != jobs->end()) {
            if (is_active(found->second.state)) return found->second.jobId;
            earlier.job = found->second;
        }
    }
    TRY(uint64_t millis, unix_millis());
    // Two starts of one project within a millisecond (a stop in between) would share an id, and
    // the first job's task would take the second job's entries for its own.
    if (earlier.job && earlier.job->jobId == cat("crawl-", std::to_string(millis))) ++millis;
    const std::string job_id = cat("crawl-", std::to_string(millis));
    TRY(uint64_t now_millis, unix_millis());
    const uint64_t started_at = now_millis / 1000;

    {
        TRY(auto jobs, CRAWL_JOBS().lock());
        (*jobs)[project_id] = CrawlJobStatus{job_id, project_id, start_url, "running", started_at, 0, {}, {}};
    }
    {
        auto progress = CRAWL_PROGRESS().lock();
        if (!progress.ok()) {
            undo_start(project_id, job_id, std::move(earlier));
            return std::move(progress).error();
        }
        if (auto found = (*progress)->find(project_id); found != (*progress)->end()) earlier.progress = found->second;
        (**progress)[project_id] = ProgressEntry{job_id, CrawlProgress{0, 0, limit}};
    }
    {
        auto live = LIVE_CRAWL_ROWS().lock();
        if (!live.ok()) {
            undo_start(project_id, job_id, std::move(earlier));
            return std::move(live).error();
        }
        if (auto found = (*live)->find(project_id); found != (*live)->end()) earlier.live = std::move(found->second);
        (**live)[project_id] = LiveRows{job_id, {}};
    }
    const std::string options_json = crawl_options_to_json(resumable_crawl_options(options));
    if (Status recorded = record_start(project_id, job_id, start_url, started_at, limit, options_json);
        !recorded.ok()) {
        undo_start(project_id, job_id, std::move(earlier));
        return std::move(recorded).error();
    }
    if (Status spawned = spawn_crawl_task(host, project_id, job_id, start_url, started_at, limit, options);
        !spawned.ok()) {
        undo_start(project_id, job_id, std::move(earlier));
        return std::move(spawned).error();
    }
    return job_id;
}

void set_crawl_routine(CrawlRoutine routine) {
    if (auto held = crawl_routine().lock(); held.ok()) **held = std::move(routine);
}

Result<std::optional<CrawlJobStatus>> get_crawl_job(const std::string& project_id) {
    TRY(auto jobs, CRAWL_JOBS().lock());
    auto found = jobs->find(project_id);
    if (found == jobs->end()) return std::optional<CrawlJobStatus>();
    return std::optional<CrawlJobStatus>(found->second);
}

Result<CrawlProgress> get_crawl_progress(const std::string& project_id) {
    TRY(auto progress, CRAWL_PROGRESS().lock());
    auto found = progress->find(project_id);
    if (found == progress->end()) return CrawlProgress{};
    return found->second.progress;
}

Result<CrawlJobStatus> control_crawl_job(const std::string& project_id, const std::string& action) {
    TRY(auto jobs, CRAWL_JOBS().lock());
    auto found = jobs->find(project_id);
    if (found == jobs->end()) return Error(kNoCrawlJobText);
    const std::string& state = found->second.state;
    std::string next;
    if (action == "pause" && state == "running") {
        next = "paused";
    } else if (action == "resume" && state == "paused") {
        next = "running";
    } else if (action == "stop" && is_active(state)) {
        next = "stopped";
    } else {
        return Error(cat("Cannot ", action, " a ", state, " crawl"));
    }
    // The file first: an action it cannot record is refused and changes nothing, so the job never
    // runs in a state other than the one its caller was told. CRAWL_JOBS stays held: the table
    // never records states out of order.
    {
        TRY(std::optional<std::string> path, recorded_db_path());
        if (path) {
            TRY(db::Connection connection, db::Connection::open(*path));
            TRY_STATUS(connection.execute(
                "UPDATE crawl_jobs SET state=?2,updated_at=CURRENT_TIMESTAMP WHERE project_id=?1", {project_id, next}));
        }
    }
    found->second.state = next;
    return found->second;
}

Status spawn_crawl_task(JobHost& host, const std::string& project_id, const std::string& job_id,
                        const std::string& start_url, uint64_t started_at, uint64_t limit,
                        const std::optional<CrawlOptions>& options) {
    JobHost* target = &host;
    const bool started = runtime::spawn_detached("crawl-job", [target, project_id, job_id, start_url, started_at,
                                                               limit, options] {
        crawl_job_task(*target, project_id, job_id, start_url, started_at, limit, options);
    });
    if (!started) return Error("The crawl task could not be started");
    return ok_status();
}

namespace {

// Whose the project's entry is now, read once under CRAWL_JOBS.
enum class Ownership { kOurs, kReplaced, kGone };

Ownership ownership(const std::string& project_id, const std::string& job_id) {
    auto jobs = CRAWL_JOBS().lock();
    // A poisoned map is skipped step by step below; the crawl is still stored.
    if (!jobs.ok()) return Ownership::kOurs;
    auto found = (*jobs)->find(project_id);
    if (found == (*jobs)->end()) return Ownership::kGone;
    return found->second.jobId == job_id ? Ownership::kOurs : Ownership::kReplaced;
}

// Whether the crawl that just ended was cut short: its job was stopped, or another job took the
// entry (a start needs the job before it stopped, and the crawl treats a replaced entry as a
// stop). Read before the crawl is stored, so that the crawl is listed with its mark the moment
// the job's final state shows it.
bool was_stopped(const std::string& project_id, const std::string& job_id) {
    auto jobs = CRAWL_JOBS().lock();
    if (!jobs.ok()) return false;
    auto found = (*jobs)->find(project_id);
    if (found == (*jobs)->end()) return false;
    return found->second.jobId != job_id || found->second.state == "stopped";
}

struct StoreOutcome {
    bool success = false;
    uint64_t url_count = 0;
    std::optional<int64_t> crawl_id;
    std::optional<std::string> error;
};

StoreOutcome store_rows(JobHost& host, const std::string& project_id, const std::string& job_id,
                        const std::string& start_url, uint64_t count, const storage::CrawlRowWalk& walk,
                        bool stopped) {
    auto fail = [](std::string message) { return StoreOutcome{false, 0, std::nullopt, std::move(message)}; };
    Result<std::filesystem::path> dir = host.app_data_dir();
    if (!dir.ok()) return fail(dir.message());
    // The data file is found again through the application, not through LOCAL_DB_PATH.
    Result<db::Connection> connection = db::Connection::open((*dir / kDatabaseFileName).string());
    if (!connection.ok()) return fail(connection.message());
    // The application's own connection runs with synchronous=NORMAL in WAL mode; the store's
    // connection does the same, so its commit and the checkpoint after it skip the extra syncs.
    if (Status tuned = connection->execute_batch("PRAGMA synchronous=NORMAL"); !tuned.ok()) return fail(tuned.message());
    // The row index's address entries go in at random places of an index that grows with the
    // crawl: past SQLite's default page cache (2 MB) each of them reads a page back. A cache of
    // 128 bytes a row, from the default up to 128 MB, holds them (100,000 rows: the job's last
    // phase 0.83 to 0.86 of before for 14 MB more at the peak; a million: 116.7 s against 124 to
    // 128, for 124 MB); a small crawl keeps about the default.
    const uint64_t cache_kib = std::clamp<uint64_t>(count / 8, 2000, 131072);
    (void)connection->execute_batch("PRAGMA cache_size=-" + std::to_string(cache_kib));
    // The job's checkpoints go in the store's transaction: from its commit the stored crawl holds
    // the rows, and the live list's released rows are read from there.
    Result<int64_t> crawl_id = storage::store_crawl(*connection, project_id, start_url, count, walk, job_id);
    if (!crawl_id.ok()) return fail(crawl_id.message());
    // The crawl is stored either way; a lost mark only leaves a stopped crawl unmarked.
    if (stopped) (void)storage::mark_crawl_stopped(*connection, *crawl_id);
    return StoreOutcome{true, count, *crawl_id, std::nullopt};
}

// A scripted crawl's rows, all in memory: marked, checkpointed and stored as they are.
StoreOutcome finish_rows(JobHost& host, const std::string& project_id, const std::string& job_id,
                         const std::string& start_url, std::vector<analysis::CrawlRow>& rows, bool* gone) {
    analysis::materialize_cross_row_issues(rows);
    (void)persist_live_rows(project_id, rows, job_id);
    if (ownership(project_id, job_id) == Ownership::kGone) {
        *gone = true;
        return {};
    }
    return store_rows(host, project_id, job_id, start_url, rows.size(),
                      [&rows](const storage::CrawlRowChunkVisitor& visit) { return visit(0, rows); },
                      was_stopped(project_id, job_id));
}

// The engine's crawl: its rows are read back from the checkpoints a chunk at a time and stored
// in their final form, so the end of the job holds no more of them than the crawl did.
StoreOutcome finish_crawl(JobHost& host, const std::string& project_id, const std::string& job_id,
                          const std::string& start_url, FinishedCrawl& crawl, bool* gone) {
    // What the crawl freed (its frontier, its seen URLs, the arenas of the threads that analysed
    // its pages) would otherwise stay the process's through the end, under the end's own peak.
    return_free_memory();
    // The rows not checkpointed yet go in now, in their final form, as they always have.
    std::vector<SharedRow> tail(crawl.size());
    (void)crawl.walk(crawl.first_held(), [&](uint64_t first, const std::vector<analysis::CrawlRow>& chunk) {
        for (size_t k = 0; k < chunk.size(); ++k) tail[first + k] = std::make_shared<const analysis::CrawlRow>(chunk[k]);
        return ok_status();
    });
    (void)persist_live_rows(project_id, tail, job_id);
    tail.clear();
    tail.shrink_to_fit();
    if (ownership(project_id, job_id) == Ownership::kGone) {
        *gone = true;
        return {};
    }
    StoreOutcome outcome =
        store_rows(host, project_id, job_id, start_url, crawl.size(),
                   [&crawl](const storage::CrawlRowChunkVisitor& visit) {
                       Status walked = crawl.walk(0, visit);
                       // The store writes its crawl-wide lists after the walk: the walk's counts
                       // and the memory its chunks took on the slice threads go first.
                       crawl.end_walks();
                       return_free_memory();
                       return walked;
                   },
                   was_stopped(project_id, job_id));
    // The crawl's rows have left memory but for the last ones; those go too, and the live list
    // answers the stored rows from now on, every one in its final form.
    if (outcome.success) release_stored_live_rows(project_id, job_id);
    return outcome;
}

// Marks a job's task as running for its lifetime. At its end the job's checkpoints go if the
// project has moved on to another job (a start while this one was still storing) or was deleted;
// a stored crawl's went with its store, and a job whose store failed keeps its own until the
// project's next start.
class RunningTask {
public:
    explicit RunningTask(std::string job_id) : job_id_(std::move(job_id)) {
        if (auto tasks = RUNNING_JOB_TASKS().lock(); tasks.ok()) (*tasks)->insert(job_id_);
    }
    RunningTask(const RunningTask&) = delete;
    RunningTask& operator=(const RunningTask&) = delete;
    ~RunningTask() { end(); }

    void end() {
        if (ended_) return;
        ended_ = true;
        auto tasks = RUNNING_JOB_TASKS().lock();
        if (!tasks.ok()) return;
        (*tasks)->erase(job_id_);
        Result<std::optional<std::string>> path = recorded_db_path();
        if (!path.ok() || !*path) return;
        if (Result<db::Connection> connection = db::Connection::open(**path); connection.ok()) {
            (void)connection->execute(
                "DELETE FROM crawl_job_rows WHERE job_id=?1 AND NOT EXISTS (SELECT 1 FROM crawl_jobs WHERE job_id=?1)",
                {job_id_});
        }
    }

private:
    std::string job_id_;
    bool ended_ = false;
};

}  // namespace

void crawl_job_task(JobHost& host, const std::string& project_id, const std::string& job_id,
                    const std::string& start_url, uint64_t started_at, uint64_t limit,
                    const std::optional<CrawlOptions>& options) {
    RunningTask running(job_id);
    StoreOutcome outcome;
    bool gone = false;
    std::optional<std::string> failure;
    if (CrawlRoutine routine = scripted_routine()) {
        Result<std::vector<analysis::CrawlRow>> crawled = routine(start_url, limit, options, project_id, job_id);
        if (crawled.ok()) {
            outcome = finish_rows(host, project_id, job_id, start_url, *crawled, &gone);
        } else {
            failure = crawled.message();
        }
    } else {
        Result<FinishedCrawl> crawled = crawl_site_for_job(start_url, limit, options, project_id, job_id);
        if (crawled.ok()) {
            outcome = finish_crawl(host, project_id, job_id, start_url, *crawled, &gone);
        } else {
            failure = crawled.message();
        }
    }
    if (gone) return;
    if (failure) {
        if (ownership(project_id, job_id) == Ownership::kGone) return;
        outcome.error = std::move(failure);
    }

    std::string state = "failed";
    {
        auto jobs = CRAWL_JOBS().lock();
        if (jobs.ok()) {
            auto found = (*jobs)->find(project_id);
            if (found != (*jobs)->end() && found->second.jobId == job_id) {
                const std::string final_state = found->second.state == "stopped" ? "stopped"
                                                : outcome.success                ? "completed"
                                                                                 : "failed";
                found->second = CrawlJobStatus{job_id,      project_id,         start_url,      final_state,
                                               started_at,  outcome.url_count,  outcome.crawl_id, outcome.error};
                state = final_state;
            }
        }
    }
    if (auto progress = CRAWL_PROGRESS().lock(); progress.ok()) {
        auto found = (*progress)->find(project_id);
        if (found != (*progress)->end() && found->second.jobId == job_id)
            found->second.progress = CrawlProgress{outcome.url_count, 0, limit};
    }
    if (Result<std::optional<std::string>> path = recorded_db_path(); path.ok() && *path) {
        if (Result<db::Connection> connection = db::Connection::open(**path); connection.ok()) {
            // The store left its pages in the write-ahead log; this commit must not fold them back
            // (SQLite's automatic checkpoint would) before the job's end is told. Nor sync them:
            // like the store's, this connection runs with synchronous=NORMAL, as the
            // application's own does, or its commit would wait for the whole crawl to reach the
            // disk (0.2 s at 20,000 pages); the fold after the event syncs it.
            (void)connection->execute_batch("PRAGMA wal_autocheckpoint=0; PRAGMA synchronous=NORMAL");
            // The job id keeps a replaced job from writing over the row of the job after it.
            (void)connection->execute(
                "UPDATE crawl_jobs SET state=?2,url_count=?3,crawl_id=?4,error=?5,updated_at=CURRENT_TIMESTAMP "
                "WHERE project_id=?1 AND job_id=?6",
                {project_id, state, static_cast<int64_t>(outcome.url_count), outcome.crawl_id, outcome.error, job_id});
        }
    }
    running.end();
    host.emit(kCrawlJobFinishedEvent,
              json::to_text(CrawlJobEvent{job_id, project_id, outcome.success, outcome.url_count, outcome.crawl_id,
                                          outcome.error}));
    // The stored crawl's pages are copied from the write-ahead log into the file, and the log
    // truncated, once nothing waits for them.
    if (outcome.crawl_id) {
        Result<std::filesystem::path> dir = host.app_data_dir();
        std::error_code missing;
        // Whoever was told may have removed the data folder by now: nothing is made again there.
        if (dir.ok() && std::filesystem::exists(*dir / kDatabaseFileName, missing)) {
            if (Result<db::Connection> connection = db::Connection::open((*dir / kDatabaseFileName).string());
                connection.ok())
                storage::bound_write_ahead_log(*connection);
        }
    }
    if (void (*hook)() = g_job_task_end_hook.load()) hook();
}

void set_job_task_end_hook(void (*hook)()) { g_job_task_end_hook.store(hook); }

void update_queue(const std::optional<std::string>& project_id, uint64_t done, uint64_t queued,
                  const std::optional<std::string>& job_id) {
    if (!project_id) return;
    auto progress = CRAWL_PROGRESS().lock();
    if (!progress.ok()) return;
    auto found = (*progress)->find(*project_id);
    if (found == (*progress)->end()) {
        // A job's entry exists from its start: a missing one means the project was deleted.
        if (job_id) return;
        found = (*progress)->emplace(*project_id, ProgressEntry{}).first;
    } else if (job_id && found->second.jobId != *job_id) {
        return;
    }
    found->second.progress.discoveredCount = done + queued;
    found->second.progress.queuedCount = queued;
}

std::string crawl_job_state(const std::string& project_id, const std::optional<std::string>& job_id) {
    auto jobs = CRAWL_JOBS().lock();
    if (!jobs.ok()) return "running";
    auto found = (*jobs)->find(project_id);
    if (found == (*jobs)->end()) return job_id ? "stopped" : "running";
    if (job_id && found->second.jobId != *job_id) return "stopped";
    return found->second.state;
}

}  // namespace lk::crawler
