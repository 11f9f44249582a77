// Selector matching on large pages with hostile selector sizes. Each benchmark reports, next
// to its own time, the ratio to a peer run in the same process on the same document (a
// one-item selector of the same shape), the peak heap of one match, the process's peak memory
// and the machine's one-minute load.
//   LongList: a 50,000-item list (ids, classes with descendants, child chains, attributes,
//             structural pseudo-classes) on a 20 MB listing page.
//   HasNextSibling / HasLaterSibling: li:has(+ p) and li:has(~ p) on 20,000 list items.

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "platform/html/matcher.h"
#include "support/machine.h"

// The heap in use, counted here so that the peak of one match can be read exactly (the
// process's resident peak hides reused pages).
namespace {
std::atomic<size_t> heap_live{0};
std::atomic<size_t> heap_peak{0};
}  // namespace

void* operator new(size_t size) {
    void* block = std::malloc(size ? size : 1);
    if (!block) throw std::bad_alloc();
    const size_t live = heap_live += malloc_usable_size(block);
    size_t peak = heap_peak.load();
    while (live > peak && !heap_peak.compare_exchange_weak(peak, live)) {
    }
    return block;
}
void operator delete(void* block) noexcept {
    if (!block) return;
    heap_live -= malloc_usable_size(block);
    std::free(block);
}
void operator delete(void* block, size_t) noexcept { operator delete(block); }

namespace {

using lk::html::Document;

double process_peak_mb_ = 0;

const Document& listing_page() {
    static const Document doc = [] {
        std::string page = "<!DOCTYPE html><html><head><title>Listing</title></head><body><main>";
        for (size_t i = 0; page.size() < 20 * 1024 * 1024; ++i) {
            const std::string n = std::to_string(i);
            page += "<div class='item c" + std::to_string(i % 1000) + "' id=p" + n + "><h3><a href='/p/" + n +
                    "'>Product " + n + "</a></h3><p class=price data-sku='" + n +
                    "'>12.00</p><ul><li>red<li>blue</ul></div>\n";
        }
        return Document::parse(page + "</main></body></html>");
    }();
    return doc;
}

std::string long_list() {
    std::string list;
    for (int k = 0; k < 50'000; ++k) {
        if (!list.empty()) list += ", ";
        switch (k % 5) {
            case 0: list += "#p" + std::to_string(k * 7); break;
            case 1: list += ".c" + std::to_string(k % 1000) + " a[href$='/" + std::to_string(k) + "']"; break;
            case 2: list += "div.c" + std::to_string(k % 1000) + " > p.price + ul > li:nth-child(" + std::to_string(k % 3) + ")"; break;
            case 3: list += "[data-sku='" + std::to_string(k * 3) + "']"; break;
            case 4: list += "main > :nth-child(" + std::to_string(k * 11) + ") h3"; break;
        }
    }
    return list;
}

const Document& sibling_page() {
    static const Document doc = [] {
        std::string page = "<!DOCTYPE html><html><body><div>";
        for (int i = 0; i < 20'000; ++i) page += i % 10 == 9 ? "<li>item</li><p>note</p>" : "<li>item</li>";
        return Document::parse(page + "</div></body></html>");
    }();
    return doc;
}

double seconds_of(const Document& doc, const lk::html::SelectorList& list) {
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(lk::html::select_all(doc, list));
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void run(benchmark::State& state, const Document& doc, const std::string& selector, const std::string& peer) {
    const auto list = lk::html::parse_selector_list(selector);
    const auto peer_list = lk::html::parse_selector_list(peer);
    if (!list || !peer_list) {
        state.SkipWithError("selector does not parse");
        return;
    }
    const double before = lk::bench::resident_megabytes();
    process_peak_mb_ = std::max(process_peak_mb_, lk::bench::peak_resident_megabytes());
    lk::bench::reset_peak_resident();
    const size_t heap_before = heap_live.load();
    heap_peak = heap_before;
    size_t found = 0;
    double total = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        found = lk::html::select_all(doc, *list).size();
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    // The heap the matching itself takes at its peak (selector compiled, every structure
    // of the walk), the resident growth, and the whole process's peak so far (the page, its
    // document and Gumbo's tree included).
    const double peak = lk::bench::peak_resident_megabytes();
    process_peak_mb_ = std::max(process_peak_mb_, peak);
    state.counters["match_heap_peak_MB"] = static_cast<double>(heap_peak.load() - heap_before) / (1024.0 * 1024.0);
    state.counters["extra_resident_MB"] = peak - before;
    state.counters["process_peak_MB"] = process_peak_mb_;
    const double mine = total / static_cast<double>(state.iterations());
    double peer_time = 0;
    for (int i = 0; i < 3; ++i) peer_time += seconds_of(doc, *peer_list) / 3;
    state.counters["ratio_to_peer"] = mine / peer_time;
    state.counters["matches"] = static_cast<double>(found);
    state.counters["nodes"] = static_cast<double>(doc.size());
    state.counters["load1"] = lk::bench::load_average();
}

void BM_LongListOn20MBPage(benchmark::State& state) {
    run(state, listing_page(), long_list(), "div.c7 > p.price");
}
void BM_ParseLongList(benchmark::State& state) {
    const std::string text = long_list();
    for (auto _ : state) benchmark::DoNotOptimize(lk::html::parse_selector_list(text));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
    state.counters["load1"] = lk::bench::load_average();
}
void BM_HasNextSibling20kItems(benchmark::State& state) { run(state, sibling_page(), "li:has(+ p)", "li + p"); }
void BM_HasLaterSibling20kItems(benchmark::State& state) { run(state, sibling_page(), "li:has(~ p)", "li ~ p"); }
void BM_HasDescendantOn20MBPage(benchmark::State& state) {
    run(state, listing_page(), "div:has(a[href$='7']), main:has(li)", "div a[href$='7']");
}

BENCHMARK(BM_LongListOn20MBPage)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ParseLongList)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HasNextSibling20kItems)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HasLaterSibling20kItems)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HasDescendantOn20MBPage)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
