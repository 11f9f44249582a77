// Pages per second for 20,000 GETs of a 5 KB page from a local nginx, fetched in batches of
// 32 through one client, against the bare fetch rate of wget2 on the same server in the same
// run. Both programs are Debian's; the benchmark starts nginx on a free loopback port.

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "fixtures/http/child_process.h"
#include "fixtures/http/nginx_site.h"
#include "platform/http/client.h"

namespace {

constexpr int kPages = 20000;
constexpr size_t kBatch = 32;

std::string page_url(const lk::testing::NginxSite& site, int i) {
    return site.url("/page.html?" + std::to_string(i));
}

// CPU seconds (user, system) this process has used so far.
std::pair<double, double> cpu_seconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return {seconds(usage.ru_utime), seconds(usage.ru_stime)};
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// wget2 fetching every URL with 32 threads, bodies thrown away.
double wget2_rate(const lk::testing::NginxSite& site) {
    std::string list = site.folder() + "/urls.txt";
    {
        std::ofstream out(list);
        for (int i = 0; i < kPages; ++i) out << page_url(site, i) << '\n';
    }
    std::string command = lk::testing::find_program("wget2") + " -q --no-robots --max-threads=32 -O /dev/null -i " +
                          list + " >/dev/null 2>&1";
    auto start = std::chrono::steady_clock::now();
    int status = std::system(command.c_str());
    double elapsed = seconds_since(start);
    if (status != 0) return 0;
    return kPages / elapsed;
}

void BM_FetchRate(benchmark::State& state) {
    if (lk::testing::find_program("nginx").empty() || lk::testing::find_program("wget2").empty()) {
        state.SkipWithError("nginx or wget2 is not installed");
        return;
    }
    lk::testing::NginxSite site({.tls = false, .workers = 2});
    if (!site.ready()) {
        state.SkipWithError("nginx did not start");
        return;
    }
    site.add_page("page.html", std::string(5 * 1024, 'p'));
    // Made before the clock starts, as wget2's list is.
    std::vector<std::string> urls;
    urls.reserve(kPages);
    for (int i = 0; i < kPages; ++i) urls.push_back(page_url(site, i));
    auto client = lk::http::Client::create({});
    if (!client.ok()) {
        state.SkipWithError(client.message().c_str());
        return;
    }
    double ours = 0;
    size_t failures = 0;
    std::pair<double, double> cpu_before{}, cpu_after{};
    for (auto _ : state) {
        cpu_before = cpu_seconds();
        auto start = std::chrono::steady_clock::now();
        for (int first = 0; first < kPages; first += static_cast<int>(kBatch)) {
            std::vector<lk::http::Request> batch;
            for (int i = first; i < first + static_cast<int>(kBatch) && i < kPages; ++i)
                batch.push_back(lk::http::Request::get(urls[static_cast<size_t>(i)]));
            for (auto& result : client->fetch_all(std::move(batch)))
                if (!result.ok() || result->body().size() != 5 * 1024) {
                    if (failures++ == 0)
                        state.SetLabel(result.ok() ? "status " + std::to_string(result->status) : result.message());
                }
        }
        ours = kPages / seconds_since(start);
        cpu_after = cpu_seconds();
    }
    double theirs = wget2_rate(site);
    state.counters["pages_per_s"] = ours;
    state.counters["wget2_pages_per_s"] = theirs;
    state.counters["ratio_to_wget2"] = theirs > 0 ? ours / theirs : 0;
    // Where the client's time went: a loop that is not CPU-bound waits on the server.
    state.counters["client_user_s"] = cpu_after.first - cpu_before.first;
    state.counters["client_sys_s"] = cpu_after.second - cpu_before.second;
    state.counters["failures"] = static_cast<double>(failures);
}

BENCHMARK(BM_FetchRate)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
