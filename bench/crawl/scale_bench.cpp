// Crawl-size benchmark: one Larkspan job (start_crawl_job, full analysis, live rows,
// checkpoints, the final store) per site size, against a loopback page server of our own that
// makes every page when it is asked for (site_generator's generated_answer), so a million-page
// site needs no disk and every run gets the same pages for a seed.
//
//   crawl_scale_bench [--pages 20000,100000,1000000] [--seed 1] [--peer BINARY [--together]] [--write docs/bench-crawl.md]
//
// --peer runs another build's `BINARY job URL DIR` (crawl_bench of an earlier commit, whose child
// prints "rows=N wall=W crawl=C") against the same server right after each of our jobs, so the
// two are compared on the same machine at the same load; with --together the two jobs run at
// the same time, each against a server of its own (half the time, both under each other's load).
// Each job runs in a child process, so its wall time, CPU time and peak resident memory come from
// the kernel's accounting of that child alone; requests are counted by the server. While the job
// runs, the child reads a page of 100 live rows at a random offset every 200 ms through
// get_live_crawl_page and reports the median time of those reads; the rows a checkpoint holds
// come from the database.
//
// `crawl_scale_bench job URL DIR` is the child.
//
//   crawl_scale_bench kill-resume [--pages 100000] [--seed 1] [--write docs/bench-crawl.md]
//
// kills a job with SIGKILL once the server has answered half the site's pages, then starts a
// child that brings the job back as the application's start-up does (restore_crawl_jobs) and
// lets it run to its end; the stored crawl must hold every URL of the site exactly once, at
// positions 0 .. n-1. An uninterrupted job over the same server gives the expected rows.
// `crawl_scale_bench resume DIR` is that second child.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/http/child_process.h"
#include "lib/crawler/crawl_site.h"
#include "lib/crawler/job_state.h"
#include "lib/crawler/jobs.h"
#include "lib/crawler/live_rows.h"
#include "lib/crawler/restore.h"
#include "lib/shell/schema_batch.h"
#include "platform/base/cores.h"
#include "platform/db/connection.h"
#include "site_generator.h"
#include "task_end.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

std::string fixed(double v, int digits) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", digits, v);
    return buffer;
}

std::string loadavg() {
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return a + " " + b + " " + c;
}

// ---- The page server ----------------------------------------------------------------------

// HTTP/1.1 with keep-alive, one thread per connection (the crawl keeps about 32 open), GET only.
class PageServer {
public:
    explicit PageServer(lk::bench::SiteShape shape) : shape_(shape) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = 0;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd_, 256) != 0) {
            std::perror("page server");
            std::exit(1);
        }
        socklen_t length = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        acceptor_ = std::thread([this] { accept_loop(); });
    }
    ~PageServer() {
        stopping_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        acceptor_.join();
    }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    uint64_t requests() const { return requests_.load(); }

private:
    void accept_loop() {
        while (!stopping_) {
            const int client = ::accept(fd_, nullptr, nullptr);
            if (client < 0) {
                if (stopping_) return;
                continue;
            }
            int one = 1;
            ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            std::thread([this, client] { serve(client); }).detach();
        }
    }

    // Requests end at the blank line; anything past 64 KiB of head closes the connection.
    void serve(int client) {
        std::string buffer;
        char chunk[16384];
        for (;;) {
            size_t end;
            while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
                if (buffer.size() > 65536) return finish(client);
                const ssize_t got = ::recv(client, chunk, sizeof chunk, 0);
                if (got <= 0) return finish(client);
                buffer.append(chunk, static_cast<size_t>(got));
            }
            const std::string head = buffer.substr(0, end);
            buffer.erase(0, end + 4);
            const size_t first_space = head.find(' ');
            const size_t second_space = head.find(' ', first_space + 1);
            if (first_space == std::string::npos || second_space == std::string::npos) return finish(client);
            std::string path = head.substr(first_space + 1, second_space - first_space - 1);
            if (const size_t query = path.find('?'); query != std::string::npos) path.resize(query);
            const lk::bench::GeneratedAnswer answer = lk::bench::generated_answer(path, shape_);
            std::string reply = "HTTP/1.1 " + std::to_string(answer.status) +
                                (answer.status == 200 ? " OK" : answer.status == 301 ? " Moved Permanently" : " Not Found") +
                                "\r\nContent-Type: " + answer.content_type +
                                "\r\nContent-Length: " + std::to_string(answer.body.size()) + "\r\n";
            if (!answer.location.empty()) reply += "Location: " + answer.location + "\r\n";
            reply += "\r\n";
            reply += answer.body;
            ++requests_;
            for (size_t sent = 0; sent < reply.size();) {
                const ssize_t n = ::send(client, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
                if (n <= 0) return finish(client);
                sent += static_cast<size_t>(n);
            }
        }
    }
    static void finish(int client) { ::close(client); }

    lk::bench::SiteShape shape_;
    int fd_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<uint64_t> requests_{0};
    std::thread acceptor_;
};

