// Round trip of a synchronous command through the dispatcher: name lookup, argument decoding,
// the operation, the reply's JSON.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>
#include <string>

#include "lib/shell/dispatcher.h"
#include "lib/shell/setup.h"

namespace {

class BenchApp : public lk::shell::AppHandle {
public:
    BenchApp() {
        std::random_device device;
        dir_ = std::filesystem::temp_directory_path() / ("larkspan-bench-" + std::to_string(device()));
    }
    ~BenchApp() override {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    lk::Result<std::filesystem::path> app_data_dir() override { return dir_; }
    void emit(const std::string&, const std::string&) override {}

private:
    std::filesystem::path dir_;
};

BenchApp& app() {
    static BenchApp* instance = [] {
        auto* a = new BenchApp();
        if (!lk::shell::setup_app(*a).ok()) std::abort();
        return a;
    }();
    return *instance;
}

void run(benchmark::State& state, const char* name, const char* payload) {
    BenchApp& a = app();
    std::string answer;
    for (auto _ : state) {
        lk::shell::dispatch_command(a, name, payload, [&](lk::shell::CommandReply r) { answer = std::move(r.body); });
        benchmark::DoNotOptimize(answer);
    }
}

// One indexed read of the shared connection.
void BM_LoadSelectedProject(benchmark::State& state) { run(state, "load_selected_project", "{}"); }
// Decoding only: a command of nine arguments whose operation answers at once.
void BM_DecodeLoadCrawlPage(benchmark::State& state) {
    run(state, "load_crawl_page",
        R"({"crawlId":12,"tab":"All","issueFilter":"","query":"","sort":"url","direction":"asc","segment":"","offset":0,"limit":100})");
}

}  // namespace

BENCHMARK(BM_LoadSelectedProject)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DecodeLoadCrawlPage)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
