#pragma once
// Storing one finished crawl: the crawl record, its rows, issue groups, facets, view and row
// indexes, requirement results and recommendations, all in one transaction.

#include <cstdint>
#include <string>
#include <vector>

#include "lib/analysis/crawl_row.h"
#include "platform/base/result.h"
#include "platform/db/connection.h"

namespace lk::storage {

// Stores the rows as they come (no classification, no reordering) and answers the new crawl
// id. The connection must not be inside a transaction; on any failure after the transaction
// began, it is rolled back and the first failure's message is answered.
Result<int64_t> store_crawl(db::Connection& connection, const std::string& project_id,
                            const std::string& start_url, const std::vector<analysis::CrawlRow>& rows);

}  // namespace lk::storage
