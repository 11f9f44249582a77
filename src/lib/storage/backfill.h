#pragma once
// Start-up rebuild of the derived tables of stored crawls that lack them (crawls of older
// versions, crawls kept only in the legacy results_json column, stores cut short) or that were
// built by older rules.

#include <string>
#include <vector>

#include "platform/base/result.h"
#include "platform/db/connection.h"

namespace lk::storage {

// A crawl the backfill could not read; it is left as it is.
struct SkippedCrawl {
    int64_t crawl_id = 0;
    std::string message;
};

// Rebuilds facets, view facets, row facets, row index and requirement cache of every crawl
// that lacks one of them, statement by statement. A crawl whose derived data follows an older
// version (kCrawlDerivedVersion) is upgraded first, once, in one transaction of its own: its
// rows that gain cross-row labels are written again with them, every derived table is rebuilt
// from its rows, the groups of its new labels and its recommendations are written, and it is
// marked as current. A crawl whose stored rows cannot be read is
// skipped (listed in `skipped` when given) and the others go on; a database failure of the
// rebuild itself stops with its message. A legacy crawl (rows only in results_json) also gets
// its rows copied into crawl_rows.
Status backfill_crawl_facets(db::Connection& connection, std::vector<SkippedCrawl>* skipped = nullptr);

}  // namespace lk::storage
