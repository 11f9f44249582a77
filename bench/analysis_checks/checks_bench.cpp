// Row classification and the page checks of page analysis over a corpus of pages.
// The corpus is every *.html file of $LARKSPAN_HTML_CORPUS when that is set, otherwise a
// built-in set of generated pages: an article, a product page with JSON-LD, an AMP page and a
// long listing page. Rows are made from the pages the way a crawl fills them.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "lib/analysis/cdn.h"
#include "lib/analysis/classification.h"
#include "lib/analysis/crawl_row.h"
#include "lib/analysis/duplicates.h"
#include "lib/analysis/extraction.h"
#include "lib/analysis/html_validation.h"
#include "lib/analysis/structured_data.h"
#include "platform/html/document.h"
#include "platform/html/matcher.h"
#include "platform/html/selector.h"

namespace {

using namespace lk::analysis;

// Returns one JSON-LD document whose @graph holds a product, a breadcrumb list and an article. The
// number goes only into the product's name, so blocks 1 and 2 differ by one character. The entries
// are uneven on purpose of variety: the second offer has no currency, each breadcrumb lacks either
// its name or its item, and the article mixes two date forms with a relative address.
std::string product_json_ld(int i) {
    return R"({"@context":"https://schema.org","@graph":[{"@type":"Product","name":"Widget )" +
           std::to_string(i) +
           R"(","offers":[{"@type":"Offer","price":"19.99","priceCurrency":"EUR"},{"@type":"Offer","price":"21"}],)"
           R"("aggregateRating":{"@type":"AggregateRating","ratingValue":4.5,"ratingCount":12},)"
           R"("review":[{"@type":"Review","author":{"@type":"Person","name":"A"},"reviewRating":{"@type":"Rating","ratingValue":5}}]},)"
           R"({"@type":"BreadcrumbList","itemListElement":[{"position":1,"item":"https://shop.example/"},{"position":2,"name":"x"}]},)"
           R"({"@type":"Article","headline":"h","image":"i","datePublished":"2024-1-5","dateModified":"2024-01-05T10:00:00Z","author":"a","url":"/rel"}]})";
}

// Ids wrap after 50 while link addresses do not. The calls below ask for 40, 10 and 20 paragraphs,
// so their ids stay distinct; a count of 60 would use p0 to p9 twice. A count of zero gives an
// empty string.
std::string paragraphs(int count) {
    std::string out;
    for (int i = 0; i < count; ++i)
        out += "<p id=\"p" + std::to_string(i % 50) + "\">Lorem ipsum dolor sit amet, <b>consectetur</b> adipiscing elit, sed do "
               "eiusmod tempor incididunt ut labore et dolore magna aliqua. <a href=\"/page/" +
               std::to_string(i) + "\">Read more</a></p>\n";
    return out;
}

// The position of a page here matters: documents(), json_ld_blocks() and crawl_rows() find a
// page's data by its index in the corpus.
std::vector<std::string> generated_corpus() {
    std::vector<std::string> pages;
    pages.push_back("<!DOCTYPE html><html lang=en><head><meta charset=utf-8><title>An article about widgets and more</title>"
                    "<meta name=description content=\"A description of reasonable length for the article page here.\">"
                    "<link rel=canonical href=https://shop.example/article></head><body><nav>Home About</nav><h1>Widgets</h1>" +
                    paragraphs(40) + "</body></html>");
    // The only generated page with JSON-LD, two blocks of it. One image has alt text and the other
    // has none.
    pages.push_back("<!DOCTYPE html><html lang=en><head><meta charset=utf-8><title>Widget</title>"
                    "<script type=\"application/ld+json\">" + product_json_ld(1) + "</script>"
                    "<script type=\"application/ld+json\">" + product_json_ld(2) + "</script></head><body><h1>Widget</h1>" +
                    paragraphs(10) + "<img src=a.png><img src=b.png alt=b></body></html>");
    // The three escaped bytes are the UTF-8 form of U+26A1, the lightning sign that marks an AMP
    // page on its html element. The plain img and the inline script are things AMP does not allow,
    // so the AMP check has something to report.
    pages.push_back("<!doctype html><html \xE2\x9A\xA1 lang=en><head><meta charset=utf-8><title>AMP page</title>"
                    "<link rel=canonical href=https://shop.example/amp>"
                    "<script async src=\"https://cdn.ampproject.org/v0.js\"></script>"
                    "<style amp-boilerplate>body{visibility:hidden}</style></head><body>" +
                    paragraphs(20) + "<img src=x.png><script>var tracking = 1;</script></body></html>");
    // Two titles and no lang attribute, then a long list built by a lambda that is called on the
    // spot.
    pages.push_back("<!DOCTYPE html><html><head><title>Listing</title><title>Again</title></head><body><ul>" +
                    [] {
                        std::string items;
                        // Ids repeat modulo 700: over 2,000 items, item0 to item599 occur three
                        // times and item600 to item699 twice, which gives the page many duplicate
                        // ids.
                        for (int i = 0; i < 2000; ++i)
                            items += "<li id=\"item" + std::to_string(i % 700) + "\"><a href=\"/p/" + std::to_string(i) +
                                     "\">Item " + std::to_string(i) + "</a></li>";
                        return items;
                    }() +
                    "</ul></body></html>");
    return pages;
}

