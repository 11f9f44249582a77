#pragma once
// Work over [0, count) cut into a few slices that run on threads of their own, for the end of a
// job, where the crawl's cores are free again and rows are read back and made final by the
// thousand. Each slice touches only its own indices.

#include <algorithm>
#include <cstddef>
#include <functional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/base/cores.h"

namespace lk::crawler {

// At most this many threads for one piece of work: the store writes beside it. With four, the
// chunk made ahead (rows read back, made final, their texts) kept the store's thread waiting
// 0.16 to 0.21 s of a 1.1 s end at 20,000 pages on 16 cores; with eight, 0.04 to 0.06 s.
inline constexpr size_t kMaxSliceThreads = 8;

using SliceRanges = std::vector<std::pair<size_t, size_t>>;

// Runs work over every range on the process's slice threads, the k-th range always on the k-th
// thread, and returns once all are done. False, with nothing run, while another caller's work
// holds them or when they cannot be started.
bool run_on_slice_threads(const SliceRanges& ranges, const std::function<void(size_t, size_t)>& work);

// Calls work(from, to) over slices covering [0, count): one slice on the calling thread when
// count is below `min_parallel` (a thread costs more than a few rows), else up to
// kMaxSliceThreads. They run on the slice threads, which live as long as the process: what a
// slice allocates stays in its thread's arena, where the same slice of the next piece of work
// finds it again, instead of every new thread's memory being new pages. When those threads are
// busy the slices get threads of their own, the first on the calling thread; a thread that
// cannot be made leaves its slice to the calling thread.
template <class Work>
void parallel_slices(size_t count, size_t min_parallel, Work&& work) {
    const size_t cores = usable_cores();
    const size_t slices = count < min_parallel ? 1 : std::min({kMaxSliceThreads, cores, count});
    if (slices <= 1) {
        if (count) work(size_t{0}, count);
        return;
    }
    const size_t each = (count + slices - 1) / slices;
    SliceRanges ranges;
    for (size_t s = 0; s < slices; ++s) {
        const size_t from = std::min(count, s * each), to = std::min(count, from + each);
        if (from >= to) break;
        ranges.emplace_back(from, to);
    }
    if (run_on_slice_threads(ranges, std::function<void(size_t, size_t)>(std::ref(work)))) return;
    std::vector<std::thread> threads;
    SliceRanges left;
    for (size_t s = 1; s < ranges.size(); ++s) {
        const size_t from = ranges[s].first, to = ranges[s].second;
        try {
            threads.emplace_back([&work, from, to] { work(from, to); });
        } catch (const std::system_error&) {
            left.emplace_back(from, to);
        }
    }
    work(ranges[0].first, ranges[0].second);
    for (auto [from, to] : left) work(from, to);
    for (std::thread& t : threads) t.join();
}

}  // namespace lk::crawler
