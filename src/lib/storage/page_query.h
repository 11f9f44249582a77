#pragma once
// One page of a stored crawl: the rows of one result tab, optionally narrowed to an issue
// label, a search text and a built-in segment, sorted by one of six index columns, with the
// number of matching rows. Answered from the row facets and the row index; only the rows of
// the page are read from crawl_rows.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lib/analysis/crawl_row.h"
#include "lib/storage/row_text.h"
#include "platform/base/guarded.h"
#include "platform/base/result.h"
#include "platform/db/connection.h"
#include "platform/json/record.h"

namespace lk::storage {

inline constexpr uint64_t kMaxCrawlPageSize = 500;
// The issue filter for the rows of the tab that carry any of its issue labels (on "Internal",
// any label of any tab). "all" stays every row of the tab.
inline constexpr std::string_view kAnyIssueFilter = "any-issue";

struct CrawlPageQuery {
    int64_t crawlId = 0;
    std::string tab = {};
    std::string issueFilter = {};  // "all" (exactly) for every row of the tab, "any-issue" for its rows with an issue
    std::string query = {};
    std::string sort = {};
    std::string direction = {};  // "desc" (exactly) sorts descending
    std::string segment = {};
    uint64_t offset = 0;
    uint64_t limit = 0;  // clamped to 1..500
};

struct CrawlPage {
    std::vector<analysis::CrawlRow> rows;
    int64_t total = 0;

    bool operator==(const CrawlPage&) const = default;
};

// The ORDER BY column for a sort key; unknown keys (compared exactly) sort by position. Only
// these fixed texts ever reach the statement.
std::string_view crawl_page_sort_column(std::string_view sort);

// The page on a connection the caller holds. Creates the derived tables when missing.
Result<CrawlPage> query_crawl_page(db::Connection& connection, const CrawlPageQuery& query);
// The page under the shared connection's lock, from the count to the last row.
Result<CrawlPage> load_crawl_page(Guarded<db::Connection>& db, const CrawlPageQuery& query);
// The command's answer: the same page as the JSON text json::to_text writes of it, made without
// reading and writing again the stored rows that already are their written form.
Result<std::string> load_crawl_page_json(Guarded<db::Connection>& db, const CrawlPageQuery& query);
// The same page with only some members of each row: {"rows":[{member:value,...}],"total":n},
// the members in the row's order and written as in the row. For views that go through a whole
// crawl page by page but read a few members of each row: a row's other members are most of its
// text, and every byte of it costs the page its share of copying and parsing.
Result<std::string> load_crawl_page_members_json(Guarded<db::Connection>& db, const CrawlPageQuery& query,
                                                 const RowMembers& members);

}  // namespace lk::storage

template <>
struct lk::json::Record<lk::storage::CrawlPage> {
    using P = lk::storage::CrawlPage;
    static constexpr std::string_view name = "CrawlPage";
    static constexpr auto fields =
        std::make_tuple(lk::json::required("rows", &P::rows), lk::json::required("total", &P::total));
};
