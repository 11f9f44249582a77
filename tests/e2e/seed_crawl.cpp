// Test tool: stores made-up crawls of one project into the application's database, through the
// same steps a finished crawl job takes (rows classified as the crawler classifies them,
// duplicate marks across the crawl, then store_crawl), so the results browser can be exercised
// on a large crawl without crawling anything. The same seed gives the same rows.
//
//   larkspan_seed_crawl --project <id> [--rows N] [--seed S] [--pair N] [--start-url URL]
//                       [--data-dir DIR]
//
// --data-dir is the application's data folder (default: the one the application itself uses,
// from XDG_DATA_HOME or HOME). --pair N first stores two crawls of N rows that differ in the
// title of one page (the older is the baseline), then the crawl of --rows rows, which is the
// newest. Prints one line per crawl: "crawl <id> rows <n>".

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fixtures/splitmix64.h"
#include "lib/analysis/classification.h"
#include "lib/analysis/content_text.h"
#include "lib/analysis/crawl_row.h"
#include "lib/analysis/duplicates.h"
#include "lib/config/app_config.h"
#include "lib/crawler/page_analysis.h"
#include "lib/shell/schema_batch.h"
#include "lib/shell/setup.h"
#include "lib/storage/store_crawl.h"
#include "platform/base/strings.h"
#include "platform/db/connection.h"

