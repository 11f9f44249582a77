#include "lib/storage/page_query.h"

#include <algorithm>
#include <deque>
#include <memory>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "lib/storage/row_text.h"
#include "lib/storage/view_indexes.h"
#include "platform/base/strings.h"
#include "platform/json/writer.h"
#include "platform/text/unicode.h"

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

PageFilter filter_of(const CrawlPageQuery& query) {
    const bool any_issue = query.issueFilter == kAnyIssueFilter;
    return {query.issueFilter == "all" || any_issue ? std::string_view("") : std::string_view(query.issueFilter),
            any_issue,
            text::to_lower(text::trim(query.query)),
            segment_filter(query.segment),
            crawl_page_sort_column(query.sort),
            query.direction == "desc"};
}

// The positions, ascending, of the rows that carry an issue label of the tab: one covering
// range of the facets' primary key (a row with several labels comes once per label). Internal
// lists every row and has no labels of its own, so its issues are those of every tab: the
// built-in segment of the rows with any issue label, which is the crawl's issue count.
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
    std::sort(positions.begin(), positions.end());
    positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
    return positions;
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

// The state of the file a connection reads: its serial, the file's data and schema versions
// (which move when any other connection commits) and the connection's own change count, so any
// write anywhere gives another state.
struct FileState {
    uint64_t connection = 0;
    int64_t data_version = 0;
    int64_t schema_version = 0;
    int64_t own_changes = 0;

    bool operator==(const FileState&) const = default;
};

Result<FileState> file_state(db::Connection& connection) {
    FileState state;
    state.connection = connection.serial();
    TRY(state.data_version, connection.query_i64("PRAGMA data_version"));
    TRY(state.schema_version, connection.query_i64("PRAGMA schema_version"));
    state.own_changes = connection.total_changes();
    return state;
}

// What a few recent pages worked out, kept for the next page of the same state of the file: the
// results browser asks for page after page of one filter, and with a search or over a whole tab
// every page would otherwise walk all the candidates again. An entry is only used for the same
// connection in the same state (its key's `state`), so any write anywhere makes every entry
// unusable. `weight` bounds what the entries hold together.
template <class Key, class Value>
class StateCache {
public:
    StateCache(size_t max_entries, size_t max_weight, size_t (*weight)(const Value&))
        : max_entries_(max_entries), max_weight_(max_weight), weight_(weight) {}

    std::optional<Value> find(const Key& key) {
        std::lock_guard<std::mutex> hold(mutex_);
        for (const auto& [entry_key, value] : entries_)
            if (entry_key == key) return value;
        return std::nullopt;
    }

    void put(Key key, Value value) {
        const size_t weight = weight_(value);
        if (weight > max_weight_) return;
        std::lock_guard<std::mutex> hold(mutex_);
        // Entries of another state of the file can never be used again.
        std::erase_if(entries_, [&](const auto& entry) {
            const FileState& old = entry.first.state;
            return old.connection == key.state.connection && !(old == key.state);
        });
        size_t held = 0;
        for (const auto& entry : entries_) held += weight_(entry.second);
        while (!entries_.empty() && (entries_.size() >= max_entries_ || held + weight > max_weight_)) {
            held -= weight_(entries_.front().second);
            entries_.pop_front();
        }
        entries_.emplace_back(std::move(key), std::move(value));
    }

private:
    const size_t max_entries_;
    const size_t max_weight_;
    size_t (*const weight_)(const Value&);
    std::mutex mutex_;
    std::deque<std::pair<Key, Value>> entries_;
};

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

using MatchList = std::shared_ptr<const std::vector<int64_t>>;

StateCache<MatchKey, MatchList>& match_cache() {
    // A few filters, and no more positions than a few large crawls' worth.
    static auto* cache = new StateCache<MatchKey, MatchList>(8, 4'000'000, [](const MatchList& list) { return list->size(); });
    return *cache;
}

// A crawl's row index as the walk below needs it: how many positions, the first and the last.
struct RowSpan {
    int64_t count = 0;
    int64_t first = 0;
    int64_t last = -1;
    // The rowids the crawl's row-index rows lie between (other crawls' rows may lie among them).
    int64_t first_rowid = 0;
    int64_t last_rowid = -1;
    // Every position from 0 to the last has its row-index row.
    bool whole() const { return first == 0 && count == last + 1; }
};

