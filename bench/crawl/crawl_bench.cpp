// Whole-crawl benchmark: a generated site served by nginx on loopback, crawled in one run by a
// Larkspan job (start_crawl_job until "crawl-job-finished"), by wget2 (fetch and link
// extraction only: the bare-fetch ceiling), by linkchecker and by a follow-all scrapy spider.
// Each crawler runs as a child of this program, one after the other, so its wall time, CPU
// time and peak resident memory come from the kernel's accounting of that child alone; the
// requests it made are counted in nginx's access log.
//
//   crawl_bench [--pages 20000,100000] [--seed 1] [--peer-budget 240] [--peers wget2,linkchecker,scrapy]
//               [--peer BINARY] [--repeat N] [--cores N] [--write docs/bench-crawl.md]
//   crawl_bench large-pages [COUNT MEGABYTES]   (default 4 pages of 30 MB: peak memory of analysis)
//
// A peer still running after its budget is stopped; its figures cover what it did so far.
// --peer runs another build's engine (`BINARY job URL DIR`: crawl_bench of an earlier commit,
// bench/crawl/build_peer makes one) beside this build's, N times with the order alternating,
// and reports new ÷ old; the parse bound (the cores ÷ the page analysis's CPU per page on the
// same pages, one thread: `crawl_bench analyse`) is measured before each pair and after.
// --cores N runs the Larkspan jobs and the parse bound's passes on the first N cores this program
// may use (the bound is then N ÷ the CPU per page), nginx and the other crawlers on any.
// `crawl_bench job URL DIR` is the Larkspan child itself; `crawl_bench generate DIR PAGES [SEED]`
// only writes the site; `crawl_bench store FILE DIR ROUNDS` times the job's final store alone over
// the rows of a crawl stored in FILE.

#include <fcntl.h>
#include <signal.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/http/child_process.h"
#include "fixtures/http/nginx_site.h"
#include "lib/analysis/classification.h"
#include "lib/analysis/crawl_row.h"
#include "lib/crawler/analysis_pool.h"
#include "lib/crawler/crawl_site.h"
#include "lib/crawler/job_state.h"
#include "lib/crawler/jobs.h"
#include "lib/crawler/crawl_settings.h"
#include "lib/crawler/link_discovery.h"
#include "lib/crawler/page_analysis.h"
#include "lib/shell/schema_batch.h"
#include "lib/storage/store_crawl.h"
#include "lib/storage/stored_rows.h"
#include "platform/base/cores.h"
#include "platform/db/connection.h"
#include "platform/html/document.h"
#include "platform/html/raw_parse.h"
#include "site_generator.h"
#include "task_end.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string slurp_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// ---- The Larkspan child -------------------------------------------------------------------

using larkspan_bench::note_task_end;
using larkspan_bench::wait_for_task_end;

class BenchHost : public lk::crawler::JobHost {
public:
    explicit BenchHost(fs::path dir) : dir_(std::move(dir)) {}
    lk::Result<fs::path> app_data_dir() override { return dir_; }
    void emit(const std::string& event, const std::string& payload) override {
        if (event != lk::crawler::kCrawlJobFinishedEvent) return;
        std::lock_guard<std::mutex> hold(mutex_);
        payload_ = payload;
        done_.notify_all();
    }
    std::string wait() {
        std::unique_lock<std::mutex> hold(mutex_);
        done_.wait(hold, [this] { return payload_.has_value(); });
        return *payload_;
    }

private:
    fs::path dir_;
    std::mutex mutex_;
    std::condition_variable done_;
    std::optional<std::string> payload_;
};

int run_job(const std::string& url, const fs::path& dir) {
    const std::string database = (dir / "quillfen.sqlite3").string();
    {
        auto connection = lk::db::Connection::open(database);
        if (!connection.ok() || !connection->execute_batch(lk::shell::kSchemaBatch).ok()) {
            std::fprintf(stderr, "cannot make the database\n");
            return 1;
        }
    }
    **lk::crawler::LOCAL_DB_PATH().lock() = database;
    // The application keeps its shared connection open for its whole life; so does the bench,
    // or every short-lived connection's close would be the last and fold the log back each time.
    auto shared = lk::db::Connection::open(database);
    if (!shared.ok()) return 1;
    // The crawl's own end, so the job's last phase (duplicates, last checkpoint, final store,
    // state) can be told apart from the crawl.
    static std::atomic<int64_t> crawl_end_ns{0};
    lk::crawler::set_crawl_end_hook([] { crawl_end_ns = Clock::now().time_since_epoch().count(); });
    lk::crawler::set_job_task_end_hook(note_task_end);
    lk::crawler::CrawlOptions options;
    options.concurrency = 32;
    options.renderJavascript = false;
    options.languageToolEnabled = false;
    BenchHost host(dir);
    const Clock::time_point start = Clock::now();
    auto job = lk::crawler::start_crawl_job(host, "bench", url, 0, options);
    if (!job.ok()) {
        std::fprintf(stderr, "start_crawl_job: %s\n", job.message().c_str());
        return 1;
    }
    const std::string payload = host.wait();
    const double wall = seconds_since(start);
    const double crawl =
        std::chrono::duration<double>(Clock::time_point(Clock::duration(crawl_end_ns.load())) - start).count();
    auto status = lk::crawler::get_crawl_job("bench");
    const uint64_t rows = status.ok() && *status ? (*status)->urlCount : 0;
    const double fold = wait_for_task_end();
    std::printf("rows=%llu wall=%.3f crawl=%.3f fold=%.3f\n%s\n", static_cast<unsigned long long>(rows), wall, crawl,
                fold, payload.c_str());
    std::fflush(stdout);
    // Detached tasks and process-wide maps stay as they are: nothing to tear down.
    std::_Exit(payload.find("\"success\":true") == std::string::npos ? 1 : 0);
}

