#include <gtest/gtest.h>

#include <cctype>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>
#include <signal.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "fixtures/http/fixture_site.h"
#include "fixtures/http/nginx_site.h"
#include "jobs_db_support.h"
#include "lib/crawler/jobs.h"
#include "lib/crawler/live_rows.h"
#include "lib/crawler/restore.h"
#include "lib/crawler/crawl_site.h"
#include "lib/storage/store_crawl.h"
#include "crawl_test_support.h"

namespace lk::crawler {
namespace {

using namespace std::chrono_literals;

// Job tasks that have run to their end. A task still asks its host for the data folder after its
// finished event (to fold the stored crawl's log back), so a host must not go before its tasks.
std::mutex g_ended_mutex;
std::condition_variable g_ended_changed;
int g_ended = 0;

void count_task_end() {
    std::lock_guard<std::mutex> hold(g_ended_mutex);
    ++g_ended;
    g_ended_changed.notify_all();
}

class WaitingHost : public JobHost {
public:
    explicit WaitingHost(std::filesystem::path dir) : dir_(std::move(dir)) {
        std::lock_guard<std::mutex> hold(g_ended_mutex);
        ended_before_ = g_ended;
        set_job_task_end_hook(&count_task_end);
    }
    ~WaitingHost() override {
        int told = 0;
        {
            std::lock_guard<std::mutex> hold(mutex_);
            told = told_;
        }
        std::unique_lock<std::mutex> hold(g_ended_mutex);
        g_ended_changed.wait_for(hold, 60s, [&] { return g_ended - ended_before_ >= told; });
    }
    Result<std::filesystem::path> app_data_dir() override { return dir_; }
    void emit(const std::string& event, const std::string& payload) override {
        if (event != kCrawlJobFinishedEvent) return;
        std::lock_guard<std::mutex> hold(mutex_);
        finished_ = payload;
        ++told_;
        changed_.notify_all();
    }
    std::string wait() {
        std::unique_lock<std::mutex> hold(mutex_);
        changed_.wait_for(hold, 60s, [&] { return !finished_.empty(); });
        return finished_;
    }

private:
    std::filesystem::path dir_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string finished_;
    int told_ = 0;
    int ended_before_ = 0;
};

// The site's origin becomes one fixed name and response times become 0, the only values that
// differ between runs.
std::string steady(std::string text, const std::string& origin) {
    for (size_t at; (at = text.find(origin)) != std::string::npos;) text.replace(at, origin.size(), "http://site.test");
    const std::string key = "\"responseTimeMs\":";
    for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
        const size_t from = at + key.size();
        size_t to = from;
        while (to < text.size() && std::isdigit(static_cast<unsigned char>(text[to]))) ++to;
        text.replace(from, to - from, "0");
    }
    return text;
}

void add_column(db::Connection& c, const std::string& sql, const std::string& label, std::ostringstream& out) {
    auto query = c.prepare(sql);
    ASSERT_TRUE(query.ok()) << query.message();
    while (query->step().value_or(false)) out << label << " " << query->column_text(0).value_or("?") << "\n";
}

// A whole job over the fixture site: the rows it stores, the rows its live list answers after
// the end (read back from the stored crawl) and its checkpoints (none: the store clears them),
// as the engine recorded them before its rows and frontier were made compact. Set LARKSPAN_RECORD_JOB_ROWS to
// write the file again after a deliberate change of the rows.
TEST(JobRows, AJobOverTheFixtureSiteStoresShowsAndCheckpointsTheRecordedRows) {
    if (!lk::testing::FixtureSite::available()) GTEST_SKIP() << "nginx is not installed";
    PrivateOutbound allow;
    lk::testing::FixtureSite site;
    ASSERT_TRUE(site.ready()) << site.output();
    const std::string origin = site.url("");
    testing::JobsDb db;
    WaitingHost host(db.dir());
    CrawlOptions options;
    options.maxPageSizeKb = 1;
    options.concurrency = 4;  // several batches, so rows cross checkpoints and batch ends
    auto job = start_crawl_job(host, "p", site.url("/"), 0, options);
    ASSERT_TRUE(job.ok()) << job.message();
    const std::string finished = host.wait();
    ASSERT_NE(finished.find("\"success\":true"), std::string::npos) << finished;

    std::ostringstream out;
    db::Connection c = db.open();
    add_column(c, "SELECT row_json FROM crawl_rows ORDER BY crawl_id,position", "stored", out);
    auto live = get_live_crawl_rows("p");
    ASSERT_TRUE(live.ok()) << live.message();
    for (const analysis::CrawlRow& row : *live) out << "live " << *analysis::crawl_row_to_json(row) << "\n";
    add_column(c, "SELECT row_json FROM crawl_job_rows WHERE job_id=(SELECT job_id FROM crawl_jobs) ORDER BY position",
               "checkpoint", out);
    const std::string got = steady(out.str(), origin);

    const std::string file = std::string(LARKSPAN_FIXTURES) + "/crawl/fixture_site_job_rows.txt";
    if (std::getenv("LARKSPAN_RECORD_JOB_ROWS")) {
        std::ofstream(file, std::ios::binary) << got;
        GTEST_SKIP() << "recorded " << file;
    }
    std::ifstream in(file, std::ios::binary);
    ASSERT_TRUE(in) << file;
    std::stringstream want;
    want << in.rdbuf();
    // Line by line, so a difference names its row.
    std::istringstream got_lines(got), want_lines(want.str());
    std::string g, w;
    size_t line = 0;
    while (std::getline(want_lines, w)) {
        ++line;
        ASSERT_TRUE(std::getline(got_lines, g)) << "missing line " << line << ": " << w;
        EXPECT_EQ(g, w) << "line " << line;
    }
    EXPECT_FALSE(std::getline(got_lines, g)) << "extra line: " << g;
}

// The stored rows of the recorded job over the fixture site, as the test above writes them.
std::string recorded_stored_rows() {
    std::ifstream in(std::string(LARKSPAN_FIXTURES) + "/crawl/fixture_site_job_rows.txt", std::ios::binary);
    std::string line, out;
    while (std::getline(in, line))
        if (line.rfind("stored ", 0) == 0) out += line + "\n";
    return out;
}

void use_small_store_parts() {
    set_final_chunk_rows(2);
    storage::set_store_part_rows(4);
}

// The killed process of the test below: the job over the fixture site, its crawl stored two rows a
// chunk and four a part. After its second part every row of the job can still be read back (from
// the parts or the checkpoints), and the process kills itself with SIGKILL there.
[[noreturn]] void run_parted_store_until_killed(const std::string& db_path, const std::string& start) {
    **LOCAL_DB_PATH().lock() = db_path;
    use_small_store_parts();
    storage::set_store_part_hook([](uint64_t stored) {
        if (stored < 8) return;
        auto job = get_crawl_job("p");
        if (!job.ok() || !*job) std::_Exit(3);
        std::vector<SharedRow> rows((*job)->urlCount);
        if (!read_checkpointed_rows((*job)->jobId, 0, rows).ok()) std::_Exit(4);
        ::kill(::getpid(), SIGKILL);
    });
    WaitingHost host(std::filesystem::path(db_path).parent_path());
    CrawlOptions options;
    options.maxPageSizeKb = 1;
    options.concurrency = 4;
    if (!start_crawl_job(host, "p", start, 0, options).ok()) std::_Exit(2);
    host.wait();
    std::_Exit(5);  // the store ended without its second part
}

// A job killed with SIGKILL between two parts of its store comes back at the next start with its
// rows in its checkpoints and no crawl, resumes, and stores the crawl an uninterrupted job stores,
// row for row.
TEST(JobRows, AJobKilledBetweenTwoPartsOfItsStoreStoresTheSameCrawlAfterTheRestart) {
    if (const char* db_path = std::getenv("LARKSPAN_PARTED_JOB_DB"))
        run_parted_store_until_killed(db_path, std::getenv("LARKSPAN_PARTED_JOB_SITE"));
    if (!lk::testing::FixtureSite::available()) GTEST_SKIP() << "nginx is not installed";
    PrivateOutbound allow;
    lk::testing::FixtureSite site;
    ASSERT_TRUE(site.ready()) << site.output();
    testing::JobsDb db;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::setenv("LARKSPAN_PARTED_JOB_DB", db.path().c_str(), 1);
        ::setenv("LARKSPAN_PARTED_JOB_SITE", site.url("/").c_str(), 1);
        ::execl("/proc/self/exe", "job_rows_test",
                "--gtest_filter=JobRows.AJobKilledBetweenTwoPartsOfItsStoreStoresTheSameCrawlAfterTheRestart",
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    {
        db::Connection c = db.open();
        EXPECT_EQ(c.query_i64("SELECT COUNT(*) FROM crawls").value_or(-1), 0);
        EXPECT_EQ(c.query_i64("SELECT COUNT(*) FROM crawl_rows").value_or(-1), 8);
        EXPECT_EQ(c.query_i64("SELECT COUNT(*) FROM crawl_job_stores").value_or(-1), 1);
    }

    use_small_store_parts();
    WaitingHost host(db.dir());
    ASSERT_TRUE(restore_crawl_jobs(host, db.path()).ok());
    const std::string finished = host.wait();
    set_final_chunk_rows(0);
    storage::set_store_part_rows(0);
    ASSERT_NE(finished.find("\"success\":true"), std::string::npos) << finished;

    db::Connection c = db.open();
    std::ostringstream out;
    add_column(c, "SELECT row_json FROM crawl_rows ORDER BY crawl_id,position", "stored", out);
    EXPECT_EQ(steady(out.str(), site.url("")), recorded_stored_rows());
    EXPECT_EQ(c.query_i64("SELECT COUNT(*) FROM crawls").value_or(-1), 1);
    EXPECT_EQ(c.query_i64("SELECT COUNT(DISTINCT crawl_id) FROM crawl_rows").value_or(-1), 1);
    EXPECT_EQ(c.query_i64("SELECT COUNT(*) FROM crawl_job_rows").value_or(-1), 0);
    EXPECT_EQ(c.query_i64("SELECT COUNT(*) FROM crawl_job_stores").value_or(-1), 0);
}

constexpr int kRingPages = 400;

// The killed process: starts the job on the given file and site, and kills itself with SIGKILL
// once the job has published `after` rows, in the middle of a batch as like as not.
[[noreturn]] void run_job_until_killed(const std::string& db_path, const std::string& start, uint64_t after) {
    **LOCAL_DB_PATH().lock() = db_path;
    WaitingHost host(std::filesystem::path(db_path).parent_path());
    CrawlOptions options;
    options.concurrency = 4;
    if (!start_crawl_job(host, "p", start, 0, options).ok()) std::_Exit(2);
    for (;;) {
        auto job = get_crawl_job("p");
        if (job.ok() && *job && (*job)->urlCount >= after) ::kill(::getpid(), SIGKILL);
        std::this_thread::sleep_for(1ms);
    }
}

// A job killed with SIGKILL half-way resumes at the next start from its checkpoints: every page of
// the site is stored once, none twice, none missing.
TEST(JobRows, AJobKilledHalfWayResumesWithNoDuplicateAndNoGap) {
    if (const char* db_path = std::getenv("LARKSPAN_KILLED_JOB_DB"))
        run_job_until_killed(db_path, std::getenv("LARKSPAN_KILLED_JOB_SITE"), 150);
    if (!lk::testing::NginxSite::available(false)) GTEST_SKIP() << "nginx is not installed";
    PrivateOutbound allow;
    lk::testing::NginxSite site;
    ASSERT_TRUE(site.ready()) << site.output();
    // A ring of pages, each linking to the next three: the crawl goes on page by page to the end.
    std::set<std::string> want = {site.url("/")};
    site.add_page("index.html", "<html><head><title>Ring</title></head><body><a href='/p0.html'>first</a></body></html>");
    for (int i = 0; i < kRingPages; ++i) {
        std::string page = "<html><head><title>Page " + std::to_string(i) + "</title></head><body>";
        for (int k = 1; k <= 3; ++k)
            if (i + k < kRingPages) page += "<a href='/p" + std::to_string(i + k) + ".html'>next</a>";
        site.add_page("p" + std::to_string(i) + ".html", page + "</body></html>");
        want.insert(site.url("/p" + std::to_string(i) + ".html"));
    }
    testing::JobsDb db;

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::setenv("LARKSPAN_KILLED_JOB_DB", db.path().c_str(), 1);
        ::setenv("LARKSPAN_KILLED_JOB_SITE", site.url("/").c_str(), 1);
        ::execl("/proc/self/exe", "job_rows_test", "--gtest_filter=JobRows.AJobKilledHalfWayResumesWithNoDuplicateAndNoGap",
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    const std::vector<int64_t> held = db.positions(db.job_column("p", "job_id"));
    ASSERT_FALSE(held.empty());
    ASSERT_LT(held.size(), want.size());
    for (size_t i = 0; i < held.size(); ++i) ASSERT_EQ(held[i], static_cast<int64_t>(i));

    WaitingHost host(db.dir());
    ASSERT_TRUE(restore_crawl_jobs(host, db.path()).ok());
    const std::string finished = host.wait();
    ASSERT_NE(finished.find("\"success\":true"), std::string::npos) << finished;

    db::Connection c = db.open();
    auto urls = c.query_rows("SELECT json_extract(row_json,'$.url') FROM crawl_rows ORDER BY position", {},
                             [](db::Statement& q) { return q.column_text(0); });
    ASSERT_TRUE(urls.ok()) << urls.message();
    std::multiset<std::string> stored(urls->begin(), urls->end());
    for (const std::string& url : stored) EXPECT_EQ(stored.count(url), 1u) << url;
    EXPECT_EQ(std::set<std::string>(urls->begin(), urls->end()), want);
    // The store took the checkpoints over: a stored crawl keeps no second copy of its rows.
    EXPECT_TRUE(db.positions(db.job_column("p", "job_id")).empty());
}

}  // namespace
}  // namespace lk::crawler
