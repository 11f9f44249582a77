/*
 * Checks the schema batch and the setup hook against real SQLite files in temporary directories. A
 * test that needs earlier data writes it through a connection of its own inside an inner block,
 * then runs setup_app on a TestApp for the same directory and reads the outcome through another
 * connection, so it asserts what reached the file. LOCAL_DB_PATH and the crawler's live rows sit
 * outside the TestApp, which is why some tests reach them directly. The helpers reduce
 * sqlite_master to plain values that can be compared.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>

#include "lib/crawler/jobs.h"
#include "lib/crawler/live_rows.h"
#include "lib/shell/local_db.h"
#include "lib/shell/schema_batch.h"
#include "lib/shell/setup.h"
#include "platform/db/connection.h"
#include "shell_test_support.h"

namespace lk::shell {
namespace {

using testing::TempDir;
using testing::TestApp;

// Returning a set makes the comparison independent of order. The NOT LIKE filter drops SQLite's
// own objects, such as the sqlite_autoindex entries behind a text primary key, so callers list
// just the declared names.
std::set<std::string> names(db::Connection& c, const char* type) {
    auto statement = c.prepare(
        "SELECT name FROM sqlite_master WHERE type=?1 AND name NOT LIKE 'sqlite_%' ORDER BY name");
    EXPECT_TRUE(statement.ok());
    std::set<std::string> out;
    EXPECT_TRUE(statement->bind_all({type}).ok());
    while (*statement->step()) out.insert(*statement->column_text(0));
    return out;
}

std::string schema_dump(db::Connection& c) {
    // SQLite stores NULL as the sql of an automatic index, and joining NULL with || makes the
    // whole row NULL; ifnull keeps such a row as its type and name. The ORDER BY makes two dumps
    // of the same schema equal as text.
    auto statement = c.prepare("SELECT type||' '||name||' '||ifnull(sql,'') FROM sqlite_master ORDER BY name");
    std::string out;
    while (*statement->step()) out += *statement->column_text(0) + "\n";
    return out;
}

TEST(SchemaBatch, CreatesExactlyTheCoreTablesInWalModeAndChangesNothingTheSecondTime) {
    TempDir dir;
    auto c = db::Connection::open((dir.path() / "a.sqlite3").string());
    ASSERT_TRUE(c.ok());
    ASSERT_TRUE(c->execute_batch(kSchemaBatch).ok());
    // Whole sets are compared, so an extra table fails as well as a missing one.
    // crawl_issue_groups and crawl_recommendations, which later tests query after setup_app, are
    // therefore not created by this batch.
    EXPECT_EQ(names(*c, "table"),
              (std::set<std::string>{"app_state", "auth_profiles", "crawl_facets", "crawl_job_rows",
                                     "crawl_jobs", "crawl_rows", "crawl_segments", "crawls",
                                     "extraction_schemas", "help_center_cache", "local_monitor_rules",
                                     "local_monitor_snapshots", "local_rank_snapshots",
                                     "local_rank_trackers", "proxy_health"}));
    EXPECT_EQ(names(*c, "index"),
              (std::set<std::string>{"idx_crawl_segments_project",
                                     "idx_crawls_project", "idx_extraction_schemas_project",
                                     "idx_local_monitor_rules_project", "idx_local_monitor_snapshots_monitor",
                                     "idx_local_rank_snapshots_tracker", "idx_local_rank_trackers_project"}));
    EXPECT_EQ(*c->query_text("PRAGMA journal_mode"), "wal");
    // SQLite fixes the page size once the file has content or is in WAL mode, so the batch has to
    // set it ahead of the journal mode and the first table.
    EXPECT_EQ(*c->query_i64("PRAGMA page_size"), 16384);
    std::string before = schema_dump(*c);
    // The second run meets tables and indexes that already exist and must still succeed. The dump
    // holds each object's stored SQL, so an altered column list would show up, not just an added
    // name.
    ASSERT_TRUE(c->execute_batch(kSchemaBatch).ok());
    EXPECT_EQ(schema_dump(*c), before);
}

TEST(Setup, CreatesTheDataDirectoryAndRegistersLocalDb) {
    TempDir dir;
    // Neither "nested" nor the directory below it exists yet, so setup_app has to create the whole
    // chain before SQLite can make its file there.
    TestApp app(dir.path() / "nested" / "com.velmora.larkspan");
    ASSERT_TRUE(setup_app(app).ok());
    const std::string path = (dir.path() / "nested" / "com.velmora.larkspan" / "quillfen.sqlite3").string();
    EXPECT_TRUE(std::filesystem::exists(path));
    ASSERT_NE(app.local_db(), nullptr);
    auto recorded = LOCAL_DB_PATH.lock();
    ASSERT_TRUE(recorded.ok());
    // The first star takes the guard out of the result and the second reaches the optional it
    // protects.
    EXPECT_EQ(**recorded, std::optional<std::string>(path));
}

TEST(Setup, OldCrawlJobsTableGainsTheTwoColumnsWithTheirDefaults) {
    TempDir dir;
    std::filesystem::create_directories(dir.path() / "data");
    {
        // The inner block ends this connection's life before setup_app opens the same file.
        auto c = db::Connection::open((dir.path() / "data" / "quillfen.sqlite3").string());
        // The table is already there when setup_app runs, but without url_limit and options_json.
        // They have to be added to it in place, with defaults that also fill the row inserted
        // here.
        ASSERT_TRUE(c->execute_batch(
            "CREATE TABLE crawl_jobs(project_id TEXT PRIMARY KEY,job_id TEXT NOT NULL,start_url TEXT NOT NULL,"
            "state TEXT NOT NULL,started_at INTEGER NOT NULL,url_count INTEGER NOT NULL DEFAULT 0,crawl_id INTEGER,"
            "error TEXT,updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP);"
            "INSERT INTO crawl_jobs(project_id,job_id,start_url,state,started_at) VALUES('p','crawl-1','https://a.test/','stopped',1);").ok());
    }
    TestApp app(dir.path() / "data");
    ASSERT_TRUE(setup_app(app).ok());
    auto c = db::Connection::open((dir.path() / "data" / "quillfen.sqlite3").string());
    // Joining with || would give NULL if either column were NULL, so "500 null" proves that
    // options_json holds the text null and not an SQL NULL.
    EXPECT_EQ(*c->query_text("SELECT url_limit||' '||options_json FROM crawl_jobs WHERE project_id='p'"), "500 null");
    // A file made with other pages keeps them.
    EXPECT_EQ(*c->query_i64("PRAGMA page_size"), 4096);
    // A second start leaves the file as it is.
    std::string before = schema_dump(*c);
    // The connection opened above stays open during this second start, and the schema is read
    // through it again afterwards.
    TestApp again(dir.path() / "data");
    ASSERT_TRUE(setup_app(again).ok());
    EXPECT_EQ(schema_dump(*c), before);
}

TEST(Setup, CrawlsWithoutIssueGroupsGetThemComparedWithTheProjectsPreviousCrawl) {
    TempDir dir;
    std::filesystem::create_directories(dir.path() / "data");
    // The raw strings need the delimiter j because "Client Error (4xx)" contains a parenthesis
    // followed by a quote, which would end a literal without one.
    const std::string row =
        R"j({"url":"https://a.test/x","status":404,"contentType":"text/html","title":"","description":"","h1":"",)j"
        R"j("canonical":"","wordCount":0,"depth":0,"internalLinks":0,"externalLinks":0,"indexability":"Indexable",)j"
        R"j("tabs":["Response Codes"],"issues":{"Response Codes":["Client Error (4xx)"]}})j";
    {
        auto c = db::Connection::open((dir.path() / "data" / "quillfen.sqlite3").string());
        ASSERT_TRUE(c->execute_batch(kSchemaBatch).ok());
        // Two crawls of one project stored only in the legacy column, then an unreadable one.
        for (const char* project : {"p", "p", "q"}) {
            // In project q the url is a number and the other fields are absent, so its rows cannot
            // be read as crawl rows. That crawl must not make setup_app fail.
            std::string rows = std::string(project) == "q" ? R"([{"url":1}])" : "[" + row + "]";
            ASSERT_TRUE(c->execute("INSERT INTO crawls(project_id,start_url,url_count,results_json) VALUES(?1,'https://a.test/',1,?2)",
                                   {project, rows}).ok());
        }
    }
    TestApp app(dir.path() / "data");
    ASSERT_TRUE(setup_app(app).ok());
    auto c = db::Connection::open((dir.path() / "data" / "quillfen.sqlite3").string());
    // Crawl 1 has no predecessor, so its issue is New; crawl 2 repeats the same URL and issue, so
    // there it is Persistent. The unreadable crawl adds no entry. The inner ORDER BY hands the
    // groups to group_concat in crawl order.
    EXPECT_EQ(*c->query_text("SELECT group_concat(crawl_id||' '||issue_class||'::'||issue_type||' '||lifecycle,'|') "
                             "FROM (SELECT * FROM crawl_issue_groups ORDER BY crawl_id)"),
              "1 Response Codes::Client Error (4xx) New|2 Response Codes::Client Error (4xx) Persistent");
}

// Stored rows whose tab and label join into one issue key ("A::B" + "C", "A" + "B::C"): that
// crawl is left without groups, every start succeeds, and the project's other crawl gets its
// groups and recommendations whole.
TEST(Setup, ACrawlWhoseIssueKeysCollideIsLeftWithoutGroupsAndTheStartGoesOn) {
    TempDir dir;
    std::filesystem::create_directories(dir.path() / "data");
    const std::string db_path = (dir.path() / "data" / "quillfen.sqlite3").string();
    // Builds one stored row with a single tab and a single label under it. The arguments go into
    // the JSON unescaped, so they must not contain quotes or backslashes.
    auto row = [](const std::string& url, const std::string& tab, const std::string& label) {
        return R"({"url":")" + url + R"(","status":200,"contentType":"text/html","title":"","description":"","h1":"",)"
               R"("canonical":"","wordCount":0,"depth":0,"internalLinks":0,"externalLinks":0,"indexability":"Indexable",)"
               R"("tabs":[")" + tab + R"("],"issues":{")" + tab + R"(":[")" + label + R"("]}})";
    };
    {
        auto c = db::Connection::open(db_path);
        ASSERT_TRUE(c->execute_batch(kSchemaBatch).ok());
        // In the first crawl both rows join to the key A::B::C, from "A::B" with "C" and from "A"
        // with "B::C". The second crawl has the single key H1::Missing and must not suffer from
        // its neighbour.
        for (const std::string& rows : {"[" + row("https://a.test/1", "A::B", "C") + "," + row("https://a.test/2", "A", "B::C") + "]",
                                        "[" + row("https://a.test/3", "H1", "Missing") + "]"}) {
            ASSERT_TRUE(c->execute("INSERT INTO crawls(project_id,start_url,url_count,results_json) VALUES('p','https://a.test/',2,?1)",
                                   {rows}).ok());
        }
    }
    // The second start meets crawl 1 still without groups and must get past it again. It must also
    // leave crawl 2 alone: a repeated insert would make the joined text "H1::Missing,H1::Missing".
    for (int start = 0; start < 2; ++start) {
        TestApp app(dir.path() / "data");
        Status setup = setup_app(app);
        ASSERT_TRUE(setup.ok()) << "start " << start << ": " << setup.message();
        auto c = db::Connection::open(db_path);
        EXPECT_EQ(*c->query_i64("SELECT COUNT(*) FROM crawl_issue_groups WHERE crawl_id=1"), 0);
        EXPECT_EQ(*c->query_i64("SELECT COUNT(*) FROM crawl_recommendations WHERE crawl_id=1"), 0);
        EXPECT_EQ(*c->query_text("SELECT group_concat(issue_class||'::'||issue_type) FROM crawl_issue_groups WHERE crawl_id=2"),
                  "H1::Missing");
        EXPECT_EQ(*c->query_text("SELECT group_concat(source_issue_id) FROM crawl_recommendations WHERE crawl_id=2"),
                  "H1::Missing");
    }
}

// SQLite enforces foreign keys per connection, and by default not at all, so the shared connection
// and one opened separately are both put through the same steps.
TEST(Setup, DeletingAMonitorOrTrackerCascadesOnEveryConnection) {
    TempDir dir;
    TestApp app(dir.path());
    ASSERT_TRUE(setup_app(app).ok());
    auto shared = app.local_db()->connection.lock();
    ASSERT_TRUE(shared.ok());
    auto own = db::Connection::open((dir.path() / "quillfen.sqlite3").string());
    ASSERT_TRUE(own.ok());
    for (db::Connection* c : {&shared->get(), &*own}) {
        // Each last_insert_rowid() refers to the INSERT just before it on the same connection,
        // which ties the snapshot to its new parent. The deletes below empty the parent tables, so
        // the second connection starts from the same state as the first.
        ASSERT_TRUE(c->execute_batch(
            "INSERT INTO local_monitor_rules(project_id,name,url) VALUES('p','m','https://a.test/');"
            "INSERT INTO local_monitor_snapshots(monitor_id) VALUES(last_insert_rowid());"
            "INSERT INTO local_rank_trackers(project_id,keyword,domain) VALUES('p','k','a.test');"
            "INSERT INTO local_rank_snapshots(tracker_id) VALUES(last_insert_rowid());").ok());
        ASSERT_TRUE(c->execute_batch("DELETE FROM local_monitor_rules;DELETE FROM local_rank_trackers;").ok());
        EXPECT_EQ(*c->query_i64("SELECT (SELECT COUNT(*) FROM local_monitor_snapshots)+(SELECT COUNT(*) FROM local_rank_snapshots)"), 0);
        // No rule has the id 999. The refusal shows that enforcement is on for this connection, in
        // addition to the cascade seen above.
        Status orphan = c->execute_batch("INSERT INTO local_monitor_snapshots(monitor_id) VALUES(999);");
        EXPECT_EQ(orphan.message(), "FOREIGN KEY constraint failed");
    }
}

TEST(Setup, StoredJobsAreBackBeforeTheFirstCommandAndTheCloseRequestWritesUnsavedRows) {
    TempDir dir;
    std::filesystem::create_directories(dir.path() / "data");
    const std::string path = (dir.path() / "data" / "quillfen.sqlite3").string();
    {
        auto c = db::Connection::open(path);
        ASSERT_TRUE(c->execute_batch(kSchemaBatch).ok());
        ASSERT_TRUE(c->execute("INSERT INTO crawl_jobs(project_id,job_id,start_url,state,started_at,url_count,crawl_id) "
                               "VALUES('p','crawl-7','https://a.test/','completed',7,0,3)").ok());
    }
    TestApp app(dir.path() / "data");
    ASSERT_TRUE(setup_app(app).ok());
    // get_crawl_job receives the project id alone, with no handle or connection, so it depends on
    // state that setup_app has put in place.
    auto job = crawler::get_crawl_job("p");
    ASSERT_TRUE(job.ok() && job->has_value());
    EXPECT_EQ((*job)->crawlId, std::optional<int64_t>(3));

    (**crawler::LIVE_CRAWL_ROWS().lock())["p"] = crawler::LiveRows{"crawl-7", crawler::share_rows(std::vector<analysis::CrawlRow>(3))};
    // The three live rows exist in memory only at this point. The count below follows at once, so
    // the handler must have written them to crawl_job_rows by the time it returns.
    handle_window_event(WindowEvent::CloseRequested);
    auto c = db::Connection::open(path);
    EXPECT_EQ(*c->query_i64("SELECT COUNT(*) FROM crawl_job_rows WHERE job_id='crawl-7'"), 3);
}

TEST(Setup, FailuresEndTheHookWithoutRegisteringLocalDb) {
    TempDir dir;
    std::ofstream(dir.path() / "file") << "x";
    TestApp blocked(dir.path() / "file" / "data");  // the parent is a file
    Status failed = setup_app(blocked);
    EXPECT_FALSE(failed.ok());
    EXPECT_EQ(blocked.local_db(), nullptr);
    // With a start position of 0, rfind can match only at the beginning, so this is a prefix test;
    // the operating system's own wording may follow.
    EXPECT_EQ(setup_failure_text(failed.error()).rfind("Failed to setup app: error encountered during setup hook: ", 0), 0u);

    std::filesystem::create_directories(dir.path() / "bad");
    // SQLite expects its own header at the start of a file, and 4096 letters do not provide it.
    // The data directory itself is usable here, so this failure comes from the database step,
    // unlike the one above.
    std::ofstream(dir.path() / "bad" / "quillfen.sqlite3") << std::string(4096, 'z');
    TestApp not_a_database(dir.path() / "bad");
    Status refused = setup_app(not_a_database);
    EXPECT_EQ(refused.message(), "file is not a database");
    EXPECT_EQ(not_a_database.local_db(), nullptr);
}

}  // namespace
}  // namespace lk::shell
