#pragma once
// A page of a stored crawl found without listing every match: the sort column's index walked in
// page order until the page is full (docs/storage.md, "Walked pages").

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "lib/storage/page_filter.h"
#include "lib/storage/state_cache.h"
#include "platform/base/result.h"
#include "platform/db/connection.h"

namespace lk::storage {

// On a crawl whose row index has every position: the rows of a page are those of the tab and
// label (and of the segment, of the issues on "any-issue", of the search) found by walking the
// sort column's index in page order (ties by position) and checking each position in those sets,
// stopping once the page is full; the total is the count of positions every one of the sets holds
// (each has its row-index row). Same positions, same order and the same total as the join. A set
// that holds every row needs no check and leaves the count to the others. A filter whose page
// lies too deep for a short walk answers nothing and is left to the full list.
struct WalkedPage {
    std::vector<int64_t> positions;
    int64_t total = 0;
    // `positions` holds every match in page order, not only the page's.
    bool whole_list = false;
};

// The page at `offset` (at most `limit` rows), or nothing when the filter is left to the full
// list of matches.
Result<std::optional<WalkedPage>> walked_page(db::Connection& connection, const FileState& state, int64_t crawl_id,
                                              std::string_view tab, const PageFilter& filter, uint64_t offset,
                                              uint64_t limit);

}  // namespace lk::storage
