// Hostile markup against an ordinary page of the same size, parsed into a Document:
//   attributes: one element with 200,000 attributes (about 4 MB);
//   deep: 100,000 nested elements, far past the depth limit;
//   sloppy: 20,000 list items with an unclosed <b>, which Gumbo keeps shallow;
//   nobr tables: 160,000 times (6.7 MB) a nobr and an unknown element around a table whose row ends
//     early, with a nobr and an i foster-parented out of it (reopened, they nest 3 levels a time);
//   svg cells: 200,000 times (6.6 MB) a table holding an svg td, title and select (closing the select
//     leaves the parser in a cell, so the next table nests inside the title: 4 levels a time);
//   links: one 5 MB page of 200,000 links, against a bare Gumbo parse of the same page (the
//     document layer's own cost), with the peak memory of each.
// Each case reports its time, the peer's time in the same run, their ratio, the peak memory
// of a process that parses the case once, and the machine's load. Goal: each case under 1 s
// and 500 MB.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>

#include "platform/html/document.h"
#include "platform/html/raw_parse.h"
#include "support/machine.h"

namespace {

std::string many_attributes() {
    std::string page = "<!DOCTYPE html><title>t</title><img";
    for (int i = 0; i < 200000; ++i) page += " data-a" + std::to_string(i) + "=\"v" + std::to_string(i) + "\"";
    return page + "><p>after";
}

std::string deep() {
    std::string page = "<!DOCTYPE html><title>t</title>";
    for (int i = 0; i < 100000; ++i) page += "<div class=d" + std::to_string(i) + ">x";
    return page;
}

std::string sloppy() {
    std::string page = "<!DOCTYPE html><title>t</title><ul>";
    for (int i = 0; i < 20000; ++i) page += "<li><b>item " + std::to_string(i) + " <a href=\"/p" + std::to_string(i) + "\">x</a>";
    return page;
}

std::string repeated(std::string_view piece, size_t times) {
    std::string page = "<!DOCTYPE html><title>t</title>";
    for (size_t i = 0; i < times; ++i) page += piece;
    return page;
}

std::string nobr_tables() { return repeated("<nobr><d><table><td></tr><nobr><i></table>", 160000); }
std::string svg_cells() { return repeated("<table><svg><td><title/d><select>", 200000); }
// Table tags that the scan holds (they would close a table into the select mode of an svg
// select) under a thousand open elements: each must not search those again.
std::string held_tables() {
    std::string page = "<!DOCTYPE html><table><td><svg><select><foreignObject><table>";
    for (int i = 0; i < 1000; ++i) page += "<div>";
    return page + repeated("<table>", 800000);
}

// 200,000 anchors of about 26 bytes: 5 MB.
std::string links() {
    std::string page = "<!DOCTYPE html><title>t</title><body>\n";
    for (int i = 0; i < 200000; ++i) page += "<a href=\"/l/" + std::to_string(100000 + i) + "\">x</a>\n";
    return page + "</body>";
}

// Ordinary markup of about the same size.
std::string peer_of(size_t size) {
    std::string page = "<!DOCTYPE html><title>t</title>";
    for (int i = 0; page.size() < size; ++i)
        page += "<p class=c" + std::to_string(i) + ">Some <b>words</b> and <a href=\"/x\">a link</a>.</p>\n";
    return page;
}

double seconds_to_parse(const std::string& markup) {
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(lk::html::Document::parse(markup).size());
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct Case {
    const char* name;
    std::string (*make)();
};
constexpr Case kCases[] = {{"attributes", many_attributes}, {"deep", deep}, {"sloppy", sloppy},
                           {"nobr-tables", nobr_tables}, {"svg-cells", svg_cells},
                           {"held-tables", held_tables}, {"links", links}};

template <std::string (*Make)()>
void run(benchmark::State& state, const char* name) {
    const std::string markup = Make();
    const std::string peer = peer_of(markup.size());
    double hostile = 0, ordinary = 0;
    for (auto _ : state) {
        hostile += seconds_to_parse(markup);
        ordinary += seconds_to_parse(peer);
    }
    const double runs = static_cast<double>(state.iterations());
    state.counters["case_ms"] = 1000 * hostile / runs;
    state.counters["peer_ms"] = 1000 * ordinary / runs;
    state.counters["ratio"] = hostile / ordinary;
    state.counters["peak_MB"] = lk::bench::fresh_process_peak_megabytes("--parse-once", name);
    state.counters["input_MB"] = static_cast<double>(markup.size()) / (1024.0 * 1024.0);
    state.counters["load"] = lk::bench::load_average();
}

double thread_cpu_seconds() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The document layer against Gumbo alone on the same page, in turn, in thread CPU time (wall
// time on the shared machine follows its load).
void BM_LinkDensePage(benchmark::State& state) {
    const std::string markup = links();
    double document = 0, gumbo = 0;
    for (auto _ : state) {
        double t0 = thread_cpu_seconds();
        benchmark::DoNotOptimize(lk::html::Document::parse(markup).size());
        double t1 = thread_cpu_seconds();
        benchmark::DoNotOptimize(lk::html::parse_with_gumbo_only(markup));
        double t2 = thread_cpu_seconds();
        document += t1 - t0;
        gumbo += t2 - t1;
    }
    const double runs = static_cast<double>(state.iterations());
    state.counters["document_ms"] = 1000 * document / runs;
    state.counters["gumbo_ms"] = 1000 * gumbo / runs;
    state.counters["ratio"] = document / gumbo;
    state.counters["peak_MB"] = lk::bench::fresh_process_peak_megabytes("--parse-once", "links");
    state.counters["gumbo_peak_MB"] = lk::bench::fresh_process_peak_megabytes("--gumbo-once", "links");
    state.counters["input_MB"] = static_cast<double>(markup.size()) / (1024.0 * 1024.0);
    state.counters["load"] = lk::bench::load_average();
}

void BM_ManyAttributes(benchmark::State& state) { run<many_attributes>(state, "attributes"); }
void BM_DeepNesting(benchmark::State& state) { run<deep>(state, "deep"); }
void BM_SloppyListItems(benchmark::State& state) { run<sloppy>(state, "sloppy"); }
void BM_NobrAroundTables(benchmark::State& state) { run<nobr_tables>(state, "nobr-tables"); }
void BM_SvgCellsInTables(benchmark::State& state) { run<svg_cells>(state, "svg-cells"); }
void BM_HeldTablesUnderDeepStack(benchmark::State& state) { run<held_tables>(state, "held-tables"); }

BENCHMARK(BM_ManyAttributes)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_DeepNesting)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SloppyListItems)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_NobrAroundTables)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SvgCellsInTables)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_HeldTablesUnderDeepStack)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_LinkDensePage)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && (std::string_view(argv[1]) == "--parse-once" || std::string_view(argv[1]) == "--gumbo-once")) {
        for (const Case& c : kCases) {
            if (std::string_view(argv[2]) != c.name) continue;
            if (std::string_view(argv[1]) == "--gumbo-once") benchmark::DoNotOptimize(lk::html::parse_with_gumbo_only(c.make()));
            else benchmark::DoNotOptimize(lk::html::Document::parse(c.make()).size());
            std::printf("%.1f\n", lk::bench::peak_resident_megabytes());
            return 0;
        }
        return 2;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
