/*
 * Turns crawl rows into counts and position lists by tab and by issue label, and converts the
 * results to and from JSON. Each row added feeds two accumulators: one counts, the other appends
 * the row's position to the lists. Finishing sorts the label counts into summaries and joins them
 * with the lists, either kept compact or expanded into plain vectors. The finishing calls move the
 * collected data out, so a builder is finished once, after its last row.
 */
#include "lib/storage/crawl_facets.h"

#include <algorithm>

namespace lk::storage {

namespace {

// Rows are walked by index but recorded under position_of(index), so gaps left by unreadable rows
// survive: with rows read from positions 0, 2 and 3, index 1 is recorded as 2.
template <class PositionOf>
CrawlFacets build_facets(const std::vector<analysis::CrawlRow>& rows, PositionOf position_of) {
    CrawlFacetsBuilder builder;
    for (size_t index = 0; index < rows.size(); ++index) builder.add(rows[index], position_of(index));
    return std::move(builder).finish();
}

// Adds `row`'s position to the lists of its tabs and of its issue labels.
void add_facet_positions(CompactCrawlFacets& facets, const analysis::CrawlRow& row, uint64_t position) {
    // Positions are appended as they come, so a list is in ascending order only if the rows are
    // added that way.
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

namespace {

// The counts and summaries of one form of the facets into another.
template <class To, class From>
void move_counts(To& to, From& from) {
    // The maps are moved out of `from`, which keeps only its position lists, if it has them, for
    // the caller to use.
    to.tabCounts = std::move(from.tabCounts);
    to.tabIssueCounts = std::move(from.tabIssueCounts);
    to.issueSummaries = std::move(from.issueSummaries);
    to.successCount = from.successCount;
    to.redirectCount = from.redirectCount;
    to.issueCount = from.issueCount;
}

}  // namespace

CompactCrawlFacets CrawlFacetsBuilder::finish_compact() && {
    // Until here facets_ holds position lists alone; its counts and summaries are filled in from
    // counts_.
    CompactCrawlFacets facets = std::move(facets_);
    CrawlViewFacets view = std::move(counts_).view();
    move_counts(facets, view);
    return facets;
}

CrawlFacets CrawlFacetsBuilder::finish() && {
    CompactCrawlFacets compact = std::move(*this).finish_compact();
    CrawlFacets facets;
    move_counts(facets, compact);
    // The compact lists are expanded only now, after all rows are in.
    for (const auto& [tab, list] : compact.tabPositions) facets.tabPositions.emplace(tab, list.to_vector());
    for (const auto& [tab, labels] : compact.issuePositions) {
        auto& positions = facets.issuePositions[tab];
        for (const auto& [label, list] : labels) positions.emplace(label, list.to_vector());
    }
    return facets;
}

void FacetCounts::add(const analysis::CrawlRow& row) {
    // 204 counts as a success and 301 as a redirect; 404 or 0 adds to neither.
    if (row.status >= 200 && row.status <= 299) ++successCount;
    else if (row.status >= 300 && row.status <= 399) ++redirectCount;
    for (const std::string& tab : row.tabs) ++tabCounts[tab];
    // A row counts once in issueCount however many labels it has. With labels x and y under tab A
    // and z under tab B, three label counts, the issue counts of A and B, and issueCount each grow
    // by one.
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
        // Largest count first, ties by label, so the order does not depend on how the map
        // iterates: x 3, y 5, a 3 becomes y 5, a 3, x 3.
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

// `positions` runs parallel to `rows` and needs an entry for each of them.
CrawlFacets build_crawl_facets(const std::vector<analysis::CrawlRow>& rows, const Positions& positions) {
    return build_facets(rows, [&](size_t index) { return positions[index]; });
}

Result<std::string> crawl_facets_to_json(const CrawlFacets& facets) { return json::to_text(facets); }

Result<std::string> crawl_facets_to_json(const CompactCrawlFacets& facets) { return json::to_text(facets); }

Result<std::string> crawl_view_facets_to_json(const CrawlViewFacets& facets) { return json::to_text(facets); }

// Text that does not read as facets comes back as an error, on which the backfill builds the
// facets again from the rows.
Result<CrawlFacets> crawl_facets_from_json_text(std::string_view text) {
    return json::from_text<CrawlFacets>(text);
}

Result<CrawlViewFacets> crawl_view_facets_from_json_text(std::string_view text) {
    return json::from_text<CrawlViewFacets>(text);
}

}  // namespace lk::storage