// The job's final store alone, over the rows of a crawl a job stored before (FILE, crawl 1):
// each round makes a fresh data file, writes the rows as a job's checkpoints and stores them
// with the job's store, 2,048 rows a chunk as the job's end walks them. Prints each round's
// store time, so a change to the store can be timed without crawling.
int run_store(const std::string& from, const fs::path& dir, int rounds) {
    auto source = lk::db::Connection::open(from);
    if (!source.ok()) return 1;
    auto rows = lk::storage::load_stored_crawl(*source, 1);
    if (!rows.ok()) {
        std::fprintf(stderr, "load: %s\n", rows.message().c_str());
        return 1;
    }
    for (int round = 0; round < rounds; ++round) {
        const std::string database = (dir / ("store-" + std::to_string(round) + ".sqlite3")).string();
        auto connection = lk::db::Connection::open(database);
        if (!connection.ok() || !connection->execute_batch(lk::shell::kSchemaBatch).ok()) return 1;
        (void)connection->execute(
            "INSERT INTO crawl_jobs(project_id,job_id,start_url,state,started_at) VALUES('bench','job','http://x/','running',0)");
        (void)connection->transaction([&]() -> lk::Status {
            for (size_t i = 0; i < rows->size(); ++i) {
                auto text = lk::analysis::crawl_row_to_json((*rows)[i]);
                TRY_STATUS(connection->execute("INSERT INTO crawl_job_rows(job_id,position,row_json) VALUES('job',?1,?2)",
                                               {static_cast<int64_t>(i), *text}));
            }
            return lk::ok_status();
        });
        (void)connection->query_i64("PRAGMA wal_checkpoint(TRUNCATE)");
        const Clock::time_point start = Clock::now();
        timespec cpu_before{};
        ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu_before);
        auto stored = lk::storage::store_crawl(
            *connection, "bench", "http://x/", rows->size(),
            [&](const lk::storage::CrawlRowChunkVisitor& visit) -> lk::Status {
                for (size_t first = 0; first < rows->size(); first += 2048) {
                    std::vector<lk::analysis::CrawlRow> chunk(
                        rows->begin() + static_cast<ptrdiff_t>(first),
                        rows->begin() + static_cast<ptrdiff_t>(std::min(rows->size(), first + 2048)));
                    TRY_STATUS(visit(first, chunk));
                }
                return lk::ok_status();
            },
            std::string("job"));
        if (!stored.ok()) {
            std::fprintf(stderr, "store: %s\n", stored.message().c_str());
            return 1;
        }
        const double wall = seconds_since(start);
        timespec cpu_after{};
        ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu_after);
        const double cpu = static_cast<double>(cpu_after.tv_sec - cpu_before.tv_sec) +
                           static_cast<double>(cpu_after.tv_nsec - cpu_before.tv_nsec) / 1e9;
        std::printf("rows=%zu store=%.3f cpu=%.3f\n", rows->size(), wall, cpu);
        std::fflush(stdout);
        connection = lk::db::Connection::open(":memory:");
        for (const char* tail : {"", "-wal", "-shm"}) fs::remove(database + tail);
    }
    return 0;
}

// The child of the large-page run: one crawl_site without a job, its rows reduced to a digest
// of everything but their response times (which differ from run to run) and the labels the
// time decides.
int run_crawl_once(const std::string& url, uint64_t limit, uint64_t concurrency, size_t analysis_budget,
                   const std::string& dump) {
    lk::crawler::set_analysis_byte_budget(analysis_budget);
    lk::crawler::CrawlOptions options;
    options.concurrency = concurrency;
    options.renderJavascript = false;
    options.languageToolEnabled = false;
    const Clock::time_point start = Clock::now();
    auto rows = lk::crawler::crawl_site(url, limit, options, std::nullopt);
    if (!rows.ok()) {
        std::fprintf(stderr, "crawl_site: %s\n", rows.message().c_str());
        return 1;
    }
    uint64_t digest = 1469598103934665603u;  // FNV-1a over the rows' JSON
    std::ofstream out;
    if (!dump.empty()) out.open(dump, std::ios::trunc);
    for (lk::analysis::CrawlRow& row : *rows) {
        // The time and what it decides ("Slow response": a 30 MB body may take seconds).
        row.responseTimeMs = 0;
        row = lk::analysis::classify_crawl_row(std::move(row));
        auto text = lk::analysis::crawl_row_to_json(row);
        if (!text.ok()) return 1;
        for (unsigned char c : *text) digest = (digest ^ c) * 1099511628211u;
        if (out) out << text->substr(0, 2000) << "\n";
    }
    std::printf("rows=%zu digest=%016llx wall=%.3f\n", rows->size(), static_cast<unsigned long long>(digest),
                seconds_since(start));
    return 0;
}

