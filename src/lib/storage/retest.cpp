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

    // The rows with their stored positions (the same rows load_stored_crawl answers), so that the
    // affected-URL sets kept for the rebuilt groups match the row index's positions.
    TRY(PositionedRows loaded, load_stored_crawl_positions(connection, crawl_id));

    return connection.transaction([&]() -> Status {
        TRY_STATUS(connection.execute(
            "DELETE FROM crawl_issue_groups WHERE crawl_id=?1 AND issue_class NOT IN "
            "('Requirements','Performance','Agent Readiness')",
            {crawl_id}));
        TRY_STATUS(materialize_issue_groups(connection, crawl_id, loaded.rows, previous_keys));
        // The rows' groups are now exactly the ones written (their lists replaced any kept group of
        // the same key): the sets kept for them stand, and the count stays cheap after a retest.
        // A URL of a finding is matched to the rows by the row index's addresses, so a crawl
        // without one keeps nothing.
        TRY(int64_t has_index, connection.query_i64(
            "SELECT EXISTS(SELECT 1 FROM sqlite_master WHERE type='table' AND name='crawl_row_index')"));
        if (has_index == 0) return ok_status();
        TRY(int64_t indexed, connection.query_i64("SELECT EXISTS(SELECT 1 FROM crawl_row_index WHERE crawl_id=?1)", {crawl_id}));
        if (indexed == 0) return ok_status();
        IssueGroupCollector affected(/*keep_affected=*/true);
        for (size_t i = 0; i < loaded.rows.size(); ++i) affected.add(loaded.rows[i], loaded.positions[i]);
        return store_affected_urls(connection, crawl_id, affected.finish_affected());
    });
}

Status finalize_crawl_retest(Guarded<db::Connection>& db, const std::string& project_id,
                             int64_t crawl_id) {
    TRY(auto connection, db.lock());
    return rebuild_retested_crawl(*connection, project_id, crawl_id);
}

}  // namespace lk::storage
