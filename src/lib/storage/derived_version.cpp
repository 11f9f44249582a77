/*
 * Keeps one version number per crawl in a table that must be created before the first mark is
 * written.
 */
#include "lib/storage/derived_version.h"

namespace lk::storage {

Status ensure_derived_versions_table(db::Connection& connection) {
    return connection.execute_batch(
        "CREATE TABLE IF NOT EXISTS crawl_derived_versions(crawl_id INTEGER PRIMARY KEY,version INTEGER NOT NULL)");
}

Status mark_crawl_derived_version(db::Connection& connection, int64_t crawl_id) {
    // The crawl id is the primary key, so marking again replaces the earlier version.
    TRY_STATUS(connection.execute("INSERT OR REPLACE INTO crawl_derived_versions(crawl_id,version) VALUES(?1,?2)",
                                  {crawl_id, kCrawlDerivedVersion}));
    return ok_status();
}

}  // namespace lk::storage