// ---- The Larkspan child -------------------------------------------------------------------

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
    // The event's payload, or none while the job runs.
    std::optional<std::string> wait_for(std::chrono::milliseconds time) {
        std::unique_lock<std::mutex> hold(mutex_);
        done_.wait_for(hold, time, [this] { return payload_.has_value(); });
        return payload_;
    }

private:
    fs::path dir_;
    std::mutex mutex_;
    std::condition_variable done_;
    std::optional<std::string> payload_;
};

std::atomic<int64_t> g_crawl_end_ns{0};
std::atomic<long> g_crawl_end_peak_kb{0};

using larkspan_bench::note_task_end;
using larkspan_bench::wait_for_task_end;

// A line of /proc/self/status ("VmHWM", "VmRSS") in kB.
long status_kb(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string want = std::string(field) + ":";
    while (std::getline(in, line))
        if (line.rfind(want, 0) == 0) return std::atol(line.c_str() + want.size());
    return 0;
}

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
    // The application keeps its shared connection open for its whole life; so does the bench.
    auto shared = lk::db::Connection::open(database);
    if (!shared.ok()) return 1;
    lk::crawler::set_crawl_end_hook([] {
        g_crawl_end_peak_kb = status_kb("VmHWM");
        g_crawl_end_ns = Clock::now().time_since_epoch().count();
        // The high-water mark starts again from here, so the one read at the job's end is the
        // end's own peak (the kernel's accounting of the whole child then is the larger of the two).
        std::ofstream("/proc/self/clear_refs") << "5";
    });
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
    // The live view's reads while the crawl runs: a page of 100 rows anywhere in the list.
    std::vector<double> reads_ms;
    std::mt19937_64 random(7);
    std::optional<std::string> payload;
    while (!(payload = host.wait_for(std::chrono::milliseconds(200)))) {
        if (g_crawl_end_ns.load() != 0) continue;  // the crawl is over: the list no longer grows
        auto status = lk::crawler::get_crawl_job("bench");
        const uint64_t rows = status.ok() && *status ? (*status)->urlCount : 0;
        if (rows < 100) continue;
        const uint64_t offset = random() % (rows - 99);
        const Clock::time_point before = Clock::now();
        auto page = lk::crawler::get_live_crawl_page("bench", offset, 100);
        const double ms = seconds_since(before) * 1000;
        if (page.ok() && page->rows.size() == 100) reads_ms.push_back(ms);
    }
    const double wall = seconds_since(start);
    const double crawl =
        std::chrono::duration<double>(Clock::time_point(Clock::duration(g_crawl_end_ns.load())) - start).count();
    auto status = lk::crawler::get_crawl_job("bench");
    const uint64_t rows = status.ok() && *status ? (*status)->urlCount : 0;
    double median = 0, worst = 0;
    if (!reads_ms.empty()) {
        std::sort(reads_ms.begin(), reads_ms.end());
        median = reads_ms[reads_ms.size() / 2];
        worst = reads_ms.back();
    }
    const double fold = wait_for_task_end();
    std::printf(
        "rows=%llu wall=%.3f crawl=%.3f reads=%zu median_ms=%.3f worst_ms=%.3f crawl_peak_mb=%.1f fold=%.3f "
        "end_peak_mb=%.1f\n%s\n",
        static_cast<unsigned long long>(rows), wall, crawl, reads_ms.size(), median, worst,
        static_cast<double>(g_crawl_end_peak_kb.load()) / 1024.0, fold, static_cast<double>(status_kb("VmHWM")) / 1024.0,
        payload->c_str());
    std::fflush(stdout);
    std::_Exit(payload->find("\"success\":true") == std::string::npos ? 1 : 0);
}

