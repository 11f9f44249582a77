/*
 * Turns a page query into the values its statements bind, and lists the positions of a tab's rows
 * that carry an issue. Unknown segments and sort keys fall back to no segment and to position
 * order instead of failing.
 */
#include "lib/storage/page_filter.h"

#include <algorithm>

#include "platform/text/unicode.h"

namespace lk::storage {
namespace {

std::string_view segment_filter(std::string_view segment) {
    if (segment == "html" || segment == "issues" || segment == "indexable" ||
        segment == "nonindexable") {
        return segment;
    }
    return "";  // a literal: a default view would bind as NULL, not as the empty text
}

}  // namespace

// The label and segment can be views into `query`, so it must outlive the returned filter.
PageFilter filter_of(const CrawlPageQuery& query) {
    const bool any_issue = query.issueFilter == kAnyIssueFilter;
    return {query.issueFilter == "all" || any_issue ? std::string_view("") : std::string_view(query.issueFilter),
            any_issue,
            text::to_lower(text::trim(query.query)),
            segment_filter(query.segment),
            crawl_page_sort_column(query.sort),
            query.direction == "desc"};
}

Result<std::vector<int64_t>> issue_positions(db::Connection& connection, int64_t crawl_id, std::string_view tab) {
    if (tab == "Internal") {
        return connection.query_rows(
            "SELECT position FROM crawl_row_facets WHERE crawl_id=?1 AND tab='__segment__' AND label='issues' "
            "ORDER BY position",
            {crawl_id}, [](db::Statement& row) { return row.column_i64(0); });
    }
    TRY(std::vector<int64_t> positions,
        connection.query_rows("SELECT position FROM crawl_row_facets WHERE crawl_id=?1 AND tab=?2 AND label<>''",
                              {crawl_id, tab}, [](db::Statement& row) { return row.column_i64(0); }));
    // A row with two labels comes back twice. Sorting puts equal positions side by side, as
    // std::unique needs: 9, 4, 9 becomes 4, 9. Callers also rely on the order for binary search.
    std::sort(positions.begin(), positions.end());
    positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
    return positions;
}


// A name without the prefix, such as "facets.position", comes back unchanged.
std::string_view row_index_column(std::string_view sort_column) {
    constexpr std::string_view prefix = "row_index.";
    return sort_column.starts_with(prefix) ? sort_column.substr(prefix.size()) : sort_column;
}

}  // namespace lk::storage
