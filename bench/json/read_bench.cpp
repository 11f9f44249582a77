// Reading a crawl-sized JSON array (20,000 row-like objects of about 1 KB, 35 keys each)
// through the strict reader into records, against nlohmann's own DOM parse of the same text.

#include <benchmark/benchmark.h>

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/json/record.h"

namespace {

// Builds 20,000 synthetic rows, turns them into one JSON text, and times three ways of reading
// that text back, plus the writing of the rows. The Record specialisations pair JSON keys with
// struct members, and both to_text and from_text work on these row types. The three readers share
// one text that is built on first use, so their times and byte rates can be compared directly. The
// writer builds its own rows from the same generator.
struct Audit {
    std::vector<std::string> hreflangIssues, structuredDataIssues, accessibilityIssues,
        crawlLimitIssues, htmlIssues, ampIssues, grammarIssues;
    std::string grammarError;
};

// The zero initialisers matter: sample_row declares a Row without braces and never sets
// hreflangCount, structuredDataCount or missingAltCount, so without them to_text would read
// indeterminate values.
struct Row {
    std::string url;
    uint16_t status = 0;
    std::string contentType, title, description, h1, h2, canonical;
    uint64_t wordCount = 0, depth = 0, internalLinks = 0, externalLinks = 0, inlinks = 0;
    std::string indexability, robots, xRobotsTag;
    uint64_t sizeBytes = 0;
    lk::json::Uint128 responseTimeMs = 0;
    std::string cdnProvider;
    double carbonEstimateGrams = 0;
    std::string finalUrl;
    std::vector<std::string> outgoingUrls, externalOutgoingUrls;
    std::string contentHash, contentFingerprint;
    uint64_t hreflangCount = 0, structuredDataCount = 0, missingAltCount = 0;
    std::string language;
    std::vector<std::string> securityIssues, javascriptErrors;
    Audit audit;
    std::map<std::string, std::string> customExtractions;
    std::vector<std::string> tabs;
    std::map<std::string, std::vector<std::string>> issues;
};

}  // namespace

namespace lk::json {
using ::Audit;
using ::Row;

// An explicit specialisation has to be declared before anything instantiates the template for that
// type, so both Record blocks stand ahead of the functions that read or write rows.
template <>
struct Record<Audit> {
    static constexpr std::string_view name = "TechnicalAudit";
    // Key and member are paired by hand. The compiler checks that the member exists, not that the
    // string matches its name, and a new member stays out of this table until it gets an entry.
    static constexpr auto fields = std::make_tuple(
        defaulted("hreflangIssues", &Audit::hreflangIssues),
        defaulted("structuredDataIssues", &Audit::structuredDataIssues),
        defaulted("accessibilityIssues", &Audit::accessibilityIssues),
        defaulted("crawlLimitIssues", &Audit::crawlLimitIssues),
        defaulted("htmlIssues", &Audit::htmlIssues), defaulted("ampIssues", &Audit::ampIssues),
        defaulted("grammarIssues", &Audit::grammarIssues),
        defaulted("grammarError", &Audit::grammarError));
};

template <>
struct Record<Row> {
    static constexpr std::string_view name = "CrawlRow";
    // Twelve entries are required and 23 defaulted, which gives the 35 keys of a row. The choice
    // is made per key: h1 is required while h2 is defaulted.
    static constexpr auto fields = std::make_tuple(
        required("url", &Row::url), required("status", &Row::status),
        required("contentType", &Row::contentType), required("title", &Row::title),
        required("description", &Row::description), required("h1", &Row::h1),
        defaulted("h2", &Row::h2), required("canonical", &Row::canonical),
        required("wordCount", &Row::wordCount), required("depth", &Row::depth),
        required("internalLinks", &Row::internalLinks),
        required("externalLinks", &Row::externalLinks), defaulted("inlinks", &Row::inlinks),
        required("indexability", &Row::indexability), defaulted("robots", &Row::robots),
        defaulted("xRobotsTag", &Row::xRobotsTag), defaulted("sizeBytes", &Row::sizeBytes),
        defaulted("responseTimeMs", &Row::responseTimeMs),
        defaulted("cdnProvider", &Row::cdnProvider),
        defaulted("carbonEstimateGrams", &Row::carbonEstimateGrams),
        defaulted("finalUrl", &Row::finalUrl), defaulted("outgoingUrls", &Row::outgoingUrls),
        defaulted("externalOutgoingUrls", &Row::externalOutgoingUrls),
        defaulted("contentHash", &Row::contentHash),
        defaulted("contentFingerprint", &Row::contentFingerprint),
        defaulted("hreflangCount", &Row::hreflangCount),
        defaulted("structuredDataCount", &Row::structuredDataCount),
        defaulted("missingAltCount", &Row::missingAltCount),
        defaulted("language", &Row::language), defaulted("securityIssues", &Row::securityIssues),
        defaulted("javascriptErrors", &Row::javascriptErrors), defaulted("audit", &Row::audit),
        defaulted("customExtractions", &Row::customExtractions), defaulted("tabs", &Row::tabs),
        defaulted("issues", &Row::issues));
};

}  // namespace lk::json

