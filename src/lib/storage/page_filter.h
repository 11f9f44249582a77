#pragma once
// A crawl page's filter as its statements bind it, and the positions that carry an issue of a
// tab: shared by the page query and its walk (page_walk.h).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lib/storage/page_query.h"
#include "platform/base/result.h"
#include "platform/db/connection.h"

namespace lk::storage {

// The filter values as they are bound. With the issue filter "any-issue" the label is the
// tab's membership (the empty label) and the matches are then narrowed to the rows that carry
// an issue there.
struct PageFilter {
    std::string_view label;
    bool any_issue = false;
    std::string search;
    std::string_view segment;
    std::string_view sort_column;
    bool descending = false;
};

PageFilter filter_of(const CrawlPageQuery& query);

// The positions, ascending, of the rows that carry an issue label of the tab: one covering
// range of the facets' primary key (a row with several labels comes once per label). Internal
// lists every row and has no labels of its own, so its issues are those of every tab: the
// built-in segment of the rows with any issue label, which is the crawl's issue count.
Result<std::vector<int64_t>> issue_positions(db::Connection& connection, int64_t crawl_id, std::string_view tab);

// The row-index column a sort column names ("row_index.words" is "words").
std::string_view row_index_column(std::string_view sort_column);

}  // namespace lk::storage
