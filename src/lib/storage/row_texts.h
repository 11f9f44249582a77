#pragma once
// The texts the store writes of a row beside its fields: its text in crawl_rows and its search
// text in crawl_row_index. Both are pure functions of the row, so a walk that makes its chunks on
// helper threads can make them there too, and the store's own thread only writes them.

#include <optional>
#include <string>
#include <vector>

#include "lib/analysis/crawl_row.h"
#include "platform/base/result.h"

namespace lk::storage {

struct RowTexts {
    std::optional<Result<std::string>> json;
    std::string search;
};

// Every field the page query searches, lower-cased as one text.
std::string row_search_text(const analysis::CrawlRow& row);

RowTexts make_row_texts(const analysis::CrawlRow& row);

}  // namespace lk::storage