// The job a killed child left in DIR, brought back as the application's start-up brings it
// back, and waited for.
int run_resume(const fs::path& dir) {
    const std::string database = (dir / "quillfen.sqlite3").string();
    **lk::crawler::LOCAL_DB_PATH().lock() = database;
    auto shared = lk::db::Connection::open(database);
    if (!shared.ok()) return 1;
    BenchHost host(dir);
    const Clock::time_point start = Clock::now();
    if (lk::Status restored = lk::crawler::restore_crawl_jobs(host, database); !restored.ok()) {
        std::fprintf(stderr, "restore_crawl_jobs: %s\n", restored.message().c_str());
        return 1;
    }
    const double restore_s = seconds_since(start);
    std::optional<std::string> payload;
    while (!(payload = host.wait_for(std::chrono::milliseconds(500)))) {
    }
    auto status = lk::crawler::get_crawl_job("bench");
    const uint64_t rows = status.ok() && *status ? (*status)->urlCount : 0;
    std::printf("rows=%llu wall=%.3f restore=%.3f\n%s\n", static_cast<unsigned long long>(rows), seconds_since(start),
                restore_s, payload->c_str());
    std::fflush(stdout);
    std::_Exit(payload->find("\"success\":true") == std::string::npos ? 1 : 0);
}

// ---- The run ------------------------------------------------------------------------------

struct SizeResult {
    std::string who = "this build";
    uint64_t pages = 0;
    uint64_t requests = 0;
    uint64_t rows = 0;
    double wall = 0, crawl = 0, cpu = 0, peak_rss_mb = 0, crawl_peak_mb = 0, db_mb = 0;
    // The end's own peak (0 when the child does not report it), and the most the job's files
    // took on disk at once while it ran.
    double end_peak_mb = 0, disk_peak_bytes = 0;
    // The data file and the write-ahead log left beside it once the job ended, and the file's
    // bytes by table (an index's under its own name; "(free pages)" what the file holds unused).
    double file_bytes = 0, log_bytes = 0;
    std::vector<std::pair<std::string, double>> by_table;
    size_t reads = 0;
    double read_median_ms = 0, read_worst_ms = 0;
    std::string load_before, load_after, note;
    double pages_per_s() const { return wall > 0 ? static_cast<double>(requests) / wall : 0; }
};

// One child of this binary (or of the peer) with `args`, its output into `log`. With
// `kill_after`, the child is killed with SIGKILL once the server has answered that many more
// requests.
struct ChildRun {
    double wall = 0, cpu = 0, peak_rss_mb = 0;
    uint64_t requests = 0;
    int status = 0;
    bool killed = false;
    std::string out, load_before, load_after;
};