namespace {

using lk::analysis::CrawlRow;

// Builds a repeatable sequence of crawl rows and writes them crawl by crawl over one database
// connection. All variety in a crawl comes from a single Random, passed by reference from
// crawl_rows through page_row to words, so each draw moves the state for everything after it:
// adding, removing or reordering a draw changes the later rows for the same seed. Rows are
// classified one at a time first and compared with each other only once the set is complete. main
// checks the arguments before it touches the disk and stops with 1 at the first failure.
class Random : public lk::fixtures::SplitMix64 {
public:
    using SplitMix64::SplitMix64;
    // The result lies in 0 to n - 1. For n == 0 the modulo is skipped and next() is not called, so
    // that case leaves the sequence where it was.
    uint64_t below(uint64_t n) { return n == 0 ? 0 : next() % n; }
    // True with the given chance in a thousand.
    bool per_mille(uint64_t chance) { return below(1000) < chance; }
};

const char* const kSections[] = {"blog", "shop", "docs", "news", "help", "guides", "about", "events"};
const char* const kWords[] = {"garden", "river", "lantern", "copper", "meadow", "harbour", "signal", "orchard",
                              "violet", "summit", "timber", "canvas", "marble", "willow", "ember", "falcon"};

// Words are drawn with repetition. Two words give only 16 * 16 = 256 different texts, so short
// titles collide in a large crawl.
std::string words(Random& random, size_t count) {
    std::string out;
    for (size_t i = 0; i < count; ++i) {
        if (i != 0) out += ' ';
        out += kWords[random.below(std::size(kWords))];
    }
    return out;
}

// The fields a fetch and the page analysis fill in, spread so that every common finding occurs.
CrawlRow page_row(Random& random, const std::string& origin, size_t i) {
    CrawlRow row;
    const char* section = kSections[random.below(std::size(kSections))];
    // The row index ends the path, so no two rows of a crawl share a URL whatever section was
    // drawn. Row 35 in the shop section becomes shop/copper-2/page-35: 35 % 16 = 3 picks "copper"
    // and 35 / 16 = 2.
    row.url = lk::cat(origin, section, "/", kWords[i % std::size(kWords)], "-", i / 16, "/page-", i);
    // Only the first row has depth 0, and it makes no draw here; the others get 1 to 7.
    row.depth = i == 0 ? 0 : 1 + random.below(7);
    // Normally 40 to 639 ms; about one row in a hundred uses the wide range, up to 4039 ms. The
    // inner draw chooses the range before the outer one chooses the value.
    row.responseTimeMs = 40 + random.below(random.per_mille(10) ? 4000 : 600);
    row.cdnProvider = random.per_mille(300) ? "Cloudflare" : "";
    row.inlinks = random.per_mille(30) ? 0 : 1 + random.below(250);

    // One draw decides the sort of row, by consecutive bands out of 1000: 0-2 connection error,
    // 3-24 a 301, 25-32 a 302, 33-52 a 404, 53-57 a 500, 58-117 an image, and the rest HTML pages
    // with status 200. The branches below test the bands in rising order, so moving one limit
    // resizes its neighbour too.
    const uint64_t kind = random.below(1000);
    if (kind < 3) {
        row.status = 0;
        row.indexability = "Connection error";
        return row;
    }
    if (kind < 33) {
        row.status = kind < 25 ? 301 : 302;
        row.finalUrl = lk::cat(origin, section, "/moved-", i);
        row.contentType = "text/html; charset=utf-8";
        row.indexability = "Non-indexable: redirect";
        if (random.per_mille(100)) {
            row.indexability = "Non-indexable: redirect limit reached";
            row.audit.crawlLimitIssues.emplace_back("Redirect chain stopped at configured limit of 5 hops");
        }
        return row;
    }
    // Rows with 404 or 500 skip the image branch, whose band starts at 58, and go on to get
    // titles, text and links like an HTML page.
    row.status = kind < 53 ? 404 : kind < 58 ? 500 : 200;
    if (kind >= 58 && kind < 118) {
        row.contentType = random.per_mille(500) ? "image/png" : "image/jpeg";
        row.sizeBytes = 20'000 + random.below(400'000);
        row.missingAltCount = random.per_mille(400) ? 1 + random.below(3) : 0;
        row.indexability = "Indexable";
        row.carbonEstimateGrams = lk::crawler::carbon_estimate_grams(row.sizeBytes);
        return row;
    }
    row.contentType = "text/html; charset=utf-8";
    const uint64_t title_kind = random.below(100);
    // Of 100 rows about 3 have no title, 12 a two-word one that may repeat, 15 a long one, and 70
    // one ending in the row index, which keeps it unique.
    row.title = title_kind < 3    ? ""
                : title_kind < 15 ? words(random, 2)
                : title_kind < 30 ? lk::cat(words(random, 9), " | ", section, " and everything about it")
                                  : lk::cat(words(random, 3), " - ", section, " ", i);
    row.description = random.per_mille(80) ? "" : lk::cat("Read about ", words(random, 8 + random.below(14)), ".");
    row.h1 = random.per_mille(60) ? "" : lk::cat(words(random, 2), " ", i);
    row.h2 = random.per_mille(200) ? "" : words(random, 3);
    // About 8% have no canonical; of the others 4% point at the section's front page and the rest
    // at themselves.
    row.canonical = random.per_mille(80) ? "" : random.per_mille(40) ? lk::cat(origin, section, "/") : row.url;
    // The second draw is made only if the first fails: 2% have no words, 15% of the remainder have
    // 20 to 199, and the others 200 to 2999.
    row.wordCount = random.per_mille(20) ? 0 : random.per_mille(150) ? 20 + random.below(180) : 200 + random.below(2800);
    row.internalLinks = random.per_mille(10) ? 0 : 5 + random.below(60);
    row.externalLinks = random.below(8);
    row.sizeBytes = 8'000 + random.below(random.per_mille(5) ? 3'000'000 : 90'000);
    row.carbonEstimateGrams = lk::crawler::carbon_estimate_grams(row.sizeBytes);
    row.robots = random.per_mille(30) ? "noindex, nofollow" : "";
    // Status is tested before robots, so a 404 that also drew noindex is reported as a response
    // problem.
    row.indexability = row.status != 200 ? "Non-indexable: response"
                       : !row.robots.empty() ? "Non-indexable: noindex"
                                             : "Indexable";
    row.language = "en";
    row.hreflangCount = random.per_mille(100) ? 2 : 0;
    row.structuredDataCount = random.per_mille(350) ? 0 : 1 + random.below(3);
    // Every 40th page shares its text with another page: exact duplicates.
    const std::string content = i % 40 == 7 ? lk::cat("shared text ", i % 400) : lk::cat(row.title, " ", i);
    // Shared texts repeat every 400 rows: rows 47 and 447 both get "shared text 47", so the first
    // possible match, rows 7 and 407, needs a crawl of at least 408 rows. Any other content ends
    // in its own row index and stays distinct.
    row.contentHash = lk::crawler::content_hash_text(content);
    row.contentFingerprint = lk::analysis::simhash(content);
    // Targets follow from the row index alone and use no draws. Row 1 links to shop/page-7,
    // docs/page-20, news/page-33 and so on; the modulo limits page numbers to 0-4999, so large
    // crawls link to the same targets repeatedly.
    for (size_t link = 0; link < 6; ++link)
        row.outgoingUrls.push_back(lk::cat(origin, kSections[(i + link) % std::size(kSections)], "/page-",
                                           (i * 7 + link * 13) % 5000));
    if (row.externalLinks > 0) row.externalOutgoingUrls.push_back("https://elsewhere.example/");
    if (!lk::starts_with(origin, "https:")) row.securityIssues.emplace_back("Insecure HTTP");
    if (random.per_mille(400)) row.securityIssues.emplace_back("Missing HSTS");
    if (random.per_mille(250)) row.securityIssues.emplace_back("Missing CSP");
    if (random.per_mille(50)) row.javascriptErrors.emplace_back("Uncaught TypeError: x is undefined");
    if (random.per_mille(120)) row.audit.accessibilityIssues.emplace_back("Image without alternative text");
    if (random.per_mille(90)) row.audit.htmlIssues.emplace_back("Duplicate id attribute");
    if (random.per_mille(40)) row.audit.hreflangIssues.emplace_back("Missing return link");
    if (random.per_mille(30)) row.audit.structuredDataIssues.emplace_back("Product is missing required property name");
    if (random.per_mille(20)) row.audit.ampIssues.emplace_back("AMP page has no canonical link");
    if (random.per_mille(60)) row.audit.grammarIssues.emplace_back("Possible spelling mistake found");
    if (random.per_mille(5)) row.audit.grammarError = "Grammar service did not answer";
    // The string_view makes this compare the text, not the pointers. One shop page in ten has the
    // key with an empty value; the others run from 5.99 to 204.99.
    if (std::string_view(section) == "shop") row.customExtractions["price"] = random.per_mille(100) ? "" : lk::cat(5 + random.below(200), ".99");
    return row;
}

