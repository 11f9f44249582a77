// Hostile values against ordinary work of the same size:
//   json_ld: a node listing 10,000 types whose nested node lists 10,000 types (about 160 KB),
//     against a graph of 20,000 one-type nodes with the same messages;
//   idn_host: a 3 MB host of non-ASCII labels, against the same labels as short hosts.
// Each case reports its time, the peer's time in the same run, their ratio, the peak memory of
// a process that runs the case once, and the machine's load. Goal: each case under 1 s and
// 500 MB.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "lib/analysis/structured_data.h"
#include "platform/url/host.h"
#include "support/machine.h"

namespace {

constexpr int kTypes = 10'000;

std::string type_list(char prefix) {
    std::string list;
    for (int i = 0; i < kTypes; ++i) list += std::string(i ? "," : "") + "\"" + prefix + std::to_string(i) + "\"";
    return list;
}

std::string json_ld_types() {
    return R"({"@context":"https://schema.org","@type":[)" + type_list('T') + R"(],"url":"/x","offers":{"@type":[)" +
           type_list('O') + R"(],"url":"/y"}})";
}

std::string json_ld_peer() {
    std::string graph;
    for (int i = 0; i < kTypes; ++i) {
        const std::string n = std::to_string(i);
        graph += std::string(i ? "," : "") + R"({"@type":"T)" + n + R"(","url":"/x"},{"@type":"O)" + n + R"(","url":"/y"})";
    }
    return R"({"@context":"https://schema.org","@graph":[)" + graph + "]}";
}

constexpr size_t kHostBytes = 3 << 20;
constexpr std::string_view kLabel = "b\xC3\xBC" "cher.";

std::string idn_host() {
    std::string host;
    while (host.size() + kLabel.size() < kHostBytes) host += kLabel;
    return host + "com";
}

double run_json_ld(const std::string& block) {
    std::vector<std::string> issues;
    lk::analysis::validate_json_ld_block(block, issues);
    benchmark::DoNotOptimize(issues.data());
    return static_cast<double>(issues.size());
}

double run_host(const std::string& host) {
    auto ascii = lk::url::domain_to_ascii(host);
    return ascii.ok() ? static_cast<double>(ascii->size()) : -1;
}

// The same labels as hosts of ordinary length.
double run_host_peer(const std::string& host) {
    double bytes = 0;
    const std::string short_host = std::string(kLabel) + "com";
    for (size_t done = 0; done < host.size(); done += kLabel.size()) bytes += run_host(short_host);
    return bytes;
}

template <typename F>
double seconds(F&& f) {
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(f());
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void report(benchmark::State& state, const char* name, double hostile, double ordinary, size_t input_bytes) {
    const double runs = static_cast<double>(state.iterations());
    state.counters["case_ms"] = 1000 * hostile / runs;
    state.counters["peer_ms"] = 1000 * ordinary / runs;
    state.counters["ratio"] = hostile / ordinary;
    state.counters["peak_MB"] = lk::bench::fresh_process_peak_megabytes("--run-once", name);
    state.counters["input_MB"] = static_cast<double>(input_bytes) / (1024.0 * 1024.0);
    state.counters["load"] = lk::bench::load_average();
}

void BM_JsonLdTypes(benchmark::State& state) {
    const std::string block = json_ld_types(), peer = json_ld_peer();
    double hostile = 0, ordinary = 0;
    for (auto _ : state) {
        hostile += seconds([&] { return run_json_ld(block); });
        ordinary += seconds([&] { return run_json_ld(peer); });
    }
    report(state, "json_ld", hostile, ordinary, block.size());
}

void BM_IdnHost(benchmark::State& state) {
    const std::string host = idn_host();
    double hostile = 0, ordinary = 0;
    for (auto _ : state) {
        hostile += seconds([&] { return run_host(host); });
        ordinary += seconds([&] { return run_host_peer(host); });
    }
    report(state, "idn_host", hostile, ordinary, host.size());
}

BENCHMARK(BM_JsonLdTypes)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_IdnHost)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string_view(argv[1]) == "--run-once") {
        const std::string_view name = argv[2];
        if (name == "json_ld") run_json_ld(json_ld_types());
        else if (name == "idn_host") run_host(idn_host());
        else return 2;
        std::printf("%.1f\n", lk::bench::peak_resident_megabytes());
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
