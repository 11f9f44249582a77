#include "lib/storage/recommendations.h"

#include <utility>

#include "lib/storage/crawl_lists.h"
#include "lib/storage/ignored_issues.h"

namespace lk::storage {

Status ensure_recommendations_table(db::Connection& connection) {
    return connection.execute_batch(
        "CREATE TABLE IF NOT EXISTS crawl_recommendations(id INTEGER PRIMARY KEY AUTOINCREMENT,crawl_id INTEGER NOT NULL,source_issue_id TEXT NOT NULL,issue_class TEXT NOT NULL,issue_type TEXT NOT NULL,title TEXT NOT NULL,action TEXT NOT NULL,rationale TEXT NOT NULL,affected_count INTEGER NOT NULL,urls_json TEXT NOT NULL,priority INTEGER NOT NULL,status TEXT NOT NULL DEFAULT 'open',created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,UNIQUE(crawl_id,source_issue_id));"
        "CREATE INDEX IF NOT EXISTS idx_crawl_recommendations_crawl ON crawl_recommendations(crawl_id,priority DESC,affected_count DESC);");
}

Status materialize_recommendations(db::Connection& connection, int64_t crawl_id) {
    TRY_STATUS(ensure_recommendations_table(connection));
    TRY_STATUS(ensure_ignored_issues_table(connection));
    TRY_STATUS(connection.execute("DELETE FROM crawl_recommendations WHERE crawl_id=?1", {crawl_id}));
    // The URL list is the group's, which a large crawl holds in megabytes: a recommendation
    // stores the empty text for "its group's list" and the listing reads the group's. Every
    // change of a group is followed by a rebuild here, so the two never disagree; a file kept by
    // an earlier version holds copies, which are read as they are.
    TRY_STATUS(connection.execute(
        "INSERT INTO crawl_recommendations(crawl_id,source_issue_id,issue_class,issue_type,title,action,rationale,affected_count,urls_json,priority,status) SELECT g.crawl_id,g.issue_class||'::'||g.issue_type,g.issue_class,g.issue_type,'Fix '||g.issue_type,g.detail,'Detected in '||g.url_count||' URL'||CASE WHEN g.url_count=1 THEN '' ELSE 's' END||' by the latest crawl analysis.',g.url_count,'',g.priority,'open' FROM crawl_issue_groups g JOIN crawls c ON c.id=g.crawl_id WHERE g.crawl_id=?1 AND NOT EXISTS(SELECT 1 FROM ignored_issue_groups i WHERE i.project_id=c.project_id AND i.source_issue_id=g.issue_class||'::'||g.issue_type)",
        {crawl_id}));
    return ok_status();
}

namespace {

Result<StoredRecommendation> read_recommendation(const db::Statement& row) {
    StoredRecommendation item;
    // The URL list is the one column whose damage costs only itself: a value that is not text
    // gives no URLs, like text that does not parse, and the recommendation is still listed.
    Result<std::string> urls_json = row.column_text(9);
    TRY(item.id, row.column_i64(0));
    TRY(item.crawlId, row.column_i64(1));
    TRY(item.sourceIssueId, row.column_text(2));
    TRY(item.issueClass, row.column_text(3));
    TRY(item.issueType, row.column_text(4));
    TRY(item.title, row.column_text(5));
    TRY(item.action, row.column_text(6));
    TRY(item.rationale, row.column_text(7));
    TRY(item.affectedCount, row.column_u64(8));
    if (urls_json.ok()) {
        Result<std::vector<std::string>> urls = json::from_text<std::vector<std::string>>(*urls_json);
        if (urls.ok()) item.urls = std::move(urls).value();
    }
    TRY(item.priority, row.column_u64(10));
    TRY(item.status, row.column_text(11));
    TRY(item.createdAt, row.column_text(12));
    return item;
}

}  // namespace

namespace {

// With `urls` false the list column is not read at all (the reader is handed '[]'): a large
// crawl's groups hold megabytes of URLs, and a reader that needs only the counts should not wait
// for them to be joined, parsed and written.
Result<std::vector<StoredRecommendation>> newest_recommendations(db::Connection& connection,
                                                                 const std::string& project_id, bool urls) {
    TRY_STATUS(ensure_recommendations_table(connection));
    Result<int64_t> newest = newest_crawl_id(connection, project_id);
    if (!newest.ok()) return std::vector<StoredRecommendation>();
    int64_t crawl_id = *newest;
    Result<int64_t> count =
        connection.query_i64("SELECT COUNT(*) FROM crawl_recommendations WHERE crawl_id=?1", {crawl_id});
    if (!count.ok() || *count == 0) TRY_STATUS(materialize_recommendations(connection, crawl_id));
    if (!urls) {
        return connection.query_rows(
            "SELECT id,crawl_id,source_issue_id,issue_class,issue_type,title,action,rationale,affected_count,"
            "'[]',priority,status,created_at FROM crawl_recommendations WHERE crawl_id=?1 "
            "ORDER BY priority DESC,affected_count DESC,id",
            {crawl_id}, read_recommendation);
    }
    return connection.query_rows(
        "SELECT r.id,r.crawl_id,r.source_issue_id,r.issue_class,r.issue_type,r.title,r.action,r.rationale,r.affected_count,"
        "CASE WHEN r.urls_json='' THEN g.urls_json ELSE r.urls_json END,r.priority,r.status,r.created_at "
        "FROM crawl_recommendations r LEFT JOIN crawl_issue_groups g ON g.crawl_id=r.crawl_id AND "
        "g.issue_class=r.issue_class AND g.issue_type=r.issue_type WHERE r.crawl_id=?1 "
        "ORDER BY r.priority DESC,r.affected_count DESC,r.id",
        {crawl_id}, read_recommendation);
}

}  // namespace

Result<std::vector<StoredRecommendation>> list_recommendations(db::Connection& connection,
                                                               const std::string& project_id) {
    return newest_recommendations(connection, project_id, true);
}

Result<std::vector<StoredRecommendation>> list_recommendation_summaries(db::Connection& connection,
                                                                        const std::string& project_id) {
    return newest_recommendations(connection, project_id, false);
}

}  // namespace lk::storage