std::vector<CrawlRow> crawl_rows(uint64_t seed, const std::string& origin, size_t count) {
    Random random(seed);
    std::vector<CrawlRow> rows;
    rows.reserve(count);
    for (size_t i = 0; i < count; ++i) rows.push_back(lk::analysis::classify_crawl_row(page_row(random, origin, i)));
    // Must come after the loop, because a duplicate can be seen only when all rows are present.
    lk::analysis::materialize_cross_row_issues(rows);
    return rows;
}

// Takes the first match together with its value out of args, so whatever main finds left over is
// an error. A name given last, without a value, is never matched and stays behind, as does the
// second copy of a repeated flag.
std::optional<std::string> flag(std::vector<std::string_view>& args, std::string_view name) {
    for (size_t i = 0; i + 1 < args.size(); ++i) {
        if (args[i] == name) {
            std::string value(args[i + 1]);
            args.erase(args.begin() + static_cast<std::ptrdiff_t>(i), args.begin() + static_cast<std::ptrdiff_t>(i) + 2);
            return value;
        }
    }
    return std::nullopt;
}

int usage() {
    std::fprintf(stderr,
                 "usage: larkspan_seed_crawl --project <id> [--rows N] [--seed S] [--pair N] "
                 "[--start-url URL] [--data-dir DIR]\n");
    return 2;
}

