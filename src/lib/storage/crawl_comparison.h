#pragma once
// Two stored crawls compared by URL in the core, so that a large crawl is never sent whole to
// the interface for it. Each current row counts as added (its URL is not in the baseline) or
// changed (the baseline's row for its URL differs in status, content hash, title or canonical;
// the baseline's last row wins when it lists a URL twice); removed counts the baseline's URLs
// the current crawl lacks. Rows that do not read are left out, as loading a crawl leaves them.

#include <cstdint>
#include <string_view>
#include <tuple>

#include "platform/base/result.h"
#include "platform/db/connection.h"
#include "platform/json/record.h"

namespace lk::storage {

struct CrawlComparison {
    int64_t added = 0;
    int64_t removed = 0;
    int64_t changed = 0;

    bool operator==(const CrawlComparison&) const = default;
};

// Holds the baseline's URLs (each with a 64-bit hash of the compared values) and reads the
// current crawl row by row, in one read transaction. A crawl that does not exist fails as
// loading it does ("Query returned no rows").
Result<CrawlComparison> compare_stored_crawls(db::Connection& connection, int64_t crawl_id, int64_t baseline_id);

}  // namespace lk::storage

template <>
struct lk::json::Record<lk::storage::CrawlComparison> {
    using F = lk::storage::CrawlComparison;
    static constexpr std::string_view name = "CrawlComparison";
    static constexpr auto fields =
        std::make_tuple(required("added", &F::added), required("removed", &F::removed), required("changed", &F::changed));
};
