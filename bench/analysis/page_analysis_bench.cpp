// Page analysis throughput, in pages per second, against Gumbo's parse alone.
//   corpus: real HTML pages, *.html under $LARKSPAN_HTML_CORPUS (default /usr/share/doc, where
//           Debian's documentation packages install theirs); kept out of the repository.
//   synthetic: generated 5 KB pages.
// The analysis of a page is what a crawl does with every HTML page: the fixed selector
// helpers, the content text and its fingerprint, the HTML and AMP checks and the JSON-LD
// blocks. It should cost at most 1.3 times Gumbo's parse alone on the corpus: the counter
// ratio_to_parse of the *AgainstParse runs gives the figure (of the other analysis runs, the
// same against the parse run before them, in wall time), with the machine's one-minute load.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "lib/analysis/content_text.h"
#include "lib/analysis/html_validation.h"
#include "lib/analysis/selector_helpers.h"
#include "lib/analysis/structured_data.h"
#include "platform/html/document.h"
#include "platform/html/matcher.h"
#include "platform/html/raw_parse.h"

namespace {

std::vector<std::string> load_corpus() {
    const char* root = std::getenv("LARKSPAN_HTML_CORPUS");
    const std::filesystem::path dir = root ? root : "/usr/share/doc";
    std::vector<std::filesystem::path> paths;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(dir, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        if (it->is_regular_file(error) && it->path().extension() == ".html") paths.push_back(it->path());
    }
    std::sort(paths.begin(), paths.end());
    std::vector<std::string> pages;
    for (const auto& path : paths) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        if (text.str().size() >= 512) pages.push_back(text.str());
    }
    return pages;
}

std::string synthetic_page(int seed) {
    std::string page = "<!DOCTYPE html><html lang=en><head><meta charset=utf-8><title>Page " +
                       std::to_string(seed) +
                       " of the catalogue</title><meta name=description content='A generated page'>"
                       "<meta name=robots content='index, follow'><meta name=viewport "
                       "content='width=device-width'><link rel=canonical href='/p/" +
                       std::to_string(seed) + "'></head><body><nav><a href=/>Home</a> <a href=/about>About</a></nav>"
                       "<main><h1>Heading number " + std::to_string(seed) + "</h1>";
    int i = 0;
    while (page.size() < 5 * 1024 - 200) {
        page += "<h2>Section " + std::to_string(i) + "</h2><p>Paragraph " + std::to_string(seed * 31 + i) +
                " with <b>some</b> words, a <a href='/x/" + std::to_string(i) +
                "'>link</a> and &amp; an entity.</p><ul><li>first<li>second</ul>";
        ++i;
    }
    return page + "</main><footer>Footer text</footer></body></html>";
}

const std::vector<std::string>& corpus() {
    static const std::vector<std::string> pages = load_corpus();
    return pages;
}

const std::vector<std::string>& synthetic() {
    static const std::vector<std::string> pages = [] {
        std::vector<std::string> out;
        for (int i = 0; i < 200; ++i) out.push_back(synthetic_page(i));
        return out;
    }();
    return pages;
}

size_t analyse(const std::string& page) {
    using namespace lk::analysis;
    const auto doc = lk::html::Document::parse(page);
    size_t total = 0;
    total += text(doc, "title").size() + text(doc, "h1").size() + text(doc, "h2").size();
    total += attr(doc, "meta[name='description']", "content").size();
    total += attr(doc, "meta[name='robots']", "content").size();
    total += attr(doc, "meta[name='viewport']", "content").size();
    total += attr(doc, "link[rel='canonical']", "href").size();
    total += attr(doc, "html[lang]", "lang").size();
    const std::string content = page_content_text(doc, nullptr, {});
    total += content.size() + simhash(content).size();
    TechnicalAudit audit;
    validate_html_and_amp(page, doc, audit);
    static const auto json_ld = lk::html::parse_selector_list("script[type='application/ld+json']").value();
    for (const lk::html::NodeId block : lk::html::select_all(doc, json_ld)) {
        std::string text;
        for (std::string_view piece : doc.text_pieces(block)) text += piece;
        validate_json_ld_block(text, audit.structuredDataIssues);
    }
    total += audit.htmlIssues.size() + audit.ampIssues.size() + audit.structuredDataIssues.size();
    return total;
}

double load_average() {
    std::ifstream in("/proc/loadavg");
    double load = 0;
    in >> load;
    return load;
}

// Seconds per pass over the pages of the last parse-only run, for the ratio of the next
// analysis run.
double parse_seconds = 0;

template <const std::vector<std::string>& (*Pages)(), bool Analyse>
void run(benchmark::State& state) {
    const auto& pages = Pages();
    if (pages.empty()) {
        state.SkipWithError("no pages (set LARKSPAN_HTML_CORPUS)");
        return;
    }
    size_t bytes = 0;
    for (const auto& page : pages) bytes += page.size();
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        for (const auto& page : pages) {
            if constexpr (Analyse) benchmark::DoNotOptimize(analyse(page));
            else benchmark::DoNotOptimize(lk::html::parse_with_gumbo_only(page));
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
                           static_cast<double>(state.iterations());
    if constexpr (Analyse) {
        if (parse_seconds > 0) state.counters["ratio_to_parse"] = seconds / parse_seconds;
    } else {
        parse_seconds = seconds;
    }
    state.counters["load1"] = load_average();
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * pages.size()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
    state.counters["pages"] = static_cast<double>(pages.size());
}

double thread_seconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Parse alone and analysis, page by page in turn, each timed in this thread's CPU time: on a
// busy machine both see the same conditions, so the ratio holds where wall times wander.
template <const std::vector<std::string>& (*Pages)()>
void interleaved(benchmark::State& state) {
    const auto& pages = Pages();
    if (pages.empty()) {
        state.SkipWithError("no pages (set LARKSPAN_HTML_CORPUS)");
        return;
    }
    double parse = 0, analysis = 0;
    for (auto _ : state) {
        for (const auto& page : pages) {
            const double t0 = thread_seconds();
            benchmark::DoNotOptimize(lk::html::parse_with_gumbo_only(page));
            const double t1 = thread_seconds();
            benchmark::DoNotOptimize(analyse(page));
            parse += t1 - t0;
            analysis += thread_seconds() - t1;
        }
    }
    state.counters["ratio_to_parse"] = analysis / parse;
    state.counters["load1"] = load_average();
    state.counters["pages"] = static_cast<double>(pages.size());
}

void BM_CorpusGumboParse(benchmark::State& state) { run<corpus, false>(state); }
void BM_CorpusAnalysisAgainstParse(benchmark::State& state) { interleaved<corpus>(state); }
void BM_Synthetic5kAnalysisAgainstParse(benchmark::State& state) { interleaved<synthetic>(state); }
void BM_CorpusParseSelectorsContent(benchmark::State& state) { run<corpus, true>(state); }
void BM_Synthetic5kGumboParse(benchmark::State& state) { run<synthetic, false>(state); }
void BM_Synthetic5kParseSelectorsContent(benchmark::State& state) { run<synthetic, true>(state); }

BENCHMARK(BM_CorpusGumboParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CorpusParseSelectorsContent)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Synthetic5kGumboParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Synthetic5kParseSelectorsContent)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CorpusAnalysisAgainstParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Synthetic5kAnalysisAgainstParse)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
