/*
 * Reads a project's stored crawls from SQLite, from lists of the ten newest down to one group's
 * URLs or the newest crawl's rows, and records which crawls were stopped. Functions that use
 * lazily created tables create them first, since SQLite will not prepare a statement that names a
 * missing table. Absent or unreadable facets leave a crawl in its list with empty facets, while a
 * failed read of the crawls or their issue groups fails the whole call.
 */
#include "lib/storage/crawl_lists.h"

#include <string>
#include <utility>
#include <vector>

#include "lib/storage/ignored_issues.h"
#include "lib/storage/stored_rows.h"
#include "lib/storage/view_indexes.h"
#include "platform/base/strings.h"

namespace lk::storage {

Result<int64_t> newest_crawl_id(db::Connection& connection, const std::string& project_id) {
    return connection.query_i64("SELECT id FROM crawls WHERE project_id=?1 ORDER BY created_at DESC,id DESC LIMIT 1",
                                {project_id});
}

Result<std::vector<CrawlSummary>> list_crawls(db::Connection& connection, const std::string& project_id) {
    // Both steps come before the queries: the groups statement below is prepared even when the
    // project has no crawls, and that would fail without its table.
    TRY_STATUS(ensure_ignored_issues_table(connection));
    TRY_STATUS(connection.execute_batch(lk::cat(
        kCreateIssueGroupsTable, ";", kCreateIssueGroupsIndex, ";",
        "CREATE TABLE IF NOT EXISTS crawl_facets(crawl_id INTEGER PRIMARY KEY,facets_json TEXT NOT NULL);")));
    TRY(std::vector<CrawlSummary> summaries, connection.query_rows(
        "SELECT id,start_url,url_count,created_at FROM crawls WHERE project_id=?1 ORDER BY created_at DESC,id DESC LIMIT 10",
        {project_id}, [](db::Statement& row) -> Result<CrawlSummary> {
            CrawlSummary summary;
            TRY(summary.id, row.column_i64(0));
            TRY(summary.startUrl, row.column_text(1));
            TRY(summary.urlCount, row.column_i64(2));
            TRY(summary.createdAt, row.column_text(3));
            return summary;
        }));
    // Prepared once and bound anew for each crawl. Class and type settle ties, so groups of equal
    // priority and URL count keep a fixed order.
    TRY(db::Statement groups, connection.prepare(
        "SELECT issue_class,issue_type,title,detail,impact,confidence,effort,url_count,urls_json,priority,lifecycle,fixability FROM crawl_issue_groups WHERE crawl_id=?1 ORDER BY priority DESC,url_count DESC,issue_class,issue_type"));
    for (CrawlSummary& summary : summaries) {
        TRY_STATUS(groups.bind_all({summary.id}));
        // Unlike the facets below, a group that cannot be read ends the whole listing with its
        // error.
        TRY(summary.issueGroups, db::collect_rows(groups, [&](db::Statement& row) {
                return read_stored_issue_group(connection, row, project_id);
            }));
        Result<std::string> facets_json =
            connection.query_text("SELECT facets_json FROM crawl_facets WHERE crawl_id=?1", {summary.id});
        // A crawl without a facets row gives a failed result here. It stays listed with its
        // default facets, empty maps and zero totals, and so does one whose text does not parse.
        if (!facets_json.ok()) continue;
        Result<CrawlFacets> facets = crawl_facets_from_json_text(*facets_json);
        if (facets.ok()) summary.facets = std::move(facets).value();
    }
    return summaries;
}

namespace {

Status ensure_issue_tables(db::Connection& connection) {
    TRY_STATUS(ensure_ignored_issues_table(connection));
    return connection.execute_batch(lk::cat(kCreateIssueGroupsTable, ";", kCreateIssueGroupsIndex));
}

}  // namespace

// The EXISTS test in the query ties the crawl to the project, so another project's crawl id
// matches no row and gives an empty list, not an error.
Result<std::vector<StoredIssueGroup>> list_issue_groups(db::Connection& connection, const std::string& project_id,
                                                        int64_t crawl_id) {
    TRY_STATUS(ensure_issue_tables(connection));
    // '[]' in place of urls_json: the reader then parses nothing large.
    return connection.query_rows(
        "SELECT issue_class,issue_type,title,detail,impact,confidence,effort,url_count,'[]',priority,lifecycle,fixability "
        "FROM crawl_issue_groups WHERE crawl_id=?1 AND EXISTS(SELECT 1 FROM crawls WHERE id=?1 AND project_id=?2) "
        "ORDER BY priority DESC,url_count DESC,issue_class,issue_type",
        {crawl_id, project_id},
        [&](db::Statement& row) { return read_stored_issue_group(connection, row, project_id); });
}

Result<std::vector<std::string>> load_issue_group_urls(db::Connection& connection, const std::string& project_id,
                                                       int64_t crawl_id, const std::string& issue_id) {
    TRY_STATUS(ensure_issue_tables(connection));
    // The group's id is put together in SQL from its class, '::' and its type: class "a" with type
    // "b" matches the id "a::b".
    TRY(std::vector<std::string> lists, connection.query_rows(
        "SELECT urls_json FROM crawl_issue_groups WHERE crawl_id=?1 AND issue_class||'::'||issue_type=?3 "
        "AND EXISTS(SELECT 1 FROM crawls WHERE id=?1 AND project_id=?2)",
        {crawl_id, project_id, issue_id}, [](db::Statement& row) { return row.column_text(0); }));
    // An unknown group and a crawl of another project both end here, so the caller cannot tell
    // them apart.
    if (lists.empty()) return std::vector<std::string>{};
    // An unreadable list gives no URLs, as it does in list_crawls.
    Result<std::vector<std::string>> urls = json::from_text<std::vector<std::string>>(lists.front());
    return urls.ok() ? std::move(urls).value() : std::vector<std::string>{};
}

namespace {

// Called by the writer and by list_crawl_views, so either may be the first to run on a database.
Status ensure_crawl_stops_table(db::Connection& connection) {
    return connection.execute_batch("CREATE TABLE IF NOT EXISTS crawl_stops(crawl_id INTEGER PRIMARY KEY);");
}

}  // namespace

Status mark_crawl_stopped(db::Connection& connection, int64_t crawl_id) {
    TRY_STATUS(ensure_crawl_stops_table(connection));
    // A second mark for the same crawl meets the primary key and is ignored, so repeating the call
    // succeeds and leaves one row.
    TRY_STATUS(connection.execute("INSERT OR IGNORE INTO crawl_stops(crawl_id) VALUES(?1)", {crawl_id}));
    return ok_status();
}

Result<std::vector<CrawlViewSummary>> list_crawl_views(db::Connection& connection,
                                                       const std::string& project_id) {
    TRY_STATUS(ensure_crawl_view_tables(connection));
    TRY_STATUS(ensure_crawl_stops_table(connection));
    // LEFT JOIN keeps crawls that have no view facets or no stop mark. The sixth column is 1 when
    // a mark was joined and 0 otherwise.
    return connection.query_rows(
        "SELECT crawls.id,crawls.start_url,crawls.url_count,crawls.created_at,COALESCE(crawl_view_facets.facets_json,'{}'),crawl_stops.crawl_id IS NOT NULL FROM crawls LEFT JOIN crawl_view_facets ON crawl_view_facets.crawl_id=crawls.id LEFT JOIN crawl_stops ON crawl_stops.crawl_id=crawls.id WHERE crawls.project_id=?1 ORDER BY crawls.created_at DESC,crawls.id DESC LIMIT 10",
        {project_id}, [](db::Statement& row) -> Result<CrawlViewSummary> {
            CrawlViewSummary summary;
            TRY(summary.id, row.column_i64(0));
            TRY(summary.startUrl, row.column_text(1));
            TRY(summary.urlCount, row.column_i64(2));
            TRY(summary.createdAt, row.column_text(3));
            TRY(std::string facets_json, row.column_text(4));
            // The '{}' put in for a missing row does not read, because every key is required, so
            // such a crawl keeps the zero counts of a default CrawlViewFacets.
            Result<CrawlViewFacets> facets = crawl_view_facets_from_json_text(facets_json);
            if (facets.ok()) summary.facets = std::move(facets).value();
            TRY(int64_t partial, row.column_i64(5));
            summary.partial = partial != 0;
            return summary;
        });
}

Result<std::vector<analysis::CrawlRow>> load_latest_crawl(db::Connection& connection,
                                                          const std::string& project_id) {
    Result<int64_t> newest = newest_crawl_id(connection, project_id);
    // newest_crawl_id fails when the project has no crawls, and that becomes an empty list. Errors
    // from loading the rows themselves still reach the caller.
    if (!newest.ok()) return std::vector<analysis::CrawlRow>();
    return load_stored_crawl(connection, *newest);
}

Result<std::string> load_latest_crawl_json(db::Connection& connection, const std::string& project_id) {
    Result<int64_t> newest = newest_crawl_id(connection, project_id);
    // The JSON form of the empty list that load_latest_crawl gives in the same case.
    if (!newest.ok()) return std::string("[]");
    return load_stored_crawl_json(connection, *newest);
}

}  // namespace lk::storage
