#include "lib/storage/page_query.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "lib/storage/page_filter.h"
#include "lib/storage/page_walk.h"
#include "lib/storage/row_text.h"
#include "lib/storage/state_cache.h"
#include "lib/storage/view_indexes.h"
#include "platform/json/writer.h"

namespace lk::storage {
namespace {

// The filter shared by the count and the page statement.
#define LK_CRAWL_PAGE_FROM                                                                       \
    "FROM crawl_row_facets facets JOIN crawl_row_index row_index ON "                            \
    "row_index.crawl_id=facets.crawl_id AND row_index.position=facets.position "
#define LK_CRAWL_PAGE_WHERE                                                                      \
    "WHERE facets.crawl_id=?1 AND facets.tab=?2 AND facets.label=?3 AND (?4='' OR "              \
    "row_index.search_text LIKE '%'||?4||'%') "
#define LK_CRAWL_PAGE_FILTER                                                                     \
    LK_CRAWL_PAGE_FROM LK_CRAWL_PAGE_WHERE "AND (?5='' OR EXISTS(SELECT 1 FROM "                 \
    "crawl_row_facets segment_rows WHERE segment_rows.crawl_id=facets.crawl_id AND "             \
    "segment_rows.position=facets.position AND segment_rows.tab='__segment__' AND "              \
    "segment_rows.label=?5))"
// With a segment, the same filter as a join: crawl_row_facets holds at most one row per crawl,
// tab, label and position (its primary key), so the join keeps each facet row at most once, as
// the EXISTS does, and SQLite can walk the segment rows instead of probing for every candidate.
#define LK_CRAWL_PAGE_SEGMENT_FILTER                                                             \
    LK_CRAWL_PAGE_FROM "JOIN crawl_row_facets segment_rows ON "                                  \
    "segment_rows.crawl_id=facets.crawl_id AND segment_rows.position=facets.position AND "       \
    "segment_rows.tab='__segment__' AND segment_rows.label=?5 " LK_CRAWL_PAGE_WHERE

constexpr std::string_view kCountSql = "SELECT COUNT(*) " LK_CRAWL_PAGE_FILTER;
constexpr std::string_view kPageSqlHead = "SELECT facets.position " LK_CRAWL_PAGE_FILTER " ORDER BY ";
constexpr std::string_view kSegmentPageSqlHead = "SELECT facets.position " LK_CRAWL_PAGE_SEGMENT_FILTER " ORDER BY ";
constexpr std::string_view kPageSqlTail = ",facets.position ASC LIMIT ?6 OFFSET ?7";

#undef LK_CRAWL_PAGE_SEGMENT_FILTER
#undef LK_CRAWL_PAGE_FILTER
#undef LK_CRAWL_PAGE_WHERE
#undef LK_CRAWL_PAGE_FROM

int64_t clamp_to_i64(uint64_t value) {
    return static_cast<int64_t>(std::min<uint64_t>(value, std::numeric_limits<int64_t>::max()));
}

Result<db::Statement> prepare_page_statement(db::Connection& connection, const PageFilter& filter) {
    const std::string_view head = filter.segment.empty() ? kPageSqlHead : kSegmentPageSqlHead;
    std::string page_sql;
    page_sql.reserve(head.size() + 40 + kPageSqlTail.size());
    page_sql.append(head)
        .append(filter.sort_column)
        .append(filter.descending ? " DESC" : " ASC")
        .append(kPageSqlTail);
    return connection.prepare(page_sql);
}

// Hands the stored text of each row at the positions, in order, to `take`. A position without a
// stored row fails the page. Consecutive positions (a page of a tab in crawl order) are read in
// one range scan of the table instead of a lookup each.
template <class Take>
Status for_each_row_text(db::Connection& connection, int64_t crawl_id, const int64_t* first, const int64_t* end,
                         Take&& take) {
    if (end - first > 1 && end[-1] - first[0] == end - first - 1 &&
        std::adjacent_find(first, end, [](int64_t a, int64_t b) { return b != a + 1; }) == end) {
        TRY(db::Statement range, connection.prepare("SELECT position,row_json FROM crawl_rows WHERE crawl_id=?1 AND "
                                                    "position>=?2 AND position<=?3 ORDER BY position"));
        TRY_STATUS(range.bind_all({crawl_id, first[0], end[-1]}));
        for (const int64_t* position = first; position != end; ++position) {
            TRY(bool has_row, range.step());
            if (!has_row) return Error(std::string(db::kNoRowsMessage));
            TRY(int64_t found, range.column_i64(0));
            if (found != *position) return Error(std::string(db::kNoRowsMessage));
            take(range.column_text(1));
        }
        return ok_status();
    }
    TRY(db::Statement row_query,
        connection.prepare("SELECT row_json FROM crawl_rows WHERE crawl_id=?1 AND position=?2"));
    for (const int64_t* position = first; position != end; ++position) {
        TRY_STATUS(row_query.bind_all({crawl_id, *position}));
        TRY_STATUS(row_query.step_row());
        take(row_query.column_text(0));
    }
    return ok_status();
}

// The rows at the positions, in order. A stored row that does not read is left out (the total
// still counts it).
Result<std::vector<analysis::CrawlRow>> fetch_rows(db::Connection& connection, int64_t crawl_id,
                                                   const int64_t* first, const int64_t* end) {
    std::vector<analysis::CrawlRow> rows;
    rows.reserve(static_cast<size_t>(end - first));
    TRY_STATUS(for_each_row_text(connection, crawl_id, first, end, [&](const Result<std::string>& column) {
        if (auto row = analysis::parse_stored_row(column)) rows.push_back(std::move(*row));
    }));
    return rows;
}

// The same rows as they are written into an answer: a stored text that is already the row's
// written form goes in as it stands, any other is read and written again (or left out). With
// `members`, only those members of each row.
Status write_rows(json::Writer& writer, db::Connection& connection, int64_t crawl_id, const int64_t* first,
                  const int64_t* end, const RowMembers* members) {
    writer.begin_array();
    TRY_STATUS(for_each_row_text(connection, crawl_id, first, end, [&](const Result<std::string>& column) {
        if (!column.ok()) return;
        if (members) write_row_members(writer, *column, *members);
        else if (is_written_row_text(*column)) writer.raw(*column);
        else if (auto row = analysis::parse_stored_row(column)) row->serialize(writer);
    }));
    writer.end_array();
    return ok_status();
}

// Without a search or a segment, a filter that holds a good share of the crawl is answered from
// two index scans instead of the join: the filter's positions, and every position of the crawl's
// row index in page order (each sort column has an index that leads with it), of which those of
// the filter are kept. The join pays a lookup in the wide row-index table per candidate and then
// sorts them all; the scans pay a step per row of the crawl, so they are used only when the
// candidates are a large part of it. Same positions, same order: the join keeps a filter
// position only when the row index has it, and ties go by position either way.
Result<std::optional<std::vector<int64_t>>> scanned_matches(db::Connection& connection, int64_t crawl_id,
                                                            std::string_view tab, const PageFilter& filter) {
    if (!filter.search.empty() || !filter.segment.empty()) return std::optional<std::vector<int64_t>>();
    TRY(std::vector<int64_t> candidates,
        connection.query_rows(
            "SELECT position FROM crawl_row_facets WHERE crawl_id=?1 AND tab=?2 AND label=?3 ORDER BY position",
            {crawl_id, tab, filter.label}, [](db::Statement& row) { return row.column_i64(0); }));
    TRY(int64_t last, connection.query_i64(
                          "SELECT COALESCE(MAX(position),-1) FROM crawl_row_index WHERE crawl_id=?1", {crawl_id}));
    const auto crawl_size = static_cast<uint64_t>(std::max<int64_t>(last, -1) + 1);
    if (candidates.empty() || candidates.size() * 4 < crawl_size)
        return std::optional<std::vector<int64_t>>();
    const std::string_view column =
        filter.sort_column == "facets.position" ? std::string_view("row_index.position") : filter.sort_column;
    std::string sql = "SELECT row_index.position FROM crawl_row_index row_index WHERE row_index.crawl_id=?1 ORDER BY ";
    sql.append(column).append(filter.descending ? " DESC" : " ASC").append(",row_index.position ASC");
    TRY(std::vector<int64_t> ordered,
        connection.query_rows(sql, {crawl_id}, [](db::Statement& row) { return row.column_i64(0); }));
    std::erase_if(ordered, [&](int64_t position) {
        return !std::binary_search(candidates.begin(), candidates.end(), position);
    });
    return std::optional<std::vector<int64_t>>(std::move(ordered));
}

// Every matching position in page order, before the "any-issue" narrowing.
Result<std::vector<int64_t>> tab_matches(db::Connection& connection, int64_t crawl_id, std::string_view tab,
                                         const PageFilter& filter) {
    TRY(std::optional<std::vector<int64_t>> scanned, scanned_matches(connection, crawl_id, tab, filter));
    if (scanned) return std::move(*scanned);
    TRY(db::Statement positions_query, prepare_page_statement(connection, filter));
    TRY_STATUS(positions_query.bind_all(
        {crawl_id, tab, filter.label, filter.search, filter.segment, int64_t{-1}, int64_t{0}}));
    return db::collect_rows(positions_query, [](db::Statement& row) { return row.column_i64(0); });
}

// Every matching position in page order. "any-issue" keeps, of the tab's matches in their
// order, those whose row carries an issue of the tab: two index scans and a sorted lookup per
// match, instead of a subquery per candidate that would walk every label of the tab.
Result<std::vector<int64_t>> all_matches(db::Connection& connection, int64_t crawl_id, std::string_view tab,
                                         const PageFilter& filter) {
    TRY(std::vector<int64_t> matches, tab_matches(connection, crawl_id, tab, filter));
    if (!filter.any_issue) return matches;
    TRY(std::vector<int64_t> with_issue, issue_positions(connection, crawl_id, tab));
    std::erase_if(matches, [&](int64_t position) {
        return !std::binary_search(with_issue.begin(), with_issue.end(), position);
    });
    return matches;
}

// The ordered matches of a filter.
struct MatchKey {
    FileState state;
    int64_t crawl_id = 0;
    std::string tab;
    std::string label;
    bool any_issue = false;
    std::string search;
    std::string segment;
    std::string sort_column;
    bool descending = false;

