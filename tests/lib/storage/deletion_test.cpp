/*
 * Checks what remains in the database after a project or a single crawl is deleted. The project
 * tests fill one or two projects, take row counts per table, delete one project and count again,
 * so a leftover row is reported under its table's name. Ids of the doomed crawls have to be
 * collected before the delete, because the counts by project find crawl data through the crawls
 * table. A replaceable remover callback stands in for project state kept elsewhere, which lets the
 * tests see whether it ran and with which id. Further tests provoke failures with a trigger, a
 * missing table and a poisoned lock to fix which steps come first.
 */
#include "lib/storage/deletion.h"

#include <gtest/gtest.h>

#include <map>

#include "lib/storage/crawl_lists.h"
#include "storage_b_support.h"

namespace lk::storage {
namespace {

using test::make_row;
using test::StorageDb;

// Every table that holds rows keyed by a crawl id.
const std::vector<std::string> kCrawlKeyed = {
    "crawl_rows",      "crawl_facets",           "crawl_view_facets",  "crawl_row_facets",
    "crawl_row_index", "crawl_requirement_cache", "crawl_issue_groups", "crawl_recommendations", "crawl_stops",
    "crawl_affected_urls"};
// Tables with a project_id column of their own. A table named here is counted by owned_rows, but
// the count proves something only if fill_project also puts a row into it.
const std::vector<std::string> kProjectKeyed = {
    "crawls",           "crawl_jobs",          "auth_profiles",         "extraction_schemas",
    "proxy_health",     "crawl_segments",      "crawl_config_profiles", "ignored_issue_groups",
    "local_monitor_rules", "local_rank_trackers", "local_lighthouse_reports"};

// Each row carries one issue, so storing a crawl also yields issue groups and recommendations, not
// just plain rows. The host keeps the URLs of different projects apart.
std::vector<analysis::CrawlRow> issue_rows(const std::string& host) {
    return {make_row(lk::cat("https://", host, "/a"), {"Internal", "Canonicals"},
                     {{"Canonicals", {"Missing canonical"}}}),
            make_row(lk::cat("https://", host, "/b"), {"Internal"}, {{"Page Titles", {"Missing"}}})};
}

// Two stored crawls and one of everything else the project can own.
// Marks the crawl stopped, as its job would.
void mark_stopped(StorageDb& db, int64_t crawl) {
    // The guard holds the shared lock until this helper returns. A failing ASSERT leaves only this
    // helper, not the calling test, which then runs on with an unmarked crawl.
    auto connection = db.shared().lock();
    ASSERT_TRUE(connection.ok());
    ASSERT_TRUE(mark_crawl_stopped(**connection, crawl).ok());
}

// The id is spliced into the SQL as it is, so it must not contain a quote. Parents go in before
// children: the snapshot inserts select the monitor's or tracker's generated id by project, and
// would add nothing if the parent row were not there yet.
void fill_project(StorageDb& db, const std::string& id) {
    mark_stopped(db, db.store(id, issue_rows(id)));
    mark_stopped(db, db.store(id, issue_rows(id)));
    // A fresh StorageDb lacks these two tables, so they are created here. IF NOT EXISTS lets a
    // second project be filled in the same database.
    db.exec(lk::cat(
        "CREATE TABLE IF NOT EXISTS ignored_issue_groups(project_id TEXT NOT NULL,source_issue_id TEXT NOT NULL,created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,PRIMARY KEY(project_id,source_issue_id));"
        "CREATE TABLE IF NOT EXISTS local_lighthouse_reports(id INTEGER PRIMARY KEY AUTOINCREMENT,project_id TEXT NOT NULL,url TEXT NOT NULL,strategy TEXT NOT NULL DEFAULT 'mobile',report_json TEXT NOT NULL,report_html TEXT NOT NULL,created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP);",
        "INSERT INTO crawl_jobs(project_id,job_id,start_url,state,started_at) VALUES('", id, "','crawl-", id, "','https://x/','running',1);",
        "INSERT INTO crawl_job_rows(job_id,position,row_json) VALUES('crawl-", id, "',0,'{}');",
        "INSERT INTO auth_profiles(project_id,name,keychain_account) VALUES('", id, "','login','acct');",
        "INSERT INTO extraction_schemas(project_id,name,mode,expression) VALUES('", id, "','price','css','.p');",
        "INSERT INTO proxy_health(project_id,proxy) VALUES('", id, "','http://proxy:8080');",
        "INSERT INTO crawl_segments(project_id,name,field,operator,value) VALUES('", id, "','blog','url','contains','/blog');",
        "INSERT INTO crawl_config_profiles(project_id,name,config_json) VALUES('", id, "','fast','{}');",
        "INSERT INTO ignored_issue_groups(project_id,source_issue_id) VALUES('", id, "','H1::Missing');",
        "INSERT INTO local_monitor_rules(project_id,name,url) VALUES('", id, "','home','https://x/');",
        "INSERT INTO local_monitor_snapshots(monitor_id) SELECT id FROM local_monitor_rules WHERE project_id='", id, "';",
        "INSERT INTO local_rank_trackers(project_id,keyword,domain) VALUES('", id, "','seo','x');",
        "INSERT INTO local_rank_snapshots(tracker_id) SELECT id FROM local_rank_trackers WHERE project_id='", id, "';",
        "INSERT INTO local_lighthouse_reports(project_id,url,report_json,report_html) VALUES('", id, "','https://x/','{}','');",
        "INSERT INTO app_state(key,value) VALUES('export_directory:", id, "','/tmp/e'),('google_property:", id,
        ":gsc','sc'),('google_property:", id, ":ga4','ga'),('export_to_directory:", id, "','true');"));
}

// How many rows of each table belong to the project (directly or through its crawls, job,
// monitors and trackers).
std::map<std::string, int64_t> owned_rows(StorageDb& db, const std::string& id) {
    std::map<std::string, int64_t> counts;
    // This subquery is empty once the project's crawls are gone, so afterwards the crawl-keyed
    // counts are 0 even if orphaned rows remain. rows_of_crawls covers that case with ids saved
    // earlier.
    const std::string crawls = lk::cat("(SELECT id FROM crawls WHERE project_id='", id, "')");
    for (const std::string& table : kCrawlKeyed) {
        counts[table] = db.count(lk::cat("SELECT COUNT(*) FROM ", table, " WHERE crawl_id IN ", crawls));
    }
    for (const std::string& table : kProjectKeyed) {
        counts[table + " (project)"] =
            db.count(lk::cat("SELECT COUNT(*) FROM ", table, " WHERE project_id='", id, "'"));
    }
    counts["crawl_job_rows"] = db.count(lk::cat("SELECT COUNT(*) FROM crawl_job_rows WHERE job_id='crawl-", id, "'"));
    counts["local_monitor_snapshots"] = db.count(lk::cat(
        "SELECT COUNT(*) FROM local_monitor_snapshots WHERE monitor_id IN (SELECT id FROM local_monitor_rules WHERE project_id='", id, "')"));
    counts["local_rank_snapshots"] = db.count(lk::cat(
        "SELECT COUNT(*) FROM local_rank_snapshots WHERE tracker_id IN (SELECT id FROM local_rank_trackers WHERE project_id='", id, "')"));
    // Two patterns for two key shapes: '%:p1' finds export_directory:p1 and
    // export_to_directory:p1, while '%:p1:%' finds google_property:p1:gsc and
    // google_property:p1:ga4. Neither finds a key of p10, because the id must be followed by the
    // end of the key or a colon.
    counts["app_state"] = db.count(lk::cat("SELECT COUNT(*) FROM app_state WHERE key LIKE '%:", id, "' OR key LIKE '%:", id, ":%'"));
    return counts;
}

// Counts by literal crawl id without consulting the crawls table, so it still sees rows whose
// crawl has been deleted.
int64_t rows_of_crawls(StorageDb& db, const std::vector<int64_t>& ids) {
    int64_t total = 0;
    for (int64_t id : ids) {
        for (const std::string& table : kCrawlKeyed) {
            total += db.count(lk::cat("SELECT COUNT(*) FROM ", table, " WHERE crawl_id=", id));
        }
    }
    return total;
}

// db.count gives back a single number, so the ids are found by probing each value from the highest
// id down to 1. The result is newest first, and gaps or other projects' crawls are passed over.
std::vector<int64_t> crawl_ids(StorageDb& db, const std::string& id) {
    std::vector<int64_t> ids;
    for (int64_t n = db.count("SELECT MAX(id) FROM crawls"); n > 0; --n) {
        if (db.count(lk::cat("SELECT COUNT(*) FROM crawls WHERE id=", n, " AND project_id='", id, "'")) == 1) {
            ids.push_back(n);
        }
    }
    return ids;
}

class ProjectDeletion : public ::testing::Test {
protected:
    // The remover outlives a single test, and the lambdas below capture locals by reference. Left
    // installed, one would refer to variables that no longer exist when a later test deletes a
    // project.
    void TearDown() override { set_project_state_remover(nullptr); }
};

// p1 is a prefix of p10, so a delete that matched ids or state keys by prefix would change the
// counts of p10.
TEST_F(ProjectDeletion, PaddedIdDeletesTheTrimmedProjectAndNothingOfLongerIds) {
    StorageDb db;
    fill_project(db, "p1");
    fill_project(db, "p10");
    const std::vector<int64_t> deleted = crawl_ids(db, "p1");
    ASSERT_EQ(deleted.size(), 2u);
    // Without rows to begin with, the zero expected after the delete would prove nothing.
    ASSERT_GT(rows_of_crawls(db, deleted), 0);
    const auto other_before = owned_rows(db, "p10");
    db.exec("INSERT INTO app_state(key,value) VALUES('selected_project','p1')");

    std::vector<std::string> removed;
    set_project_state_remover([&](const std::string& id) {
        removed.push_back(id);
        return ok_status();
    });
    // The padding includes a no-break space, so trimming has to go beyond ASCII whitespace. The
    // remover must receive the trimmed id as well.
    Status done = delete_project_data(db.shared(), " \u00A0p1\t");
    ASSERT_TRUE(done.ok()) << done.message();

    EXPECT_EQ(rows_of_crawls(db, deleted), 0);
    for (const auto& [table, n] : owned_rows(db, "p1")) EXPECT_EQ(n, 0) << table;
    auto other_after = owned_rows(db, "p10");
    EXPECT_EQ(other_after, other_before);
    // The snapshots are counted over the whole table, since owned_rows looks them up through
    // parents that are now gone. Each project had one, so the 1 left over belongs to p10.
    EXPECT_EQ(db.count("SELECT COUNT(*) FROM local_monitor_snapshots"), 1);
    EXPECT_EQ(db.count("SELECT COUNT(*) FROM local_rank_snapshots"), 1);
    EXPECT_EQ(db.count("SELECT COUNT(*) FROM app_state WHERE key='selected_project'"), 0);
    EXPECT_EQ(removed, (std::vector<std::string>{"p1"}));
}

// The selection is removed only when its value is the deleted id. No p1 data exists here at all,
// and the delete still succeeds.
TEST_F(ProjectDeletion, AnotherProjectsSelectionStays) {
    StorageDb db;
    db.exec("INSERT INTO app_state(key,value) VALUES('selected_project','p10'),('export_directory:p10','/x')");
    ASSERT_TRUE(delete_project_data(db.shared(), "p1").ok());
    EXPECT_EQ(db.count("SELECT COUNT(*) FROM app_state"), 2);
}

TEST_F(ProjectDeletion, TablesNeverCreatedAreSkipped) {
    StorageDb db;  // no view, recommendation, ignored-issue or Lighthouse tables
    const int64_t crawl = db.add_crawl("p1", "2024-01-01 00:00:00");
    db.exec(lk::cat("INSERT INTO crawl_rows(crawl_id,position,row_json) VALUES(", crawl, ",0,'{}');"
                    "INSERT INTO crawl_segments(project_id,name,field,operator,value) VALUES('p1','b','url','contains','x')"));
    Status done = delete_project_data(db.shared(), "p1");
    ASSERT_TRUE(done.ok()) << done.message();
    EXPECT_EQ(db.count("SELECT COUNT(*) FROM crawls"), 0);
    EXPECT_EQ(db.count("SELECT COUNT(*) FROM crawl_rows"), 0);
    EXPECT_EQ(db.count("SELECT COUNT(*) FROM crawl_segments"), 0);
}

// In SQLite, RAISE(ABORT) undoes only the failing statement and leaves the transaction open.
// Unchanged counts therefore require delete_project_data to roll back whatever it had deleted
// before reaching the segments. The remover must not run, as its effect could not be rolled back.
TEST_F(ProjectDeletion, AFailingDeleteKeepsEverything) {
    StorageDb db;
    fill_project(db, "p1");
    const auto before = owned_rows(db, "p1");
    db.exec("CREATE TRIGGER keep_segments BEFORE DELETE ON crawl_segments BEGIN SELECT RAISE(ABORT,'segments are locked'); END");
    bool removed = false;
    set_project_state_remover([&](const std::string&) {
        removed = true;
        return ok_status();
    });
    EXPECT_EQ(delete_project_data(db.shared(), "p1").message(), "segments are locked");
    EXPECT_EQ(owned_rows(db, "p1"), before);
    EXPECT_FALSE(removed);
    // The connection is usable again: nothing was left open.
    db.exec("DROP TRIGGER keep_segments");
    EXPECT_TRUE(delete_project_data(db.shared(), "p1").ok());
    EXPECT_TRUE(removed);
}

// The remover runs once the rows are gone for good, so an error from delete_project_data does not
// mean that the project's data is still there. The lock text serves here just as a recognisable
// message.
TEST_F(ProjectDeletion, RemoverFailureIsAnsweredAfterTheCommit) {
    StorageDb db;
    fill_project(db, "p1");
    set_project_state_remover([](const std::string&) { return Status(Error(kPoisonedLockText)); });
    EXPECT_EQ(delete_project_data(db.shared(), "p1").message(), kPoisonedLockText);
    EXPECT_EQ(db.count("SELECT COUNT(*) FROM crawls"), 0);
}

// With the lock poisoned, the message shows which check came first: a blank id gets the validation
// error, a usable one gets as far as the lock.
TEST_F(ProjectDeletion, BlankIdIsRefusedBeforeTheLock) {
    StorageDb db;
    db.poison();
    EXPECT_EQ(delete_project_data(db.shared(), " \t ").message(), "Project ID is required");
    EXPECT_EQ(delete_project_data(db.shared(), "p1").message(), kPoisonedLockText);
}

TEST(CrawlDeletion, RemovesTheCrawlAndEveryRowDerivedFromIt) {
    StorageDb db;
    const int64_t older = db.store("p1", issue_rows("a"));
    const int64_t newer = db.store("p1", issue_rows("b"));
    mark_stopped(db, older);
    mark_stopped(db, newer);
    // Both crawls belong to one project, so this baseline shows that the delete goes by crawl id
    // and leaves the sibling's derived rows alone.
    const int64_t older_rows = rows_of_crawls(db, {older});
    ASSERT_GT(db.count(lk::cat("SELECT COUNT(*) FROM crawl_recommendations WHERE crawl_id=", newer)), 0);
    ASSERT_GT(db.count(lk::cat("SELECT COUNT(*) FROM crawl_requirement_cache WHERE crawl_id=", newer)), 0);

    ASSERT_TRUE(delete_crawl(db.shared(), newer).ok());
    EXPECT_EQ(rows_of_crawls(db, {newer}), 0);
    EXPECT_EQ(db.count(lk::cat("SELECT COUNT(*) FROM crawls WHERE id=", newer)), 0);
    EXPECT_EQ(rows_of_crawls(db, {older}), older_rows);
    // Again, and for an id that never existed: nothing to do, no failure.
    EXPECT_TRUE(delete_crawl(db.shared(), newer).ok());
    EXPECT_TRUE(delete_crawl(db.shared(), 4242).ok());
}

// Unlike delete_project_data, which skips tables that were never created, delete_crawl reports the
// missing one, and the crawl's own row must survive the failure.
TEST(CrawlDeletion, AMissingIndexTableFailsAndKeepsTheCrawl) {
    StorageDb db;  // the view tables do not exist yet
    const int64_t crawl = db.add_crawl("p1", "2024-01-01 00:00:00");
    EXPECT_EQ(delete_crawl(db.shared(), crawl).message(), "no such table: crawl_row_index");
    EXPECT_EQ(db.count("SELECT COUNT(*) FROM crawls"), 1);
    db.poison();
    EXPECT_EQ(delete_crawl(db.shared(), crawl).message(), kPoisonedLockText);
}

}  // namespace
}  // namespace lk::storage
