// load_crawl_page on one stored crawl of 100,000 rows: a page of a tab narrowed to an issue
// label and a search text, sorted by an index column. Each benchmark makes 200 calls with
// offsets spread over the result and reports the median, the first and the worst call, the
// median of the statements alone (the peer) with the ratio, and the 1-minute load average.

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "lib/analysis/crawl_row.h"
#include "lib/storage/page_query.h"
#include "lib/storage/store_crawl.h"
#include "platform/base/strings.h"
#include "platform/db/connection.h"
#include "support/machine.h"

namespace {

using lk::analysis::CrawlRow;

constexpr int kRows = 100000;
constexpr int kCalls = 200;

const char* const kSections[] = {"blog", "shop", "docs", "news", "help"};

// Rows shaped like a site crawl: every row in "Internal", a share of them with title,
// description or canonical issues, status, depth and word counts that vary.
CrawlRow make_row(int i) {
    CrawlRow row;
    const char* section = kSections[i % 5];
    row.url = lk::cat("https://www.example.com/", section, "/topic-", i / 7, "/page-", i);
    row.status = i % 50 == 0 ? 404 : (i % 23 == 0 ? 301 : 200);
    row.contentType = i % 40 == 0 ? "image/png" : "text/html; charset=utf-8";
    row.title = lk::cat("Page ", i, " about ", section, " and related subjects for readers");
    row.description = lk::cat("A description of page ", i, " in the ", section, " section.");
    row.h1 = lk::cat("Heading ", i);
    row.canonical = i % 9 == 0 ? "" : row.url;
    row.wordCount = static_cast<uint64_t>((i * 7919) % 4000);
    row.depth = static_cast<uint64_t>(i % 8);
    row.inlinks = static_cast<uint64_t>((i * 31) % 200);
    row.internalLinks = 40;
    row.externalLinks = 3;
    row.indexability = row.status == 200 ? "Indexable" : "Non-Indexable";
    row.outgoingUrls = {"https://www.example.com/", lk::cat("https://www.example.com/", section, "/")};
    row.tabs = {"Internal", "Page Titles", "Response Codes"};
    if (i % 3 == 0) row.issues["Page Titles"].push_back("Over 60 characters");
    if (i % 11 == 0) row.issues["Page Titles"].push_back("Duplicate");
    if (i % 9 == 0) row.issues["Canonicals"].push_back("Missing canonical");
    if (row.status == 404) row.issues["Response Codes"].push_back("Client Error (4xx)");
    return row;
}

struct StoredCrawl {
    std::filesystem::path path;
    lk::Guarded<lk::db::Connection>* db = nullptr;
    int64_t crawl_id = 0;
};

// One crawl stored once per process, on a database file as the application keeps it.
StoredCrawl& stored_crawl() {
    static StoredCrawl crawl = [] {
        StoredCrawl made;
        made.path = std::filesystem::temp_directory_path() / lk::cat("lk-page-bench-", ::getpid(), ".sqlite3");
        std::filesystem::remove(made.path);
        auto opened = lk::db::Connection::open(made.path.string());
        if (!opened.ok()) std::abort();
        lk::db::Connection connection = std::move(opened).value();
        if (!connection.execute_batch(
                "PRAGMA journal_mode=WAL;PRAGMA synchronous=NORMAL;PRAGMA temp_store=MEMORY;"
                "CREATE TABLE IF NOT EXISTS crawls(id INTEGER PRIMARY KEY AUTOINCREMENT,project_id TEXT NOT NULL,start_url TEXT NOT NULL,url_count INTEGER NOT NULL,results_json TEXT NOT NULL,created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP);"
                "CREATE INDEX IF NOT EXISTS idx_crawls_project ON crawls(project_id,created_at DESC);")
                 .ok()) {
            std::abort();
        }
        std::vector<CrawlRow> rows;
        rows.reserve(kRows);
        for (int i = 0; i < kRows; ++i) rows.push_back(make_row(i));
        auto stored = lk::storage::store_crawl(connection, "bench", "https://www.example.com/", rows);
        if (!stored.ok()) {
            std::fprintf(stderr, "store_crawl: %s\n", stored.message().c_str());
            std::abort();
        }
        made.crawl_id = *stored;
        // LK_BENCH_CACHE_KIB sets the page cache of the connection (SQLite's default is 2 MiB).
        if (const char* kib = std::getenv("LK_BENCH_CACHE_KIB")) {
            if (!connection.execute_batch(lk::cat("PRAGMA cache_size=-", std::atoi(kib))).ok()) std::abort();
        }
        made.db = new lk::Guarded<lk::db::Connection>(std::in_place, std::move(connection));
        return made;
    }();
    return crawl;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Each call of the command (load_crawl_page, which remembers the ordered matches of recent
// filters) is paired with its peer, the same page answered by the statements alone
// (query_crawl_page in a read transaction), so the ratio of the two medians comes from one run
// on one machine load.
void run_calls(benchmark::State& state, lk::storage::CrawlPageQuery query) {
    StoredCrawl& crawl = stored_crawl();
    query.crawlId = crawl.crawl_id;
    std::vector<double> ms;
    std::vector<double> peer_ms;
    int64_t total = 0;
    const double load_before = lk::bench::load_average();
    for (auto _ : state) {
        ms.clear();
        peer_ms.clear();
        for (int call = 0; call < kCalls; ++call) {
            query.offset = static_cast<uint64_t>((call * 37) % 50) * query.limit;
            const auto start = std::chrono::steady_clock::now();
            auto page = lk::storage::load_crawl_page(*crawl.db, query);
            const auto end = std::chrono::steady_clock::now();
            auto peer = [&] {
                auto connection = crawl.db->lock();
                if (!connection.ok()) std::abort();
                return (*connection)->read_transaction(
                    [&] { return lk::storage::query_crawl_page(**connection, query); });
            }();
            const auto peer_end = std::chrono::steady_clock::now();
            if (!page.ok() || !peer.ok()) {
                state.SkipWithError((page.ok() ? peer.message() : page.message()).c_str());
                return;
            }
            if (!(*page == *peer)) {
                state.SkipWithError("the command and the statements answered different pages");
                return;
            }
            total = page->total;
            benchmark::DoNotOptimize(page->rows.data());
            ms.push_back(std::chrono::duration<double, std::milli>(end - start).count());
            peer_ms.push_back(std::chrono::duration<double, std::milli>(peer_end - end).count());
        }
    }
    state.counters["median_ms"] = median(ms);
    state.counters["first_ms"] = ms.front();
    state.counters["worst_ms"] = *std::max_element(ms.begin(), ms.end());
    state.counters["peer_median_ms"] = median(peer_ms);
    state.counters["peer_over_command"] = median(peer_ms) / median(ms);
    state.counters["total"] = static_cast<double>(total);
    state.counters["load1"] = (load_before + lk::bench::load_average()) / 2;
}

// Tab, issue label, search text and a sort column: a label carried by a third of the crawl
// (33,334 candidate rows, 6,667 matching) ...
void BM_PageLabelOfAThirdQuerySort(benchmark::State& state) {
    run_calls(state, {.tab = "Page Titles", .issueFilter = "Over 60 characters", .query = " Blog ",
                      .sort = "words", .direction = "desc", .segment = "", .limit = 100});
}
// ... and one carried by an eleventh (9,091 candidates, 1,819 matching).
void BM_PageLabelOfAnEleventhQuerySort(benchmark::State& state) {
    run_calls(state, {.tab = "Page Titles", .issueFilter = "Duplicate", .query = " Blog ",
                      .sort = "words", .direction = "desc", .segment = "", .limit = 100});
}
// Heavier: the whole tab (every row) searched and sorted.
void BM_PageWholeTabQuerySort(benchmark::State& state) {
    run_calls(state, {.tab = "Internal", .issueFilter = "all", .query = "shop", .sort = "address",
                      .direction = "asc", .segment = "html", .limit = 100});
}
// Plain paging of the whole tab in stored order.
void BM_PageWholeTab(benchmark::State& state) {
    run_calls(state, {.tab = "Internal", .issueFilter = "all", .query = "", .sort = "", .direction = "",
                      .segment = "", .limit = 100});
}

BENCHMARK(BM_PageLabelOfAThirdQuerySort)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PageLabelOfAnEleventhQuerySort)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PageWholeTabQuerySort)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PageWholeTab)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // LK_KEEP_BENCH_DB=1 keeps the database file for a look at the query plans.
    if (std::getenv("LK_KEEP_BENCH_DB") == nullptr) {
        std::filesystem::remove(stored_crawl().path);
        std::filesystem::remove(stored_crawl().path.string() + "-wal");
        std::filesystem::remove(stored_crawl().path.string() + "-shm");
    } else {
        std::printf("kept %s\n", stored_crawl().path.c_str());
    }
    return 0;
}
