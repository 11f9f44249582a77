#include "lib/crawler/jobs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <optional>
#include <thread>

#include "jobs_db_support.h"
#include "lib/analysis/classification.h"
#include "lib/crawler/live_rows.h"
#include "lib/crawler/restore.h"
#include "lib/storage/store_crawl.h"

namespace lk::crawler {
namespace {

using namespace std::chrono_literals;
using testing::JobsDb;
using testing::page_row;

class FakeHost : public JobHost {
public:
    explicit FakeHost(std::filesystem::path dir) : dir_(std::move(dir)) {}
    Result<std::filesystem::path> app_data_dir() override {
        if (fail_dir) return Error("no data directory");
        return dir_;
    }
    void emit(const std::string& event, const std::string& payload) override {
        std::lock_guard<std::mutex> hold(mutex_);
        events_.emplace_back(event, payload);
        changed_.notify_all();
    }
    // Waits until `count` events arrived and answers them; the bound only ends a broken test.
    std::vector<std::pair<std::string, std::string>> wait_events(size_t count) {
        std::unique_lock<std::mutex> hold(mutex_);
        changed_.wait_for(hold, 60s, [&] { return events_.size() >= count; });
        return events_;
    }
    std::atomic<bool> fail_dir{false};

private:
    std::filesystem::path dir_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::pair<std::string, std::string>> events_;
};

// A crawl that behaves like the loop towards the job machinery: it resumes from the live rows,
// reads the job state before each "batch" of one row, waits while paused, and publishes. It
// makes `pages` rows, waiting for a go-ahead before each one when `step` is on, and before it
// begins at all when `hold_start` is on.
struct ScriptedCrawl {
    std::mutex mutex;
    std::condition_variable changed;
    size_t pages = 3;
    bool step = false;
    bool hold_start = false;
    size_t allowed = 0;
    size_t made = 0;     // rows made and fully published, over all calls
    size_t waiting = 0;  // calls waiting for a go-ahead
    std::vector<std::string> calls;  // "url limit job options?" per call

    void allow(size_t more) {
        std::lock_guard<std::mutex> hold(mutex);
        allowed += more;
        changed.notify_all();
    }

    // Waits until `count` rows were made, everything about them published, and the crawl
    // has read the job state again and waits for its next go-ahead.
    bool wait_made_and_waiting(size_t count) {
        std::unique_lock<std::mutex> hold(mutex);
        return changed.wait_for(hold, 60s, [&] { return made >= count && waiting > 0; });
    }

    void wait_go_ahead() {
        std::unique_lock<std::mutex> hold(mutex);
        ++waiting;
        changed.notify_all();
        if (changed.wait_for(hold, 60s, [&] { return allowed > 0; })) --allowed;
        --waiting;
    }

