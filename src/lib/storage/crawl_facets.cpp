#include "lib/storage/crawl_facets.h"

#include <algorithm>

namespace lk::storage {

CrawlFacets build_crawl_facets(const std::vector<analysis::CrawlRow>& rows) {
    CrawlFacets facets;
    std::map<std::string, std::map<std::string, uint64_t>> label_counts;
    uint64_t position = 0;
    for (const analysis::CrawlRow& row : rows) {
        if (row.status >= 200 && row.status <= 299) ++facets.successCount;
        else if (row.status >= 300 && row.status <= 399) ++facets.redirectCount;

        bool has_issue = false;
        for (const std::string& tab : row.tabs) {
            ++facets.tabCounts[tab];
            facets.tabPositions[tab].push_back(position);
        }
        for (const auto& [tab, labels] : row.issues) {
            if (labels.empty()) continue;
            has_issue = true;
            ++facets.tabIssueCounts[tab];
            auto& counts = label_counts[tab];
            auto& positions = facets.issuePositions[tab];
            for (const std::string& label : labels) {
                ++counts[label];
                positions[label].push_back(position);
            }
        }
        if (has_issue) ++facets.issueCount;
        ++position;
    }
    for (auto& [tab, counts] : label_counts) {
        std::vector<CrawlFacetIssue>& summary = facets.issueSummaries[tab];
        summary.reserve(counts.size());
        for (auto& [label, count] : counts) summary.push_back({label, count});
        std::sort(summary.begin(), summary.end(), [](const CrawlFacetIssue& a, const CrawlFacetIssue& b) {
            if (a.count != b.count) return a.count > b.count;
            return a.label < b.label;
        });
    }
    return facets;
}

CrawlViewFacets view_facets_of(const CrawlFacets& facets) {
    CrawlViewFacets view;
    view.tabCounts = facets.tabCounts;
    view.tabIssueCounts = facets.tabIssueCounts;
    view.issueSummaries = facets.issueSummaries;
    view.successCount = facets.successCount;
    view.redirectCount = facets.redirectCount;
    view.issueCount = facets.issueCount;
    return view;
}

Result<std::string> crawl_facets_to_json(const CrawlFacets& facets) { return json::to_text(facets); }

Result<std::string> crawl_view_facets_to_json(const CrawlViewFacets& facets) { return json::to_text(facets); }

Result<CrawlFacets> crawl_facets_from_json_text(std::string_view text) {
    return json::from_text<CrawlFacets>(text);
}

Result<CrawlViewFacets> crawl_view_facets_from_json_text(std::string_view text) {
    return json::from_text<CrawlViewFacets>(text);
}

}  // namespace lk::storage
