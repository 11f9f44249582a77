#pragma once
// A crawl's summary by result tab and issue label: counts, label summaries, the positions of
// the rows of every tab and label, and three totals. Computed once when a crawl is stored (or
// rebuilt at start-up) and kept as JSON, so that the crawl lists never read rows for counts.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "lib/analysis/crawl_row.h"
#include "platform/base/result.h"
#include "platform/json/record.h"

namespace lk::storage {

// A position is a row's 0-based index in its crawl's stored row list.
using Positions = std::vector<uint64_t>;

struct CrawlFacetIssue {
    std::string label;
    uint64_t count = 0;

    bool operator==(const CrawlFacetIssue&) const = default;
};

// The maps' key order carries no meaning; ordered maps keep the written text stable.
struct CrawlFacets {
    std::map<std::string, uint64_t> tabCounts;
    std::map<std::string, uint64_t> tabIssueCounts;
    std::map<std::string, std::vector<CrawlFacetIssue>> issueSummaries;
    std::map<std::string, Positions> tabPositions;
    std::map<std::string, std::map<std::string, Positions>> issuePositions;
    uint64_t successCount = 0;
    uint64_t redirectCount = 0;
    uint64_t issueCount = 0;

    bool operator==(const CrawlFacets&) const = default;
};

// The facets without their position maps: what the crawl workspace's list shows.
struct CrawlViewFacets {
    std::map<std::string, uint64_t> tabCounts;
    std::map<std::string, uint64_t> tabIssueCounts;
    std::map<std::string, std::vector<CrawlFacetIssue>> issueSummaries;
    uint64_t successCount = 0;
    uint64_t redirectCount = 0;
    uint64_t issueCount = 0;

    bool operator==(const CrawlViewFacets&) const = default;
};

// The counts of the facets, taken row by row: a stored crawl's facets are built from them, and
// a running crawl keeps them as its rows are published.
struct FacetCounts {
    uint64_t successCount = 0;
    uint64_t redirectCount = 0;
    uint64_t issueCount = 0;
    std::map<std::string, uint64_t> tabCounts;
    std::map<std::string, uint64_t> tabIssueCounts;
    std::map<std::string, std::map<std::string, uint64_t>> labelCounts;  // tab, label, rows

    void add(const analysis::CrawlRow& row);
    // The counts with each tab's label summary: most rows first, then by label.
    CrawlViewFacets view() &&;
};

// The facets built row by row, for rows handed over a chunk at a time.
class CrawlFacetsBuilder {
public:
    // Rows come in position order, so every list stays ascending.
    void add(const analysis::CrawlRow& row, uint64_t position);
    CrawlFacets finish() &&;

private:
    FacetCounts counts_;
    CrawlFacets facets_;
};

// One pass over the rows in stored order; cannot fail. The rows are at positions 0, 1, ...
CrawlFacets build_crawl_facets(const std::vector<analysis::CrawlRow>& rows);
// The same for rows read back from a crawl that has gaps: `positions` holds each row's own
// position (one per row).
CrawlFacets build_crawl_facets(const std::vector<analysis::CrawlRow>& rows, const Positions& positions);
CrawlViewFacets view_facets_of(const CrawlFacets& facets);

Result<std::string> crawl_facets_to_json(const CrawlFacets& facets);
Result<std::string> crawl_view_facets_to_json(const CrawlViewFacets& facets);
// Every key may be missing ("{}" is the empty record); a repeated key or a wrong type fails.
Result<CrawlFacets> crawl_facets_from_json_text(std::string_view text);
// All six keys are required, so "{}" does not read.
Result<CrawlViewFacets> crawl_view_facets_from_json_text(std::string_view text);

}  // namespace lk::storage

template <>
struct lk::json::Record<lk::storage::CrawlFacetIssue> {
    using F = lk::storage::CrawlFacetIssue;
    static constexpr std::string_view name = "CrawlFacetIssue";
    static constexpr auto fields =
        std::make_tuple(required("label", &F::label), required("count", &F::count));
};

template <>
struct lk::json::Record<lk::storage::CrawlFacets> {
    using F = lk::storage::CrawlFacets;
    static constexpr std::string_view name = "CrawlFacets";
    static constexpr auto fields = std::make_tuple(
        defaulted("tabCounts", &F::tabCounts), defaulted("tabIssueCounts", &F::tabIssueCounts),
        defaulted("issueSummaries", &F::issueSummaries), defaulted("tabPositions", &F::tabPositions),
        defaulted("issuePositions", &F::issuePositions), defaulted("successCount", &F::successCount),
        defaulted("redirectCount", &F::redirectCount), defaulted("issueCount", &F::issueCount));
};

template <>
struct lk::json::Record<lk::storage::CrawlViewFacets> {
    using F = lk::storage::CrawlViewFacets;
    static constexpr std::string_view name = "CrawlViewFacets";
    static constexpr auto fields = std::make_tuple(
        required("tabCounts", &F::tabCounts), required("tabIssueCounts", &F::tabIssueCounts),
        required("issueSummaries", &F::issueSummaries), required("successCount", &F::successCount),
        required("redirectCount", &F::redirectCount), required("issueCount", &F::issueCount));
};