    Result<std::vector<analysis::CrawlRow>> run(const std::string& url, uint64_t limit,
                                                const std::optional<CrawlOptions>& options,
                                                const std::optional<std::string>& project,
                                                const std::optional<std::string>& job) {
        {
            std::lock_guard<std::mutex> hold(mutex);
            calls.push_back(url + " " + std::to_string(limit) + " " + job.value_or("-") + " " +
                            (options ? "options" : "none"));
        }
        if (hold_start) wait_go_ahead();
        if (url == "bad") return Error("Enter a valid absolute URL");
        std::vector<analysis::CrawlRow> rows = live_rows_for_resume(*project, job);
        for (size_t i = rows.size(); i < pages; ++i) {
            std::string state;
            while ((state = crawl_job_state(*project, job)) == "paused") std::this_thread::sleep_for(5ms);
            if (state == "stopped") break;
            if (step) wait_go_ahead();
            rows.push_back(page_row(url + "p" + std::to_string(i)));
            publish_live(project, rows, job);
            update_queue(project, rows.size(), pages - rows.size(), job);
            std::lock_guard<std::mutex> hold(mutex);
            ++made;
            changed.notify_all();
        }
        return rows;
    }
};

// Like the application's handle, a host outlives every task that was given it: tasks are
// detached, and one may still be finishing when its test ends.
FakeHost& lasting_host(const std::filesystem::path& dir) {
    static auto* hosts = new std::vector<std::unique_ptr<FakeHost>>();
    static std::mutex mutex;
    std::lock_guard<std::mutex> hold(mutex);
    hosts->push_back(std::make_unique<FakeHost>(dir));
    return *hosts->back();
}

struct JobsTest : ::testing::Test {
    JobsDb db;
    FakeHost& host = lasting_host(db.dir());
    std::shared_ptr<ScriptedCrawl> crawl = std::make_shared<ScriptedCrawl>();
    JobsTest() {
        set_crawl_routine([c = crawl](auto&&... args) { return c->run(args...); });
    }
    ~JobsTest() override {
        // Let any task still waiting run to its end before the next test's state.
        crawl->allow(1000);
        set_crawl_routine({});
    }
    CrawlJobStatus job(const std::string& project = "p") { return get_crawl_job(project)->value(); }
    bool wait_state(const std::string& state, const std::string& project = "p") {
        for (int i = 0; i < 2000; ++i) {
            auto j = get_crawl_job(project);
            if (j.ok() && *j && (*j)->state == state) return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }
    int64_t count(const std::string& sql) { return db.open().query_i64(sql).value(); }
};

TEST_F(JobsTest, StartPauseResumeStopAndTheFinishedEvent) {
    crawl->pages = 50;
    crawl->step = true;
    CrawlOptions options;
    options.cookies = "session=secret";
    options.maxDepth = 3;
    auto id = start_crawl_job(host, "p", "https://a.test/", 40, options);
    ASSERT_TRUE(id.ok()) << id.message();
    EXPECT_EQ(id->rfind("crawl-", 0), 0u);
    EXPECT_EQ(job().state, "running");
    EXPECT_EQ(*get_crawl_progress("p"), (CrawlProgress{0, 0, 40}));
    // A second start of a running job answers its id and changes nothing.
    EXPECT_EQ(*start_crawl_job(host, "p", "https://other.test/", 7, std::nullopt), *id);
    EXPECT_EQ(job().startUrl, "https://a.test/");
    EXPECT_EQ(db.job_column("p", "state"), "running");
    EXPECT_EQ(db.job_column("p", "url_limit"), "40");
    const std::string stored_options = db.job_column("p", "options_json");
    EXPECT_NE(stored_options.find("\"maxDepth\":3"), std::string::npos);
    EXPECT_EQ(stored_options.find("secret"), std::string::npos);

    crawl->allow(12);
    // The live rows show a row before its count and queue are published, and the crawl reads
    // the state once more before it waits for the row in flight below: wait for all of it.
    ASSERT_TRUE(crawl->wait_made_and_waiting(12));
    EXPECT_EQ(*get_crawl_progress("p"), (CrawlProgress{50, 38, 40}));
    EXPECT_EQ(job().urlCount, 12u);
    EXPECT_EQ(db.job_column("p", "url_count"), "10");

    EXPECT_EQ(control_crawl_job("p", "Pause").message(), "Cannot Pause a running crawl");
    EXPECT_EQ(control_crawl_job("p", "resume").message(), "Cannot resume a running crawl");
    EXPECT_EQ(control_crawl_job("p", "pause")->state, "paused");
    EXPECT_EQ(db.job_column("p", "state"), "paused");
    EXPECT_EQ(control_crawl_job("p", "pause").message(), "Cannot pause a paused crawl");
    EXPECT_EQ(control_crawl_job("p", "resume")->state, "running");
    EXPECT_EQ(control_crawl_job("p", "jump").message(), "Cannot jump a running crawl");
    EXPECT_EQ(control_crawl_job("none", "stop").message(), "No crawl job exists for this project");
    EXPECT_EQ(control_crawl_job("p", "stop")->state, "stopped");
    crawl->allow(1);  // the row in flight when the stop came

    auto events = host.wait_events(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].first, "crawl-job-finished");
    const CrawlJobStatus done = job();
    ASSERT_TRUE(done.crawlId.has_value());
    EXPECT_EQ(done.state, "stopped");
    EXPECT_EQ(done.urlCount, 13u);
    EXPECT_EQ(events[0].second, "{\"jobId\":\"" + *id + "\",\"projectId\":\"p\",\"success\":true,\"urlCount\":13,"
                                    "\"crawlId\":" + std::to_string(*done.crawlId) + ",\"error\":null}");
    EXPECT_EQ(*get_crawl_progress("p"), (CrawlProgress{13, 0, 40}));
    EXPECT_EQ(db.job_column("p", "state"), "stopped");
    EXPECT_EQ(db.job_column("p", "crawl_id"), std::to_string(*done.crawlId));
    EXPECT_EQ(db.job_column("p", "url_count"), "13");
    EXPECT_EQ(count("SELECT COUNT(*) FROM crawl_rows"), 13);
    // The end wrote the rest, and the store cleared them all with its commit.
    EXPECT_EQ(count("SELECT COUNT(*) FROM crawl_job_rows"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM crawl_stops WHERE crawl_id=" + std::to_string(*done.crawlId)), 1);
    EXPECT_EQ(control_crawl_job("p", "stop").message(), "Cannot stop a stopped crawl");
    // The finished job stays readable, rows included, until the next start.
    EXPECT_EQ(get_live_crawl_rows("p")->size(), 13u);
}

// A host that notes the write-ahead log's size when the job's end is told.
class LogWatchingHost : public FakeHost {
public:
    LogWatchingHost(std::filesystem::path dir, std::string log) : FakeHost(std::move(dir)), log_(std::move(log)) {}
    void emit(const std::string& event, const std::string& payload) override {
        std::error_code missing;
        log_at_event = std::filesystem::file_size(log_, missing);
        FakeHost::emit(event, payload);
    }
    std::atomic<uintmax_t> log_at_event{0};

private:
    std::string log_;
};

std::mutex g_task_end_mutex;
std::condition_variable g_task_end;
bool g_task_ended = false;

// The store's pages are still in the write-ahead log when the job's end is told (copying them
// into the file is not on the way to the event), and the task folds the log back and truncates
// it before it ends.
TEST_F(JobsTest, TheStoredCrawlsLogIsFoldedBackAfterTheFinishedEvent) {
    set_job_task_end_hook([] {
        std::lock_guard<std::mutex> hold(g_task_end_mutex);
        g_task_ended = true;
        g_task_end.notify_all();
    });
    // Held open as the application's shared connection is, so that no close folds the log back.
    db::Connection kept = db.open();
    ASSERT_TRUE(kept.query_i64("SELECT COUNT(*) FROM crawls").ok());  // SQLite opens the file lazily
    static auto* watcher = new LogWatchingHost(db.dir(), db.path() + "-wal");
    crawl->pages = 400;
    ASSERT_TRUE(start_crawl_job(*watcher, "p", "https://a.test/", 0, std::nullopt).ok());
    ASSERT_EQ(watcher->wait_events(1).size(), 1u);
    {
        std::unique_lock<std::mutex> hold(g_task_end_mutex);
        ASSERT_TRUE(g_task_end.wait_for(hold, 60s, [] { return g_task_ended; }));
    }
    set_job_task_end_hook(nullptr);
    EXPECT_EQ(count("SELECT COUNT(*) FROM crawl_rows"), 400);
    // More than the crawl_rows pages of 400 rows; the final state's update alone is a page or two.
    EXPECT_GT(watcher->log_at_event.load(), 40u * 4096u) << watcher->log_at_event.load();
    EXPECT_EQ(std::filesystem::file_size(db.path() + "-wal"), 0u);
}

// The data folder a process leaves when it ends between a job's store and the end of the fold
// after it: the crawl committed, its pages still in the write-ahead log, the job not yet marked
// completed. The restore folds the log as the job's end would have.
TEST_F(JobsTest, RestoreFoldsTheLogAJobsEndLeftBehind) {
    db::Connection kept = db.open();  // the application's shared connection, open at the restore
    ASSERT_TRUE(kept.query_i64("SELECT COUNT(*) FROM crawls").ok());
    {
        db::Connection store = db.open();
        ASSERT_TRUE(store.execute(
            "INSERT INTO crawl_jobs(project_id,job_id,start_url,state,started_at,url_count,url_limit,options_json) "
            "VALUES('p','crawl-1','https://a.test/','running',1,0,0,'null')").ok());
        const std::vector<analysis::CrawlRow> rows = testing::page_rows(1000, "https://a.test/p");
        auto stored = storage::store_crawl(store, "p", "https://a.test/", rows.size(),
                                          [&](const storage::CrawlRowChunkVisitor& visit) { return visit(0, rows); },
                                          "crawl-1");
        ASSERT_TRUE(stored.ok()) << stored.message();
    }
    const std::string log = db.path() + "-wal";
    ASSERT_GT(std::filesystem::file_size(log), 1'000'000u);
    ASSERT_TRUE(restore_crawl_jobs(host, db.path()).ok());
    EXPECT_EQ(std::filesystem::file_size(log), 0u);
    EXPECT_EQ(job().state, "completed");
    EXPECT_EQ(count("SELECT COUNT(*) FROM crawl_rows"), 1000);
}

TEST_F(JobsTest, AFailedCrawlEndsFailedAndANewStartBeginsAfresh) {
    auto first = start_crawl_job(host, "p", "https://a.test/", 0, std::nullopt);
    ASSERT_TRUE(first.ok());
    host.wait_events(1);
    ASSERT_TRUE(wait_state("completed"));
    EXPECT_EQ(job().urlCount, 3u);
    EXPECT_EQ(*get_crawl_progress("p"), (CrawlProgress{3, 0, 0}));
    EXPECT_EQ(db.job_column("p", "options_json"), "null");
    ASSERT_TRUE(persist_live_rows("p", testing::page_rows(15)).ok());  // leftovers of the first job

    auto second = start_crawl_job(host, "p", "bad", 9, std::nullopt);
    ASSERT_TRUE(second.ok());
    EXPECT_NE(*second, *first);
    auto events = host.wait_events(2);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].second, "{\"jobId\":\"" + *second +
                                    "\",\"projectId\":\"p\",\"success\":false,\"urlCount\":0,\"crawlId\":null,"
                                    "\"error\":\"Enter a valid absolute URL\"}");
    const CrawlJobStatus failed = job();
    EXPECT_EQ(failed.state, "failed");
    EXPECT_EQ(failed.error, std::optional<std::string>("Enter a valid absolute URL"));
    EXPECT_EQ(failed.crawlId, std::nullopt);
    EXPECT_EQ(*get_crawl_progress("p"), (CrawlProgress{0, 0, 9}));
    EXPECT_TRUE(get_live_crawl_rows("p")->empty());
    EXPECT_EQ(db.job_column("p", "state"), "failed");
    EXPECT_EQ(db.job_column("p", "error"), "Enter a valid absolute URL");
    EXPECT_EQ(count("SELECT COUNT(*) FROM crawl_job_rows"), 0);
}

TEST_F(JobsTest, AStoreThatFailsAfterAStopKeepsStoppedAndReportsTheFailure) {
    crawl->pages = 5;
    crawl->step = true;
    host.fail_dir = true;
    ASSERT_TRUE(start_crawl_job(host, "p", "https://a.test/", 5, std::nullopt).ok());
    crawl->allow(1);
    ASSERT_TRUE(control_crawl_job("p", "stop").ok());
    // The task may have read "running" just before the stop and now waits to make its next row.
    crawl->allow(1);
    auto events = host.wait_events(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_NE(events[0].second.find("\"success\":false,\"urlCount\":0,\"crawlId\":null,\"error\":\"no data directory\""),
              std::string::npos);
    EXPECT_EQ(job().state, "stopped");
    EXPECT_EQ(job().error, std::optional<std::string>("no data directory"));
}

TEST_F(JobsTest, StopThenAnImmediateStartKeepsTheTwoJobsRowsApart) {
    crawl->pages = 30;
    crawl->step = true;
    auto first = start_crawl_job(host, "p", "https://old.test/", 30, std::nullopt);
    crawl->allow(4);
    for (int i = 0; i < 2000 && get_live_crawl_rows("p")->size() < 4; ++i) std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(control_crawl_job("p", "stop").ok());
    // The old task is still inside its batch when the new job starts.
    auto second = start_crawl_job(host, "p", "https://new.test/", 30, std::nullopt);
    ASSERT_TRUE(second.ok());
    ASSERT_NE(*first, *second);
    crawl->allow(1000);
    auto events = host.wait_events(2);
    ASSERT_EQ(events.size(), 2u);
    ASSERT_TRUE(wait_state("completed"));
    const CrawlJobStatus now = job();
    EXPECT_EQ(now.jobId, *second);
    EXPECT_EQ(now.urlCount, 30u);
    db::Connection c = db.open();
    EXPECT_EQ(c.query_i64("SELECT COUNT(*) FROM crawl_rows WHERE crawl_id=?1 AND row_json LIKE '%old.test%'",
                          {*now.crawlId}).value(), 0);
    EXPECT_EQ(c.query_i64("SELECT COUNT(*) FROM crawl_job_rows WHERE row_json LIKE '%old.test%'").value(), 0);
    EXPECT_EQ(c.query_i64("SELECT COUNT(*) FROM crawls").value(), 2);  // the stopped job's crawl is kept
    // Only that crawl is marked partial, though its job's entry was taken by the new one.
    EXPECT_EQ(c.query_i64("SELECT COUNT(*) FROM crawl_stops WHERE crawl_id<>?1", {*now.crawlId}).value(), 1);
    EXPECT_EQ(c.query_i64("SELECT COUNT(*) FROM crawl_stops WHERE crawl_id=?1", {*now.crawlId}).value(), 0);
    EXPECT_EQ(db.job_column("p", "job_id"), *second);
    EXPECT_EQ(db.job_column("p", "state"), "completed");
    const auto live = get_live_crawl_rows("p").value();
    for (const auto& row : live) EXPECT_EQ(row.url.rfind("https://new.test/", 0), 0u);
}

// A job's store holds the file's write lock while it reads the job's checkpoints, which takes
// the data file path's lock: a start waiting for the write lock must not hold that lock, or the
// two wait on each other until SQLite's busy timeout fails the start ("database is locked").
TEST_F(JobsTest, AStartWaitingForTheWriteLockLeavesThePathsLockFree) {
    db::Connection writer = db.open();
    ASSERT_TRUE(writer.execute_batch("BEGIN IMMEDIATE").ok());
    std::optional<Result<std::string>> started;
    std::thread starting([&] { started.emplace(start_crawl_job(host, "p", "https://a.test/", 3, std::nullopt)); });
    std::this_thread::sleep_for(200ms);  // the start waits for the write lock by now
    const auto before = std::chrono::steady_clock::now();
    ASSERT_TRUE(LOCAL_DB_PATH().lock().ok());  // as the writer's checkpoint read takes it
    EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
    ASSERT_TRUE(writer.execute_batch("COMMIT").ok());
    starting.join();
    ASSERT_TRUE(started && started->ok()) << (started ? started->message() : "");
    EXPECT_EQ(host.wait_events(1).size(), 1u);
}

TEST_F(JobsTest, AStartThatCannotRecordItsJobPutsTheEarlierEntriesBack) {
    ASSERT_TRUE(start_crawl_job(host, "p", "https://a.test/", 3, std::nullopt).ok());
    host.wait_events(1);
    ASSERT_TRUE(wait_state("completed"));
    const CrawlJobStatus earlier = job();
    **LOCAL_DB_PATH().lock() = db.dir().string();  // a folder: the database cannot be opened
    auto failed = start_crawl_job(host, "p", "https://a.test/", 3, std::nullopt);
    EXPECT_FALSE(failed.ok());
    EXPECT_EQ(job(), earlier);
    EXPECT_EQ(get_live_crawl_rows("p")->size(), 3u);
    auto fresh = start_crawl_job(host, "q", "https://a.test/", 3, std::nullopt);
    EXPECT_FALSE(fresh.ok());
    EXPECT_EQ(*get_crawl_job("q"), std::nullopt);
    EXPECT_EQ(*get_crawl_progress("q"), CrawlProgress{});
    **LOCAL_DB_PATH().lock() = db.path();
    EXPECT_TRUE(start_crawl_job(host, "q", "https://a.test/", 3, std::nullopt).ok());
}

TEST_F(JobsTest, AProjectDeletedDuringItsCrawlGetsNoStoredCrawlAndNoEvent) {
    crawl->step = true;
    ASSERT_TRUE(start_crawl_job(host, "p", "https://a.test/", 3, std::nullopt).ok());
    ASSERT_TRUE(remove_project_state("p").ok());
    crawl->allow(10);
    ASSERT_TRUE(start_crawl_job(host, "marker", "https://a.test/", 3, std::nullopt).ok());
    auto events = host.wait_events(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_NE(events[0].second.find("\"projectId\":\"marker\""), std::string::npos);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(host.wait_events(1).size(), 1u);
    EXPECT_EQ(count("SELECT COUNT(*) FROM crawls WHERE project_id='p'"), 0);
}

TEST_F(JobsTest, RestoreBringsEveryJobBackAndResumesTheUnfinishedOnesLast) {
    db::Connection c = db.open();
    ASSERT_TRUE(c.execute_batch(
        "INSERT INTO crawl_jobs(project_id,job_id,start_url,state,started_at,url_count,crawl_id,error,url_limit,options_json) VALUES"
        "('run','crawl-1','https://run.test/','running',11,30,NULL,NULL,0,'null'),"
        "('pau','crawl-2','https://pau.test/','paused',12,0,NULL,NULL,50,'{\"maxDepth\":2}'),"
        "('int','crawl-3','https://int.test/','interrupted',13,0,NULL,'lost',50,'not json'),"
        "('done','crawl-4','https://done.test/','completed',14,2,7,NULL,50,'null'),"
        "('odd','crawl-5','https://odd.test/','Running',15,0,NULL,NULL,50,'null'),"
        "('bad','crawl-6','https://bad.test/','running','soon',0,NULL,NULL,50,'null');").ok());
    {
        auto insert = c.prepare("INSERT INTO crawl_job_rows(job_id,position,row_json) VALUES(?1,?2,?3)");
        for (int i = 0; i < 30; ++i)
            ASSERT_TRUE(insert->execute({"crawl-1", i, *analysis::crawl_row_to_json(page_row("https://run.test/p" + std::to_string(i)))}).ok());
        ASSERT_TRUE(insert->execute({"crawl-1", 30, "{broken"}).ok());
        ASSERT_TRUE(insert->execute({"crawl-4", 0, *analysis::crawl_row_to_json(page_row("https://done.test/"))}).ok());
    }
    // Resumed tasks wait until the restored state has been read, then end at once: a task
    // that ended first would already have written its final state over the restored one.
    crawl->pages = 0;
    crawl->hold_start = true;
    ASSERT_TRUE(restore_crawl_jobs(host, db.path()).ok());

    EXPECT_EQ(job("run").state, "running");
    EXPECT_EQ(job("pau").state, "paused");
    EXPECT_EQ(job("int").state, "running");
    EXPECT_EQ(job("int").error, std::optional<std::string>("lost"));
    EXPECT_EQ(job("done"), (CrawlJobStatus{"crawl-4", "done", "https://done.test/", "completed", 14, 2, 7, {}}));
    EXPECT_EQ(job("odd").state, "Running");
    EXPECT_EQ(*get_crawl_job("bad"), std::nullopt);  // unreadable: skipped, left in the table
    EXPECT_EQ(db.job_column("bad", "state"), "running");
    EXPECT_EQ(db.job_column("int", "state"), "running");
    EXPECT_EQ(db.job_column("int", "error"), "NULL");

    EXPECT_EQ(get_live_crawl_rows("run")->size(), 30u);
    EXPECT_EQ(*get_crawl_progress("run"), (CrawlProgress{30, 0, 0}));
    EXPECT_EQ(*get_crawl_progress("done"), (CrawlProgress{1, 0, 50}));
    EXPECT_TRUE(get_live_crawl_rows("done")->empty());

    crawl->allow(3);
    auto events = host.wait_events(3);
    ASSERT_EQ(events.size(), 3u);
    std::lock_guard<std::mutex> hold(crawl->mutex);
    std::vector<std::string> calls = crawl->calls;
    std::sort(calls.begin(), calls.end());
    EXPECT_EQ(calls, (std::vector<std::string>{"https://int.test/ 50 crawl-3 none", "https://pau.test/ 50 crawl-2 options",
                                               "https://run.test/ 0 crawl-1 none"}));
}

// A crawl cut by closing the application: the hour it was closed is not part of its running
// time, before or after a second restart.
TEST_F(JobsTest, RestoreLeavesTheClosedTimeOutOfTheRunningTime) {
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    db::Connection c = db.open();
    ASSERT_TRUE(c.execute(
        "INSERT INTO crawl_jobs(project_id,job_id,start_url,state,started_at,url_count,crawl_id,error,url_limit,options_json,"
        "updated_at) VALUES('cut','crawl-1','https://cut.test/','interrupted',?1,0,NULL,NULL,0,'null',"
        "datetime(?2,'unixepoch'))",
        {now - 5400, now - 3600}).ok());
    crawl->pages = 0;
    crawl->hold_start = true;
    ASSERT_TRUE(restore_crawl_jobs(host, db.path()).ok());
    // It ran for 30 minutes before it was cut.
    const int64_t started = static_cast<int64_t>(job("cut").startedAt);
    EXPECT_GE(now - started, 1800 - 60);
    EXPECT_LE(now - started, 1800 + 60);
    EXPECT_EQ(db.job_column("cut", "started_at"), std::to_string(started));
    crawl->allow(1);
    EXPECT_EQ(host.wait_events(1).size(), 1u);
}

// A resumed job's checkpointed rows stay in the file: the restored list holds none of them, and
// its readers and counts give what the rows held in memory gave.
TEST_F(JobsTest, RestoredRowsStayInTheCheckpointsAndReadBackAsWritten) {
    db::Connection c = db.open();
    ASSERT_TRUE(c.execute_batch(
        "INSERT INTO crawl_jobs(project_id,job_id,start_url,state,started_at,url_count,crawl_id,error,url_limit,options_json) VALUES"
        "('run','crawl-1','https://run.test/','running',11,25,NULL,NULL,0,'null');").ok());
    std::vector<analysis::CrawlRow> rows;
    {
        auto insert = c.prepare("INSERT INTO crawl_job_rows(job_id,position,row_json) VALUES(?1,?2,?3)");
        for (int i = 0; i < 25; ++i) {
            analysis::CrawlRow row = page_row("https://run.test/p" + std::to_string(i));
            if (i % 3 == 0) row.status = 404;
            row = analysis::classify_crawl_row(std::move(row));
            ASSERT_TRUE(insert->execute({"crawl-1", i, *analysis::crawl_row_to_json(row)}).ok());
            rows.push_back(std::move(row));
        }
    }
    crawl->pages = 0;
    crawl->hold_start = true;
    ASSERT_TRUE(restore_crawl_jobs(host, db.path()).ok());
    {
        auto live = LIVE_CRAWL_ROWS().lock();
        const LiveRows& list = (*live)->at("run");
        EXPECT_EQ(list.checkpointed, 25u);
        ASSERT_EQ(list.rows.size(), 25u);
        for (const SharedRow& row : list.rows) EXPECT_EQ(row, nullptr);
    }
    auto page = get_live_crawl_page("run", 5, 10);
    ASSERT_TRUE(page.ok()) << page.message();
    EXPECT_EQ(page->total, 25);
    EXPECT_EQ(page->rows, std::vector<analysis::CrawlRow>(rows.begin() + 5, rows.begin() + 15));
    EXPECT_EQ(*get_live_crawl_facets("run"), live_rows_of("crawl-1", share_rows(rows)).facets.view());
    EXPECT_EQ(*get_crawl_progress("run"), (CrawlProgress{25, 0, 0}));
    EXPECT_EQ(live_rows_for_resume("run", std::string("crawl-1")), rows);
    crawl->allow(1);
    EXPECT_EQ(host.wait_events(1).size(), 1u);
}

}  // namespace
}  // namespace lk::crawler