// A set of positions of crawl_row_facets: one tab and label (a built-in segment is a label of
// the segment tab), or with `any_label` the positions with any issue label of the tab; or with
// `search` the row-index positions whose search text holds `label`.
struct FacetSet {
    std::string tab;
    std::string label;
    bool any_label = false;
    bool search = false;

    // Read whole into a sorted list (kept per state of the file) rather than probed.
    bool listed() const { return any_label || search; }

    bool operator==(const FacetSet&) const = default;
};

struct CrawlKey {
    FileState state;
    int64_t crawl_id = 0;
    std::vector<FacetSet> sets;  // none for the row index itself

    bool operator==(const CrawlKey&) const = default;
};

// Counted once per state of the file: a count steps through every entry of its range, which at a
// million rows is most of what a walked page costs.
StateCache<CrawlKey, int64_t>& count_cache() {
    static auto* cache = new StateCache<CrawlKey, int64_t>(64, 64, [](const int64_t&) { return size_t{1}; });
    return *cache;
}

StateCache<CrawlKey, RowSpan>& span_cache() {
    static auto* cache = new StateCache<CrawlKey, RowSpan>(8, 8, [](const RowSpan&) { return size_t{1}; });
    return *cache;
}

Result<RowSpan> row_span(db::Connection& connection, const FileState& state, int64_t crawl_id) {
    CrawlKey key{state, crawl_id, {}};
    if (std::optional<RowSpan> found = span_cache().find(key)) return *found;
    TRY(db::Statement span, connection.prepare("SELECT COUNT(*),COALESCE(MIN(position),0),COALESCE(MAX(position),-1),"
                                               "COALESCE(MIN(rowid),0),COALESCE(MAX(rowid),-1) "
                                               "FROM crawl_row_index WHERE crawl_id=?1"));
    TRY_STATUS(span.bind_all({crawl_id}));
    TRY_STATUS(span.step_row());
    RowSpan answer;
    TRY(answer.count, span.column_i64(0));
    TRY(answer.first, span.column_i64(1));
    TRY(answer.last, span.column_i64(2));
    TRY(answer.first_rowid, span.column_i64(3));
    TRY(answer.last_rowid, span.column_i64(4));
    span_cache().put(std::move(key), answer);
    return answer;
}

// Of a page far enough from the start, walking the sort order from its start costs more than
// the full list of matches, which the cache then keeps for the pages after it.
constexpr uint64_t kMaxWalkSteps = 50'000;

// Steps the statement, handing its first column to `take` until it answers false; answers
// whether `take` stopped it (else the statement ran out).
template <class Take>
Result<bool> take_positions(db::Statement& statement, Take& take) {
    for (;;) {
        TRY(bool has_row, statement.step());
        if (!has_row) return false;
        TRY(int64_t position, statement.column_i64(0));
        TRY(bool more, take(position));
        if (!more) return true;
    }
}

// Hands the crawl's row-index positions to `take` in the filter's page order (ties by position)
// until it answers false; answers false when a sort value is not of its column's type (and the
// order cannot be walked). Ascending orders and the crawl order are one index scan each. A
// descending sort keeps ties in ascending position, which no one scan of the index gives: its
// values are visited from the highest down, a lookup each, and the positions of each value read
// as an ascending range of the index, so the walk never sorts.
// The row-index column a sort column names ("row_index.words" is "words").
std::string_view row_index_column(std::string_view sort_column) {
    constexpr std::string_view prefix = "row_index.";
    return sort_column.starts_with(prefix) ? sort_column.substr(prefix.size()) : sort_column;
}

