#include "lib/storage/view_indexes.h"

#include <algorithm>
#include <charconv>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/storage/made_ahead.h"
#include "lib/storage/multi_row_insert.h"
#include "lib/storage/requirements.h"
#include "lib/storage/row_texts.h"

namespace lk::storage {

Status ensure_crawl_view_tables(db::Connection& connection) {
    return connection.execute_batch(
        "CREATE TABLE IF NOT EXISTS crawl_view_facets(crawl_id INTEGER PRIMARY KEY,facets_json TEXT NOT NULL);"
        "CREATE TABLE IF NOT EXISTS crawl_row_facets(crawl_id INTEGER NOT NULL,tab TEXT NOT NULL,label TEXT NOT NULL DEFAULT '',position INTEGER NOT NULL,PRIMARY KEY(crawl_id,tab,label,position)) WITHOUT ROWID;"
        "CREATE TABLE IF NOT EXISTS crawl_row_index(crawl_id INTEGER NOT NULL,position INTEGER NOT NULL,address TEXT NOT NULL,status INTEGER NOT NULL,indexability TEXT NOT NULL,words INTEGER NOT NULL,depth INTEGER NOT NULL,inlinks INTEGER NOT NULL,search_text TEXT NOT NULL,PRIMARY KEY(crawl_id,position));"
        "CREATE INDEX IF NOT EXISTS idx_crawl_row_index_address ON crawl_row_index(crawl_id,address,position);"
        "CREATE INDEX IF NOT EXISTS idx_crawl_row_index_status ON crawl_row_index(crawl_id,status,position);"
        "CREATE INDEX IF NOT EXISTS idx_crawl_row_index_indexability ON crawl_row_index(crawl_id,indexability,position);"
        "CREATE INDEX IF NOT EXISTS idx_crawl_row_index_words ON crawl_row_index(crawl_id,words,position);"
        "CREATE INDEX IF NOT EXISTS idx_crawl_row_index_depth ON crawl_row_index(crawl_id,depth,position);"
        "CREATE INDEX IF NOT EXISTS idx_crawl_row_index_inlinks ON crawl_row_index(crawl_id,inlinks,position);"
        "CREATE TABLE IF NOT EXISTS crawl_requirement_cache(crawl_id INTEGER PRIMARY KEY,results_json TEXT NOT NULL);");
}

Status compact_crawl_row_facets(db::Connection& connection) {
    TRY(int64_t with_rowid,
        connection.query_i64("SELECT COUNT(*) FROM pragma_table_list WHERE schema='main' AND name='crawl_row_facets' AND wr=0"));
    if (with_rowid == 0) return ok_status();
    // The same rows in key order into a table that is its own primary-key index; dropping the
    // old table drops its automatic index (and the second index older versions kept) with it.
    return connection.execute_batch(
        "DROP TABLE IF EXISTS crawl_row_facets_compact;"
        "CREATE TABLE crawl_row_facets_compact(crawl_id INTEGER NOT NULL,tab TEXT NOT NULL,label TEXT NOT NULL DEFAULT '',position INTEGER NOT NULL,PRIMARY KEY(crawl_id,tab,label,position)) WITHOUT ROWID;"
        "INSERT OR IGNORE INTO crawl_row_facets_compact(crawl_id,tab,label,position) SELECT crawl_id,tab,label,position FROM crawl_row_facets ORDER BY crawl_id,tab,label,position;"
        "DROP TABLE crawl_row_facets;"
        "ALTER TABLE crawl_row_facets_compact RENAME TO crawl_row_facets;");
}

namespace {

// crawl_row_facets is written a list at a time: a tab (and label) with its ascending positions,
// whose rows then follow one another in the table's key order. A statement takes a few thousand
// positions as one JSON array, which SQLite reads itself: binding four values a row cost twice
// the time at 400,000 rows.
class FacetListInsert {
public:
    static Result<FacetListInsert> prepare(db::Connection& connection) {
        TRY(db::Statement statement,
            connection.prepare("INSERT OR IGNORE INTO crawl_row_facets(crawl_id,tab,label,position) "
                               "SELECT ?1,?2,?3,value FROM json_each(?4)"));
        return FacetListInsert(std::move(statement));
    }

