#include "lib/storage/stored_rows.h"

#include <utility>

#include "lib/analysis/classification.h"
#include "lib/analysis/duplicates.h"
#include "lib/storage/made_ahead.h"
#include "lib/storage/multi_row_insert.h"
#include "lib/storage/row_text.h"
#include "platform/json/writer.h"
#include "platform/json/record.h"

namespace lk::storage {

namespace {

// Steps the query to its end (or its first error), keeping the rows that read and classifying
// those stored without tabs as they arrive. With `positions`, the query's second column is the
// row's position, kept for every row that is kept.
void collect_rows(db::Statement& query, std::vector<analysis::CrawlRow>& rows, Positions* positions = nullptr) {
    for (;;) {
        Result<bool> stepped = query.step();
        if (!stepped.ok() || !*stepped) return;
        std::optional<analysis::CrawlRow> row = analysis::parse_stored_row(query.column_text(0));
        if (!row) continue;
        if (positions) {
            Result<uint64_t> position = query.column_u64(1);
            if (!position.ok()) continue;
            positions->push_back(*position);
        }
        if (row->tabs.empty()) rows.push_back(analysis::classify_crawl_row(std::move(*row)));
        else rows.push_back(std::move(*row));
    }
}

Status ensure_crawl_rows_table(db::Connection& connection) {
    return connection.execute_batch(
        "CREATE TABLE IF NOT EXISTS crawl_rows(crawl_id INTEGER NOT NULL,position INTEGER NOT NULL,row_json TEXT NOT NULL,PRIMARY KEY(crawl_id,position));");
}

// The legacy results_json array, read whole: the first element that does not read fails.
Result<std::vector<analysis::CrawlRow>> load_legacy_rows(db::Connection& connection, int64_t crawl_id,
                                                         std::vector<size_t>* marked = nullptr) {
    TRY(std::string legacy, connection.query_row("SELECT results_json FROM crawls WHERE id=?1", {crawl_id},
                                                  [](db::Statement& s) { return s.column_text(0); }));
    TRY(std::vector<analysis::CrawlRow> rows, json::from_text<std::vector<analysis::CrawlRow>>(legacy));
    rows = analysis::classify_unclassified_rows(std::move(rows));
    analysis::materialize_cross_row_issues(rows, marked);
    return rows;
}

}  // namespace

Result<std::vector<analysis::CrawlRow>> load_stored_crawl(db::Connection& connection, int64_t crawl_id) {
    TRY_STATUS(ensure_crawl_rows_table(connection));
    std::vector<analysis::CrawlRow> rows;
    {
        TRY(db::Statement query, connection.prepare("SELECT row_json FROM crawl_rows WHERE crawl_id=?1 ORDER BY position"));
        TRY_STATUS(query.bind_all({crawl_id}));
        collect_rows(query, rows);
    }
    if (!rows.empty()) {
        analysis::materialize_cross_row_issues(rows);
        return rows;
    }
    return load_legacy_rows(connection, crawl_id);
}

namespace {

// Tab and label lists in their canonical form (sorted by byte value, no repeats), on which the
// cross-row marking's own sort changes nothing.
bool canonical_list(const std::vector<std::string>& list) {
    for (size_t i = 1; i < list.size(); ++i)
        if (!(list[i - 1] < list[i])) return false;
    return true;
}

bool canonical_lists(const analysis::CrawlRow& row) {
    if (!canonical_list(row.tabs)) return false;
    for (const auto& entry : row.issues)
        if (!canonical_list(entry.second)) return false;
    return true;
}

}  // namespace

Result<std::string> load_stored_crawl_json(db::Connection& connection, int64_t crawl_id) {
    TRY_STATUS(ensure_crawl_rows_table(connection));
    // Both walks see one state of the file (crawl tasks write through connections of their own).
    return connection.read_transaction([&]() -> Result<std::string> {
        TRY(db::Statement query, connection.prepare("SELECT row_json FROM crawl_rows WHERE crawl_id=?1 ORDER BY position"));
        // First walk: the rows as load_stored_crawl reads them, and for each result row whether it
        // was kept and whether it may go out as its stored text.
        enum : uint8_t { kLeftOut, kRead, kChanged };
        std::vector<uint8_t> results;
        std::vector<analysis::CrawlRow> rows;
        size_t stored_bytes = 0;
        TRY_STATUS(query.bind_all({crawl_id}));
        for (;;) {
            Result<bool> stepped = query.step();
            if (!stepped.ok() || !*stepped) break;
            Result<std::string> column = query.column_text(0);
            std::optional<analysis::CrawlRow> row = analysis::parse_stored_row(column);
            if (!row) {
                results.push_back(kLeftOut);
                continue;
            }
            stored_bytes += column->size() + 1;
            if (row->tabs.empty()) {
                results.push_back(kChanged);
                rows.push_back(analysis::classify_crawl_row(std::move(*row)));
            } else {
                results.push_back(canonical_lists(*row) ? kRead : kChanged);
                rows.push_back(std::move(*row));
            }
        }
        if (rows.empty()) {
            TRY(std::vector<analysis::CrawlRow> legacy, load_legacy_rows(connection, crawl_id));
            return json::to_text(legacy);
        }
        std::vector<size_t> marked;
        analysis::materialize_cross_row_issues(rows, &marked);
        std::vector<uint8_t> as_read(rows.size(), 0);
        {
            size_t next = 0;
            for (uint8_t result : results)
                if (result != kLeftOut) as_read[next++] = result == kRead;
            for (size_t index : marked) as_read[index] = 0;
        }

        // Second walk over the same result rows: a row that loading left as it was read and
        // whose stored text is its written form goes out as that text; any other is written.
        std::string buffer;
        buffer.reserve(stored_bytes + stored_bytes / 16 + 2);
        json::Writer writer(std::move(buffer));
        writer.begin_array();
        size_t next = 0;
        TRY_STATUS(query.bind_all({crawl_id}));
        for (uint8_t result : results) {
            Result<bool> stepped = query.step();
            if (!stepped.ok() || !*stepped) break;
            if (result == kLeftOut) continue;
            const size_t index = next++;
            if (as_read[index]) {
                Result<std::string> column = query.column_text(0);
                if (column.ok() && is_written_row_text(*column)) {
                    writer.raw(*column);
                    continue;
                }
            }
            rows[index].serialize(writer);
        }
        // Only if the second walk ended early: the rest as written.
        for (; next < rows.size(); ++next) rows[next].serialize(writer);
        writer.end_array();
        return std::move(writer).text();
    });
}

Result<PositionedRows> load_stored_crawl_positions(db::Connection& connection, int64_t crawl_id,
                                                   std::vector<size_t>* marked) {
    TRY_STATUS(ensure_crawl_rows_table(connection));
    PositionedRows loaded;
    {
        TRY(db::Statement query,
            connection.prepare("SELECT row_json,position FROM crawl_rows WHERE crawl_id=?1 ORDER BY position"));
        TRY_STATUS(query.bind_all({crawl_id}));
        collect_rows(query, loaded.rows, &loaded.positions);
    }
    if (!loaded.rows.empty()) {
        analysis::materialize_cross_row_issues(loaded.rows, marked);
        return loaded;
    }
    TRY(loaded.rows, load_legacy_rows(connection, crawl_id, marked));
    loaded.positions.resize(loaded.rows.size());
    for (size_t i = 0; i < loaded.positions.size(); ++i) loaded.positions[i] = i;
    return loaded;
}

std::vector<analysis::CrawlRow> decode_live_rows(db::Statement& query) {
    std::vector<analysis::CrawlRow> rows;
    collect_rows(query, rows);
    return rows;
}

Result<int64_t> next_live_row_position(db::Connection& connection, std::string_view job_id) {
    return connection.query_i64("SELECT COALESCE(MAX(position) + 1, 0) FROM crawl_job_rows WHERE job_id=?1",
                                {job_id});
}

Status insert_crawl_rows(db::Connection& connection, int64_t crawl_id,
                         const std::vector<analysis::CrawlRow>& rows, uint64_t first,
                         const std::vector<RowTexts>* made) {
    // Row texts are a few kilobytes: a statement of a few dozen of them is one run of pages.
    MultiRowInsert insert(connection, "INSERT INTO crawl_rows(crawl_id,position,row_json)", 3, 32);
    TRY_STATUS(insert.expect(rows.size()));
    auto write = [&](size_t index, const Result<std::string>& row_json) -> Status {
        if (!row_json.ok()) return row_json.error();
        return insert.add({crawl_id, static_cast<int64_t>(first + index), *row_json});
    };
    if (made == nullptr) {
        return write_made_ahead(
            rows.size(), [&](size_t index) { return analysis::crawl_row_to_json(rows[index]); }, write);
    }
    for (size_t index = 0; index < rows.size(); ++index) TRY_STATUS(write(index, *(*made)[index].json));
    return ok_status();
}

Result<int64_t> update_stored_row_json(db::Connection& connection, int64_t crawl_id, int64_t position,
                                       std::string_view row_json) {
    return connection.execute("UPDATE crawl_rows SET row_json=?3 WHERE crawl_id=?1 AND position=?2",
                              {crawl_id, position, row_json});
}

Result<std::vector<std::pair<int64_t, std::string>>> crawls_in_project_order(db::Connection& connection) {
    std::vector<std::pair<int64_t, std::string>> crawls;
    TRY(db::Statement walk, connection.prepare("SELECT id,project_id FROM crawls ORDER BY project_id,created_at,id"));
    for (;;) {
        TRY(bool row, walk.step());
        if (!row) break;
        Result<int64_t> id = walk.column_i64(0);
        Result<std::string> project_id = walk.column_text(1);
        if (id.ok() && project_id.ok()) crawls.emplace_back(*id, std::move(project_id).value());
    }
    return crawls;
}

}  // namespace lk::storage
