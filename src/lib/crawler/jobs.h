#pragma once
// Crawl jobs: one background crawl per project, started, read, paused, resumed and stopped by
// the interface's commands; its task crawls, stores the result and announces the end with the
// event "crawl-job-finished".
//
// Lock order: control_crawl_job keeps CRAWL_JOBS while it takes LOCAL_DB_PATH to copy the path
// and records the new state. Nothing takes them the other way round, and everything else holds
// one lock at a time. LOCAL_DB_PATH is never held while the file is written: a job's store holds
// the file's write lock while it reads the job's checkpoints, which takes LOCAL_DB_PATH.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "lib/analysis/crawl_row.h"
#include "lib/crawler/crawl_options.h"
#include "lib/crawler/job_state.h"
#include "platform/base/result.h"
#include "platform/json/record.h"

namespace lk::crawler {

inline constexpr const char* kCrawlJobFinishedEvent = "crawl-job-finished";
inline constexpr const char* kNoCrawlJobText = "No crawl job exists for this project";

// What a job task needs from the application: where the data file lives and how to tell the
// page. The application handle implements it and lives as long as the process.
class JobHost {
public:
    virtual ~JobHost() = default;
    // The per-user application data directory.
    virtual Result<std::filesystem::path> app_data_dir() = 0;
    // Sends one event with its JSON payload text to the page's listeners. Any thread.
    virtual void emit(const std::string& event, const std::string& payload_json) = 0;
};

// The payload of "crawl-job-finished".
struct CrawlJobEvent {
    std::string jobId;
    std::string projectId;
    bool success = false;
    uint64_t urlCount = 0;
    std::optional<int64_t> crawlId;
    std::optional<std::string> error;
    bool operator==(const CrawlJobEvent&) const = default;
};

// Starts the project's job and answers its id; a project whose job is running or paused gets
// that job's id and nothing else happens. A failure after the map entries were made puts the
// project's earlier entries back, so no job is left "running" without a task.
Result<std::string> start_crawl_job(JobHost& host, const std::string& project_id, const std::string& start_url,
                                    uint64_t limit, const std::optional<CrawlOptions>& options);
// A copy of the project's job, or none.
Result<std::optional<CrawlJobStatus>> get_crawl_job(const std::string& project_id);
// A copy of the project's counters, or 0, 0, 0.
Result<CrawlProgress> get_crawl_progress(const std::string& project_id);
// "pause" (running), "resume" (paused) or "stop" (running or paused), compared exactly; answers
// the updated job. The new state holds in memory even when recording it in the table fails.
Result<CrawlJobStatus> control_crawl_job(const std::string& project_id, const std::string& action);

// Starts the job's task on a thread of its own; nothing waits for it or can cancel it. Fails
// only when the thread cannot be made.
Status spawn_crawl_task(JobHost& host, const std::string& project_id, const std::string& job_id,
                        const std::string& start_url, uint64_t started_at, uint64_t limit,
                        const std::optional<CrawlOptions>& options);
// The task's body: crawl, mark duplicates, checkpoint the rest, store the crawl on a connection
// of its own, record the final state and announce it. A task whose project has another job by
// now stores its crawl and announces it, but leaves the new job's entries and row alone; a task
// whose project was deleted meanwhile stores and announces nothing.
void crawl_job_task(JobHost& host, const std::string& project_id, const std::string& job_id,
                    const std::string& start_url, uint64_t started_at, uint64_t limit,
                    const std::optional<CrawlOptions>& options);

// What a job's task crawls with: crawl_site. Tests of the job machinery put a scripted crawl in
// its place; an empty routine puts crawl_site back.
// For benchmarks: called on a job's thread as the last thing its task does (after the finished
// event, when the stored crawl's write-ahead log has been folded back). None unless set.
void set_job_task_end_hook(void (*hook)());

using CrawlRoutine = std::function<Result<std::vector<analysis::CrawlRow>>(
    const std::string& start_url, uint64_t limit, const std::optional<CrawlOptions>& options,
    const std::optional<std::string>& live_project_id, const std::optional<std::string>& job_id)>;
void set_crawl_routine(CrawlRoutine routine);

// Called by the crawl before each batch: discovered = done + queued, queued = queued; the limit
// stays. With a job id, only that job's counters are touched. Does nothing without a project.
void update_queue(const std::optional<std::string>& project_id, uint64_t done, uint64_t queued,
                  const std::optional<std::string>& job_id = std::nullopt);

// The state the crawl obeys before each batch. A job's crawl whose project now has another job,
// or none, reads "stopped"; otherwise a missing entry or a poisoned lock reads "running".
std::string crawl_job_state(const std::string& project_id, const std::optional<std::string>& job_id = std::nullopt);

}  // namespace lk::crawler

template <>
struct lk::json::Record<lk::crawler::CrawlJobEvent> {
    using T = lk::crawler::CrawlJobEvent;
    static constexpr std::string_view name = "CrawlJobEvent";
    static constexpr auto fields = std::make_tuple(
        required("jobId", &T::jobId), required("projectId", &T::projectId), required("success", &T::success),
        required("urlCount", &T::urlCount), optional("crawlId", &T::crawlId), optional("error", &T::error));
};
