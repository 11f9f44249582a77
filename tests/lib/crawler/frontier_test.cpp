#include "lib/crawler/frontier.h"

#include <gtest/gtest.h>

#include <random>
#include <unordered_set>

#include "lib/crawler/url_normalize.h"

namespace lk::crawler {
namespace {

// Every entry kept, and the drops made when an entry is taken: the queue the crawl's frontier
// must behave like.
struct FullQueue {
    uint64_t max_depth;
    std::unordered_set<std::string> seen;
    Frontier entries;
    std::optional<FrontierEntry> take() {
        while (std::optional<FrontierEntry> entry = entries.pop()) {
            if (entry->depth > max_depth) continue;
            if (!seen.insert(url_key(entry->url)).second) continue;
            return entry;
        }
        return std::nullopt;
    }
    // The URLs a crawl would still take: distinct keys, not too deep, not seen.
    size_t distinct_waiting() const {
        Frontier rest = entries;
        std::unordered_set<std::string> keys;
        while (std::optional<FrontierEntry> entry = rest.pop()) {
            const std::string key = url_key(entry->url);
            if (entry->depth <= max_depth && !seen.contains(key)) keys.insert(key);
        }
        return keys.size();
    }
};

TEST(CrawlFrontier, TakesWhatTheFullQueueTakesAndCountsWhatItCounts) {
    // Spellings that share a key ("/a", "/a/", "/a#x") and some that do not.
    const std::vector<std::string> pool{"http://h.test/",  "http://h.test/a",   "http://h.test/a/",
                                        "http://h.test/a#x", "http://h.test/b?q", "http://h.test/b",
                                        "http://h.test/c",  "http://h.test/d//", "https://h.test/a"};
    for (uint64_t max_depth : {uint64_t{2}, UINT64_MAX}) {
        std::mt19937 random(static_cast<uint32_t>(max_depth));
        FullQueue full{max_depth, {}, {}};
        CrawlFrontier frontier(max_depth, &url_key);
        // Rows a crawl resumes from are seen before anything is queued.
        full.seen.insert(url_key(*url::parse("http://h.test/c/")));
        frontier.mark_seen(url_key(*url::parse("http://h.test/c/")));
        for (int step = 0; step < 4000; ++step) {
            if (random() % 3 != 0) {
                const url::Url u = *url::parse(pool[random() % pool.size()]);
                const uint64_t depth = random() % 4, hops = random() % 2;
                full.entries.push(u, depth, hops);
                frontier.push(u, depth, hops);
            } else {
                std::optional<FrontierEntry> want = full.take(), got = frontier.pop();
                ASSERT_EQ(got.has_value(), want.has_value()) << step;
                if (want) {
                    EXPECT_EQ(got->url.href(), want->url.href()) << step;
                    EXPECT_EQ(got->depth, want->depth) << step;
                    EXPECT_EQ(got->redirectHops, want->redirectHops) << step;
                }
            }
            ASSERT_EQ(frontier.size(), full.entries.size()) << step;
            ASSERT_EQ(frontier.empty(), full.entries.empty()) << step;
            if (step % 50 == 0) {
                ASSERT_EQ(frontier.waiting_urls(), full.distinct_waiting()) << step;
            }
        }
    }
}

}  // namespace
}  // namespace lk::crawler
