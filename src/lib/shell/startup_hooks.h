#pragma once
// What start-up and the window-close listener call in the storage and crawl parts of the core.

#include <string>

#include "lib/shell/app_handle.h"
#include "platform/base/result.h"
#include "platform/db/connection.h"

namespace lk::shell {

// Rebuilds derived tables of crawls stored by older versions, on the start-up connection.
Status backfill_crawl_facets(db::Connection& connection);
// Brings back the crawl jobs of the previous run, on a connection of its own on `db_path`.
Status restore_crawl_jobs(AppHandle& app, const std::string& db_path);
// Writes the live rows not yet stored; failures are not reported.
void flush_live_crawl_rows();

}  // namespace lk::shell
