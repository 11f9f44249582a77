#pragma once

#include <string>
#include <vector>

#include "lib/analysis/crawl_row.h"

namespace lk::analysis {

// The labels of one tab of a row, empty when the tab is not a key.
inline std::vector<std::string> labels(const CrawlRow& row, const std::string& tab) {
    auto it = row.issues.find(tab);
    return it == row.issues.end() ? std::vector<std::string>{} : it->second;
}

}  // namespace lk::analysis