// The parse bound's measure: the page analysis a crawl runs on every page (analyze_page with
// link discovery, as the crawl calls it), one thread, over every `step`-th page of the site as
// written, its thread CPU time against a bare Gumbo parse of the same page right before it.
// Prints the pages and the CPU seconds of each.
double thread_cpu_seconds() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

int run_analyse(const std::string& url, const fs::path& www, uint64_t pages, uint64_t step) {
    lk::crawler::CrawlOptions options;
    options.concurrency = 32;
    options.renderJavascript = false;
    options.languageToolEnabled = false;
    auto settings = lk::crawler::prepare_crawl(url, options);
    if (!settings.ok()) {
        std::fprintf(stderr, "prepare_crawl: %s\n", settings.message().c_str());
        return 1;
    }
    lk::crawler::PageAnalysisSettings analysis;
    analysis.content_exclusions = &settings->content_exclusions;
    analysis.page_size_limit = settings->effective.page_size_limit;
    double parse_cpu = 0, analysis_cpu = 0;
    uint64_t done = 0, links = 0;
    for (uint64_t n = 0; n < pages; n += std::max<uint64_t>(step, 1)) {
        const std::string path = "/p/" + std::to_string(n) + ".html";
        const std::string text = slurp_file((www / ("p/" + std::to_string(n) + ".html")).string());
        auto page_url = lk::url::parse(url.substr(0, url.size() - 1) + path);
        if (text.empty() || !page_url.ok()) continue;
        double t0 = thread_cpu_seconds();
        (void)lk::html::parse_with_gumbo_only(text);
        double t1 = thread_cpu_seconds();
        lk::analysis::CrawlRow row;
        row.url = page_url->href();
        row.status = 200;
        row.contentType = "text/html";
        lk::crawler::Frontier discovered;
        lk::crawler::PageInput input{.page_url = *page_url, .status = 200, .page_text = text};
        lk::crawler::analyze_page(input, analysis, row,
                                  [&](const lk::html::Document& document, std::string_view robots_meta,
                                      lk::analysis::CrawlRow& target) {
                                      lk::crawler::LinkDiscoveryContext context{
                                          *page_url, 1, settings->crawl_host, settings->effective.max_links_per_page,
                                          settings->normalization, discovered, 0, 0};
                                      lk::crawler::discover_links(document, robots_meta, context, target);
                                  });
        double t2 = thread_cpu_seconds();
        parse_cpu += t1 - t0;
        analysis_cpu += t2 - t1;
        links += row.outgoingUrls.size();
        ++done;
    }
    std::printf("pages=%llu parse=%.6f analysis=%.6f links=%llu\n", static_cast<unsigned long long>(done), parse_cpu,
                analysis_cpu, static_cast<unsigned long long>(links));
    return done ? 0 : 1;
}

// ---- Running one crawler ------------------------------------------------------------------

struct Measured {
    std::string tool;
    bool ran = false;
    bool stopped_at_budget = false;
    int exit_code = 0;
    double wall = 0;
    double cpu = 0;
    double peak_rss_mb = 0;
    uint64_t requests = 0;  // nginx access-log lines during the run
    std::string load_before, load_after;
    std::string note;
    // Larkspan only.
    uint64_t rows = 0;
    double crawl_phase = 0;
    double job_wall = 0;  // from the child's own clocks: start_crawl_job to its event
    double fold = -1;     // from the event to the end of the job's task (-1: the child does not say)
    double last_phase() const { return job_wall > crawl_phase ? job_wall - crawl_phase : 0; }
    double pages_per_s() const { return wall > 0 ? static_cast<double>(requests) / wall : 0; }
    double cpu_per_page() const { return requests ? cpu / static_cast<double>(requests) : 0; }
};

std::string loadavg() {
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return a + " " + b + " " + c;
}

uint64_t count_lines(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    uint64_t lines = 0;
    char buffer[1 << 16];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        for (std::streamsize i = 0; i < in.gcount(); ++i) lines += buffer[i] == '\n';
    }
    return lines;
}

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The cores the jobs and the bound's passes run on: all this program may use unless --cores.
size_t g_job_cores = 0;

