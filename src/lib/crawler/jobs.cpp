#include "lib/crawler/jobs.h"

namespace lk::crawler {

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
