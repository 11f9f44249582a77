// Storing one crawl of 20,000 and of 100,000 realistic rows, and loading one of 20,000, on a
// database file set up as the application sets it up (WAL, synchronous NORMAL). Reports rows per second and the peak
// resident memory of each phase (the kernel's high-water mark, reset before the phase), the
// mean row JSON size and the 1-minute load average.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "lib/storage/store_crawl.h"
#include "lib/storage/stored_rows.h"
#include "platform/db/connection.h"
#include "support/machine.h"

namespace {

namespace fs = std::filesystem;
using lk::analysis::CrawlRow;

// The load benchmark stores and checks exactly this many rows; the store benchmark uses it and
// five times it, so changing it moves both sizes together.
constexpr int kRows = 20000;

// The fixed seed makes each call with the same count build the same rows, so figures from
// different runs describe the same data. The draws from `random` form one sequence: adding,
// removing or reordering one changes the values drawn after it, and with them the corpus being
// measured.
std::vector<CrawlRow> realistic_rows(int count = kRows) {
    std::mt19937 random(7);
    const std::vector<std::string> tabs = {"Internal", "Response Codes", "Page Titles", "Meta Description",
                                           "H1", "Canonicals", "Images", "Links", "Content", "Security"};
    const std::vector<std::string> labels = {"Missing", "Duplicate", "Over 60 characters", "Below 30 characters",
                                             "Multiple", "Missing canonical", "Low content pages", "No inlinks"};
    std::vector<CrawlRow> rows;
    rows.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        CrawlRow row;
        // The category repeats with period 97 while the product number is the row index, so URLs
        // are distinct: row 100 gets /category-3/product-100.
        std::string path = "/category-" + std::to_string(i % 97) + "/product-" + std::to_string(i);
        row.url = "https://shop.example.com" + path;
        // The first test wins where both divide the index: row 83 is a 404, row 100 a 301, and row
        // 4150, divisible by 50 and by 83, is a 301.
        row.status = i % 50 == 0 ? 301 : i % 83 == 0 ? 404 : 200;
        row.contentType = i % 9 == 0 ? "image/webp" : "text/html; charset=utf-8";
        row.title = "Product " + std::to_string(i) + " | Garden tools and outdoor equipment from the shop";
        row.description = "Buy product " + std::to_string(i) +
                          " online with free delivery over 50 EUR, a two-year warranty and easy returns from any store.";
        row.h1 = "Product " + std::to_string(i);
        row.h2 = "Technical details";
        row.canonical = i % 7 == 0 ? "" : row.url;
        row.wordCount = 200 + random() % 900;
        row.depth = 1 + random() % 5;
        row.internalLinks = 40 + random() % 40;
        row.externalLinks = random() % 6;
        row.inlinks = random() % 30;
        row.indexability = i % 11 == 0 ? "Non-Indexable" : "Indexable";
        row.sizeBytes = 30000 + random() % 90000;
        row.responseTimeMs = 80 + random() % 900;
        // Proportional to the page size at 0.0123 for each 10,000 bytes, so a row of 50,000 bytes
        // gets 0.0615.
        row.carbonEstimateGrams = 0.0123 * static_cast<double>(row.sizeBytes) / 10000.0;
        row.finalUrl = row.url;
        // The remainder by `count` keeps the linked product numbers within the range of the
        // generated rows. With 100,000 rows the largest product is 99,999 * 31 + 7 = 3,099,976,
        // well inside an int.
        for (int k = 0; k < 8; ++k)
            row.outgoingUrls.push_back("https://shop.example.com/category-" + std::to_string((i + k) % 97) + "/product-" +
                                       std::to_string((i * 31 + k) % count));
        row.externalOutgoingUrls = {"https://social.example.net/shop"};
        // Rows 0, 200, 400 and so on share one hash, which gives 100 equal hashes in 20,000 rows.
        // The other products are unsigned and wrap at 32 bits; because the multiplier is odd,
        // different indexes still give different numbers.
        row.contentHash = i % 200 == 0 ? "shared" : "h" + std::to_string(i * 2654435761u);
        row.contentFingerprint = std::to_string(random());
        row.language = "en";
        if (i % 13 == 0) row.securityIssues = {"Missing HSTS header"};
        if (i % 17 == 0) row.audit.htmlIssues = {"Duplicate id attribute"};
        // The index starts at 1 and ends at the last tab, so "Internal" is not listed twice.
        row.tabs = {"Internal", tabs[1 + random() % (tabs.size() - 1)]};
        // The number of issues, 0 to 2, is drawn once before the loop. The index starts at 2,
        // which leaves out "Internal" and "Response Codes". When both draws pick the same tab, its
        // entry holds both labels.
        for (int k = 0, n = static_cast<int>(random() % 3); k < n; ++k)
            row.issues[tabs[2 + random() % (tabs.size() - 2)]].push_back(labels[random() % labels.size()]);
        rows.push_back(std::move(row));
    }
    return rows;
}