// Built once, on first use, and unchanged afterwards, so indices into it stay valid for the whole
// run. With a directory, the order is that of the iterator, which the standard leaves unspecified.
const std::vector<std::string>& corpus() {
    static const std::vector<std::string> pages = [] {
        std::vector<std::string> out;
        if (const char* dir = std::getenv("LARKSPAN_HTML_CORPUS")) {
            for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
                // The comparison is exact: names ending in .htm or .HTML are passed over.
                if (entry.path().extension() != ".html") continue;
                std::ifstream in(entry.path(), std::ios::binary);
                std::ostringstream text;
                text << in.rdbuf();
                out.push_back(text.str());
            }
        }
        // Covers both an unset variable and a directory without a matching file, so the corpus is
        // never empty and crawl_rows() can take a remainder by its size.
        if (out.empty()) out = generated_corpus();
        return out;
    }();
    return pages;
}

size_t corpus_bytes() {
    size_t total = 0;
    for (const auto& page : corpus()) total += page.size();
    return total;
}

// Holds the parsed form of page i at index i. The corpus is finished before this list is, so at
// exit it is destroyed after it and the page texts outlive the documents.
const std::vector<lk::html::Document>& documents() {
    static const std::vector<lk::html::Document> docs = [] {
        std::vector<lk::html::Document> out;
        for (const auto& page : corpus()) out.push_back(lk::html::Document::parse(page));
        return out;
    }();
    return docs;
}

// The JSON-LD block texts of every page, as the crawl collects them.
const std::vector<std::vector<std::string>>& json_ld_blocks() {
    static const std::vector<std::vector<std::string>> blocks = [] {
        std::vector<std::vector<std::string>> out;
        auto selector = lk::html::parse_selector_list("script[type='application/ld+json']").value();
        for (const auto& doc : documents()) {
            std::vector<std::string> page;
            for (auto node : lk::html::select_all(doc, selector)) {
                std::string text;
                // A script's text may come in several pieces; the validator takes the block as one
                // string.
                for (auto piece : doc.text_pieces(node)) text += piece;
                page.push_back(std::move(text));
            }
            // A page without blocks still adds an empty entry, or the entries after it would no
            // longer line up with the corpus. For the generated pages only entry 1 is filled, with
            // two blocks.
            out.push_back(std::move(page));
        }
        return out;
    }();
    return blocks;
}

// Rows as the crawl would make them from the corpus, repeated to a crawl-sized list.
std::vector<CrawlRow> crawl_rows(size_t count) {
    std::vector<CrawlRow> rows;
    for (size_t i = 0; i < count; ++i) {
        // Pages are reused in turn: with the four generated pages, row 5 takes page 1.
        const size_t page = i % corpus().size();
        CrawlRow row;
        row.url = "https://shop.example/page/" + std::to_string(i);
        // The fields below vary with remainders of different periods, so the conditions fall
        // together in changing combinations. Row 0 meets them all: status 404, short title, empty
        // description, non-indexable and noindex.
        row.status = (i % 17 == 0) ? 404 : 200;
        row.contentType = "text/html; charset=utf-8";
        row.title = (i % 3 == 0) ? "Short" : "A title of a reasonable length for a page " + std::to_string(i);
        // Lengths run from 90 to 189 characters, apart from the empty one in every fifth row; row
        // 7 gets 97.
        row.description = (i % 5 == 0) ? "" : std::string(90 + i % 100, 'd');
        row.h1 = "Heading";
        // Neither choice equals the row's own address: one differs by a trailing slash, the other
        // is shared by many rows.
        row.canonical = (i % 4 == 0) ? row.url + "/" : "https://shop.example/other";
        row.wordCount = 50 + (i % 400);
        row.internalLinks = i % 7;
        row.inlinks = i % 3;
        row.indexability = (i % 11 == 0) ? "Non-indexable: noindex" : "Indexable";
        row.robots = (i % 9 == 0) ? "noindex,nofollow" : "";
        row.sizeBytes = corpus()[page].size();
        row.responseTimeMs = 100 + i % 2500;
        // Makes about half the rows share a hash with one other. For 1,000 rows there are 501
        // hashes: rows 501 to 999 repeat h0 to h498, while h499 and h500 stay single. Adding one
        // keeps the divisor above zero when the count is 1.
        row.contentHash = "h" + std::to_string(i % (count / 2 + 1));
        validate_html_and_amp(corpus()[page], documents()[page], row.audit);
        for (const auto& block : json_ld_blocks()[page]) validate_json_ld_block(block, row.audit.structuredDataIssues);
        row.structuredDataCount = json_ld_blocks()[page].size();
        row.securityIssues = {"Missing CSP"};
        rows.push_back(std::move(row));
    }
    return rows;
}

