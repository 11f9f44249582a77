#include "lib/storage/backfill.h"

#include <utility>

#include "lib/storage/crawl_facets.h"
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

Status rebuild_crawl(db::Connection& connection, int64_t crawl_id, const std::vector<analysis::CrawlRow>& rows) {
    TRY_STATUS(copy_legacy_rows(connection, crawl_id, rows));
    CrawlFacets facets;
    Result<std::string> stored = connection.query_text("SELECT facets_json FROM crawl_facets WHERE crawl_id=?1", {crawl_id});
    Result<CrawlFacets> parsed = stored.ok() ? crawl_facets_from_json_text(*stored) : Result<CrawlFacets>(stored.error());
    facets = parsed.ok() ? std::move(parsed).value() : build_crawl_facets(rows);
    return store_crawl_derived_tables(connection, crawl_id, facets, rows);
}

}  // namespace

Status backfill_crawl_facets(db::Connection& connection, std::vector<SkippedCrawl>* skipped) {
    TRY_STATUS(ensure_crawl_view_tables(connection));
    TRY(std::vector<int64_t> ids, crawls_to_rebuild(connection));
    for (int64_t crawl_id : ids) {
        Result<std::vector<analysis::CrawlRow>> rows = load_stored_crawl(connection, crawl_id);
        if (!rows.ok()) {
            // Bad stored data must not keep the application from starting: the crawl stays as
            // it is and is selected again at the next start.
            if (skipped) skipped->push_back({crawl_id, rows.message()});
            continue;
        }
        TRY_STATUS(rebuild_crawl(connection, crawl_id, *rows));
    }
    return ok_status();
}

}  // namespace lk::storage