size_t job_cores() { return g_job_cores ? g_job_cores : lk::usable_cores(); }

// The first `count` cores of this program's affinity, for a child about to exec.
void pin_to_first_cores(size_t count) {
    cpu_set_t mine, pinned;
    CPU_ZERO(&pinned);
    if (::sched_getaffinity(0, sizeof(mine), &mine) != 0) return;
    for (int cpu = 0; cpu < CPU_SETSIZE && static_cast<size_t>(CPU_COUNT(&pinned)) < count; ++cpu)
        if (CPU_ISSET(cpu, &mine)) CPU_SET(cpu, &pinned);
    (void)::sched_setaffinity(0, sizeof(pinned), &pinned);
}

// Runs argv to its end (or to the budget: SIGTERM to its group, SIGKILL five seconds later)
// with stdout and stderr in `log`; on the job cores when `on_job_cores`.
Measured run_child(const std::string& tool, std::vector<std::string> argv, const std::string& log,
                   const std::string& access_log, double budget_s, bool on_job_cores = false) {
    Measured m;
    m.tool = tool;
    m.load_before = loadavg();
    const uint64_t lines_before = count_lines(access_log);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    const Clock::time_point start = Clock::now();
    pid_t pid = ::fork();
    if (pid == 0) {
        ::setpgid(0, 0);
        if (on_job_cores && g_job_cores) pin_to_first_cores(g_job_cores);
        int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, 1);
        ::dup2(fd, 2);
        int null = ::open("/dev/null", O_RDONLY);
        ::dup2(null, 0);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    if (pid < 0) {
        m.note = "fork failed";
        return m;
    }
    int status = 0;
    struct rusage usage {};
    bool termed = false;
    Clock::time_point termed_at;
    for (;;) {
        pid_t done = ::wait4(pid, &status, WNOHANG, &usage);
        if (done == pid) break;
        if (budget_s > 0 && !termed && seconds_since(start) > budget_s) {
            ::kill(-pid, SIGTERM);
            termed = true;
            termed_at = Clock::now();
            m.stopped_at_budget = true;
            m.wall = seconds_since(start);
        }
        if (termed && seconds_since(termed_at) > 5) ::kill(-pid, SIGKILL);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!termed) m.wall = seconds_since(start);
    m.ran = true;
    m.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    m.cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
            static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    m.peak_rss_mb = static_cast<double>(usage.ru_maxrss) / 1024.0;
    // nginx writes each line as the request ends; a stopped peer's last lines are in already.
    m.requests = count_lines(access_log) - lines_before;
    m.load_after = loadavg();
    return m;
}

// ---- The run ------------------------------------------------------------------------------

// One pass of the parse bound's measure (run_analyse) in a child of its own.
struct AnalysisPass {
    uint64_t pages = 0;
    double parse_cpu = 0, analysis_cpu = 0;
    std::string load_before, load_after;
    double analysis_ms() const { return pages ? 1000 * analysis_cpu / static_cast<double>(pages) : 0; }
    double parse_ms() const { return pages ? 1000 * parse_cpu / static_cast<double>(pages) : 0; }
    // Every core analysing pages one after the other, nothing else: the crawl's ceiling.
    double bound_pages_per_s() const {
        return analysis_cpu > 0 ? static_cast<double>(job_cores()) * static_cast<double>(pages) / analysis_cpu : 0;
    }
};

struct SizeResult {
    uint64_t pages = 0;
    lk::bench::SiteFacts facts;
    double generate_s = 0;
    std::vector<Measured> tools;
    // The Larkspan jobs of this build and of the peer build, in the order they ran, and the
    // parse bound's passes, one before each pair of jobs and one after the last.
    std::vector<Measured> jobs;
    std::vector<AnalysisPass> analyses;
    double bound() const {
        double cpu = 0, pages_measured = 0;
        for (const AnalysisPass& a : analyses) {
            cpu += a.analysis_cpu;
            pages_measured += static_cast<double>(a.pages);
        }
        return cpu > 0 ? static_cast<double>(job_cores()) * pages_measured / cpu : 0;
    }
};

std::vector<std::string> split(const std::string& text, char sep) {
    std::vector<std::string> out;
    std::stringstream in(text);
    for (std::string item; std::getline(in, item, sep);)
        if (!item.empty()) out.push_back(item);
    return out;
}

std::string fixed(double v, int digits) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", digits, v);
    return buffer;
}

// Pages the parse bound's measure analyses (every n-th page of the site).
constexpr uint64_t kAnalysedPages = 2000;

