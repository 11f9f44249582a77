#include "lib/storage/page_walk.h"

#include <algorithm>
#include <string>
#include <utility>

#include "lib/storage/view_indexes.h"
#include "platform/base/strings.h"

namespace lk::storage {
namespace {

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

}  // namespace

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

}  // namespace lk::storage
