#pragma once
// Cross-row issues: the one classification that needs the whole crawl.

#include <vector>

#include "lib/analysis/crawl_row.h"

namespace lk::analysis {

// Marks every row whose non-empty content hash is shared by another row of the list with the
// "Duplicates" tab. Only adds: marks from an earlier run stay, and running it twice changes
// nothing.
void materialize_cross_row_issues(std::vector<CrawlRow>& rows);

}  // namespace lk::analysis