SizeResult run_size(const std::string& self, uint64_t pages, uint64_t seed, const std::vector<std::string>& peers,
                    double budget, const std::string& peer_binary, int repeat) {
    SizeResult result;
    result.pages = pages;
    lk::testing::TempDir work;
    lk::testing::NginxOptions nginx;
    nginx.workers = 2;
    const std::string access_log = work.path() + "/access.log";
    // linkchecker holds itself to about 3 requests a second per host unless the server answers
    // with a "LinkChecker" header and its configuration allows more: both are given, so it is
    // measured at its own speed and not at its politeness limit.
    nginx.server_config = "    access_log " + access_log + ";\n    add_header LinkChecker crawl-bench always;\n" +
                          lk::bench::nginx_rules();
    lk::testing::NginxSite site(nginx);
    if (!site.ready()) {
        std::cerr << "nginx did not start: " << site.output() << "\n";
        std::exit(1);
    }
    std::cerr << "generating " << pages << " pages...\n";
    const Clock::time_point gen = Clock::now();
    result.facts = lk::bench::generate_site(site.folder() + "/www", lk::bench::SiteShape{pages, seed});
    result.generate_s = seconds_since(gen);
    std::cerr << "  " << result.facts.pages << " pages, " << result.facts.bytes / (1024 * 1024) << " MB in "
              << fixed(result.generate_s, 1) << " s\n";
    // Warm the page cache so the first crawler does not pay for the disk.
    for (const auto& entry : fs::recursive_directory_iterator(site.folder() + "/www"))
        if (entry.is_regular_file()) (void)count_lines(entry.path().string());
    const std::string start = site.url("/");

    // This build's job and the peer build's, `repeat` times, the order alternating; the parse
    // bound's measure on the same pages before each pair and after the last.
    auto analyse = [&] {
        AnalysisPass pass;
        const std::string log = work.path() + "/analyse.log";
        const uint64_t step = std::max<uint64_t>(1, pages / kAnalysedPages);
        std::cerr << "parse bound: every " << step << "th page, one thread...\n";
        pass.load_before = loadavg();
        Measured m = run_child("analyse", {self, "analyse", start, site.folder() + "/www", std::to_string(pages),
                                           std::to_string(step)},
                               log, access_log, 0, true);
        pass.load_after = loadavg();
        unsigned long long analysed = 0;
        const std::string out = slurp(log);
        if (m.exit_code != 0 ||
            std::sscanf(out.c_str(), "pages=%llu parse=%lf analysis=%lf", &analysed, &pass.parse_cpu, &pass.analysis_cpu) != 3)
            std::cerr << "analysis failed: " << out << "\n";
        pass.pages = analysed;
        result.analyses.push_back(pass);
    };
    auto job = [&](const std::string& who, const std::string& binary) {
        const fs::path dir = work.path() + "/larkspan-" + std::to_string(result.jobs.size());
        fs::create_directories(dir);
        std::cerr << who << " job...\n";
        Measured m =
            run_child(who, {binary, "job", start, dir.string()}, work.path() + "/larkspan.log", access_log, 0, true);
        const std::string out = slurp(work.path() + "/larkspan.log");
        unsigned long long rows = 0;
        double wall = 0, crawl = 0;
        double fold = -1;
        if (std::sscanf(out.c_str(), "rows=%llu wall=%lf crawl=%lf fold=%lf", &rows, &wall, &crawl, &fold) >= 3) {
            m.rows = rows;
            m.crawl_phase = crawl;
            m.job_wall = wall;
            m.fold = fold;
        }
        if (m.exit_code != 0) m.note = "failed: " + out.substr(0, 400);
        std::cerr << out.substr(0, 200) << "\n";
        fs::remove_all(dir);
        result.jobs.push_back(m);
    };
    for (int rep = 0; rep < std::max(1, repeat); ++rep) {
        analyse();
        const bool peer_first = !peer_binary.empty() && rep % 2 == 1;
        if (peer_first) job("peer", peer_binary);
        job("this build", self);
        if (!peer_binary.empty() && !peer_first) job("peer", peer_binary);
    }
    analyse();
    result.tools.push_back(result.jobs.front());
    result.tools.front().tool = "larkspan";
    for (const std::string& peer : peers) {
        std::cerr << peer << "...\n";
        const std::string log = work.path() + "/" + peer + ".log";
        Measured m;
        if (peer == "wget2") {
            const std::string out = work.path() + "/wget2";
            m = run_child(peer,
                          {"wget2", "--recursive", "--level=0", "--max-threads=32", "--no-verbose", "--delete-after",
                           "--no-host-directories", "--directory-prefix=" + out, start},
                          log, access_log, budget);
        } else if (peer == "linkchecker") {
            const std::string config = work.write("linkcheckerrc", "[checking]\nmaxrequestspersecond=100000\n");
            m = run_child(peer,
                          {"linkchecker", "--config=" + config, "--threads=32", "--recursion-level=-1", "--no-status",
                           "--no-warnings", "--output=none", start},
                          log, access_log, budget);
        } else if (peer == "scrapy") {
            m = run_child(peer,
                          {"scrapy", "runspider", LARKSPAN_CRAWL_SPIDER, "-a", "start=" + start, "-s",
                           "CONCURRENT_REQUESTS=32", "-s", "CONCURRENT_REQUESTS_PER_DOMAIN=32", "-s", "LOG_LEVEL=ERROR",
                           "-s", "TELNETCONSOLE_ENABLED=False"},
                          log, access_log, budget);
        } else {
            std::cerr << "unknown peer " << peer << "\n";
            continue;
        }
        if (m.exit_code == 127) m.note = "not installed (scripts/setup installs it)";
        result.tools.push_back(m);
    }
    return result;
}

