#pragma once
// The derived tables through which a stored crawl is listed and paged without reading its row
// JSON: view facets, row facets (tab, label and built-in segment membership per position), the
// row index (sort columns and a lower-case search text) and the requirement cache's table.
//
// The writers open no transaction of their own: the caller's transaction keeps or drops what
// they wrote.

#include <cstdint>
#include <vector>

#include "lib/analysis/crawl_row.h"
#include "lib/storage/crawl_facets.h"
#include "lib/storage/row_texts.h"
#include "platform/base/result.h"
#include "platform/db/connection.h"

namespace lk::storage {

// The reserved tab under which the built-in segment rows are kept.
inline constexpr std::string_view kSegmentTab = "__segment__";

// Creates crawl_view_facets, crawl_row_facets, crawl_row_index and crawl_requirement_cache
// with their indexes when missing.
Status ensure_crawl_view_tables(db::Connection& connection);

// crawl_row_facets is a table without a rowid: its primary key is the table, so each membership
// is stored once (a rowid table also keeps every row a second time in its automatic
// primary-key index, which was an eighth of a large crawl's file). A file made by an earlier
// version has the rowid table; this copies its rows into the compact form, on the caller's
// transaction. Does nothing when the table is compact already or missing.
Status compact_crawl_row_facets(db::Connection& connection);

// Writes the view facets and the tab and label rows of crawl_row_facets; removes every old
// crawl_row_facets row of the crawl first (segment rows included).
Status store_crawl_view_indexes(db::Connection& connection, int64_t crawl_id, const CrawlFacets& facets);

// The view facets of a crawl being stored, deleting nothing: its crawl_row_facets rows are
// written apart (store_crawl_row_facets).
Status append_crawl_view_indexes(db::Connection& connection, int64_t crawl_id, const CompactCrawlFacets& facets);

// Rewrites crawl_row_index and the segment rows. Runs after store_crawl_view_indexes. The rows
// are at positions 0, 1, ...; the second form takes each row's own position (one per row), for
// rows read back from a crawl whose unreadable rows left gaps.
Status store_crawl_row_index(db::Connection& connection, int64_t crawl_id,
                             const std::vector<analysis::CrawlRow>& rows);
Status store_crawl_row_index(db::Connection& connection, int64_t crawl_id,
                             const std::vector<analysis::CrawlRow>& rows, const Positions& positions);

// The built-in segments' positions of a crawl being stored, gathered as its row index is
// written a chunk at a time.
struct SegmentPositions {
    PositionList html, indexable, nonindexable, issues;
};

// Writes the row index of rows at positions first, first + 1, ... of a crawl being stored,
// deleting nothing, and adds the rows' segments to `segments`: the stream of a new crawl writes
// its rows a chunk at a time. `made`, when given, holds each row's texts (one per row, in order),
// made ahead by the caller.
Status append_crawl_row_index(db::Connection& connection, int64_t crawl_id,
                              const std::vector<analysis::CrawlRow>& rows, uint64_t first,
                              SegmentPositions& segments, const std::vector<RowTexts>* made = nullptr);

// Writes every crawl_row_facets row of a crawl being stored, after its last chunk: the tab and
// label rows of `facets` and the segment rows, in the table's key order. Deletes nothing.
Status store_crawl_row_facets(db::Connection& connection, int64_t crawl_id, const CompactCrawlFacets& facets,
                              const SegmentPositions& segments);

// Writes (replacing) everything derived from a stored crawl's rows: its crawl_facets row, the
// view indexes, the row index and the requirement cache. Positions as for the row index.
Status store_crawl_derived_tables(db::Connection& connection, int64_t crawl_id, const CrawlFacets& facets,
                                  const std::vector<analysis::CrawlRow>& rows);
Status store_crawl_derived_tables(db::Connection& connection, int64_t crawl_id, const CrawlFacets& facets,
                                  const std::vector<analysis::CrawlRow>& rows, const Positions& positions);

}  // namespace lk::storage
