/*
 * Holds the state that job control, crawl tasks and readers share, with helpers that prepare rows
 * for it and clear a project from it. Callers reach the content by locking what an accessor
 * returns, and the helpers here pass a failed lock on to their caller.
 */
#include "lib/crawler/job_state.h"

namespace lk::crawler {

// Leaked on purpose: detached crawl tasks may still use the maps while the process exits.
Guarded<CrawlJobMap>& CRAWL_JOBS() {
    static auto* map = new Guarded<CrawlJobMap>();
    return *map;
}

Guarded<CrawlProgressMap>& CRAWL_PROGRESS() {
    static auto* map = new Guarded<CrawlProgressMap>();
    return *map;
}

Guarded<LiveRowMap>& LIVE_CRAWL_ROWS() {
    static auto* map = new Guarded<LiveRowMap>();
    return *map;
}

Guarded<std::optional<std::string>>& LOCAL_DB_PATH() {
    static auto* path = new Guarded<std::optional<std::string>>();
    return *path;
}

Result<std::optional<std::string>> recorded_db_path() {
    TRY(auto path, LOCAL_DB_PATH().lock());
    return std::optional<std::string>(*path);
}

Guarded<std::set<std::string>>& RUNNING_JOB_TASKS() {
    static auto* tasks = new Guarded<std::set<std::string>>();
    return *tasks;
}

std::vector<SharedRow> share_rows(std::vector<analysis::CrawlRow> rows) {
    std::vector<SharedRow> shared;
    shared.reserve(rows.size());
    for (analysis::CrawlRow& row : rows) shared.push_back(std::make_shared<const analysis::CrawlRow>(std::move(row)));
    return shared;
}

LiveRows live_rows_of(std::string job_id, std::vector<SharedRow> rows) {
    LiveRows list{std::move(job_id), std::move(rows)};
    // Counted from list.rows, since the parameter has been moved from by now. An empty pointer
    // keeps its position but adds nothing to the facets.
    for (const SharedRow& row : list.rows)
        if (row) list.facets.add(*row);
    return list;
}

namespace {

template <class Map>
Status erase_entry(Guarded<Map>& map, const std::string& project_id) {
    // The lock ends with this call, so the next map is locked with this one free. Erasing an
    // absent project still succeeds.
    TRY(auto held, map.lock());
    held->erase(project_id);
    return ok_status();
}

}  // namespace

Status remove_project_state(const std::string& project_id) {
    // The job entry goes first: from then on crawl_job_state answers "stopped" to a task that
    // passes its job id, even while the other maps still hold the project.
    TRY_STATUS(erase_entry(CRAWL_JOBS(), project_id));
    TRY_STATUS(erase_entry(CRAWL_PROGRESS(), project_id));
    return erase_entry(LIVE_CRAWL_ROWS(), project_id);
}

}  // namespace lk::crawler