namespace {

// The result depends on i alone, so crawl_text and BM_WriteRows work on equal rows. Only the URLs,
// title, description and h1 vary with i; the other values are constant.
Row sample_row(int i) {
    std::string n = std::to_string(i);
    Row r;
    r.url = "https://www.example.com/section/page-" + n + "?ref=nav";
    r.status = 200;
    r.contentType = "text/html; charset=utf-8";
    // The escapes are the three UTF-8 bytes of an em dash, so every title holds non-ASCII text.
    // The space after \x94 also ends the escape, which would otherwise take in any hex digit that
    // followed.
    r.title = "Example page " + n + " \xe2\x80\x94 shop";
    r.description = "A description of page " + n + ".";
    r.h1 = "Heading of page " + n;
    r.h2 = "Sub heading";
    r.canonical = r.url;
    r.wordCount = 812;
    r.depth = 3;
    r.internalLinks = 48;
    r.externalLinks = 5;
    r.inlinks = 12;
    r.indexability = "Indexable";
    r.robots = "index, follow";
    r.sizeBytes = 48213;
    r.responseTimeMs = 187;
    r.cdnProvider = "Cloudflare";
    r.carbonEstimateGrams = 0.0213;
    r.finalUrl = r.url;
    // Row 7 links to other/7 and other/8, so neighbouring rows share one target.
    for (int k = 0; k < 2; ++k) r.outgoingUrls.push_back("https://www.example.com/other/" + std::to_string(i + k));
    r.externalOutgoingUrls = {"https://cdn.example.net/lib.js"};
    r.contentHash = "9f86d081884c7d659a2feaa0c55ad015";
    r.contentFingerprint = "a1b2c3d4e5f60718";
    r.language = "en";
    r.securityIssues = {"Missing Content-Security-Policy header"};
    r.audit.htmlIssues = {"Multiple <h1> elements"};
    r.customExtractions = {{"price", "19.99"}};
    r.tabs = {"HTML", "Internal", "Security"};
    r.issues = {{"Security", {"Missing Content-Security-Policy header"}}};
    return r;
}

// The static is initialised by the first call and lives until the process ends, so the returned
// reference stays valid. Benchmarks call this before their timing loop, which keeps generation out
// of the measured time.
const std::string& crawl_text() {
    static const std::string text = [] {
        std::vector<Row> rows;
        rows.reserve(20000);
        for (int i = 0; i < 20000; ++i) rows.push_back(sample_row(i));
        return lk::json::to_text(rows);
    }();
    return text;
}

// The rows are destroyed at the end of each pass, inside the loop, so the time covers freeing them
// as well as reading.
void BM_StrictReaderIntoRecords(benchmark::State& state) {
    const std::string& text = crawl_text();
    for (auto _ : state) {
        auto rows = lk::json::from_text<std::vector<Row>>(text);
        // The ok() test comes first so that size() is asked only of a successful result. The count
        // must match the one in crawl_text.
        if (!rows.ok() || rows->size() != 20000) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(rows);
    }
    // The library expects the total over all passes, hence text size times iterations.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
    // An average that includes the array's brackets and commas.
    state.counters["row_bytes"] = static_cast<double>(text.size()) / 20000;
}

// Stops at the generic value and fills no Row, so there is no row count to check.
void BM_StrictReaderIntoValue(benchmark::State& state) {
    const std::string& text = crawl_text();
    for (auto _ : state) {
        auto value = lk::json::parse(text);
        if (!value.ok()) state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_NlohmannDomParse(benchmark::State& state) {
    const std::string& text = crawl_text();
    for (auto _ : state) {
        // With its default arguments this parse throws on malformed input, so there is no result
        // to test.
        auto dom = nlohmann::json::parse(text);
        benchmark::DoNotOptimize(dom);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// The rows are built before the loop and stay untimed; each pass covers creating and freeing the
// text. No byte count is set, so this benchmark reports time without throughput.
void BM_WriteRows(benchmark::State& state) {
    std::vector<Row> rows;
    for (int i = 0; i < 20000; ++i) rows.push_back(sample_row(i));
    for (auto _ : state) {
        std::string text = lk::json::to_text(rows);
        benchmark::DoNotOptimize(text);
    }
}

// No iteration count is fixed here, so the library picks one for each benchmark.
BENCHMARK(BM_StrictReaderIntoRecords)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NlohmannDomParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StrictReaderIntoValue)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteRows)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
