/*
 * Builds an in-memory database behind a lock and fills it with crawls for storage tests. A crawl
 * gets in by one of two paths: store hands the rows to store_crawl, while add_crawl writes a bare
 * crawl whose id is then given to add_row for each row and its index entries. The writers and
 * readers each take the lock for their own duration, and none calls another while holding it.
 * After poison the lock returns an error, so the readers fall back to -1 or an empty text.
 */
#include "storage_b_support.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "lib/storage/issue_groups.h"
#include "lib/storage/store_crawl.h"
#include "lib/storage/view_indexes.h"
#include "platform/base/strings.h"
#include "platform/text/unicode.h"

namespace lk::storage::test {
namespace {

// SQLite gives each ":memory:" open a private database, so no two StorageDb objects share data. An
// open error is thrown because the constructor that calls this has no result to return it in.
db::Connection open_memory() {
    auto opened = db::Connection::open(":memory:");
    if (!opened.ok()) throw std::runtime_error(opened.message());
    return std::move(opened).value();
}

// The tables the start-up steps create (the schema batch, the restore's profiles table, the
// issue groups); the view tables are left to the code under test.
constexpr std::string_view kTables =
    "CREATE TABLE IF NOT EXISTS app_state(key TEXT PRIMARY KEY,value TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS crawls(id INTEGER PRIMARY KEY AUTOINCREMENT,project_id TEXT NOT NULL,start_url TEXT NOT NULL,url_count INTEGER NOT NULL,results_json TEXT NOT NULL,created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP);"
    "CREATE INDEX IF NOT EXISTS idx_crawls_project ON crawls(project_id,created_at DESC);"
    "CREATE TABLE IF NOT EXISTS crawl_rows(crawl_id INTEGER NOT NULL,position INTEGER NOT NULL,row_json TEXT NOT NULL,PRIMARY KEY(crawl_id,position));"
    "CREATE TABLE IF NOT EXISTS crawl_facets(crawl_id INTEGER PRIMARY KEY,facets_json TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS crawl_jobs(project_id TEXT PRIMARY KEY,job_id TEXT NOT NULL,start_url TEXT NOT NULL,state TEXT NOT NULL,started_at INTEGER NOT NULL,url_count INTEGER NOT NULL DEFAULT 0,crawl_id INTEGER,error TEXT,url_limit INTEGER NOT NULL DEFAULT 500,options_json TEXT NOT NULL DEFAULT 'null',updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP);"
    "CREATE TABLE IF NOT EXISTS crawl_job_rows(job_id TEXT NOT NULL,position INTEGER NOT NULL,row_json TEXT NOT NULL,PRIMARY KEY(job_id,position));"
    "CREATE TABLE IF NOT EXISTS auth_profiles(project_id TEXT NOT NULL,name TEXT NOT NULL,login_url TEXT NOT NULL DEFAULT '',keychain_account TEXT NOT NULL,updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,PRIMARY KEY(project_id,name));"
    "CREATE TABLE IF NOT EXISTS extraction_schemas(id INTEGER PRIMARY KEY AUTOINCREMENT,project_id TEXT NOT NULL,name TEXT NOT NULL,mode TEXT NOT NULL,expression TEXT NOT NULL,updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,UNIQUE(project_id,name));"
    "CREATE TABLE IF NOT EXISTS proxy_health(project_id TEXT NOT NULL,proxy TEXT NOT NULL,attempts INTEGER NOT NULL DEFAULT 0,successes INTEGER NOT NULL DEFAULT 0,latency_total_ms INTEGER NOT NULL DEFAULT 0,last_status INTEGER NOT NULL DEFAULT 0,last_error TEXT NOT NULL DEFAULT '',updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,PRIMARY KEY(project_id,proxy));"
    "CREATE TABLE IF NOT EXISTS crawl_segments(id INTEGER PRIMARY KEY AUTOINCREMENT,project_id TEXT NOT NULL,name TEXT NOT NULL,field TEXT NOT NULL,operator TEXT NOT NULL,value TEXT NOT NULL,position INTEGER NOT NULL DEFAULT 0,UNIQUE(project_id,name));"
    "CREATE TABLE IF NOT EXISTS local_monitor_rules(id INTEGER PRIMARY KEY AUTOINCREMENT,project_id TEXT NOT NULL,name TEXT NOT NULL,url TEXT NOT NULL,expected_status INTEGER NOT NULL DEFAULT 200,interval_minutes INTEGER NOT NULL DEFAULT 15,alert_channels TEXT NOT NULL DEFAULT '[]',enabled INTEGER NOT NULL DEFAULT 1,created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP);"
    "CREATE TABLE IF NOT EXISTS local_monitor_snapshots(id INTEGER PRIMARY KEY AUTOINCREMENT,monitor_id INTEGER NOT NULL REFERENCES local_monitor_rules(id) ON DELETE CASCADE,status INTEGER NOT NULL DEFAULT 0,response_ms INTEGER NOT NULL DEFAULT 0,content_hash TEXT NOT NULL DEFAULT '',noindex INTEGER NOT NULL DEFAULT 0,error TEXT NOT NULL DEFAULT '',created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP);"
    "CREATE TABLE IF NOT EXISTS local_rank_trackers(id INTEGER PRIMARY KEY AUTOINCREMENT,project_id TEXT NOT NULL,keyword TEXT NOT NULL,domain TEXT NOT NULL,country TEXT NOT NULL DEFAULT 'us',language TEXT NOT NULL DEFAULT 'en',enabled INTEGER NOT NULL DEFAULT 1,created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,UNIQUE(project_id,keyword,domain,country,language));"
    "CREATE TABLE IF NOT EXISTS local_rank_snapshots(id INTEGER PRIMARY KEY AUTOINCREMENT,tracker_id INTEGER NOT NULL REFERENCES local_rank_trackers(id) ON DELETE CASCADE,status INTEGER NOT NULL DEFAULT 0,position INTEGER NOT NULL DEFAULT 0,ranking_url TEXT NOT NULL DEFAULT '',checked_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP);"
    "CREATE TABLE IF NOT EXISTS help_center_cache(cache_key TEXT PRIMARY KEY,payload_json TEXT NOT NULL,fetched_at INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS crawl_config_profiles(id INTEGER PRIMARY KEY AUTOINCREMENT,project_id TEXT NOT NULL,name TEXT NOT NULL,config_json TEXT NOT NULL,updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,UNIQUE(project_id,name));";

}  // namespace

// The connection is built in place inside the guard before the body runs. Only then can exec take
// the lock, once for each of the two batches.
StorageDb::StorageDb() : shared_(std::in_place, open_memory()) {
    exec(kTables);
    exec(kCreateIssueGroupsTable);
}

// This returns void because the gtest ASSERT macros leave the function with a plain return. Such a
// failure ends exec alone, and its caller goes on. The SQL is added to the message since one
// helper serves many statements.
void StorageDb::exec(std::string_view sql) {
    auto conn = shared_.lock();
    ASSERT_TRUE(conn.ok()) << conn.message();
    Status done = conn.value()->execute_batch(sql);
    ASSERT_TRUE(done.ok()) << done.message() << "\n" << sql;
}

// A lock that cannot be taken gives -1 without recording a test failure, whereas a query that
// fails records one and also gives -1. No COUNT query can yield -1, so the two cannot be confused
// with a real count.
int64_t StorageDb::count(std::string_view sql) {
    auto conn = shared_.lock();
    if (!conn.ok()) return -1;
    auto n = conn.value()->query_i64(sql);
    EXPECT_TRUE(n.ok()) << n.message() << "\n" << sql;
    return n.value_or(-1);
}

// An empty string stands for a failed lock or a failed query as well as for an empty column. Only
// the query failure is recorded.
std::string StorageDb::text(std::string_view sql) {
    auto conn = shared_.lock();
    if (!conn.ok()) return {};
    auto t = conn.value()->query_text(sql);
    EXPECT_TRUE(t.ok()) << t.message() << "\n" << sql;
    return t.value_or(std::string());
}

int64_t StorageDb::add_crawl(const std::string& project_id, const std::string& created_at) {
    auto conn = shared_.lock();
    if (!conn.ok()) return -1;
    auto added = conn.value()->execute(
        "INSERT INTO crawls(project_id,start_url,url_count,results_json,created_at) "
        "VALUES(?1,'https://example.com/',0,'[]',?2)",
        {project_id, created_at});
    EXPECT_TRUE(added.ok()) << added.message();
    // The rowid is read while the lock is still held, because an insert made by another holder in
    // between would change what the connection reports.
    return conn.value()->last_insert_rowid();
}

int64_t StorageDb::store(const std::string& project_id, const std::vector<analysis::CrawlRow>& rows) {
    auto conn = shared_.lock();
    if (!conn.ok()) return -1;
    // store_crawl works on the bare connection, so the guard must stay alive until it returns; the
    // lock then covers the whole store.
    auto stored = store_crawl(*conn.value(), project_id, "https://example.com/", rows);
    EXPECT_TRUE(stored.ok()) << stored.message();
    return stored.value_or(-1);
}

// The lock is held for all the inserts of a row. They run in no transaction of their own, so each
// one stands by itself if a later one fails.
void StorageDb::add_row(int64_t crawl_id, int64_t position, const analysis::CrawlRow& row) {
    auto conn = shared_.lock();
    ASSERT_TRUE(conn.ok());
    db::Connection& c = *conn.value();
    // The start-up tables made by the constructor leave out the view tables, so they are made here
    // before the facet and index inserts below.
    ASSERT_TRUE(ensure_crawl_view_tables(c).ok());
    auto json = analysis::crawl_row_to_json(row);
    ASSERT_TRUE(json.ok());
    // The ASSERT inside this lambda leaves only the lambda. A failed insert is recorded and the
    // remaining inserts still run.
    auto fail = [](const auto& r) { ASSERT_TRUE(r.ok()) << r.message(); };
    fail(c.execute("INSERT INTO crawl_rows(crawl_id,position,row_json) VALUES(?1,?2,?3)",
                   {crawl_id, position, *json}));
    // OR IGNORE skips a membership that would break a uniqueness rule of the table, such as the
    // same label listed twice for one tab. A membership of the tab as a whole has an empty label.
    const char* facet = "INSERT OR IGNORE INTO crawl_row_facets(crawl_id,tab,label,position) VALUES(?1,?2,?3,?4)";
    for (const std::string& tab : row.tabs) fail(c.execute(facet, {crawl_id, tab, "", position}));
    std::string labels;
    bool has_issues = false;
    // The issues are kept in a std::map, so tabs come in key order and the joined label text does
    // not depend on the order in which a test added them. A tab with an empty label list adds
    // nothing and does not count as an issue.
    for (const auto& [tab, list] : row.issues) {
        for (const std::string& label : list) {
            fail(c.execute(facet, {crawl_id, tab, label, position}));
            if (!labels.empty()) labels += ' ';
            labels += label;
            has_issues = true;
        }
    }
    // The fields are joined by single spaces and then lowered together. Labels "Missing" and "Too
    // long" end the text as "missing too long", and an empty field still leaves its space, so two
    // spaces can stand side by side.
    const std::string search = text::to_lower(lk::cat(row.url, ' ', row.title, ' ', row.description, ' ',
                                                       row.canonical, ' ', row.indexability, ' ', labels));
    fail(c.execute("INSERT INTO crawl_row_index(crawl_id,position,address,status,indexability,words,"
                   "depth,inlinks,search_text) VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9)",
                   {crawl_id, position, row.url, static_cast<int64_t>(row.status), row.indexability,
                    static_cast<int64_t>(row.wordCount), static_cast<int64_t>(row.depth),
                    static_cast<int64_t>(row.inlinks), search}));
    std::vector<std::string> segments;
    if (row.contentType.find("text/html") != std::string::npos) segments.push_back("html");
    // Anything other than the exact text "Indexable" counts as nonindexable, an empty value
    // included, so each row is in exactly one of these two segments.
    segments.push_back(row.indexability == "Indexable" ? "indexable" : "nonindexable");
    if (has_issues) segments.push_back("issues");
    // Segments are facets under the reserved tab "__segment__". A row from make_row with one issue
    // label gets three of them: html, indexable and issues.
    for (const std::string& s : segments) fail(c.execute(facet, {crawl_id, "__segment__", s, position}));
}

void StorageDb::poison() {
    try {
        // The guard is declared inside the try block so that the throw destroys it during
        // unwinding. That is how the lock learns that its holder failed; a guard released before
        // the throw would leave the lock usable.
        auto held = shared_.lock();
        throw std::runtime_error("failure while the connection is held");
    } catch (const std::runtime_error&) {
    }
}

analysis::CrawlRow make_row(std::string url, std::vector<std::string> tabs,
                            std::map<std::string, std::vector<std::string>> issues) {
    // The result is an indexable HTML page with status 200. Title, description and canonical are
    // not set, so a test that searches for them must fill them in itself.
    analysis::CrawlRow row;
    row.url = std::move(url);
    row.status = 200;
    row.contentType = "text/html; charset=utf-8";
    row.indexability = "Indexable";
    row.tabs = std::move(tabs);
    row.issues = std::move(issues);
    return row;
}

}  // namespace lk::storage::test
