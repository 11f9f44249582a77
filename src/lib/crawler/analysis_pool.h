#pragma once
// Threads that analyse a crawl's pages, kept for the whole crawl, within a memory budget.
//
// Analysing a page holds about 33 times its size (the parse tree, the content text and the
// copies around them), so eight large pages at once can take gigabytes. Each job therefore
// names the page bytes it analyses, and the jobs running at once stay within the budget; a job
// larger than the whole budget runs only when nothing else does. Jobs start in the order they
// were queued, so the first page a crawl waits for is never passed over by later ones.
//
// With no threads at all, the thread that waits for a job (run_until) runs the queued jobs
// itself, within the same budget and in queue order. With threads it only waits: what it waits
// for is the crawl's next step, which an analysis taken on meanwhile would hold back.

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace lk::crawler {

// About 1 GiB of analysis at once: far above what ordinary pages need side by side (a batch of
// 32 pages of 100 KB is 3 MiB), so only large pages ever wait for each other.
inline constexpr size_t kAnalysisByteBudget = size_t{32} * 1024 * 1024;

// After analysing a page of this size or more, the memory it freed goes back to the system.
inline constexpr size_t kTrimAfterBytes = size_t{4} * 1024 * 1024;

// The analysis threads of a crawl on `cores` cores: one a core, less one core in eight, left to
// the threads every page waits on (the crawl's own, the batch's fetch, the checkpoints'). With
// an analysis on every core they wait behind the analyses for a core, and the crawl with them.
inline size_t analysis_thread_count(size_t cores) { return std::max<size_t>(1, cores - cores / 8); }

class AnalysisPool {
public:
    // Makes up to `threads` threads (fewer when the system refuses more).
    AnalysisPool(size_t threads, size_t byte_budget);
    AnalysisPool(const AnalysisPool&) = delete;
    AnalysisPool& operator=(const AnalysisPool&) = delete;
    // Waits for the running jobs; queued jobs must have been run (run_until) before.
    ~AnalysisPool();

    void submit(size_t bytes, std::function<void()> job);

    // Returns once `done()` holds, running queued work on this thread meanwhile when the pool
    // has no threads. `done` must become true through a queued job; it is read under the
    // pool's lock.
    template <class Done>
    void run_until(const Done& done) {
        std::unique_lock lock(mutex_);
        for (;;) {
            if (done()) return;
            if (threads_.empty() && front_may_start()) {
                run_front(lock);
                continue;
            }
            ++waiters_;
            finished_.wait(lock);
            --waiters_;
        }
    }

    size_t threads() const { return threads_.size(); }

private:
    struct Job {
        size_t bytes;
        std::function<void()> run;
    };
    bool front_may_start() const {
        return !jobs_.empty() && (in_use_ == 0 || in_use_ + jobs_.front().bytes <= budget_);
    }
    void serve();
    void run_front(std::unique_lock<std::mutex>& lock);

    const size_t budget_;
    std::mutex mutex_;
    std::condition_variable work_;
    std::condition_variable finished_;
    std::deque<Job> jobs_;
    size_t in_use_ = 0;   // bytes of the jobs running now
    size_t waiters_ = 0;  // threads waiting in run_until
    bool closing_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace lk::crawler