// Pages of `megabytes` each: headings, paragraphs of words and a link back every few hundred
// paragraphs, the shape of a long generated page (a catalogue, a log, an archive).
std::string large_page(size_t index, size_t megabytes) {
    std::string page = "<!doctype html><html lang=en><head><title>Large page " + std::to_string(index) +
                       "</title><meta name=description content='A large page'></head><body><h1>Large page " +
                       std::to_string(index) + "</h1>\n";
    const size_t target = megabytes * 1024 * 1024;
    for (size_t p = 0; page.size() < target; ++p) {
        if (p % 200 == 0) page += "<h2>Section " + std::to_string(p / 200) + "</h2>\n";
        page += "<p>Entry " + std::to_string(p) + " of the archive, with words that fill a line of text as any " +
                "listing would, <b>some bold</b> and <i>some set in italics</i>";
        if (p % 300 == 0) page += ", and <a href='/'>a link home</a>";
        page += ".</p>\n";
    }
    return page + "</body></html>\n";
}

// Four large pages behind a home page, crawled at concurrency 8 (pages analysed side by side
// within the budget), at concurrency 8 without a budget (as before the budget), and at
// concurrency 1 (the reference for the rows). Each crawl is a child of its own, so its peak
// resident memory is its own.
int run_large_pages(const std::string& self, size_t count, size_t megabytes) {
    lk::testing::NginxSite site;
    if (!site.ready()) {
        std::cerr << "nginx did not start: " << site.output() << "\n";
        return 1;
    }
    std::string home = "<!doctype html><html lang=en><head><title>Large pages</title></head><body><h1>Home</h1>";
    for (size_t i = 0; i < count; ++i) {
        home += "<a href='/large-" + std::to_string(i) + ".html'>page</a>";
        site.add_page("large-" + std::to_string(i) + ".html", large_page(i, megabytes));
    }
    site.add_page("index.html", home + "</body></html>\n");
    lk::testing::TempDir work;
    const std::string access_log = work.path() + "/none.log";
    std::ofstream(access_log).flush();
    const std::string limit = std::to_string(count + 1);
    struct Run {
        std::string name;
        std::string concurrency;
        std::string budget;
    };
    const std::vector<Run> runs{{"concurrency 8, analysis budget", "8", std::to_string(lk::crawler::kAnalysisByteBudget)},
                                {"concurrency 8, no budget", "8", std::to_string(SIZE_MAX)},
                                {"concurrency 1", "1", std::to_string(lk::crawler::kAnalysisByteBudget)}};
    std::ostringstream md;
    const auto now = std::time(nullptr);
    char date[64];
    std::strftime(date, sizeof date, "%Y-%m-%d %H:%M UTC", std::gmtime(&now));
    md << "Run " << date << " on " << lk::usable_cores() << " cores: " << count << " pages of "
       << megabytes << " MB and a home page, limit " << limit << ".\n\n"
       << "| crawl | rows | rows' digest | wall s | peak RSS MB | load before → after |\n|---|---:|---|---:|---:|---|\n";
    std::string reference;
    bool equal = true;
    for (const Run& run : runs) {
        std::cerr << run.name << "...\n";
        const std::string log = work.path() + "/run.log";
        // Each run's rows (cut to 2,000 characters a row) stay beside the log for a look.
        const std::string rows_file = "/tmp/crawl-bench-large-" + run.concurrency + "-" + run.budget + ".rows";
        Measured m = run_child(run.name, {self, "crawl-once", site.url("/"), limit, run.concurrency, run.budget, rows_file},
                               log, access_log, 0);
        const std::string out = slurp(log);
        unsigned long long rows = 0;
        char digest[32] = {};
        double wall = 0;
        if (m.exit_code != 0 || std::sscanf(out.c_str(), "rows=%llu digest=%16s wall=%lf", &rows, digest, &wall) != 3) {
            std::cerr << "failed: " << out << "\n";
            return 1;
        }
        if (reference.empty()) reference = digest;
        equal = equal && reference == digest;
        md << "| " << run.name << " | " << rows << " | " << digest << " | " << fixed(m.wall, 1) << " | "
           << fixed(m.peak_rss_mb, 0) << " | " << m.load_before << " → " << m.load_after << " |\n";
    }
    md << "\nRows " << (equal ? "equal" : "DIFFER") << " in every run (all fields but the response time and the "
       << "label it decides).\n";
    std::cout << md.str();
    return equal ? 0 : 1;
}

