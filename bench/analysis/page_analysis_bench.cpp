// Page analysis throughput, in pages per second, against Gumbo's parse alone.
//   corpus: real HTML pages, *.html under $LARKSPAN_HTML_CORPUS (default /usr/share/doc, where
//           Debian's documentation packages install theirs); kept out of the repository.
//   synthetic: generated 5 KB pages.
// The analysis runs must keep at least 75 % of the parse-only rate on the same pages.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "lib/analysis/content_text.h"
#include "lib/analysis/selector_helpers.h"
#include "platform/html/document.h"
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
    return total;
}

template <const std::vector<std::string>& (*Pages)(), bool Analyse>
void run(benchmark::State& state) {
    const auto& pages = Pages();
    if (pages.empty()) {
        state.SkipWithError("no pages (set LARKSPAN_HTML_CORPUS)");
        return;
    }
    size_t bytes = 0;
    for (const auto& page : pages) bytes += page.size();
    for (auto _ : state) {
        for (const auto& page : pages) {
            if constexpr (Analyse) benchmark::DoNotOptimize(analyse(page));
            else benchmark::DoNotOptimize(lk::html::parse_with_gumbo_only(page));
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * pages.size()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
    state.counters["pages"] = static_cast<double>(pages.size());
}

void BM_CorpusGumboParse(benchmark::State& state) { run<corpus, false>(state); }
void BM_CorpusParseSelectorsContent(benchmark::State& state) { run<corpus, true>(state); }
void BM_Synthetic5kGumboParse(benchmark::State& state) { run<synthetic, false>(state); }
void BM_Synthetic5kParseSelectorsContent(benchmark::State& state) { run<synthetic, true>(state); }

BENCHMARK(BM_CorpusGumboParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CorpusParseSelectorsContent)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Synthetic5kGumboParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Synthetic5kParseSelectorsContent)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
