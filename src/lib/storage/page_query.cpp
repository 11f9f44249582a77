#include "lib/storage/page_query.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "lib/storage/view_indexes.h"
#include "platform/text/unicode.h"

namespace lk::storage {
namespace {

// The filter shared by the count and the page statement.
#define LK_CRAWL_PAGE_FILTER                                                                     \
    "FROM crawl_row_facets facets JOIN crawl_row_index row_index ON "                            \
    "row_index.crawl_id=facets.crawl_id AND row_index.position=facets.position WHERE "           \
    "facets.crawl_id=?1 AND facets.tab=?2 AND facets.label=?3 AND (?4='' OR "                    \
    "row_index.search_text LIKE '%'||?4||'%') AND (?5='' OR EXISTS(SELECT 1 FROM "               \
    "crawl_row_facets segment_rows WHERE segment_rows.crawl_id=facets.crawl_id AND "             \
    "segment_rows.position=facets.position AND segment_rows.tab='__segment__' AND "              \
    "segment_rows.label=?5))"

constexpr std::string_view kCountSql = "SELECT COUNT(*) " LK_CRAWL_PAGE_FILTER;
constexpr std::string_view kPageSqlHead = "SELECT facets.position " LK_CRAWL_PAGE_FILTER " ORDER BY ";
constexpr std::string_view kPageSqlTail = ",facets.position ASC LIMIT ?6 OFFSET ?7";

#undef LK_CRAWL_PAGE_FILTER

std::string_view segment_filter(std::string_view segment) {
    if (segment == "html" || segment == "issues" || segment == "indexable" ||
        segment == "nonindexable") {
        return segment;
    }
    return "";  // a literal: a default view would bind as NULL, not as the empty text
}

int64_t clamp_to_i64(uint64_t value) {
    return static_cast<int64_t>(std::min<uint64_t>(value, std::numeric_limits<int64_t>::max()));
}

}  // namespace

std::string_view crawl_page_sort_column(std::string_view sort) {
    if (sort == "address") return "row_index.address";
    if (sort == "status") return "row_index.status";
    if (sort == "indexability") return "row_index.indexability";
    if (sort == "words") return "row_index.words";
    if (sort == "depth") return "row_index.depth";
    if (sort == "inlinks") return "row_index.inlinks";
    return "facets.position";
}

Result<CrawlPage> query_crawl_page(db::Connection& connection, const CrawlPageQuery& query) {
    TRY_STATUS(ensure_crawl_view_tables(connection));

    const std::string_view label = query.issueFilter == "all" ? std::string_view("") : std::string_view(query.issueFilter);
    const std::string search = text::to_lower(text::trim(query.query));
    const std::string_view segment = segment_filter(query.segment);

    CrawlPage page;
    const uint64_t limit = std::clamp<uint64_t>(query.limit, 1, kMaxCrawlPageSize);
    std::string page_sql;
    page_sql.reserve(kPageSqlHead.size() + 40 + kPageSqlTail.size());
    page_sql.append(kPageSqlHead)
        .append(crawl_page_sort_column(query.sort))
        .append(query.direction == "desc" ? " DESC" : " ASC")
        .append(kPageSqlTail);
    TRY(db::Statement positions_query, connection.prepare(page_sql));

    // Without a search or a segment the count reads only the covering indexes and the page
    // statement stops after its window, so the two statements are cheap. A search (or a
    // segment) makes every candidate cost a row lookup; then one pass serves both: the page
    // statement runs without a limit, every match is counted and only the window is kept,
    // instead of a COUNT(*) that repeats the join and the search for every candidate.
    const bool one_pass = !search.empty() || !segment.empty();
    std::vector<int64_t> positions;
    if (one_pass) {
        TRY_STATUS(positions_query.bind_all(
            {query.crawlId, query.tab, label, search, segment, int64_t{-1}, int64_t{0}}));
        const uint64_t first = query.offset;
        const uint64_t end = first > UINT64_MAX - limit ? UINT64_MAX : first + limit;
        uint64_t index = 0;
        for (;; ++index) {
            TRY(bool has_row, positions_query.step());
            if (!has_row) break;
            if (index < first || index >= end) continue;
            TRY(int64_t position, positions_query.column_i64(0));
            positions.push_back(position);
        }
        page.total = static_cast<int64_t>(index);
    } else {
        TRY(page.total,
            connection.query_i64(kCountSql, {query.crawlId, query.tab, label, search, segment}));
        TRY_STATUS(positions_query.bind_all({query.crawlId, query.tab, label, search, segment,
                                             static_cast<int64_t>(limit), clamp_to_i64(query.offset)}));
        TRY(positions, db::collect_rows(positions_query, [](db::Statement& row) { return row.column_i64(0); }));
    }

    TRY(db::Statement row_query,
        connection.prepare("SELECT row_json FROM crawl_rows WHERE crawl_id=?1 AND position=?2"));
    page.rows.reserve(positions.size());
    for (int64_t position : positions) {
        TRY_STATUS(row_query.bind_all({query.crawlId, position}));
        TRY_STATUS(row_query.step_row());
        // A stored row that does not read is left out; the total still counts it.
        if (auto row = analysis::parse_stored_row(row_query.column_text(0))) {
            page.rows.push_back(std::move(*row));
        }
    }
    return page;
}

Result<CrawlPage> load_crawl_page(Guarded<db::Connection>& db, const CrawlPageQuery& query) {
    TRY(auto connection, db.lock());
    // One read transaction: crawl tasks write through connections of their own, which the lock
    // does not hold back, so only a transaction keeps the total and the rows from one state of
    // the file. It also spares each statement a transaction of its own.
    return connection->read_transaction([&] { return query_crawl_page(*connection, query); });
}

}  // namespace lk::storage
