#include "lib/storage/retest.h"

#include <utility>
#include <vector>

#include "lib/storage/issue_groups.h"
#include "lib/storage/stored_rows.h"
#include "platform/base/strings.h"

namespace lk::storage {

Status rebuild_retested_crawl(db::Connection& connection, const std::string& project_id,
                              int64_t crawl_id) {
    auto owned = connection.query_i64("SELECT id FROM crawls WHERE id=?1 AND project_id=?2",
                                      {crawl_id, project_id});
    if (!owned.ok()) {
        return Error(lk::cat("The selected crawl is no longer available: ", owned.message()));
    }

    IssueKeySet previous_keys;
    auto comparison = connection.query_i64(
        "SELECT id FROM crawls WHERE project_id=?1 AND id<>?2 ORDER BY created_at DESC,id DESC LIMIT 1",
        {project_id, crawl_id});
    if (comparison.ok()) {
        TRY(previous_keys, load_issue_group_keys(connection, *comparison));
    }

    TRY(std::vector<analysis::CrawlRow> rows, load_stored_crawl(connection, crawl_id));

    return connection.transaction([&]() -> Status {
        TRY_STATUS(connection.execute(
            "DELETE FROM crawl_issue_groups WHERE crawl_id=?1 AND issue_class NOT IN "
            "('Requirements','Performance','Agent Readiness')",
            {crawl_id}));
        return materialize_issue_groups(connection, crawl_id, rows, previous_keys);
    });
}

Status finalize_crawl_retest(Guarded<db::Connection>& db, const std::string& project_id,
                             int64_t crawl_id) {
    TRY(auto connection, db.lock());
    return rebuild_retested_crawl(*connection, project_id, crawl_id);
}

}  // namespace lk::storage
