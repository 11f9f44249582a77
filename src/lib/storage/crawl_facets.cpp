#include "lib/storage/crawl_facets.h"

#include <algorithm>

namespace lk::storage {

namespace {

template <class PositionOf>
CrawlFacets build_facets(const std::vector<analysis::CrawlRow>& rows, PositionOf position_of) {
    CrawlFacets facets;
    std::map<std::string, std::map<std::string, uint64_t>> label_counts;
    for (size_t index = 0; index < rows.size(); ++index) {
        const analysis::CrawlRow& row = rows[index];
        const uint64_t position = position_of(index);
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

}  // namespace

CrawlFacets build_crawl_facets(const std::vector<analysis::CrawlRow>& rows) {
    return build_facets(rows, [](size_t index) { return static_cast<uint64_t>(index); });
}

CrawlFacets build_crawl_facets(const std::vector<analysis::CrawlRow>& rows, const Positions& positions) {
    return build_facets(rows, [&](size_t index) { return positions[index]; });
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
