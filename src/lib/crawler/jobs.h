#pragma once
// Crawl jobs: one background crawl per project, started, read, paused, resumed and stopped by
// the interface's commands; its task crawls, stores the result and announces the end with the
// event "crawl-job-finished".
//
// Lock order: control_crawl_job keeps CRAWL_JOBS while it takes LOCAL_DB_PATH to record the
// new state. Nothing takes them the other way round, and everything else holds one lock at a
// time.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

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
