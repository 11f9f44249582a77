#pragma once
// Which rules a stored crawl's derived data was built by. A crawl's rows keep the labels they
// were stored with, and its facets, view and row indexes, requirement results and issue groups
// are built from those rows; when a version adds cross-row labels, a crawl stored before it
// must have them added and its derived tables written again, once. Each crawl records the
// version its derived data follows; the start-up backfill brings older crawls up to date.

#include <cstdint>

#include "platform/base/result.h"
#include "platform/db/connection.h"

namespace lk::storage {

// 1: duplicate titles and descriptions; exact duplicates only among pages with words.
// 2: the requirements about a page's markup and text judge 2xx HTML rows only.
inline constexpr int64_t kCrawlDerivedVersion = 2;

Status ensure_derived_versions_table(db::Connection& connection);

// Records that the crawl's derived data follows kCrawlDerivedVersion. The table must exist.
Status mark_crawl_derived_version(db::Connection& connection, int64_t crawl_id);

}  // namespace lk::storage
