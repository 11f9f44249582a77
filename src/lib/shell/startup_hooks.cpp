#include "lib/shell/startup_hooks.h"

#include <utility>
#include <vector>

#include "lib/crawler/live_rows.h"
#include "lib/storage/backfill.h"
#include "lib/storage/issue_groups.h"
#include "lib/storage/stored_rows.h"

namespace lk::shell {

Status backfill_crawl_facets(db::Connection& connection) {
    // A crawl whose stored rows cannot be read is skipped there and left as it is, so that bad
    // stored data never keeps the application from starting.
    return storage::backfill_crawl_facets(connection);
}

namespace {

// Crawls stored before issue groups existed (or whose groups were lost) get them back, each
// compared with the crawl before it in its project, the way a fresh store would compare it.
Status restore_missing_issue_groups(db::Connection& connection) {
    std::vector<std::pair<int64_t, std::string>> crawls;
    {
        TRY(db::Statement walk, connection.prepare("SELECT id,project_id FROM crawls ORDER BY project_id,created_at,id"));
        for (;;) {
            TRY(bool row, walk.step());
            if (!row) break;
            Result<int64_t> id = walk.column_i64(0);
            Result<std::string> project_id = walk.column_text(1);
            // A crawl row that cannot be read is left as it is.
            if (id.ok() && project_id.ok()) crawls.emplace_back(*id, std::move(project_id).value());
        }
    }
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

Status restore_crawl_jobs(AppHandle&, const std::string& db_path) {
    TRY(db::Connection connection, db::Connection::open(db_path));
    TRY_STATUS(connection.execute_batch(
        "CREATE TABLE IF NOT EXISTS crawl_config_profiles(id INTEGER PRIMARY KEY AUTOINCREMENT,project_id TEXT NOT NULL,name TEXT NOT NULL,config_json TEXT NOT NULL,updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,UNIQUE(project_id,name));"
        "CREATE INDEX IF NOT EXISTS idx_crawl_config_profiles_project ON crawl_config_profiles(project_id,updated_at DESC,id DESC);"));
    // Files made before these columns existed gain them here; on newer files both fail because
    // the columns are there already, which is fine.
    (void)connection.execute("ALTER TABLE crawl_jobs ADD COLUMN url_limit INTEGER NOT NULL DEFAULT 500");
    (void)connection.execute("ALTER TABLE crawl_jobs ADD COLUMN options_json TEXT NOT NULL DEFAULT 'null'");
    // The crawl engine is not built yet: there are no jobs to enter or tasks to start.
    TRY_STATUS(connection.execute(storage::kCreateIssueGroupsTable));
    TRY_STATUS(connection.execute(storage::kCreateIssueGroupsIndex));
    return restore_missing_issue_groups(connection);
}

void flush_live_crawl_rows() { crawler::flush_live_crawl_rows(); }

}  // namespace lk::shell