template <class Take>
Result<bool> walk_page_order(db::Connection& connection, int64_t crawl_id, const PageFilter& filter, Take& take) {
    const bool by_position = filter.sort_column == "facets.position";
    const std::string_view column = by_position ? std::string_view("position") : row_index_column(filter.sort_column);
    if (by_position || !filter.descending) {
        std::string sql = "SELECT position FROM crawl_row_index WHERE crawl_id=?1 ORDER BY ";
        sql.append(column).append(filter.descending ? " DESC" : " ASC");
        if (!by_position) sql.append(",position ASC");
        TRY(db::Statement order, connection.prepare(sql));
        TRY_STATUS(order.bind_all({crawl_id}));
        TRY(bool stopped, take_positions(order, take));
        static_cast<void>(stopped);
        return true;
    }
    const bool text = column == "address" || column == "indexability";
    const std::string_view from = " FROM crawl_row_index WHERE crawl_id=?1";
    TRY(db::Statement top, connection.prepare(lk::cat("SELECT ", column, from, " ORDER BY ", column, " DESC LIMIT 1")));
    TRY(db::Statement below, connection.prepare(lk::cat("SELECT ", column, from, " AND ", column, "<?2 ORDER BY ",
                                                        column, " DESC LIMIT 1")));
    TRY(db::Statement group, connection.prepare(lk::cat("SELECT position", from, " AND ", column, "=?2 ORDER BY position")));
    std::string text_value;
    int64_t number = 0;
    const auto value = [&]() { return text ? db::Param(std::string_view(text_value)) : db::Param(number); };
    for (bool first = true;; first = false) {
        db::Statement& next = first ? top : below;
        if (first) TRY_STATUS(next.bind_all({crawl_id}));
        else TRY_STATUS(next.bind_all({crawl_id, value()}));
        TRY(bool has_value, next.step());
        if (!has_value) return true;
        if (text) {
            Result<std::string> read = next.column_text(0);
            if (!read.ok()) return false;
            text_value = std::move(read).value();
        } else {
            Result<int64_t> read = next.column_i64(0);
            if (!read.ok()) return false;
            number = *read;
        }
        TRY_STATUS(group.bind_all({crawl_id, value()}));
        TRY(bool stopped, take_positions(group, take));
        if (stopped) return true;
    }
}

// The positions of a listed set (FacetSet::listed), kept per state of the file: the positions
// with any issue label of a tab are the union of its label lists, read and sorted whole; those
// of a search, the rows whose search text holds it, found by one pass over the crawl's row-index
// rows in the table's own order (a third of what a lookup per candidate in the join costs) and
// sorted.
StateCache<CrawlKey, MatchList>& list_cache() {
    static auto* cache =
        new StateCache<CrawlKey, MatchList>(8, 4'000'000, [](const MatchList& list) { return list->size(); });
    return *cache;
}

Result<MatchList> cached_list(db::Connection& connection, const FileState& state, int64_t crawl_id,
                              const FacetSet& set, const RowSpan& span) {
    CrawlKey key{state, crawl_id, {set}};
    if (std::optional<MatchList> found = list_cache().find(key)) return std::move(*found);
    std::vector<int64_t> positions;
    if (set.search) {
        TRY(positions, connection.query_rows("SELECT position FROM crawl_row_index NOT INDEXED WHERE rowid>=?2 AND "
                                             "rowid<=?3 AND crawl_id=?1 AND search_text LIKE '%'||?4||'%'",
                                             {crawl_id, span.first_rowid, span.last_rowid, set.label},
                                             [](db::Statement& row) { return row.column_i64(0); }));
        std::sort(positions.begin(), positions.end());
    } else {
        TRY(positions, issue_positions(connection, crawl_id, set.tab));
    }
    auto list = std::make_shared<const std::vector<int64_t>>(std::move(positions));
    list_cache().put(std::move(key), list);
    return MatchList(std::move(list));
}

// One set's positions from 0 to `last`, ascending, one at a time.
class SetCursor {
public:
    static Result<SetCursor> open(db::Connection& connection, const FileState& state, int64_t crawl_id,
                                  const FacetSet& set, const RowSpan& span) {
        SetCursor cursor;
        const int64_t last = span.last;
        cursor.last_ = last;
        if (set.listed()) {
            TRY(cursor.list_, cached_list(connection, state, crawl_id, set, span));
            return cursor;
        }
        TRY(db::Statement range, connection.prepare("SELECT position FROM crawl_row_facets WHERE crawl_id=?1 AND tab=?2 "
                                                    "AND label=?3 AND position>=0 AND position<=?4 ORDER BY position"));
        TRY_STATUS(range.bind_all({crawl_id, set.tab, set.label, last}));
        cursor.range_.emplace(std::move(range));
        return cursor;
    }

    // The next position, or nullopt after the last.
    Result<std::optional<int64_t>> next() {
        if (list_) {
            while (at_ < list_->size()) {
                const int64_t position = (*list_)[at_++];
                if (position >= 0 && position <= last_) return std::optional<int64_t>(position);
            }
            return std::optional<int64_t>();
        }
        TRY(bool has_row, range_->step());
        if (!has_row) return std::optional<int64_t>();
        TRY(int64_t position, range_->column_i64(0));
        return std::optional<int64_t>(position);
    }

private:
    MatchList list_;
    size_t at_ = 0;
    std::optional<db::Statement> range_;
    int64_t last_ = -1;
};