bool store(lk::db::Connection& connection, const std::string& project, const std::string& start_url,
           const std::vector<CrawlRow>& rows) {
    auto stored = lk::storage::store_crawl(connection, project, start_url, rows);
    if (!stored.ok()) {
        std::fprintf(stderr, "store_crawl: %s\n", stored.message().c_str());
        return false;
    }
    std::printf("crawl %lld rows %zu\n", static_cast<long long>(*stored), rows.size());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string_view> args(argv + 1, argv + argc);
    const auto project = flag(args, "--project");
    const auto rows_text = flag(args, "--rows");
    const auto seed_text = flag(args, "--seed");
    const auto pair_text = flag(args, "--pair");
    const auto start_url = flag(args, "--start-url").value_or("https://fixture.example/");
    auto data_dir = flag(args, "--data-dir");
    if (!args.empty() || !project || project->empty()) return usage();
    const auto rows = lk::parse_u64(rows_text.value_or("100000"));
    const auto seed = lk::parse_u64(seed_text.value_or("1"));
    const auto pair = lk::parse_u64(pair_text.value_or("0"));
    // A pair of 0 means no pair, the same as leaving the flag out; 1 is refused.
    if (!rows || !seed || !pair || (*pair != 0 && *pair < 2)) return usage();
    if (!data_dir) {
        auto dir = lk::config::app_data_dir();
        if (!dir.ok()) {
            std::fprintf(stderr, "%s\n", dir.message().c_str());
            return 1;
        }
        data_dir = *dir;
    }
    std::string origin = start_url;
    // Row URLs are joined straight onto origin, so it has to end in a slash. store still receives
    // start_url as it was given.
    if (origin.empty() || origin.back() != '/') origin += '/';

    std::error_code error;
    std::filesystem::create_directories(*data_dir, error);
    if (error) {
        std::fprintf(stderr, "%s: %s\n", error.message().c_str(), data_dir->c_str());
        return 1;
    }
    auto opened = lk::db::Connection::open((std::filesystem::path(*data_dir) / lk::shell::kDatabaseFileName).string());
    if (!opened.ok()) {
        std::fprintf(stderr, "%s\n", opened.message().c_str());
        return 1;
    }
    lk::db::Connection connection = std::move(opened).value();
    // The application's own start-up schema, so the file works whether or not it has run yet.
    if (auto schema = connection.execute_batch(lk::shell::kSchemaBatch); !schema.ok()) {
        std::fprintf(stderr, "%s\n", schema.message().c_str());
        return 1;
    }

    const auto began = std::chrono::steady_clock::now();
    if (*pair != 0) {
        // Using the next seed gives the pair its own rows and leaves the main crawl the same with
        // or without --pair.
        std::vector<CrawlRow> baseline = crawl_rows(*seed + 1, origin, *pair);
        if (!store(connection, *project, start_url, baseline)) return 1;
        // The second of the pair: the same pages, one of them retitled.
        for (auto& row : baseline) {
            if (lk::contains(row.contentType, "text/html") && row.status == 200) {
                row.title += " (updated)";
                // The row was classified with its old title, so it is classified again before the
                // set is compared once more. If no row is an HTML page with status 200, nothing is
                // retitled.
                row = lk::analysis::classify_crawl_row(std::move(row));
                break;
            }
        }
        lk::analysis::materialize_cross_row_issues(baseline);
        if (!store(connection, *project, start_url, baseline)) return 1;
    }
    const auto seconds_since = [](std::chrono::steady_clock::time_point from) {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
    };
    // Covers the main crawl's rows only; time spent making the pair counts in the total alone.
    double making = 0;
    if (*rows != 0) {
        const auto made_from = std::chrono::steady_clock::now();
        const std::vector<CrawlRow> made = crawl_rows(*seed, origin, *rows);
        making = seconds_since(made_from);
        if (!store(connection, *project, start_url, made)) return 1;
    }
    // Timing goes to stderr, so stdout carries nothing but the crawl lines.
    std::fprintf(stderr, "seeded in %.1f s (%.1f s making the rows)\n", seconds_since(began), making);
    return 0;
}
