// The frontier's seen set: the interned key table against the node set of strings it replaced,
// in the same run on the same keys (URL keys of a generated site: a host, a path of a few
// segments, a query on some), inserted once and looked up again as a crawl's repeated links are.
//
//   crawl_key_set_bench [KEYS]   (default 1000000)

#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unordered_set>
#include <vector>

#include "fixtures/splitmix64.h"
#include "lib/crawler/key_table.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

std::string loadavg() {
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return a + " " + b + " " + c;
}

// Resident memory of this process now, in MB.
double rss_mb() {
    std::ifstream in("/proc/self/statm");
    long pages = 0, resident = 0;
    in >> pages >> resident;
    return static_cast<double>(resident) * 4096.0 / (1024.0 * 1024.0);
}

}  // namespace

int main(int argc, char** argv) {
    const size_t keys = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1'000'000;
    lk::fixtures::SplitMix64 rng(1);
    std::vector<std::string> texts;
    texts.reserve(keys);
    for (size_t i = 0; i < keys; ++i) {
        std::string key = "http://127.0.0.1:8080/catalogue/" + std::to_string(rng.next() % 1000) + "/item-" + std::to_string(i);
        if (i % 3 == 0) key += "?colour=" + std::to_string(rng.next() % 40);
        texts.push_back(std::move(key));
    }
    // Each key is added once and met again four times: the links to pages already seen.
    const int repeats = 4;
    std::printf("%zu keys, %d repeated lookups each; load before %s\n", keys, repeats, loadavg().c_str());
    double node_s = 0, table_s = 0, node_mb = 0, table_mb = 0;
    size_t node_new = 0, table_new = 0;
    {
        const double before = rss_mb();
        const Clock::time_point start = Clock::now();
        std::unordered_set<std::string> set;
        for (int r = 0; r <= repeats; ++r)
            for (const std::string& text : texts) node_new += set.insert(text).second;
        node_s = seconds_since(start);
        node_mb = rss_mb() - before;
    }
    // What the node set freed goes back to the system, so the table's growth is its own.
    ::malloc_trim(0);
    {
        const double before = rss_mb();
        const Clock::time_point start = Clock::now();
        lk::crawler::KeyTable table;
        for (int r = 0; r <= repeats; ++r)
            for (const std::string& text : texts) table_new += table.insert(text);
        table_s = seconds_since(start);
        table_mb = rss_mb() - before;
    }
    std::printf("| set | new keys | s | ns per operation | MB added |\n|---|---:|---:|---:|---:|\n");
    const double ops = static_cast<double>(keys) * (repeats + 1);
    std::printf("| node set of strings | %zu | %.3f | %.0f | %.0f |\n", node_new, node_s, node_s * 1e9 / ops, node_mb);
    std::printf("| interned key table | %zu | %.3f | %.0f | %.0f |\n", table_new, table_s, table_s * 1e9 / ops, table_mb);
    std::printf("time ratio (table ÷ node set) %.2f, memory ratio %.2f; load after %s\n", table_s / node_s,
                table_mb / node_mb, loadavg().c_str());
    return node_new == table_new ? 0 : 1;
}
