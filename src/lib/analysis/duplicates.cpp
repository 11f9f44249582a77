#include "lib/analysis/duplicates.h"

#include <string_view>
#include <unordered_map>

#include "lib/analysis/classification.h"

namespace lk::analysis {

void materialize_cross_row_issues(std::vector<CrawlRow>& rows) {
    std::unordered_map<std::string_view, size_t> counts;
    for (const auto& row : rows)
        if (!row.contentHash.empty()) ++counts[row.contentHash];

    for (auto& row : rows) {
        if (row.contentHash.empty() || counts[row.contentHash] < 2) continue;
        row.tabs.emplace_back("Duplicates");
        row.tabs.emplace_back("Issue Pages");
        row.issues["Duplicates"].emplace_back("Exact duplicate");
        row.issues["Issue Pages"].emplace_back("Duplicates: Exact duplicate");
        sort_unique(row.tabs);
        for (auto& entry : row.issues) sort_unique(entry.second);
    }
}

}  // namespace lk::analysis
