#include "lib/storage/ignored_issues.h"

#include "lib/storage/crawl_lists.h"
#include "lib/storage/recommendations.h"

namespace lk::storage {

Status ensure_ignored_issues_table(db::Connection& connection) {
    return connection.execute_batch(
        "CREATE TABLE IF NOT EXISTS ignored_issue_groups(project_id TEXT NOT NULL,source_issue_id TEXT NOT NULL,created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,PRIMARY KEY(project_id,source_issue_id));");
}

Status set_issue_ignored(db::Connection& connection, const std::string& project_id, const std::string& issue_id,
                         bool ignored) {
    TRY_STATUS(ensure_ignored_issues_table(connection));
    // The change and the rebuild it causes are kept together: a failed rebuild must not leave
    // the ignored list changed while the recommendations still show the old state.
    return connection.transaction([&]() -> Status {
        if (ignored) {
            TRY_STATUS(connection.execute(
                "INSERT OR IGNORE INTO ignored_issue_groups(project_id,source_issue_id) VALUES(?1,?2)",
                {project_id, issue_id}));
        } else {
            TRY_STATUS(connection.execute("DELETE FROM ignored_issue_groups WHERE project_id=?1 AND source_issue_id=?2",
                                          {project_id, issue_id}));
        }
        Result<int64_t> newest = newest_crawl_id(connection, project_id);
        if (!newest.ok()) return ok_status();
        return materialize_recommendations(connection, *newest);
    });
}

}  // namespace lk::storage
