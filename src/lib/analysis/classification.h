#pragma once
// Sorting a result row into the interface's result tabs and issue labels. The tab names and
// labels are a vocabulary shared with stored data and the interface: never reword them.

#include <string_view>
#include <vector>

#include "lib/analysis/crawl_row.h"

namespace lk::analysis {

// Whether a content type names an HTML document: the one test every HTML-only rule uses.
bool is_html_content_type(std::string_view content_type);

// Whether the row is a page whose own markup and headers are judged: a 2xx answer of HTML.
// Only such rows get the title, description, heading, content, canonical, structured-data,
// hreflang, security, accessibility, HTML and AMP labels and take part in the duplicate checks;
// every other label applies to any row.
bool is_checked_page(const CrawlRow& row);

// Returns the row with `tabs` and `issues` computed afresh from its other fields.
CrawlRow classify_crawl_row(CrawlRow row);

// Classifies the rows that carry no tab yet; rows with tabs are kept exactly as they are.
std::vector<CrawlRow> classify_unclassified_rows(std::vector<CrawlRow> rows);

// Sorts by byte value and removes repeats: the canonical form of tab and label lists.
void sort_unique(std::vector<std::string>& list);

}  // namespace lk::analysis