// How many positions up to `last` all the sets hold: their positions stepped side by side (each
// ascends), which reads each entry once instead of a lookup per position of the first. One
// facet set is a plain range count.
Result<int64_t> count_in_all(db::Connection& connection, const FileState& state, int64_t crawl_id,
                             const std::vector<FacetSet>& sets, const RowSpan& span) {
    const int64_t last = span.last;
    if (sets.size() == 1 && !sets[0].listed()) {
        return connection.query_i64("SELECT COUNT(*) FROM crawl_row_facets WHERE crawl_id=?1 AND tab=?2 AND "
                                    "label=?3 AND position>=0 AND position<=?4",
                                    {crawl_id, sets[0].tab, sets[0].label, last});
    }
    std::vector<SetCursor> cursors;
    std::vector<int64_t> at;
    for (const FacetSet& set : sets) {
        TRY(SetCursor cursor, SetCursor::open(connection, state, crawl_id, set, span));
        TRY(std::optional<int64_t> first, cursor.next());
        if (!first) return int64_t{0};
        cursors.push_back(std::move(cursor));
        at.push_back(*first);
    }
    int64_t count = 0;
    for (;;) {
        const int64_t highest = *std::max_element(at.begin(), at.end());
        bool all_there = true;
        for (size_t i = 0; i < cursors.size(); ++i) {
            while (at[i] < highest) {
                TRY(std::optional<int64_t> next, cursors[i].next());
                if (!next) return count;
                at[i] = *next;
            }
            all_there = all_there && at[i] == highest;
        }
        if (!all_there) continue;
        ++count;
        TRY(std::optional<int64_t> next, cursors[0].next());
        if (!next) return count;
        at[0] = *next;
    }
}

Result<int64_t> cached_count(db::Connection& connection, const FileState& state, int64_t crawl_id,
                             std::vector<FacetSet> sets, const RowSpan& span) {
    CrawlKey key{state, crawl_id, std::move(sets)};
    if (std::optional<int64_t> found = count_cache().find(key)) return *found;
    TRY(int64_t count, count_in_all(connection, state, crawl_id, key.sets, span));
    count_cache().put(std::move(key), count);
    return count;
}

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