    template <class Integers>
    Status add(int64_t crawl_id, std::string_view tab, std::string_view label, const Integers& positions) {
        constexpr size_t kTogether = 4096;
        auto next = positions.begin();
        const auto end = positions.end();
        while (next != end) {
            list_.assign(1, '[');
            char digits[24];
            for (size_t taken = 0; taken < kTogether && next != end; ++taken, ++next) {
                if (taken != 0) list_ += ',';
                const auto written = std::to_chars(digits, digits + sizeof digits, *next);
                list_.append(digits, static_cast<size_t>(written.ptr - digits));
            }
            list_ += ']';
            TRY_STATUS(statement_.execute({crawl_id, tab, label, list_}));
        }
        return ok_status();
    }

private:
    explicit FacetListInsert(db::Statement statement) : statement_(std::move(statement)) {}
    db::Statement statement_;
    std::string list_;
};

// The built-in segments with their labels in key order.
Status write_segment_rows(FacetListInsert& insert, int64_t crawl_id, const SegmentPositions& segments) {
    for (const auto& [label, positions] : {std::pair<const char*, const PositionList*>{"html", &segments.html},
                                           {"indexable", &segments.indexable},
                                           {"issues", &segments.issues},
                                           {"nonindexable", &segments.nonindexable}}) {
        TRY_STATUS(insert.add(crawl_id, kSegmentTab, label, *positions));
    }
    return ok_status();
}

// The tab and label rows of crawl_row_facets (and the segment rows, when given), in the table's
// key order: tab, then label ("" first), then position. A new crawl's rows then all go in at
// the table's end, which at 20,000 rows took under half the time of the same rows written a
// chunk at a time, each chunk's among those before it. std::string orders bytes as SQLite's
// BINARY collation does.
template <class Facets>
Status write_row_facets(db::Connection& connection, int64_t crawl_id, const Facets& facets,
                        const SegmentPositions* segments) {
    TRY(FacetListInsert insert, FacetListInsert::prepare(connection));
    std::set<std::string_view> tabs;
    for (const auto& entry : facets.tabPositions) tabs.insert(entry.first);
    for (const auto& entry : facets.issuePositions) tabs.insert(entry.first);
    if (segments != nullptr) tabs.insert(kSegmentTab);
    for (std::string_view tab : tabs) {
        const std::string key(tab);
        if (auto found = facets.tabPositions.find(key); found != facets.tabPositions.end())
            TRY_STATUS(insert.add(crawl_id, tab, "", found->second));
        if (auto found = facets.issuePositions.find(key); found != facets.issuePositions.end())
            for (const auto& [label, positions] : found->second) TRY_STATUS(insert.add(crawl_id, tab, label, positions));
        if (segments != nullptr && tab == kSegmentTab) TRY_STATUS(write_segment_rows(insert, crawl_id, *segments));
    }
    return ok_status();
}

// `lists`: the tab and label rows of crawl_row_facets are written too (a crawl being stored
// writes every row of that table after its last chunk instead).
template <class Facets>
Status write_view_indexes(db::Connection& connection, int64_t crawl_id, const Facets& facets, bool clear,
                          bool lists = true) {
    TRY_STATUS(ensure_crawl_view_tables(connection));
    TRY(std::string view_json, crawl_view_facets_to_json(view_facets_of(facets)));
    TRY_STATUS(connection.execute("INSERT OR REPLACE INTO crawl_view_facets(crawl_id,facets_json) VALUES(?1,?2)",
                                  {crawl_id, view_json}));
    if (clear) TRY_STATUS(connection.execute("DELETE FROM crawl_row_facets WHERE crawl_id=?1", {crawl_id}));
    return lists ? write_row_facets(connection, crawl_id, facets, nullptr) : ok_status();
}

}  // namespace

Status store_crawl_view_indexes(db::Connection& connection, int64_t crawl_id, const CrawlFacets& facets) {
    return write_view_indexes(connection, crawl_id, facets, true);
}

Status append_crawl_view_indexes(db::Connection& connection, int64_t crawl_id, const CompactCrawlFacets& facets) {
    return write_view_indexes(connection, crawl_id, facets, false, false);
}

namespace {

bool has_issue_label(const analysis::CrawlRow& row) {
    for (const auto& entry : row.issues)
        if (!entry.second.empty()) return true;
    return false;
}

// The row index entries of `rows`, each row's segments added to `segments`.
template <class PositionOf>
Status write_row_index(db::Connection& connection, int64_t crawl_id, const std::vector<analysis::CrawlRow>& rows,
                       PositionOf position_of, bool clear, const std::vector<RowTexts>* made,
                       SegmentPositions& segments) {
    TRY_STATUS(ensure_crawl_view_tables(connection));
    if (clear) TRY_STATUS(connection.execute("DELETE FROM crawl_row_index WHERE crawl_id=?1", {crawl_id}));
    MultiRowInsert insert_index(
        connection, "INSERT INTO crawl_row_index(crawl_id,position,address,status,indexability,words,depth,inlinks,search_text)", 9);
    TRY_STATUS(insert_index.expect(rows.size()));
    auto write = [&](size_t index, const std::string& text) -> Status {
        const analysis::CrawlRow& row = rows[index];
        const int64_t position = position_of(index);
        // The counts are stored as SQLite integers (signed 64-bit); values beyond that range
        // cannot come from a crawl.
        TRY_STATUS(insert_index.add({crawl_id, position, row.url, static_cast<int64_t>(row.status),
                                     row.indexability, static_cast<int64_t>(row.wordCount),
                                     static_cast<int64_t>(row.depth), static_cast<int64_t>(row.inlinks),
                                     text}));
        if (row.contentType.find("text/html") != std::string::npos) segments.html.push_back(static_cast<uint64_t>(position));
        (row.indexability == "Indexable" ? segments.indexable : segments.nonindexable).push_back(static_cast<uint64_t>(position));
        if (has_issue_label(row)) segments.issues.push_back(static_cast<uint64_t>(position));
        return ok_status();
    };
    if (made != nullptr) {
        for (size_t index = 0; index < rows.size(); ++index) TRY_STATUS(write(index, (*made)[index].search));
    } else {
        TRY_STATUS(write_made_ahead(rows.size(), [&](size_t index) { return row_search_text(rows[index]); }, write));
    }
    return ok_status();
}

// The row index with its segment rows, the positions of the whole crawl at once.
template <class PositionOf>
Status rewrite_row_index(db::Connection& connection, int64_t crawl_id, const std::vector<analysis::CrawlRow>& rows,
                         PositionOf position_of) {
    SegmentPositions segments;
    TRY_STATUS(write_row_index(connection, crawl_id, rows, position_of, true, nullptr, segments));
    TRY(FacetListInsert insert, FacetListInsert::prepare(connection));
    return write_segment_rows(insert, crawl_id, segments);
}

Status write_derived_tables(db::Connection& connection, int64_t crawl_id, const CrawlFacets& facets,
                            const std::vector<analysis::CrawlRow>& rows, const Positions* positions) {
    TRY(std::string facets_json, crawl_facets_to_json(facets));
    TRY_STATUS(connection.execute("INSERT OR REPLACE INTO crawl_facets(crawl_id,facets_json) VALUES(?1,?2)",
                                  {crawl_id, facets_json}));
    TRY_STATUS(store_crawl_view_indexes(connection, crawl_id, facets));
    TRY_STATUS(positions ? store_crawl_row_index(connection, crawl_id, rows, *positions)
                         : store_crawl_row_index(connection, crawl_id, rows));
    TRY_STATUS(store_requirement_results(connection, crawl_id, rows));
    return ok_status();
}

}  // namespace

Status store_crawl_row_index(db::Connection& connection, int64_t crawl_id,
                             const std::vector<analysis::CrawlRow>& rows) {
    return rewrite_row_index(connection, crawl_id, rows, [](size_t index) { return static_cast<int64_t>(index); });
}

Status store_crawl_row_index(db::Connection& connection, int64_t crawl_id,
                             const std::vector<analysis::CrawlRow>& rows, const Positions& positions) {
    // Stored positions come from SQLite integers, so they fit.
    return rewrite_row_index(connection, crawl_id, rows,
                             [&](size_t index) { return static_cast<int64_t>(positions[index]); });
}

Status append_crawl_row_index(db::Connection& connection, int64_t crawl_id,
                              const std::vector<analysis::CrawlRow>& rows, uint64_t first,
                              SegmentPositions& segments, const std::vector<RowTexts>* made) {
    return write_row_index(
        connection, crawl_id, rows, [first](size_t index) { return static_cast<int64_t>(first + index); }, false,
        made, segments);
}

Status store_crawl_row_facets(db::Connection& connection, int64_t crawl_id, const CompactCrawlFacets& facets,
                              const SegmentPositions& segments) {
    return write_row_facets(connection, crawl_id, facets, &segments);
}

Status store_crawl_derived_tables(db::Connection& connection, int64_t crawl_id, const CrawlFacets& facets,
                                  const std::vector<analysis::CrawlRow>& rows) {
    return write_derived_tables(connection, crawl_id, facets, rows, nullptr);
}

Status store_crawl_derived_tables(db::Connection& connection, int64_t crawl_id, const CrawlFacets& facets,
                                  const std::vector<analysis::CrawlRow>& rows, const Positions& positions) {
    return write_derived_tables(connection, crawl_id, facets, rows, &positions);
}

}  // namespace lk::storage
