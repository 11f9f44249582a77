// Pages per second for 20,000 GETs of a 5 KB page from a local nginx, fetched in batches of
// 32 through one client, against the bare fetch rate of wget2 on the same server in the same
// run. Both programs are Debian's; the benchmark starts nginx on a free loopback port.

#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "fixtures/http/child_process.h"
#include "platform/http/client.h"

namespace {

constexpr int kPages = 20000;
constexpr size_t kBatch = 32;

struct Site {
    lk::testing::TempDir dir;
    uint16_t port = lk::testing::free_loopback_port();
    std::unique_ptr<lk::testing::ChildProcess> nginx;

    Site() {
        // nginx's workers run as an unprivileged user: the page must be readable by them.
        std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_all | std::filesystem::perms::group_exec |
                                                     std::filesystem::perms::others_exec);
        std::filesystem::permissions(dir.write("page.html", std::string(5 * 1024, 'p')),
                                     std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                         std::filesystem::perms::group_read | std::filesystem::perms::others_read);
        std::string d = dir.path();
        std::string config = "daemon off;\nworker_processes 2;\npid " + d + "/nginx.pid;\nerror_log " + d +
                             "/error.log;\nevents { worker_connections 1024; }\nhttp {\n  access_log off;\n"
                             "  keepalive_requests 1000000;\n  client_body_temp_path " + d + "/b;\n  proxy_temp_path " +
                             d + "/p;\n  fastcgi_temp_path " + d + "/f;\n  uwsgi_temp_path " + d +
                             "/u;\n  scgi_temp_path " + d + "/s;\n  server { listen 127.0.0.1:" + std::to_string(port) +
                             "; root " + d + "; }\n}\n";
        std::string file = dir.write("nginx.conf", config);
        nginx = std::make_unique<lk::testing::ChildProcess>(
            std::vector<std::string>{lk::testing::find_program("nginx"), "-c", file, "-p", d}, d + "/nginx.out",
            port);
    }
    std::string url(int i) const {
        return "http://127.0.0.1:" + std::to_string(port) + "/page.html?" + std::to_string(i);
    }
};

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// wget2 fetching every URL with 32 threads, bodies thrown away.
double wget2_rate(const Site& site) {
    std::string list = site.dir.path() + "/urls.txt";
    {
        std::ofstream out(list);
        for (int i = 0; i < kPages; ++i) out << site.url(i) << '\n';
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
    Site site;
    if (!site.nginx->ready()) {
        state.SkipWithError("nginx did not start");
        return;
    }
    auto client = lk::http::Client::create({});
    if (!client.ok()) {
        state.SkipWithError(client.message().c_str());
        return;
    }
    double ours = 0;
    size_t failures = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        for (int first = 0; first < kPages; first += static_cast<int>(kBatch)) {
            std::vector<lk::http::Request> batch;
            for (int i = first; i < first + static_cast<int>(kBatch) && i < kPages; ++i)
                batch.push_back(lk::http::Request::get(site.url(i)));
            for (auto& result : client->fetch_all(std::move(batch)))
                if (!result.ok() || result->body().size() != 5 * 1024) {
                    if (failures++ == 0)
                        state.SetLabel(result.ok() ? "status " + std::to_string(result->status) : result.message());
                }
        }
        ours = kPages / seconds_since(start);
    }
    double theirs = wget2_rate(site);
    state.counters["pages_per_s"] = ours;
    state.counters["wget2_pages_per_s"] = theirs;
    state.counters["ratio_to_wget2"] = theirs > 0 ? ours / theirs : 0;
    state.counters["failures"] = static_cast<double>(failures);
}

BENCHMARK(BM_FetchRate)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
