#include "lib/crawler/parallel_slices.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace lk::crawler {
namespace {

// Every index is worked on exactly once, by one call or by many, whether the slice threads are
// free or held by another caller at the same time (which then gets threads of its own).
TEST(ParallelSlices, EveryIndexOnceAlsoBesideAnotherCaller) {
    constexpr size_t kCount = 5000;
    auto run = [](size_t count, size_t min_parallel) {
        std::vector<std::atomic<int>> seen(count);
        parallel_slices(count, min_parallel, [&](size_t from, size_t to) {
            for (size_t k = from; k < to; ++k) seen[k].fetch_add(1);
        });
        for (size_t k = 0; k < count; ++k)
            if (seen[k].load() != 1) return false;
        return true;
    };
    for (size_t count : {size_t{0}, size_t{1}, size_t{7}, kCount}) EXPECT_TRUE(run(count, 2)) << count;
    EXPECT_TRUE(run(kCount, kCount + 1));  // below the threshold: one call

    std::atomic<bool> all_ok{true};
    std::vector<std::thread> callers;
    for (int c = 0; c < 4; ++c) {
        callers.emplace_back([&] {
            for (int round = 0; round < 50; ++round)
                if (!run(kCount / 10, 2)) all_ok = false;
        });
    }
    for (std::thread& caller : callers) caller.join();
    EXPECT_TRUE(all_ok.load());
}

// Work that itself cuts work into slices (a slice's row read back whose parse is sliced again)
// runs to its end: the inner call finds the threads held and takes threads of its own.
TEST(ParallelSlices, NestedWorkEnds) {
    std::atomic<size_t> inner{0};
    parallel_slices(64, 2, [&](size_t from, size_t to) {
        for (size_t k = from; k < to; ++k)
            parallel_slices(16, 2, [&](size_t a, size_t b) { inner.fetch_add(b - a); });
    });
    EXPECT_EQ(inner.load(), 64u * 16u);
}

}  // namespace
}  // namespace lk::crawler
