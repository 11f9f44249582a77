#include "lib/storage/crawl_facets.h"

#include <algorithm>

namespace lk::storage {

namespace {

template <class PositionOf>
CrawlFacets build_facets(const std::vector<analysis::CrawlRow>& rows, PositionOf position_of) {
    CrawlFacetsBuilder builder;
    for (size_t index = 0; index < rows.size(); ++index) builder.add(rows[index], position_of(index));
    return std::move(builder).finish();
}

// Adds `row`'s position to the lists of its tabs and of its issue labels.
void add_facet_positions(CrawlFacets& facets, const analysis::CrawlRow& row, uint64_t position) {
    for (const std::string& tab : row.tabs) facets.tabPositions[tab].push_back(position);
    for (const auto& [tab, labels] : row.issues) {
        if (labels.empty()) continue;
        auto& positions = facets.issuePositions[tab];
        for (const std::string& label : labels) positions[label].push_back(position);
    }
}

}  // namespace

void CrawlFacetsBuilder::add(const analysis::CrawlRow& row, uint64_t position) {
    counts_.add(row);
    add_facet_positions(facets_, row, position);
}

CrawlFacets CrawlFacetsBuilder::finish() && {
    CrawlFacets facets = std::move(facets_);
    CrawlViewFacets view = std::move(counts_).view();
    facets.tabCounts = std::move(view.tabCounts);
    facets.tabIssueCounts = std::move(view.tabIssueCounts);
    facets.issueSummaries = std::move(view.issueSummaries);
    facets.successCount = view.successCount;
    facets.redirectCount = view.redirectCount;
    facets.issueCount = view.issueCount;
    return facets;
}

void FacetCounts::add(const analysis::CrawlRow& row) {
    if (row.status >= 200 && row.status <= 299) ++successCount;
    else if (row.status >= 300 && row.status <= 399) ++redirectCount;
    for (const std::string& tab : row.tabs) ++tabCounts[tab];
    bool has_issue = false;
    for (const auto& [tab, labels] : row.issues) {
        if (labels.empty()) continue;
        has_issue = true;
        ++tabIssueCounts[tab];
        auto& counts = labelCounts[tab];
        for (const std::string& label : labels) ++counts[label];
    }
    if (has_issue) ++issueCount;
}

CrawlViewFacets FacetCounts::view() && {
    CrawlViewFacets view;
    view.tabCounts = std::move(tabCounts);
    view.tabIssueCounts = std::move(tabIssueCounts);
    view.successCount = successCount;
    view.redirectCount = redirectCount;
    view.issueCount = issueCount;
    for (auto& [tab, counts] : labelCounts) {
        std::vector<CrawlFacetIssue>& summary = view.issueSummaries[tab];
        summary.reserve(counts.size());
        for (auto& [label, count] : counts) summary.push_back({label, count});
        std::sort(summary.begin(), summary.end(), [](const CrawlFacetIssue& a, const CrawlFacetIssue& b) {
            if (a.count != b.count) return a.count > b.count;
            return a.label < b.label;
        });
    }
    return view;
}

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
