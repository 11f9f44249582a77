#include "lib/shell/startup_hooks.h"

#include "lib/crawler/live_rows.h"
#include "lib/crawler/restore.h"
#include "lib/storage/backfill.h"

namespace lk::shell {

Status backfill_crawl_facets(db::Connection& connection) {
    // A crawl whose stored rows cannot be read is skipped there and left as it is, so that bad
    // stored data never keeps the application from starting.
    return storage::backfill_crawl_facets(connection);
}

Status restore_crawl_jobs(AppHandle& app, const std::string& db_path) {
    return crawler::restore_crawl_jobs(app, db_path);
}

void flush_live_crawl_rows() { crawler::flush_live_crawl_rows(); }

}  // namespace lk::shell