void BM_ClassifyCrawlRow(benchmark::State& state) {
    const auto rows = crawl_rows(1000);
    for (auto _ : state)
        for (const auto& row : rows) benchmark::DoNotOptimize(classify_crawl_row(row));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * rows.size()));
}
BENCHMARK(BM_ClassifyCrawlRow);

// Classification is done once, before the loop, so the time covers only the step that compares
// rows with each other.
void BM_MaterializeCrossRowIssues(benchmark::State& state) {
    auto classified = classify_unclassified_rows(crawl_rows(static_cast<size_t>(state.range(0))));
    for (auto _ : state) {
        state.PauseTiming();
        // The call works on the list it is given, so each iteration takes a fresh copy, made while
        // the clock is stopped. Reusing one list would feed later iterations the results of
        // earlier ones.
        auto rows = classified;
        state.ResumeTiming();
        materialize_cross_row_issues(rows);
        benchmark::DoNotOptimize(rows.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
// At 10,000 rows the hashes form 4,999 pairs and two single rows.
BENCHMARK(BM_MaterializeCrossRowIssues)->Arg(10'000);

void BM_ValidateHtmlAndAmp(benchmark::State& state) {
    for (auto _ : state) {
        for (size_t i = 0; i < corpus().size(); ++i) {
            // A new audit for each page keeps issues from piling up across pages and iterations.
            TechnicalAudit audit;
            validate_html_and_amp(corpus()[i], documents()[i], audit);
            benchmark::DoNotOptimize(audit);
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * corpus_bytes()));
}
BENCHMARK(BM_ValidateHtmlAndAmp);

void BM_StructuredData(benchmark::State& state) {
    size_t bytes = 0;
    // Counting the bytes here also builds the blocks, so loading and parsing the corpus happen
    // before the timed loop.
    for (const auto& page : json_ld_blocks())
        for (const auto& block : page) bytes += block.size();
    for (auto _ : state) {
        for (const auto& page : json_ld_blocks()) {
            // One list per page, shared by its blocks, as crawl_rows() does for a row.
            std::vector<std::string> issues;
            for (const auto& block : page) validate_json_ld_block(block, issues);
            benchmark::DoNotOptimize(issues);
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_StructuredData);

void BM_DetectCdn(benchmark::State& state) {
    // The CDN's own header comes last, so a search in order passes five ordinary ones first.
    const ResponseHeaders headers = {{"Date", "Tue, 15 Dec 2026 10:00:00 GMT"}, {"Content-Type", "text/html"},
                                     {"Cache-Control", "max-age=60"}, {"Server", "nginx/1.22"},
                                     {"X-Frame-Options", "DENY"}, {"Akamai-GRN", "0.1"}};
    for (auto _ : state) benchmark::DoNotOptimize(detect_cdn(headers));
}
BENCHMARK(BM_DetectCdn);

void BM_ExtractionScript(benchmark::State& state) {
    std::vector<CrawlExtractionRule> rules;
    for (int i = 0; i < 20; ++i) rules.push_back({"rule" + std::to_string(i), "css", ".price[data-i=\"" + std::to_string(i) + "\"]"});
    for (auto _ : state) benchmark::DoNotOptimize(extraction_script(rules));
}
BENCHMARK(BM_ExtractionScript);

void BM_RowJsonWrite(benchmark::State& state) {
    const auto rows = classify_unclassified_rows(crawl_rows(1000));
    size_t bytes = 0;
    for (auto _ : state) {
        // Starting from zero leaves the size of a single pass, which is multiplied by the
        // iterations below. Without it, three passes of B bytes would be reported as 9B.
        bytes = 0;
        for (const auto& row : rows) bytes += crawl_row_to_json(row)->size();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * rows.size()));
}
BENCHMARK(BM_RowJsonWrite);

void BM_RowJsonRead(benchmark::State& state) {
    // The texts come from the same writer and the same 1,000 rows as in BM_RowJsonWrite, so the
    // two rates can be compared.
    std::vector<std::string> texts;
    size_t bytes = 0;
    for (const auto& row : classify_unclassified_rows(crawl_rows(1000))) {
        texts.push_back(*crawl_row_to_json(row));
        bytes += texts.back().size();
    }
    for (auto _ : state)
        for (const auto& text : texts) benchmark::DoNotOptimize(parse_stored_row(text));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * texts.size()));
}
BENCHMARK(BM_RowJsonRead);

}  // namespace

// Expands to main, so it has to stand outside the unnamed namespace.
BENCHMARK_MAIN();
