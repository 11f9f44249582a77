#pragma once
// Cross-row issues: the classifications that need the whole crawl.

#include <cstddef>
#include <vector>

#include "lib/analysis/crawl_row.h"

namespace lk::analysis {

// Marks the rows that share a text with another row of the list: "Duplicates" / "Exact
// duplicate" for pages (2xx HTML) with words whose content hash is shared, "Page Titles" /
// "Duplicate title" and "Meta Description" / "Duplicate description" for indexable pages whose
// non-empty title or description is shared, each with its "Issue Pages" entry. Only adds:
// marks from an earlier run stay, and running it twice changes nothing. With `marked`, the
// indexes of the rows that gained a mark are appended to it in list order.
void materialize_cross_row_issues(std::vector<CrawlRow>& rows, std::vector<size_t>* marked = nullptr);

}  // namespace lk::analysis
