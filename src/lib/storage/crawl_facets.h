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
#include "lib/storage/position_list.h"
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

// The maps' key order carries no meaning; ordered maps keep the written text stable. `List` is
// the position lists' type: Positions as the readers have them, PositionList while a crawl being
// stored gathers them (the same text written either way).
template <class List>
struct CrawlFacetsOf {
    std::map<std::string, uint64_t> tabCounts;
    std::map<std::string, uint64_t> tabIssueCounts;
    std::map<std::string, std::vector<CrawlFacetIssue>> issueSummaries;
    std::map<std::string, List> tabPositions;
    std::map<std::string, std::map<std::string, List>> issuePositions;
    uint64_t successCount = 0;
    uint64_t redirectCount = 0;
    uint64_t issueCount = 0;

    bool operator==(const CrawlFacetsOf&) const = default;
};
using CrawlFacets = CrawlFacetsOf<Positions>;
using CompactCrawlFacets = CrawlFacetsOf<PositionList>;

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

// The facets built row by row, for rows handed over a chunk at a time. The lists are held
// compact until they are asked for.
class CrawlFacetsBuilder {
public:
    // Rows come in position order, so every list stays ascending.
    void add(const analysis::CrawlRow& row, uint64_t position);
    CrawlFacets finish() &&;
    CompactCrawlFacets finish_compact() &&;

private:
    FacetCounts counts_;
    CompactCrawlFacets facets_;
};

// One pass over the rows in stored order; cannot fail. The rows are at positions 0, 1, ...
CrawlFacets build_crawl_facets(const std::vector<analysis::CrawlRow>& rows);
// The same for rows read back from a crawl that has gaps: `positions` holds each row's own
// position (one per row).
CrawlFacets build_crawl_facets(const std::vector<analysis::CrawlRow>& rows, const Positions& positions);
template <class List>
CrawlViewFacets view_facets_of(const CrawlFacetsOf<List>& facets) {
    return {facets.tabCounts,    facets.tabIssueCounts, facets.issueSummaries,
            facets.successCount, facets.redirectCount,  facets.issueCount};
}

Result<std::string> crawl_facets_to_json(const CrawlFacets& facets);
// The same text for the compact form.
Result<std::string> crawl_facets_to_json(const CompactCrawlFacets& facets);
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

// A PositionList reads and writes as the array of its positions.
template <>
struct lk::json::Codec<lk::storage::PositionList> {
    static std::string expected() { return Codec<lk::storage::Positions>::expected(); }
    static Status read(Reader& r, lk::storage::PositionList& out) {
        lk::storage::Positions positions;
        TRY_STATUS(Codec<lk::storage::Positions>::read(r, positions));
        out = lk::storage::PositionList();
        for (uint64_t position : positions) out.push_back(position);
        return ok_status();
    }
    static void write(Writer& w, const lk::storage::PositionList& list) {
        w.begin_array();
        for (uint64_t position : list) w.integer(position);
        w.end_array();
    }
};

template <class List>
struct lk::json::Record<lk::storage::CrawlFacetsOf<List>> {
    using F = lk::storage::CrawlFacetsOf<List>;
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
