/*
 * Opens a database with the crawl tables and makes rows to store in it, working on a plain
 * connection with no lock. Rows start from html_row, and row_with_issue adds one tab with its
 * labels on top. Errors are recorded as test failures without stopping the test, and the query
 * helpers then return -1 or an empty text.
 */
#include "storage_db_support.h"

#include <gtest/gtest.h>

#include <utility>

namespace lk::storage::testing {

// Every table and index is created with IF NOT EXISTS, so a second connection may open the same
// file through this helper and find the data of the first. A failed batch is recorded and the
// connection is still returned.
db::Connection open_storage_db(const std::string& path) {
    Result<db::Connection> opened = db::Connection::open(path);
    if (!opened.ok()) ADD_FAILURE() << opened.message();
    db::Connection connection = std::move(opened).value();
    Status made = connection.execute_batch(
        "CREATE TABLE IF NOT EXISTS crawls(id INTEGER PRIMARY KEY AUTOINCREMENT,project_id TEXT NOT NULL,start_url TEXT NOT NULL,url_count INTEGER NOT NULL,results_json TEXT NOT NULL,created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP);"
        "CREATE INDEX IF NOT EXISTS idx_crawls_project ON crawls(project_id,created_at DESC);"
        "CREATE TABLE IF NOT EXISTS crawl_rows(crawl_id INTEGER NOT NULL,position INTEGER NOT NULL,row_json TEXT NOT NULL,PRIMARY KEY(crawl_id,position));"
        "CREATE INDEX IF NOT EXISTS idx_crawl_rows_crawl ON crawl_rows(crawl_id,position);"
        "CREATE TABLE IF NOT EXISTS crawl_facets(crawl_id INTEGER PRIMARY KEY,facets_json TEXT NOT NULL);"
        "CREATE TABLE IF NOT EXISTS crawl_job_rows(job_id TEXT NOT NULL,position INTEGER NOT NULL,row_json TEXT NOT NULL,PRIMARY KEY(job_id,position));");
    if (!made.ok()) ADD_FAILURE() << made.message();
    return connection;
}

analysis::CrawlRow html_row(const std::string& url) {
    analysis::CrawlRow row;
    row.url = url;
    row.status = 200;
    row.contentType = "text/html; charset=utf-8";
    row.title = "A descriptive page title of some length";
    // Exactly 120 characters, and the canonical below names the page itself. Changing any of these
    // defaults can bring in issues or requirement results that the tests do not expect.
    row.description = std::string(120, 'd');
    row.h1 = "Heading";
    row.canonical = url;
    row.wordCount = 300;
    row.depth = 1;
    row.inlinks = 2;
    row.indexability = "Indexable";
    row.tabs = {"Internal"};
    return row;
}

analysis::CrawlRow row_with_issue(const std::string& url, const std::string& tab, std::vector<std::string> labels) {
    analysis::CrawlRow row = html_row(url);
    // The tab is added after "Internal", so the row is in both. Repeated labels are kept as given,
    // and tests rely on that.
    row.tabs.push_back(tab);
    row.issues[tab] = std::move(labels);
    return row;
}

int64_t insert_crawl_row(db::Connection& connection, const std::string& project_id, const std::string& results_json,
                         const std::string& created_at, int64_t url_count) {
    // The parameters are numbered in the order of the columns, so url_count is bound second
    // although it is the last argument of the function.
    Result<int64_t> done = connection.execute(
        "INSERT INTO crawls(project_id,start_url,url_count,results_json,created_at) VALUES(?1,'https://example.com/',?2,?3,?4)",
        {project_id, url_count, results_json, created_at});
    if (!done.ok()) ADD_FAILURE() << done.message();
    return connection.last_insert_rowid();
}

// One value is bound, so the SQL must contain ?1 even when it needs no id. Callers then write a
// condition that holds anyway, such as "WHERE ?1" with the value 1.
int64_t count(db::Connection& connection, const std::string& sql, int64_t crawl_id) {
    Result<int64_t> value = connection.query_i64(sql, {crawl_id});
    if (!value.ok()) ADD_FAILURE() << sql << ": " << value.message();
    return value.ok() ? *value : -1;
}

std::string text(db::Connection& connection, const std::string& sql, int64_t crawl_id) {
    Result<std::string> value = connection.query_text(sql, {crawl_id});
    if (!value.ok()) ADD_FAILURE() << sql << ": " << value.message();
    return value.ok() ? *value : std::string();
}

}  // namespace lk::storage::testing