ChildRun run_child(PageServer& server, const std::string& binary, const std::vector<std::string>& args,
                   const std::string& log, uint64_t kill_after = 0) {
    ChildRun run;
    const uint64_t requests_before = server.requests();
    run.load_before = loadavg();
    const Clock::time_point start = Clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, 1);
        ::dup2(fd, 2);
        std::vector<char*> argv{const_cast<char*>(binary.c_str())};
        for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        ::execv(binary.c_str(), argv.data());
        ::_exit(127);
    }
    struct rusage usage {};
    if (kill_after > 0) {
        while (::wait4(pid, &run.status, WNOHANG, &usage) == 0) {
            if (server.requests() - requests_before >= kill_after) {
                ::kill(pid, SIGKILL);
                run.killed = true;
                ::wait4(pid, &run.status, 0, &usage);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    } else {
        ::wait4(pid, &run.status, 0, &usage);
    }
    run.wall = seconds_since(start);
    run.load_after = loadavg();
    run.requests = server.requests() - requests_before;
    run.cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
              static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    run.peak_rss_mb = static_cast<double>(usage.ru_maxrss) / 1024.0;
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    run.out = text.str();
    return run;
}

// The file's pages by the table or index they belong to (SQLite's dbstat table), largest first,
// with the free pages last.
std::vector<std::pair<std::string, double>> table_bytes(const fs::path& file) {
    std::vector<std::pair<std::string, double>> out;
    auto connection = lk::db::Connection::open(file.string());
    if (!connection.ok()) return out;
    auto rows = connection->query_rows(
        "SELECT name,SUM(pgsize) FROM dbstat GROUP BY name ORDER BY 2 DESC", {},
        [](lk::db::Statement& row) -> lk::Result<std::pair<std::string, double>> {
            TRY(std::string name, row.column_text(0));
            TRY(int64_t bytes, row.column_i64(1));
            return std::make_pair(std::move(name), static_cast<double>(bytes));
        });
    if (rows.ok()) out = std::move(rows).value();
    auto free_pages = connection->query_i64("PRAGMA freelist_count");
    auto page_size = connection->query_i64("PRAGMA page_size");
    if (free_pages.ok() && page_size.ok())
        out.emplace_back("(free pages)", static_cast<double>(*free_pages) * static_cast<double>(*page_size));
    return out;
}

SizeResult run_size(PageServer& server, const std::string& self, uint64_t pages) {
    SizeResult result;
    result.pages = pages;
    lk::testing::TempDir work;
    const fs::path dir = work.path() + "/larkspan";
    fs::create_directories(dir);
    std::cerr << "larkspan job over " << pages << " pages...\n";
    // The job's files on disk (the data file, its log, anything beside them), every 100 ms.
    std::atomic<bool> ended{false};
    std::jthread disk([&] {
        while (!ended.load()) {
            double bytes = 0;
            std::error_code gone;
            for (const auto& entry : fs::directory_iterator(dir, gone)) {
                const uintmax_t size = entry.file_size(gone);
                if (!gone) bytes += static_cast<double>(size);
            }
            result.disk_peak_bytes = std::max(result.disk_peak_bytes, bytes);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    ChildRun run = run_child(server, self, {"job", server.url("/"), dir.string()}, work.path() + "/larkspan.log");
    ended = true;
    disk.join();
    result.wall = run.wall;
    result.cpu = run.cpu;
    result.peak_rss_mb = run.peak_rss_mb;
    result.requests = run.requests;
    result.load_before = run.load_before;
    result.load_after = run.load_after;
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.is_regular_file()) result.db_mb += static_cast<double>(entry.file_size()) / (1024.0 * 1024.0);
    // Sizes first: opening the file below folds its log back in.
    std::error_code missing;
    result.file_bytes = static_cast<double>(fs::file_size(dir / "quillfen.sqlite3", missing));
    const uintmax_t log_size = fs::file_size(dir / "quillfen.sqlite3-wal", missing);
    result.log_bytes = missing ? 0 : static_cast<double>(log_size);
    result.by_table = table_bytes(dir / "quillfen.sqlite3");
    const std::string& out = run.out;
    std::cerr << out;
    unsigned long long rows = 0;
    double wall = 0;
    if (std::sscanf(out.c_str(), "rows=%llu wall=%lf crawl=%lf reads=%zu median_ms=%lf worst_ms=%lf crawl_peak_mb=%lf",
                    &rows, &wall, &result.crawl, &result.reads, &result.read_median_ms, &result.read_worst_ms,
                    &result.crawl_peak_mb) >= 3) {
        result.rows = rows;
        result.wall = wall;  // the job's own, from its start to its event
    }
    if (const size_t at = out.find("end_peak_mb="); at != std::string::npos)
        result.end_peak_mb = std::atof(out.c_str() + at + 12);
    // This build's child starts the high-water mark again at the crawl's end: the whole job's
    // peak is the larger of the crawl's and the end's. A peer that does not is measured whole.
    if (result.end_peak_mb > 0) result.peak_rss_mb = std::max(result.crawl_peak_mb, result.peak_rss_mb);
    else if (result.peak_rss_mb > result.crawl_peak_mb) result.end_peak_mb = result.peak_rss_mb;
    if (!WIFEXITED(run.status) || WEXITSTATUS(run.status) != 0) result.note = "failed: " + out.substr(0, 400);
    return result;
}

// What the newest stored crawl of a data file holds: its rows, their distinct URLs and the
// range of their positions.
struct StoredCrawl {
    int64_t rows = 0, distinct_urls = 0, first_position = -1, last_position = -1;
    std::string error;
};

StoredCrawl stored_crawl(const fs::path& dir) {
    StoredCrawl stored;
    auto connection = lk::db::Connection::open((dir / "quillfen.sqlite3").string());
    if (!connection.ok()) return StoredCrawl{0, 0, -1, -1, connection.message()};
    auto read = connection->query_row(
        "SELECT COUNT(*),COUNT(DISTINCT json_extract(row_json,'$.url')),COALESCE(MIN(position),-1),"
        "COALESCE(MAX(position),-1) FROM crawl_rows WHERE crawl_id=(SELECT MAX(id) FROM crawls)",
        {}, [&](lk::db::Statement& row) -> lk::Status {
            TRY(stored.rows, row.column_i64(0));
            TRY(stored.distinct_urls, row.column_i64(1));
            TRY(stored.first_position, row.column_i64(2));
            TRY(stored.last_position, row.column_i64(3));
            return lk::ok_status();
        });
    if (!read.ok()) stored.error = read.message();
    return stored;
}

int64_t checkpointed_rows(const fs::path& dir) {
    auto connection = lk::db::Connection::open((dir / "quillfen.sqlite3").string());
    if (!connection.ok()) return -1;
    auto count = connection->query_i64("SELECT COUNT(*) FROM crawl_job_rows");
    return count.ok() ? *count : -1;
}

std::string kill_resume(const std::string& self, uint64_t pages, uint64_t seed) {
    PageServer server(lk::bench::SiteShape{pages, seed});
    lk::testing::TempDir work;
    const fs::path whole = work.path() + "/whole", killed = work.path() + "/killed";
    fs::create_directories(whole);
    fs::create_directories(killed);
    std::cerr << "uninterrupted job over " << pages << " pages...\n";
    const ChildRun full = run_child(server, self, {"job", server.url("/"), whole.string()}, work.path() + "/whole.log");
    const StoredCrawl expected = stored_crawl(whole);
    std::cerr << "job killed after " << pages / 2 << " requests...\n";
    const ChildRun first = run_child(server, self, {"job", server.url("/"), killed.string()},
                                     work.path() + "/killed.log", pages / 2);
    const int64_t held = checkpointed_rows(killed);
    std::cerr << "resumed from " << held << " checkpointed rows...\n";
    const ChildRun second = run_child(server, self, {"resume", killed.string()}, work.path() + "/resumed.log");
    std::cerr << second.out;
    const StoredCrawl got = stored_crawl(killed);
    double restore_s = 0, resumed_wall = 0;
    unsigned long long rows = 0;
    std::sscanf(second.out.c_str(), "rows=%llu wall=%lf restore=%lf", &rows, &resumed_wall, &restore_s);
    const bool sound = got.error.empty() && got.rows > 0 && got.rows == got.distinct_urls && got.first_position == 0 &&
                       got.last_position == got.rows - 1 && got.rows == expected.rows;

    std::ostringstream md;
    char when[64];
    const std::time_t now = std::time(nullptr);
    std::strftime(when, sizeof when, "%Y-%m-%d %H:%M UTC", std::gmtime(&now));
    md << "Run " << when << " on " << lk::usable_cores() << " cores, seed " << seed << ", " << pages
       << " pages.\n\n"
       << "| run | requests | wall s | peak RSS MB | stored rows | distinct URLs | positions | load before → after |\n"
       << "|---|---:|---:|---:|---:|---:|---|---|\n"
       << "| uninterrupted | " << full.requests << " | " << fixed(full.wall, 1) << " | " << fixed(full.peak_rss_mb, 0)
       << " | " << expected.rows << " | " << expected.distinct_urls << " | " << expected.first_position << " .. "
       << expected.last_position << " | " << full.load_before << " → " << full.load_after << " |\n"
       << "| killed (SIGKILL) | " << first.requests << " | " << fixed(first.wall, 1) << " | "
       << fixed(first.peak_rss_mb, 0) << " | " << held << " checkpointed | | | " << first.load_before << " → "
       << first.load_after << " |\n"
       << "| resumed (start-up restore " << fixed(restore_s, 2) << " s) | " << second.requests << " | "
       << fixed(second.wall, 1) << " | " << fixed(second.peak_rss_mb, 0) << " | " << got.rows << " | "
       << got.distinct_urls << " | " << got.first_position << " .. " << got.last_position << " | "
       << second.load_before << " → " << second.load_after << " |\n\n"
       << (sound ? "Every URL of the uninterrupted crawl once, positions without a gap."
                 : "FAULT: the resumed crawl is not the uninterrupted one " + got.error)
       << (first.killed ? "" : " (the first job ended before it could be killed)") << "\n";
    return md.str();
}

std::string report(const std::vector<SizeResult>& results, uint64_t seed) {
    std::ostringstream md;
    char when[64];
    const std::time_t now = std::time(nullptr);
    std::strftime(when, sizeof when, "%Y-%m-%d %H:%M UTC", std::gmtime(&now));
    md << "Run " << when << " on " << lk::usable_cores()
       << " cores, seed " << seed << ", the generated pages served from memory by the bench's own server. Wall is the job's, "
          "from start_crawl_job to its event; load is the 1, 5 and 15 minute load average before and after.\n\n"
       << "| build | pages | rows | requests | wall s | pages/s | ÷ first size | CPU ms/page | peak RSS MB (crawl's, end's) | RSS KB/URL beyond 200 MB "
          "| last phase s (share) | data file bytes/row | disk peak MB (÷ file) | live page median ms (reads) | ÷ first size | load before → after |\n"
       << "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---|\n";
    const SizeResult* first = results.empty() ? nullptr : &results.front();
    for (const SizeResult& r : results) {
        const double last = r.wall - r.crawl;
        const double beyond = std::max(0.0, r.peak_rss_mb - 200) * 1024 / static_cast<double>(std::max<uint64_t>(r.rows, 1));
        md << "| " << r.who << " | " << r.pages << " | " << r.rows << " | " << r.requests << " | " << fixed(r.wall, 1) << " | "
           << fixed(r.pages_per_s(), 0) << " | " << fixed(r.pages_per_s() / std::max(first->pages_per_s(), 1e-9), 2) << " | "
           << fixed(r.requests ? r.cpu * 1000 / static_cast<double>(r.requests) : 0, 2) << " | " << fixed(r.peak_rss_mb, 0)
           << " (" << fixed(r.crawl_peak_mb, 0) << ", " << (r.end_peak_mb > 0 ? fixed(r.end_peak_mb, 0) : std::string("≤ crawl's"))
           << ") | " << fixed(beyond, 2) << " | " << fixed(last, 1) << " (" << fixed(r.wall > 0 ? 100 * last / r.wall : 0, 1)
           << " %) | " << fixed(r.db_mb * 1024 * 1024 / static_cast<double>(std::max<uint64_t>(r.rows, 1)), 0) << " | "
           << fixed(r.disk_peak_bytes / (1024.0 * 1024.0), 0) << " (" << fixed(r.disk_peak_bytes / std::max(r.file_bytes, 1.0), 2) << ") | "
           << fixed(r.read_median_ms, 2) << " (" << r.reads << ") | "
           << fixed(r.read_median_ms / std::max(first->read_median_ms, 1e-9), 2) << " | " << r.load_before << " → "
           << r.load_after << " |";
        if (!r.note.empty()) md << " " << r.note;
        md << "\n";
    }
    // Where the data file's bytes are, per row, and the log the job left.
    md << "\nThe data file after each job, bytes a row by table or index (objects under 1 % of the file left out), "
          "and the write-ahead log left beside it:\n\n"
       << "| build | pages | file bytes/row | log left MB | by table, bytes/row |\n|---|---:|---:|---:|---|\n";
    for (const SizeResult& r : results) {
        const double rows = static_cast<double>(std::max<uint64_t>(r.rows, 1));
        md << "| " << r.who << " | " << r.pages << " | " << fixed(r.file_bytes / rows, 0) << " | "
           << fixed(r.log_bytes / (1024.0 * 1024.0), 1) << " | ";
        bool first_entry = true;
        for (const auto& [name, bytes] : r.by_table) {
            if (bytes < 0.01 * r.file_bytes) continue;
            md << (first_entry ? "" : ", ") << name << " " << fixed(bytes / rows, 0);
            first_entry = false;
        }
        md << " |\n";
    }
    // Each size against its peer, run right after it on the same server.
    for (size_t i = 0; i + 1 < results.size(); ++i) {
        const SizeResult& ours = results[i];
        const SizeResult& peer = results[i + 1];
        if (ours.who != "this build" || peer.who != "peer" || peer.pages != ours.pages) continue;
        const double last = ours.wall - ours.crawl, peer_last = peer.wall - peer.crawl;
        md << "\n" << ours.pages << " pages, this build ÷ peer: pages/s " << fixed(ours.pages_per_s() / std::max(peer.pages_per_s(), 1e-9), 2)
           << ", peak RSS " << fixed(ours.peak_rss_mb / std::max(peer.peak_rss_mb, 1e-9), 2) << ", last phase "
           << fixed(last / std::max(peer_last, 1e-9), 2) << ".";
    }
    md << "\n";
    return md.str();
}

}  // namespace

// Puts `text` between the two markers of the note `path` (or at its end).
void write_between(const std::string& path, const std::string& open, const std::string& close, const std::string& text) {
    std::ifstream in(path);
    std::stringstream doc_text;
    doc_text << in.rdbuf();
    std::string doc = doc_text.str();
    const size_t at = doc.find(open), to = doc.find(close);
    if (at == std::string::npos || to == std::string::npos || to < at) {
        doc += "\n" + open + "\n" + text + close + "\n";
    } else {
        doc = doc.substr(0, at + open.size()) + "\n" + text + doc.substr(to);
    }
    std::ofstream(path, std::ios::trunc) << doc;
}

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "job") return run_job(argv[2], argv[3]);
    if (argc == 3 && std::string(argv[1]) == "resume") return run_resume(argv[2]);
    const bool resume_run = argc > 1 && std::string(argv[1]) == "kill-resume";
    if (resume_run) {
        --argc;
        ++argv;
    }
    std::vector<uint64_t> sizes{20000, 100000, 1000000};
    uint64_t seed = 1;
    bool pages_given = false;
    std::string write, peer;
    bool together = false;
    for (int i = 1; i < argc; i += 2) {
        const std::string flag = argv[i];
        if (flag == "--together") {
            together = true;
            --i;
            continue;
        }
        if (i + 1 >= argc) break;
        const std::string value = argv[i + 1];
        if (flag == "--pages") {
            pages_given = true;
            sizes.clear();
            std::stringstream in(value);
            for (std::string item; std::getline(in, item, ',');)
                if (!item.empty()) sizes.push_back(std::stoull(item));
        } else if (flag == "--seed") {
            seed = std::stoull(value);
        } else if (flag == "--peer") {
            peer = value;
        } else if (flag == "--write") {
            write = value;
        } else {
            std::cerr << "unknown flag " << flag << "\n";
            return 2;
        }
    }
    // Loopback is a private destination: the crawl must be allowed to reach it.
    ::setenv("ALLOW_PRIVATE_OUTBOUND", "true", 1);
    ::signal(SIGPIPE, SIG_IGN);
    const std::string self = fs::canonical("/proc/self/exe").string();
    if (resume_run) {
        const std::string text = kill_resume(self, pages_given && !sizes.empty() ? sizes.front() : 100000, seed);
        std::cout << text;
        if (!write.empty()) write_between(write, "<!-- resume results -->", "<!-- /resume results -->", text);
        return 0;
    }
    std::vector<SizeResult> results;
    for (uint64_t pages : sizes) {
        PageServer server(lk::bench::SiteShape{pages, seed});
        if (!peer.empty() && together) {
            // Both jobs at once, each on a server of its own (the server counts the requests).
            PageServer peer_server(lk::bench::SiteShape{pages, seed});
            SizeResult peer_result;
            std::jthread peer_job([&] { peer_result = run_size(peer_server, peer, pages); });
            results.push_back(run_size(server, self, pages));
            peer_job.join();
            results.push_back(std::move(peer_result));
            results.back().who = "peer";
            continue;
        }
        results.push_back(run_size(server, self, pages));
        if (!peer.empty()) {
            results.push_back(run_size(server, peer, pages));
            results.back().who = "peer";
        }
    }
    const std::string text = report(results, seed);
    std::cout << text;
    // Between its two markers, so the whole-crawl bench's results after its own marker stay.
    if (!write.empty()) write_between(write, "<!-- scale results -->", "<!-- /scale results -->", text);
    return 0;
}