Result<std::optional<WalkedPage>> walked_page(db::Connection& connection, const FileState& state, int64_t crawl_id,
                                              std::string_view tab, const PageFilter& filter, uint64_t offset,
                                              uint64_t limit) {
    using Answer = std::optional<WalkedPage>;
    TRY(RowSpan span, row_span(connection, state, crawl_id));
    if (!span.whole()) return Answer();

    std::vector<FacetSet> sets{{std::string(tab), std::string(filter.label)}};
    if (!filter.segment.empty()) sets.push_back({std::string(kSegmentTab), std::string(filter.segment)});
    // On Internal the rows with an issue are the issues segment (issue_positions).
    if (filter.any_issue && tab == "Internal") sets.push_back({std::string(kSegmentTab), "issues"});
    else if (filter.any_issue) sets.push_back({std::string(tab), "", true});
    if (!filter.search.empty()) sets.push_back({"", filter.search, false, true});
    // The sets that leave some row out; each is probed in the walk.
    std::vector<FacetSet> narrowing;
    for (const FacetSet& set : sets) {
        TRY(int64_t count, cached_count(connection, state, crawl_id, {set}, span));
        if (count == 0) return Answer(WalkedPage{});
        if (count != span.count) narrowing.push_back(set);
    }
    WalkedPage page;
    if (narrowing.empty()) {
        page.total = span.count;
    } else {
        TRY(page.total, cached_count(connection, state, crawl_id, narrowing, span));
    }

    const auto total = static_cast<uint64_t>(page.total);
    if (offset >= total) return Answer(std::move(page));
    const uint64_t wanted = std::min(offset + limit, total);
    if (narrowing.empty()) {
        // Every row matches. In crawl order the row index's positions are 0 to the last, so the
        // page is its window of them; an ascending sort skips to its window in the index scan.
        if (filter.sort_column == "facets.position") {
            for (uint64_t index = offset; index < wanted; ++index) {
                const auto step = static_cast<int64_t>(index);
                page.positions.push_back(filter.descending ? span.last - step : step);
            }
            return Answer(std::move(page));
        }
        if (!filter.descending) {
            TRY(page.positions,
                connection.query_rows(lk::cat("SELECT position FROM crawl_row_index WHERE crawl_id=?1 ORDER BY ",
                                              row_index_column(filter.sort_column), " ASC,position ASC LIMIT ?2 OFFSET ?3"),
                                      {crawl_id, static_cast<int64_t>(wanted - offset), static_cast<int64_t>(offset)},
                                      [](db::Statement& row) { return row.column_i64(0); }));
            return Answer(std::move(page));
        }
    }
    // Steps expected for the page if the filter's rows are spread evenly through the order; a
    // walk that needs four times as many (the rows bunched late in it) gives up.
    const auto rows = static_cast<uint64_t>(span.count);
    const double expected = static_cast<double>(wanted) * static_cast<double>(rows) / static_cast<double>(total);

    // A facet set is probed with its primary key, a listed set in its sorted list.
    std::vector<std::optional<db::Statement>> probes;
    std::vector<MatchList> lists;
    for (const FacetSet& set : narrowing) {
        if (set.listed()) {
            TRY(MatchList list, cached_list(connection, state, crawl_id, set, span));
            lists.push_back(std::move(list));
            probes.emplace_back();
            continue;
        }
        TRY(db::Statement probe, connection.prepare("SELECT 1 FROM crawl_row_facets WHERE crawl_id=?1 AND tab=?2 AND "
                                                    "label=?3 AND position=?4"));
        probes.emplace_back(std::move(probe));
        lists.emplace_back();
    }
    const auto is_member = [&](int64_t position) -> Result<bool> {
        for (size_t i = 0; i < narrowing.size(); ++i) {
            if (lists[i]) {
                if (!std::binary_search(lists[i]->begin(), lists[i]->end(), position)) return false;
                continue;
            }
            TRY_STATUS(probes[i]->bind_all({crawl_id, narrowing[i].tab, narrowing[i].label, position}));
            TRY(bool found, probes[i]->step());
            if (!found) return false;
        }
        return true;
    };
    // A sparse filter with a short list (a rare search text): every match is that list's
    // positions that the other sets hold, put in page order by one statement (their few
    // row-index rows sorted), as a whole list the caller keeps. Without one, the filter is left
    // to the full list.
    const MatchList* shortest = nullptr;
    for (const MatchList& list : lists)
        if (list && (!shortest || list->size() < (*shortest)->size())) shortest = &list;
    const auto from_short_list = [&]() -> Result<Answer> {
        if (!shortest || (*shortest)->size() > kMaxWalkSteps) return Answer();
        std::string positions = "[";
        for (int64_t position : **shortest) {
            if (position < 0 || position > span.last) continue;
            TRY(bool member, is_member(position));
            if (!member) continue;
            if (positions.size() > 1) positions += ',';
            positions += std::to_string(position);
        }
        positions += ']';
        const std::string_view column = row_index_column(filter.sort_column);
        std::string sql = "SELECT position FROM crawl_row_index WHERE crawl_id=?1 AND position IN (SELECT value FROM "
                          "json_each(?2)) ORDER BY ";
        if (filter.sort_column == "facets.position") {
            sql.append("position").append(filter.descending ? " DESC" : " ASC");
        } else {
            sql.append(column).append(filter.descending ? " DESC" : " ASC").append(",position ASC");
        }
        TRY(page.positions, connection.query_rows(sql, {crawl_id, positions},
                                                  [](db::Statement& row) { return row.column_i64(0); }));
        page.whole_list = true;
        return Answer(std::move(page));
    };
    // A list shorter than the walk is cheaper to check whole.
    if (expected > static_cast<double>(kMaxWalkSteps) ||
        (shortest && static_cast<double>((*shortest)->size()) < expected)) {
        return from_short_list();
    }
    const uint64_t max_steps = std::min<uint64_t>(rows, static_cast<uint64_t>(expected * 4) + 2'000);

    uint64_t steps = 0;
    uint64_t kept = 0;
    bool gave_up = false;
    // Takes the next position of the order; false once the page is full or the walk gave up.
    const auto take = [&](int64_t position) -> Result<bool> {
        if (++steps > max_steps) {
            gave_up = true;
            return false;
        }
        TRY(bool member, is_member(position));
        if (!member) return true;
        if (kept++ >= offset) page.positions.push_back(position);
        return kept < wanted;
    };
    TRY(bool walked, walk_page_order(connection, crawl_id, filter, take));
    if (!walked) return Answer();
    if (gave_up) {
        page.positions.clear();
        return from_short_list();
    }
    return Answer(std::move(page));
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