std::string report(const std::vector<SizeResult>& sizes, uint64_t seed, double budget) {
    std::ostringstream md;
    const auto now = std::time(nullptr);
    char date[64];
    std::strftime(date, sizeof date, "%Y-%m-%d %H:%M UTC", std::gmtime(&now));
    md << "Run " << date << " on " << lk::usable_cores() << " cores"
       << (g_job_cores ? ", the Larkspan jobs and the parse bound's passes on " + std::to_string(g_job_cores) + " of them"
                       : std::string())
       << ", seed " << seed << ", peer budget " << fixed(budget, 0) << " s. Load is the 1, 5 and 15 minute load average before and after "
       << "each crawler.\n";
    for (const SizeResult& size : sizes) {
        const Measured& ours = size.tools.front();
        md << "\n### " << size.pages << " pages\n\n"
           << "Site: " << size.facts.pages << " HTML files (" << size.facts.bytes / (1024 * 1024) << " MB, "
           << size.facts.links << " anchors, " << size.facts.noindex << " noindex), " << size.facts.images
           << " images, " << size.facts.redirects << " redirect and " << size.facts.missing
           << " missing addresses; generated in " << fixed(size.generate_s, 1) << " s.\n\n"
           << "| crawler | requests | wall s | pages/s | CPU ms/page | peak RSS MB | Larkspan's pages/s ÷ this | load before → after |\n"
           << "|---|---:|---:|---:|---:|---:|---:|---|\n";
        for (const Measured& m : size.tools) {
            const double ratio = m.pages_per_s() > 0 ? ours.pages_per_s() / m.pages_per_s() : 0;
            md << "| " << m.tool << (m.stopped_at_budget ? " (stopped at budget)" : "")
               << (m.note.empty() ? "" : " — " + m.note) << " | " << m.requests << " | " << fixed(m.wall, 1) << " | "
               << fixed(m.pages_per_s(), 0) << " | " << fixed(m.cpu_per_page() * 1000, 2) << " | "
               << fixed(m.peak_rss_mb, 0) << " | " << fixed(ratio, 2) << " | " << m.load_before << " → "
               << m.load_after << " |\n";
        }
        if (!size.analyses.empty()) {
            md << "\nParse bound (the page analysis with link discovery, one thread, every "
               << std::max<uint64_t>(1, size.pages / kAnalysedPages) << "th page; bound = "
               << job_cores() << " cores ÷ its CPU per page):";
            for (const AnalysisPass& a : size.analyses)
                md << " " << fixed(a.analysis_ms(), 2) << " ms a page (" << fixed(a.analysis_ms() / std::max(a.parse_ms(), 1e-9), 2)
                   << " × a bare parse, load " << a.load_before << ");";
            md << " bound " << fixed(size.bound(), 0) << " pages/s.\n\n"
               << "Wall and pages/s are the child's, to its exit: for this build that includes the fold-back of "
                  "the log after the finished event (its own column), which the peer did before its event.\n\n"
               << "| build | rows | wall s | pages/s | CPU ms/page | peak RSS MB | last phase s (share) | after the event s | ÷ parse bound | load before → after |\n"
               << "|---|---:|---:|---:|---:|---:|---:|---:|---:|---|\n";
            for (const Measured& m : size.jobs) {
                md << "| " << m.tool << (m.note.empty() ? "" : " — " + m.note) << " | " << m.rows << " | "
                   << fixed(m.wall, 1) << " | " << fixed(m.pages_per_s(), 0) << " | " << fixed(m.cpu_per_page() * 1000, 2)
                   << " | " << fixed(m.peak_rss_mb, 0) << " | " << fixed(m.last_phase(), 2) << " ("
                   << fixed(m.job_wall > 0 ? 100 * m.last_phase() / m.job_wall : 0, 1) << " %) | "
                   << (m.fold >= 0 ? fixed(m.fold, 2) : std::string("—")) << " | "
                   << fixed(size.bound() > 0 ? m.pages_per_s() / size.bound() : 0, 2) << " | " << m.load_before << " → "
                   << m.load_after << " |\n";
            }
            // Each of this build's jobs against the peer's job next to it.
            bool any = false;
            for (size_t i = 0; i + 1 < size.jobs.size(); i += 2) {
                const Measured& a = size.jobs[i];
                const Measured& b = size.jobs[i + 1];
                const Measured& ours_job = a.tool == "this build" ? a : b;
                const Measured& old_job = a.tool == "this build" ? b : a;
                if (ours_job.tool != "this build" || old_job.tool != "peer") continue;
                if (!any) {
                    md << "\n| pair | pages/s new ÷ old | CPU/page new ÷ old | peak RSS new ÷ old | last phase new ÷ old | ÷ parse bound new, old |\n"
                       << "|---|---:|---:|---:|---:|---|\n";
                    any = true;
                }
                auto ratio = [](double x, double y) { return y > 0 ? x / y : 0; };
                md << "| " << i / 2 + 1 << (a.tool == "peer" ? " (peer first)" : " (this build first)") << " | "
                   << fixed(ratio(ours_job.pages_per_s(), old_job.pages_per_s()), 2) << " | "
                   << fixed(ratio(ours_job.cpu_per_page(), old_job.cpu_per_page()), 2) << " | "
                   << fixed(ratio(ours_job.peak_rss_mb, old_job.peak_rss_mb), 2) << " | "
                   << fixed(ratio(ours_job.last_phase(), old_job.last_phase()), 2) << " | "
                   << fixed(ratio(ours_job.pages_per_s(), size.bound()), 2) << ", "
                   << fixed(ratio(old_job.pages_per_s(), size.bound()), 2) << " |\n";
            }
        }
        if (ours.wall > 0 && ours.crawl_phase > 0) {
            md << "\nLarkspan job: " << ours.rows << " rows; the crawl took " << fixed(ours.crawl_phase, 1)
               << " s and the job's last phase (duplicates, last checkpoint, final store, state) "
               << fixed(ours.wall - ours.crawl_phase, 2) << " s, "
               << fixed(100 * (ours.wall - ours.crawl_phase) / ours.wall, 1) << " % of the job's wall time "
               << "(measured inside the child; its wall above includes process start).\n";
        }
    }
    return md.str();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "job") return run_job(argv[2], argv[3]);
    if (argc == 5 && std::string(argv[1]) == "store") return run_store(argv[2], argv[3], std::stoi(argv[4]));
    if ((argc == 6 || argc == 7) && std::string(argv[1]) == "crawl-once")
        return run_crawl_once(argv[2], std::stoull(argv[3]), std::stoull(argv[4]), std::stoull(argv[5]),
                              argc == 7 ? argv[6] : "");
    if ((argc == 2 || argc == 4) && std::string(argv[1]) == "large-pages") {
        ::setenv("ALLOW_PRIVATE_OUTBOUND", "true", 1);
        return run_large_pages(fs::canonical("/proc/self/exe").string(), argc == 4 ? std::stoull(argv[2]) : 4,
                               argc == 4 ? std::stoull(argv[3]) : 30);
    }
    if (argc == 6 && std::string(argv[1]) == "analyse") {
        ::setenv("ALLOW_PRIVATE_OUTBOUND", "true", 1);
        return run_analyse(argv[2], argv[3], std::stoull(argv[4]), std::stoull(argv[5]));
    }
    if ((argc == 4 || argc == 5) && std::string(argv[1]) == "generate") {
        const lk::bench::SiteFacts facts = lk::bench::generate_site(
            argv[2], lk::bench::SiteShape{std::stoull(argv[3]), argc == 5 ? std::stoull(argv[4]) : 1});
        std::cout << facts.pages << " pages, " << facts.images << " images, " << facts.bytes << " bytes\n"
                  << "nginx rules:\n" << lk::bench::nginx_rules();
        return 0;
    }
    std::vector<uint64_t> sizes{20000};
    uint64_t seed = 1;
    double budget = 240;
    std::vector<std::string> peers{"wget2", "linkchecker", "scrapy"};
    std::string write, peer_binary;
    int repeat = 1;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i], value = argv[i + 1];
        if (flag == "--pages") {
            sizes.clear();
            for (const std::string& s : split(value, ',')) sizes.push_back(std::stoull(s));
        } else if (flag == "--seed") {
            seed = std::stoull(value);
        } else if (flag == "--peer-budget") {
            budget = std::stod(value);
        } else if (flag == "--peers") {
            peers = value == "none" ? std::vector<std::string>{} : split(value, ',');
        } else if (flag == "--write") {
            write = value;
        } else if (flag == "--peer") {
            peer_binary = fs::canonical(value).string();
        } else if (flag == "--repeat") {
            repeat = std::stoi(value);
        } else if (flag == "--cores") {
            g_job_cores = std::min<size_t>(std::stoull(value), lk::usable_cores());
        } else {
            std::cerr << "unknown flag " << flag << "\n";
            return 2;
        }
    }
    // Loopback is a private destination: the crawl must be allowed to reach it.
    ::setenv("ALLOW_PRIVATE_OUTBOUND", "true", 1);
    const std::string self = fs::canonical("/proc/self/exe").string();
    std::vector<SizeResult> results;
    for (uint64_t pages : sizes) results.push_back(run_size(self, pages, seed, peers, budget, peer_binary, repeat));
    const std::string text = report(results, seed, budget);
    std::cout << text;
    if (!write.empty()) {
        std::string doc = slurp(write);
        const std::string marker = "<!-- results -->";
        const size_t at = doc.find(marker);
        doc = (at == std::string::npos ? doc + "\n" + marker + "\n" : doc.substr(0, at + marker.size()) + "\n") + text;
        std::ofstream(write, std::ios::trunc) << doc;
    }
    return 0;
}
