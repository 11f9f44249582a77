#include "lib/shell/startup_hooks.h"

#include "lib/storage/backfill.h"

namespace lk::shell {

Status backfill_crawl_facets(db::Connection& connection) {
    // A crawl whose stored rows cannot be read is skipped there and left as it is, so that bad
    // stored data never keeps the application from starting.
    return storage::backfill_crawl_facets(connection);
}

Status restore_crawl_jobs(AppHandle&, const std::string& db_path) {
    TRY(db::Connection connection, db::Connection::open(db_path));
    TRY_STATUS(connection.execute_batch(
        "CREATE TABLE IF NOT EXISTS crawl_config_profiles(id INTEGER PRIMARY KEY AUTOINCREMENT,project_id TEXT NOT NULL,name TEXT NOT NULL,config_json TEXT NOT NULL,updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,UNIQUE(project_id,name));"
        "CREATE INDEX IF NOT EXISTS idx_crawl_config_profiles_project ON crawl_config_profiles(project_id,updated_at DESC,id DESC);"));
    // Files made before these columns existed gain them here; on newer files both fail because
    // the columns are there already, which is fine.
    (void)connection.execute("ALTER TABLE crawl_jobs ADD COLUMN url_limit INTEGER NOT NULL DEFAULT 500");
    (void)connection.execute("ALTER TABLE crawl_jobs ADD COLUMN options_json TEXT NOT NULL DEFAULT 'null'");
    TRY_STATUS(connection.execute(
        "CREATE TABLE IF NOT EXISTS crawl_issue_groups(crawl_id INTEGER NOT NULL,issue_class TEXT NOT NULL,issue_type TEXT NOT NULL,title TEXT NOT NULL,detail TEXT NOT NULL,impact TEXT NOT NULL,confidence TEXT NOT NULL,effort TEXT NOT NULL,url_count INTEGER NOT NULL,urls_json TEXT NOT NULL,priority INTEGER NOT NULL,lifecycle TEXT NOT NULL,fixability TEXT NOT NULL,PRIMARY KEY(crawl_id,issue_class,issue_type))"));
    TRY_STATUS(connection.execute(
        "CREATE INDEX IF NOT EXISTS idx_crawl_issue_groups_crawl ON crawl_issue_groups(crawl_id,priority DESC,url_count DESC)"));
    // The crawl engine is not built yet: there are no jobs to enter or tasks to start.
    return ok_status();
}

void flush_live_crawl_rows() {
    // No live rows are kept in memory yet.
}

}  // namespace lk::shell
