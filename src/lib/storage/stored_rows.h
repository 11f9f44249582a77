#pragma once
// Reading the rows of stored crawls and of checkpointed crawl jobs back from the database.
// Unreadable rows of crawl_rows and crawl_job_rows are left out; the legacy results_json array
// of a crawl is read whole or not at all.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/analysis/crawl_row.h"
#include "lib/storage/crawl_facets.h"
#include "lib/storage/row_texts.h"
#include "platform/base/result.h"
#include "platform/db/connection.h"

namespace lk::storage {

// The rows of one stored crawl in position order, rows without tabs classified and cross-row
// duplicates marked (in the returned list only: nothing is written). Falls back to the legacy
// results_json array when crawl_rows yields no readable row; a crawl that does not exist fails
// with "Query returned no rows".
Result<std::vector<analysis::CrawlRow>> load_stored_crawl(db::Connection& connection, int64_t crawl_id);
// The same rows as the JSON text json::to_text writes of them (the answer of the commands that
// load a whole crawl), made without writing again the rows that loading left as they were read
// and whose stored text already is their written form. Runs in a read transaction of its own.
Result<std::string> load_stored_crawl_json(db::Connection& connection, int64_t crawl_id);

// The same rows with the crawl_rows position each was read from, for writers of tables keyed by
// position: the rows that do not read leave gaps, and the others keep their stored numbers. Rows
// from the legacy results_json array are numbered 0, 1, ... in array order. A row whose stored
// position is not a non-negative integer is left out like an unreadable one.
struct PositionedRows {
    std::vector<analysis::CrawlRow> rows;
    Positions positions;  // one per row, ascending
};
// With `marked`, the indexes (into `rows`) of the rows that gained a cross-row mark on loading,
// that is whose tabs and issues differ from what is stored for them.
Result<PositionedRows> load_stored_crawl_positions(db::Connection& connection, int64_t crawl_id,
                                                   std::vector<size_t>* marked = nullptr);

// Steps through a prepared, bound query whose first column is row_json and answers the rows
// that read, rows without tabs classified. A database error ends the list; never fails.
std::vector<analysis::CrawlRow> decode_live_rows(db::Statement& query);

// One more than the job's highest checkpointed position, 0 when it has none.
Result<int64_t> next_live_row_position(db::Connection& connection, std::string_view job_id);

// Writes the rows into crawl_rows at positions first, first + 1, ... in list order. No
// transaction of its own. `made`, when given, holds each row's texts (one per row, in order),
// made ahead by the caller.
Status insert_crawl_rows(db::Connection& connection, int64_t crawl_id,
                         const std::vector<analysis::CrawlRow>& rows, uint64_t first = 0,
                         const std::vector<RowTexts>* made = nullptr);

// Rewrites one stored row; answers the changed-row count (0 for a position the crawl lacks).
Result<int64_t> update_stored_row_json(db::Connection& connection, int64_t crawl_id, int64_t position,
                                       std::string_view row_json);

// Every readable crawl as (id, project id), in the order crawls follow one another within a
// project; a crawl row that cannot be read is left out.
Result<std::vector<std::pair<int64_t, std::string>>> crawls_in_project_order(db::Connection& connection);

}  // namespace lk::storage