// The mean size of the row JSON that crawl_rows holds for these rows.
double mean_row_json_bytes(const std::vector<CrawlRow>& rows) {
    // Serialises each row again only to measure its length. The rows must not be empty, because
    // the sum is divided by their number.
    double bytes = 0;
    for (const CrawlRow& row : rows) bytes += static_cast<double>(lk::analysis::crawl_row_to_json(row)->size());
    return bytes / static_cast<double>(rows.size());
}

// A database in a temporary directory of its own for one benchmark run. The connection is optional
// so that it can be opened after the directory exists and closed before the directory is removed.
struct Database {
    Database() {
        dir = fs::temp_directory_path() / ("larkspan-storage-bench-" + std::to_string(std::random_device()()));
        fs::create_directories(dir);
        connection.emplace(std::move(lk::db::Connection::open((dir / "bench.sqlite3").string())).value());
        // In SQLite the WAL mode is kept in the file, but synchronous and temp_store belong to the
        // connection, so a second connection would need them set again.
        auto made = connection->execute_batch(
            "PRAGMA journal_mode=WAL;PRAGMA synchronous=NORMAL;PRAGMA temp_store=MEMORY;"
            "CREATE TABLE IF NOT EXISTS crawls(id INTEGER PRIMARY KEY AUTOINCREMENT,project_id TEXT NOT NULL,start_url TEXT NOT NULL,url_count INTEGER NOT NULL,results_json TEXT NOT NULL,created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP);"
            "CREATE INDEX IF NOT EXISTS idx_crawls_project ON crawls(project_id,created_at DESC);");
        if (!made.ok()) std::fprintf(stderr, "%s\n", made.message().c_str());
    }
    ~Database() {
        // Closing comes first, so that SQLite is finished with the database and its WAL files
        // before they are deleted.
        connection.reset();
        // The overload that takes an error code does not throw when removal fails; an exception
        // leaving a destructor would end the program.
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
    fs::path dir;
    std::optional<lk::db::Connection> connection;
};

// The rows are built before the timed loop, so generating them costs no measured time. The
// iterations share one database, so the third crawl is stored beside the first two.
void BM_SaveCrawl(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    const std::vector<CrawlRow> rows = realistic_rows(count);
    Database db;
    double peak = 0;
    for (auto _ : state) {
        // The mark falls back to the current resident size, not to zero, so the peak still
        // includes the input rows held in memory. Resetting in each iteration and keeping the
        // maximum reports the costliest iteration.
        lk::bench::reset_peak_resident();
        auto id = lk::storage::store_crawl(*db.connection, "bench", "https://shop.example.com/", rows);
        if (!id.ok()) state.SkipWithError(id.message().c_str());
        peak = std::max(peak, lk::bench::peak_resident_megabytes());
    }
    // The library divides a rate counter by the measured time: three iterations of 20,000 rows
    // give 60,000, which over two seconds reads as 30,000 rows per second.
    state.counters["rows_per_s"] = benchmark::Counter(static_cast<double>(count) * static_cast<double>(state.iterations()),
                                                      benchmark::Counter::kIsRate);
    state.counters["peak_rss_mb"] = peak;
    // Done after the loop, because building the JSON here would otherwise add to the time and the
    // peak.
    state.counters["row_json_bytes"] = mean_row_json_bytes(rows);
    state.counters["load1"] = lk::bench::load_average();
}
// 20,000 rows, and 100,000 to show the cost grows with the rows, not faster.
BENCHMARK(BM_SaveCrawl)->Arg(kRows)->Arg(5 * kRows)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_LoadCrawl(benchmark::State& state) {
    Database db;
    int64_t id = 0;
    {
        // The inner block destroys the source rows before measuring starts, so the loaded rows are
        // not counted on top of a live second copy.
        const std::vector<CrawlRow> rows = realistic_rows();
        id = std::move(lk::storage::store_crawl(*db.connection, "bench", "https://shop.example.com/", rows)).value();
    }
    double peak = 0;
    for (auto _ : state) {
        lk::bench::reset_peak_resident();
        // Declared inside the loop, so one iteration's rows are released before the next load;
        // that release is part of the measured time.
        auto rows = lk::storage::load_stored_crawl(*db.connection, id);
        // A load that returns too few rows would look fast, so a wrong count is reported as an
        // error instead of a figure.
        if (!rows.ok() || rows->size() != static_cast<size_t>(kRows)) state.SkipWithError("load failed");
        benchmark::DoNotOptimize(rows);
        peak = std::max(peak, lk::bench::peak_resident_megabytes());
    }
    state.counters["rows_per_s"] = benchmark::Counter(static_cast<double>(kRows) * static_cast<double>(state.iterations()),
                                                      benchmark::Counter::kIsRate);
    state.counters["peak_rss_mb"] = peak;
    state.counters["load1"] = lk::bench::load_average();
}
// The iteration count is fixed instead of being left to the library, which keeps the run short and
// the work the same each time.
BENCHMARK(BM_LoadCrawl)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
