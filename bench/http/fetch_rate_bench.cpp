// Pages per second for 20,000 GETs of a 5 KB page from a local nginx, fetched in batches of
// 32 through one client, against the bare fetch rate of wget2 on the same server in the same
// run, and the same fetch through clients that check every destination against the unchecked
// one: the public-destination guard, with private addresses allowed as for a crawl of a local
// site (answered on the batch's thread), and a plain guard function that answers at once
// (every check handed to the check threads, as a name lookup is). Both programs are Debian's; the benchmark starts nginx on a free loopback
// port. The machine's load average is reported with the figures.
//
// BM_EndlessBodies: the peak memory of one batch of 32 bodies that never end (the scripted
// loopback server), read with the default caps, against the same batch through a client
// whose batch budget is lifted (each body alone bounded by its cap, as before the budget).

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "fixtures/http/child_process.h"
#include "fixtures/http/nginx_site.h"
#include "fixtures/http/script_server.h"
#include "lib/network/public_destination.h"
#include "platform/http/client.h"
#include "support/machine.h"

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

struct Run {
    double pages_per_s = 0;
    double user_s = 0;
    double sys_s = 0;
};

// Every URL once, in batches, through `client`; failures counted and the first one labelled.
Run fetch_every_url(const lk::http::Client& client, const std::vector<std::string>& urls, size_t& failures,
                    benchmark::State& state) {
    Run run;
    auto cpu_before = cpu_seconds();
    auto start = std::chrono::steady_clock::now();
    for (size_t first = 0; first < urls.size(); first += kBatch) {
        std::vector<lk::http::Request> batch;
        for (size_t i = first; i < first + kBatch && i < urls.size(); ++i) batch.push_back(lk::http::Request::get(urls[i]));
        for (auto& result : client.fetch_all(std::move(batch)))
            if (!result.ok() || result->body().size() != 5 * 1024) {
                if (failures++ == 0)
                    state.SetLabel(result.ok() ? "status " + std::to_string(result->status) : result.message());
            }
    }
    run.pages_per_s = static_cast<double>(urls.size()) / seconds_since(start);
    auto cpu_after = cpu_seconds();
    run.user_s = cpu_after.first - cpu_before.first;
    run.sys_s = cpu_after.second - cpu_before.second;
    return run;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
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
    // A crawl of a local site: every hop passes the guard, which lets loopback addresses pass.
    ::setenv("ALLOW_PRIVATE_OUTBOUND", "true", 1);
    lk::http::ClientConfig checked_config;
    checked_config.destination_guard = lk::network::public_destination_guard();
    auto checked = lk::http::Client::create(checked_config);
    lk::http::ClientConfig pooled_config;
    pooled_config.destination_guard = [](const std::string&) -> lk::Result<std::vector<std::string>> {
        return std::vector<std::string>{};
    };
    auto pooled = lk::http::Client::create(pooled_config);
    if (!client.ok() || !checked.ok() || !pooled.ok()) {
        state.SkipWithError("could not create the clients");
        return;
    }
    constexpr int kRounds = 3;
    std::vector<double> plain_rates, checked_rates, pooled_rates;
    Run plain_run;
    size_t failures = 0;
    double load_before[3] = {};
    ::getloadavg(load_before, 3);
    for (auto _ : state) {
        // Alternating, so that a change of the machine's load falls on both.
        for (int round = 0; round < kRounds; ++round) {
            plain_run = fetch_every_url(*client, urls, failures, state);
            plain_rates.push_back(plain_run.pages_per_s);
            checked_rates.push_back(fetch_every_url(*checked, urls, failures, state).pages_per_s);
            pooled_rates.push_back(fetch_every_url(*pooled, urls, failures, state).pages_per_s);
        }
    }
    double theirs = wget2_rate(site);
    double load_after[3] = {};
    ::getloadavg(load_after, 3);
    const double ours = median(plain_rates);
    const double ours_checked = median(checked_rates);
    const double ours_pooled = median(pooled_rates);
    state.counters["pages_per_s"] = ours;
    state.counters["checked_pages_per_s"] = ours_checked;
    state.counters["checked_to_unchecked"] = ours > 0 ? ours_checked / ours : 0;
    state.counters["pooled_pages_per_s"] = ours_pooled;
    state.counters["pooled_to_unchecked"] = ours > 0 ? ours_pooled / ours : 0;
    state.counters["wget2_pages_per_s"] = theirs;
    state.counters["ratio_to_wget2"] = theirs > 0 ? ours / theirs : 0;
    // Where the client's time went: a loop that is not CPU-bound waits on the server.
    state.counters["client_user_s"] = plain_run.user_s;
    state.counters["client_sys_s"] = plain_run.sys_s;
    state.counters["failures"] = static_cast<double>(failures);
    state.counters["load_1min_before"] = load_before[0];
    state.counters["load_1min_after"] = load_after[0];
}

double endless_batch_peak(lk::testing::ScriptServer& server, size_t budget, size_t& wrong) {
    lk::http::ClientConfig config;
    config.batch_body_budget = budget;
    auto client = lk::http::Client::create(config);
    if (!client.ok()) return 0;
    std::vector<lk::http::Request> batch(lk::http::kMaxBatch, lk::http::Request::get(server.url("/endless")));
    lk::bench::reset_peak_resident();
    for (auto& result : client->fetch_all(std::move(batch)))
        if (!result.ok() || result->body_state() != lk::http::BodyState::kTooLarge) ++wrong;
    return lk::bench::peak_resident_megabytes();
}

void BM_EndlessBodies(benchmark::State& state) {
    if (!lk::bench::reset_peak_resident()) {
        state.SkipWithError("the peak resident size cannot be reset here");
        return;
    }
    lk::testing::ScriptServer server;
    lk::testing::Reply endless;
    endless.generated_body_size = size_t{1} << 40;
    endless.close_delimited = true;
    server.route("/endless", endless);
    double load_before[3] = {};
    ::getloadavg(load_before, 3);
    double budgeted = 0, unbudgeted = 0;
    size_t wrong = 0;
    for (auto _ : state) {
        budgeted = endless_batch_peak(server, lk::http::kDefaultBatchBodyBudget, wrong);
        unbudgeted = endless_batch_peak(server, SIZE_MAX, wrong);
    }
    state.counters["peak_mib"] = budgeted;
    state.counters["peak_mib_without_budget"] = unbudgeted;
    state.counters["peak_ratio"] = unbudgeted > 0 ? budgeted / unbudgeted : 0;
    state.counters["wrong_answers"] = static_cast<double>(wrong);
    state.counters["load_1min_before"] = load_before[0];
}

BENCHMARK(BM_EndlessBodies)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

BENCHMARK(BM_FetchRate)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
