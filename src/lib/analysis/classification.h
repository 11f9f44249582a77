#pragma once
// Sorting a result row into the interface's result tabs and issue labels. The tab names and
// labels are a vocabulary shared with stored data and the interface: never reword them.

#include <vector>

#include "lib/analysis/crawl_row.h"

namespace lk::analysis {

// Returns the row with `tabs` and `issues` computed afresh from its other fields.
CrawlRow classify_crawl_row(CrawlRow row);

// Classifies the rows that carry no tab yet; rows with tabs are kept exactly as they are.
std::vector<CrawlRow> classify_unclassified_rows(std::vector<CrawlRow> rows);

// Sorts by byte value and removes repeats: the canonical form of tab and label lists.
void sort_unique(std::vector<std::string>& list);

}  // namespace lk::analysis
