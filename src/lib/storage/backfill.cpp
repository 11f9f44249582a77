#include "lib/storage/backfill.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/storage/crawl_facets.h"
#include "lib/storage/derived_version.h"
#include "lib/storage/issue_groups.h"
#include "lib/storage/stored_rows.h"
#include "lib/storage/view_indexes.h"

namespace lk::storage {

namespace {

Result<std::vector<int64_t>> crawls_to_rebuild(db::Connection& connection) {
    return connection.query_rows(
        "SELECT crawls.id FROM crawls LEFT JOIN crawl_facets ON crawl_facets.crawl_id=crawls.id LEFT JOIN crawl_view_facets ON crawl_view_facets.crawl_id=crawls.id LEFT JOIN crawl_requirement_cache ON crawl_requirement_cache.crawl_id=crawls.id WHERE crawl_facets.crawl_id IS NULL OR crawl_view_facets.crawl_id IS NULL OR crawl_requirement_cache.crawl_id IS NULL OR NOT EXISTS(SELECT 1 FROM crawl_row_index WHERE crawl_row_index.crawl_id=crawls.id LIMIT 1) OR (crawls.url_count>0 AND NOT EXISTS(SELECT 1 FROM crawl_row_facets WHERE crawl_row_facets.crawl_id=crawls.id AND crawl_row_facets.tab='__segment__' LIMIT 1)) ORDER BY crawls.id",
        {}, [](db::Statement& row) { return row.column_i64(0); });
}

// A crawl kept only in the legacy results_json array gets its rows into crawl_rows, so that
// its pages can be fetched by position. All rows or none: a half-copied crawl would later load
// from the copied part alone.
Status copy_legacy_rows(db::Connection& connection, int64_t crawl_id, const std::vector<analysis::CrawlRow>& rows) {
    if (rows.empty()) return ok_status();
    TRY(int64_t stored, connection.query_i64("SELECT COUNT(*) FROM crawl_rows WHERE crawl_id=?1", {crawl_id}));
    if (stored > 0) return ok_status();
    return connection.transaction([&]() -> Status { return insert_crawl_rows(connection, crawl_id, rows); });
}

// A row index written by an earlier version from the readable rows alone numbered them 0, 1,
// ... across the gaps that unreadable rows leave, and such a crawl has every derived table, so
// the selection above never finds it. Its last indexed position then names another stored row
// (or none): with the readable rows at positions r0 < r1 < ... < rk, the numbering is right
// only when rk = k, that is when the row stored at position k is the one indexed there. One
// lookup per crawl tells the two apart.
Result<bool> row_index_misplaced(db::Connection& connection, int64_t crawl_id) {
    TRY(db::Statement last, connection.prepare(
        "SELECT row_index.address,crawl_rows.row_json FROM crawl_row_index row_index LEFT JOIN crawl_rows ON crawl_rows.crawl_id=row_index.crawl_id AND crawl_rows.position=row_index.position WHERE row_index.crawl_id=?1 ORDER BY row_index.position DESC LIMIT 1"));
    TRY_STATUS(last.bind_all({crawl_id}));
    TRY(bool has_row, last.step());
    if (!has_row) return false;
    Result<std::string> address = last.column_text(0);
    std::optional<analysis::CrawlRow> row = analysis::parse_stored_row(last.column_text(1));
    return !address.ok() || !row || row->url != *address;
}

Result<std::vector<int64_t>> crawls_with_misplaced_rows(db::Connection& connection,
                                                        const std::vector<int64_t>& selected) {
    TRY(std::vector<int64_t> ids, connection.query_rows(
        "SELECT id FROM crawls WHERE EXISTS(SELECT 1 FROM crawl_rows WHERE crawl_rows.crawl_id=crawls.id) ORDER BY id",
        {}, [](db::Statement& row) { return row.column_i64(0); }));
    std::vector<int64_t> misplaced;
    for (int64_t crawl_id : ids) {
        if (std::binary_search(selected.begin(), selected.end(), crawl_id)) continue;
        TRY(bool wrong, row_index_misplaced(connection, crawl_id));
        if (wrong) misplaced.push_back(crawl_id);
    }
    return misplaced;
}

// `recompute_facets`: the stored facets are not trusted (their positions may be as wrong as the
// row index's) and are built again from the rows.
Status rebuild_crawl(db::Connection& connection, int64_t crawl_id, const PositionedRows& loaded,
                     bool recompute_facets) {
    TRY_STATUS(copy_legacy_rows(connection, crawl_id, loaded.rows));
    std::optional<CrawlFacets> facets;
    if (!recompute_facets) {
        Result<std::string> stored = connection.query_text("SELECT facets_json FROM crawl_facets WHERE crawl_id=?1", {crawl_id});
        Result<CrawlFacets> parsed = stored.ok() ? crawl_facets_from_json_text(*stored) : Result<CrawlFacets>(stored.error());
        if (parsed.ok()) facets = std::move(parsed).value();
    }
    if (!facets) facets = build_crawl_facets(loaded.rows, loaded.positions);
    return store_crawl_derived_tables(connection, crawl_id, *facets, loaded.rows, loaded.positions);
}

Result<std::vector<int64_t>> crawls_behind_derived_version(db::Connection& connection) {
    return connection.query_rows(
        "SELECT crawls.id FROM crawls LEFT JOIN crawl_derived_versions v ON v.crawl_id=crawls.id WHERE v.version IS NULL OR v.version<?1 ORDER BY crawls.id",
        {kCrawlDerivedVersion}, [](db::Statement& row) { return row.column_i64(0); });
}

// Brings one crawl's stored data up to the current version, all or nothing: the rows that gain
// cross-row labels are written again with them (a legacy crawl has all its rows copied), then
// every derived table is rebuilt from the rows (stored facets are not reused: they lack the new
// labels), the groups of the new labels are added and the crawl is marked. A crawl whose rows
// cannot be read is skipped, unmarked, and tried again at the next start.
Status upgrade_crawl(db::Connection& connection, int64_t crawl_id, const IssueKeySet& previous_keys,
                     std::vector<SkippedCrawl>* skipped) {
    std::vector<size_t> marked;
    Result<PositionedRows> loaded = load_stored_crawl_positions(connection, crawl_id, &marked);
    if (!loaded.ok()) {
        if (skipped) skipped->push_back({crawl_id, loaded.message()});
        return ok_status();
    }
    const std::vector<analysis::CrawlRow>& rows = loaded->rows;
    return connection.transaction([&]() -> Status {
        TRY(int64_t stored, connection.query_i64("SELECT COUNT(*) FROM crawl_rows WHERE crawl_id=?1", {crawl_id}));
        if (stored == 0) {
            TRY_STATUS(insert_crawl_rows(connection, crawl_id, rows));
        } else {
            for (size_t index : marked) {
                TRY(std::string row_json, analysis::crawl_row_to_json(rows[index]));
                // Stored positions come from SQLite integers, so they fit.
                TRY_STATUS(update_stored_row_json(connection, crawl_id, static_cast<int64_t>(loaded->positions[index]),
                                                  row_json));
            }
        }
        TRY_STATUS(store_crawl_derived_tables(connection, crawl_id, build_crawl_facets(rows, loaded->positions), rows,
                                              loaded->positions));
        TRY_STATUS(add_missing_issue_groups(connection, crawl_id, rows, previous_keys));
        return mark_crawl_derived_version(connection, crawl_id);
    });
}

// Upgrades the selected crawls in the order crawls follow one another in a project, so that
// each new group's lifecycle is judged against the crawl before it, already upgraded.
Status upgrade_crawls(db::Connection& connection, const std::vector<int64_t>& selected,
                      std::vector<SkippedCrawl>* skipped) {
    TRY_STATUS(connection.execute(kCreateIssueGroupsTable));
    TRY_STATUS(connection.execute(kCreateIssueGroupsIndex));
    TRY(const auto crawls, crawls_in_project_order(connection));
    const std::string* project = nullptr;
    IssueKeySet previous_keys;
    for (const auto& [crawl_id, project_id] : crawls) {
        if (project == nullptr || *project != project_id) previous_keys.clear();
        project = &project_id;
        if (std::binary_search(selected.begin(), selected.end(), crawl_id))
            TRY_STATUS(upgrade_crawl(connection, crawl_id, previous_keys, skipped));
        previous_keys.clear();
        TRY_STATUS(collect_issue_group_keys(connection, crawl_id, previous_keys));
    }
    return ok_status();
}

}  // namespace

Status backfill_crawl_facets(db::Connection& connection, std::vector<SkippedCrawl>* skipped) {
    TRY_STATUS(ensure_crawl_view_tables(connection));
    // Once, on the first start of this version: the row facets move into their compact table.
    TRY_STATUS(connection.transaction([&]() -> Status { return compact_crawl_row_facets(connection); }));
    TRY_STATUS(ensure_derived_versions_table(connection));
    // An upgrade rebuilds everything the other selections would, so those skip its crawls.
    TRY(std::vector<int64_t> behind, crawls_behind_derived_version(connection));
    TRY(std::vector<int64_t> ids, crawls_to_rebuild(connection));
    TRY(std::vector<int64_t> misplaced, crawls_with_misplaced_rows(connection, ids));
    std::vector<std::pair<int64_t, bool>> work;
    work.reserve(ids.size() + misplaced.size());
    for (int64_t crawl_id : ids) work.emplace_back(crawl_id, false);
    for (int64_t crawl_id : misplaced) work.emplace_back(crawl_id, true);
    std::sort(work.begin(), work.end());
    std::erase_if(work, [&](const auto& item) { return std::binary_search(behind.begin(), behind.end(), item.first); });
    if (!behind.empty()) TRY_STATUS(upgrade_crawls(connection, behind, skipped));
    for (const auto& [crawl_id, repair] : work) {
        Result<PositionedRows> loaded = load_stored_crawl_positions(connection, crawl_id);
        if (!loaded.ok()) {
            // Bad stored data must not keep the application from starting: the crawl stays as
            // it is and is selected again at the next start.
            if (skipped) skipped->push_back({crawl_id, loaded.message()});
            continue;
        }
        TRY_STATUS(rebuild_crawl(connection, crawl_id, *loaded, repair));
    }
    return ok_status();
}

}  // namespace lk::storage
