#pragma once
// Shared helpers of the storage tests: a fresh in-memory database with the start-up tables the
// storage code expects, rows to store, and small query shortcuts.

#include <cstdint>
#include <string>
#include <vector>

#include "lib/analysis/crawl_row.h"
#include "platform/db/connection.h"

namespace lk::storage::testing {

// A database holding the crawls, crawl_rows, crawl_facets and crawl_job_rows tables as the
// application creates them at start-up: in memory, or in the file at `path`.
db::Connection open_storage_db(const std::string& path = ":memory:");

// A classified-looking HTML row that fails no requirement; tests change what they look at.
analysis::CrawlRow html_row(const std::string& url);

// A row carrying `labels` under `tab` (and `tab` in its tab list).
analysis::CrawlRow row_with_issue(const std::string& url, const std::string& tab,
                                  std::vector<std::string> labels);

// Inserts a crawls row directly (for legacy and ordering cases) and answers its id.
int64_t insert_crawl_row(db::Connection& connection, const std::string& project_id,
                         const std::string& results_json, const std::string& created_at,
                         int64_t url_count = 0);

int64_t count(db::Connection& connection, const std::string& sql, int64_t crawl_id);
std::string text(db::Connection& connection, const std::string& sql, int64_t crawl_id);

}  // namespace lk::storage::testing
