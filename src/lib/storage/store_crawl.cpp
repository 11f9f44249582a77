#include "lib/storage/store_crawl.h"

#include <utility>

#include "lib/storage/crawl_facets.h"
#include "lib/storage/crawl_lists.h"
#include "lib/storage/derived_version.h"
#include "lib/storage/issue_groups.h"
#include "lib/storage/recommendations.h"
#include "lib/storage/stored_rows.h"
#include "lib/storage/view_indexes.h"
#include "platform/base/strings.h"

namespace lk::storage {

Result<int64_t> store_crawl(db::Connection& connection, const std::string& project_id,
                            const std::string& start_url, const std::vector<analysis::CrawlRow>& rows) {
    TRY_STATUS(connection.execute_batch(lk::cat(
        "CREATE TABLE IF NOT EXISTS crawl_rows(crawl_id INTEGER NOT NULL,position INTEGER NOT NULL,row_json TEXT NOT NULL,PRIMARY KEY(crawl_id,position));"
        "CREATE INDEX IF NOT EXISTS idx_crawl_rows_crawl ON crawl_rows(crawl_id,position);",
        kCreateIssueGroupsTable, ";", kCreateIssueGroupsIndex, ";",
        "CREATE TABLE IF NOT EXISTS crawl_facets(crawl_id INTEGER PRIMARY KEY,facets_json TEXT NOT NULL);")));
    TRY_STATUS(ensure_derived_versions_table(connection));

    CrawlFacets facets = build_crawl_facets(rows);

    // The previous crawl is looked up before the new one exists; not finding it (or failing
    // to read its keys) only means fewer groups count as persistent.
    IssueKeySet previous_keys;
    if (Result<int64_t> previous = newest_crawl_id(connection, project_id); previous.ok())
        (void)collect_issue_group_keys(connection, *previous, previous_keys);
    std::vector<IssueGroupUrls> groups = group_issue_urls(rows);

    return connection.transaction([&]() -> Result<int64_t> {
        TRY_STATUS(connection.execute(
            "INSERT INTO crawls(project_id,start_url,url_count,results_json) VALUES(?1,?2,?3,'[]')",
            {project_id, start_url, static_cast<int64_t>(rows.size())}));
        const int64_t crawl_id = connection.last_insert_rowid();
        // Earlier versions kept a second index on crawl_row_facets with the primary key's
        // columns; it doubled the cost of every row facet written and served no query.
        TRY_STATUS(connection.execute_batch("DROP INDEX IF EXISTS idx_crawl_row_facets_page"));

        TRY_STATUS(insert_crawl_rows(connection, crawl_id, rows));

        TRY_STATUS(insert_issue_groups(
            connection,
            "INSERT INTO crawl_issue_groups(crawl_id,issue_class,issue_type,title,detail,impact,confidence,effort,url_count,urls_json,priority,lifecycle,fixability) VALUES(?1,?2,?3,?4,?5,?6,'High',?7,?8,?9,?10,?11,?12)",
            crawl_id, groups, previous_keys));

        TRY_STATUS(store_crawl_derived_tables(connection, crawl_id, facets, rows));
        TRY_STATUS(materialize_recommendations(connection, crawl_id));
        // The rows come with today's cross-row marks, so nothing of this crawl needs an upgrade.
        TRY_STATUS(mark_crawl_derived_version(connection, crawl_id));
        return crawl_id;
    });
}

}  // namespace lk::storage