    bool operator==(const MatchKey&) const = default;
};

StateCache<MatchKey, MatchList>& match_cache() {
    // A few filters, and no more positions than a few large crawls' worth.
    static auto* cache = new StateCache<MatchKey, MatchList>(8, 4'000'000, [](const MatchList& list) { return list->size(); });
    return *cache;
}

// The filter's matches through the cache and the page's window of them; runs inside the caller's
// read transaction, so the versions read here are those of the snapshot every statement of the
// page sees.
struct PageWindow {
    MatchList matches;
    size_t first = 0;
    size_t end = 0;
    int64_t total = 0;
    const int64_t* begin_position() const { return matches->data() + first; }
    const int64_t* end_position() const { return matches->data() + end; }
};

Result<PageWindow> cached_window(db::Connection& connection, const CrawlPageQuery& query) {
    TRY_STATUS(ensure_crawl_view_tables(connection));
    const PageFilter filter = filter_of(query);
    const uint64_t limit = std::clamp<uint64_t>(query.limit, 1, kMaxCrawlPageSize);
    MatchKey key;
    TRY(key.state, file_state(connection));
    key.crawl_id = query.crawlId;
    key.tab = query.tab;
    key.label = filter.label;
    key.any_issue = filter.any_issue;
    key.search = filter.search;
    key.segment = filter.segment;
    key.sort_column = filter.sort_column;
    key.descending = filter.descending;

    PageWindow window;
    if (std::optional<MatchList> found = match_cache().find(key)) {
        window.matches = std::move(*found);
    } else {
        TRY(std::optional<WalkedPage> walked,
            walked_page(connection, key.state, query.crawlId, query.tab, filter, query.offset, limit));
        if (walked && !walked->whole_list) {
            window.total = walked->total;
            window.end = walked->positions.size();
            window.matches = std::make_shared<const std::vector<int64_t>>(std::move(walked->positions));
            return window;
        }
        if (walked) {
            window.matches = std::make_shared<const std::vector<int64_t>>(std::move(walked->positions));
        } else {
            TRY(std::vector<int64_t> all, all_matches(connection, query.crawlId, query.tab, filter));
            window.matches = std::make_shared<const std::vector<int64_t>>(std::move(all));
        }
        match_cache().put(std::move(key), window.matches);
    }
    window.total = static_cast<int64_t>(window.matches->size());
    window.first = static_cast<size_t>(std::min<uint64_t>(query.offset, window.matches->size()));
    window.end = static_cast<size_t>(std::min<uint64_t>(window.first + limit, window.matches->size()));
    return window;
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
    const PageFilter filter = filter_of(query);

    CrawlPage page;
    const uint64_t limit = std::clamp<uint64_t>(query.limit, 1, kMaxCrawlPageSize);
    if (filter.any_issue) {
        TRY(std::vector<int64_t> matches, all_matches(connection, query.crawlId, query.tab, filter));
        page.total = static_cast<int64_t>(matches.size());
        const size_t first = static_cast<size_t>(std::min<uint64_t>(query.offset, matches.size()));
        const size_t end = static_cast<size_t>(std::min<uint64_t>(first + limit, matches.size()));
        TRY(page.rows, fetch_rows(connection, query.crawlId, matches.data() + first, matches.data() + end));
        return page;
    }
    TRY(db::Statement positions_query, prepare_page_statement(connection, filter));

    // Without a search or a segment the count reads only the covering indexes and the page
    // statement stops after its window, so the two statements are cheap. A search (or a
    // segment) makes every candidate cost a row lookup; then one pass serves both: the page
    // statement runs without a limit, every match is counted and only the window is kept,
    // instead of a COUNT(*) that repeats the join and the search for every candidate.
    const bool one_pass = !filter.search.empty() || !filter.segment.empty();
    std::vector<int64_t> positions;
    if (one_pass) {
        TRY_STATUS(positions_query.bind_all(
            {query.crawlId, query.tab, filter.label, filter.search, filter.segment, int64_t{-1}, int64_t{0}}));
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
        TRY(page.total, connection.query_i64(kCountSql, {query.crawlId, query.tab, filter.label, filter.search,
                                                         filter.segment}));
        TRY_STATUS(positions_query.bind_all({query.crawlId, query.tab, filter.label, filter.search, filter.segment,
                                             static_cast<int64_t>(limit), clamp_to_i64(query.offset)}));
        TRY(positions, db::collect_rows(positions_query, [](db::Statement& row) { return row.column_i64(0); }));
    }
    TRY(page.rows, fetch_rows(connection, query.crawlId, positions.data(), positions.data() + positions.size()));
    return page;
}

Result<CrawlPage> load_crawl_page(Guarded<db::Connection>& db, const CrawlPageQuery& query) {
    TRY(auto connection, db.lock());
    // One read transaction: crawl tasks write through connections of their own, which the lock
    // does not hold back, so only a transaction keeps the total and the rows from one state of
    // the file. It also spares each statement a transaction of its own.
    return connection->read_transaction([&]() -> Result<CrawlPage> {
        TRY(PageWindow window, cached_window(*connection, query));
        CrawlPage page;
        page.total = window.total;
        TRY(page.rows, fetch_rows(*connection, query.crawlId, window.begin_position(), window.end_position()));
        return page;
    });
}

namespace {

Result<std::string> page_json(Guarded<db::Connection>& db, const CrawlPageQuery& query, const RowMembers* members) {
    TRY(auto connection, db.lock());
    return connection->read_transaction([&]() -> Result<std::string> {
        TRY(PageWindow window, cached_window(*connection, query));
        std::string buffer;
        buffer.reserve((window.end - window.first) * (members ? 512 : 2048) + 64);
        json::Writer writer(std::move(buffer));
        writer.begin_object().key("rows");
        TRY_STATUS(write_rows(writer, *connection, query.crawlId, window.begin_position(), window.end_position(), members));
        writer.key("total").integer(window.total).end_object();
        return std::move(writer).text();
    });
}

}  // namespace

Result<std::string> load_crawl_page_json(Guarded<db::Connection>& db, const CrawlPageQuery& query) {
    return page_json(db, query, nullptr);
}

Result<std::string> load_crawl_page_members_json(Guarded<db::Connection>& db, const CrawlPageQuery& query,
                                                 const RowMembers& members) {
    return page_json(db, query, &members);
}

}  // namespace lk::storage
