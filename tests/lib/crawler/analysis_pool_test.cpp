#include "lib/crawler/analysis_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace lk::crawler {
namespace {

// Jobs that note the bytes running beside them. Each job runs for a while so that jobs which
// may overlap do overlap.
struct Watch {
    std::mutex mutex;
    size_t running = 0;
    size_t jobs_running = 0;
    size_t peak = 0;
    bool large_had_company = false;
    std::vector<size_t> started;  // job sizes, as they started
};

void run_jobs(size_t threads, size_t budget, const std::vector<size_t>& sizes, Watch& watch) {
    AnalysisPool pool(threads, budget);
    std::vector<std::atomic<bool>> done(sizes.size());
    for (size_t i = 0; i < sizes.size(); ++i) {
        const size_t bytes = sizes[i];
        pool.submit(bytes, [&, bytes, i] {
            {
                std::lock_guard hold(watch.mutex);
                watch.running += bytes;
                ++watch.jobs_running;
                watch.started.push_back(bytes);
                if (bytes <= budget) watch.peak = std::max(watch.peak, watch.running);
                if (bytes > budget && watch.jobs_running > 1) watch.large_had_company = true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            {
                std::lock_guard hold(watch.mutex);
                if (bytes > budget && watch.jobs_running > 1) watch.large_had_company = true;
                watch.running -= bytes;
                --watch.jobs_running;
            }
            done[i].store(true);
        });
    }
    // The crawl thread waits for each job in turn, running queued ones meanwhile.
    for (size_t i = 0; i < sizes.size(); ++i) pool.run_until([&] { return done[i].load(); });
}

TEST(AnalysisPool, JobsRunningAtOnceStayWithinTheBudgetAndALargerOneRunsAlone) {
    // 250 is more than the whole budget: it waits for the jobs before it, runs alone, and the
    // jobs after it wait for it.
    const std::vector<size_t> sizes{40, 40, 40, 250, 40, 60, 10, 90, 250, 250, 30, 30};
    for (size_t threads : {size_t{0}, size_t{1}, size_t{4}}) {
        Watch watch;
        run_jobs(threads, 100, sizes, watch);
        std::vector<size_t> ran = watch.started, all = sizes;
        std::sort(ran.begin(), ran.end());
        std::sort(all.begin(), all.end());
        EXPECT_EQ(ran, all) << threads << " threads";
        EXPECT_LE(watch.peak, 100u) << threads << " threads";
        EXPECT_FALSE(watch.large_had_company) << threads << " threads";
    }
}

TEST(AnalysisPool, JobsThatFitRunSideBySide) {
    // Each job waits until the other runs too: the budget must not hold them one after the other.
    AnalysisPool pool(2, 100);
    std::mutex mutex;
    std::condition_variable changed;
    int running = 0;
    int met = 0;
    std::atomic<int> finished{0};
    for (int i = 0; i < 2; ++i) {
        pool.submit(50, [&] {
            std::unique_lock hold(mutex);
            ++running;
            changed.notify_all();
            if (changed.wait_for(hold, std::chrono::seconds(20), [&] { return running == 2; })) ++met;
            ++finished;
        });
    }
    pool.run_until([&] { return finished.load() == 2; });
    EXPECT_EQ(met, 2);
}

TEST(AnalysisPool, TheWaitingThreadRunsJobsOnlyWhenThePoolHasNoThreads) {
    for (size_t threads : {size_t{0}, size_t{3}}) {
        AnalysisPool pool(threads, 100);
        std::mutex mutex;
        std::vector<std::thread::id> ran_on;
        std::atomic<int> finished{0};
        for (int i = 0; i < 40; ++i) {
            pool.submit(1, [&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                std::lock_guard hold(mutex);
                ran_on.push_back(std::this_thread::get_id());
                ++finished;
            });
        }
        pool.run_until([&] { return finished.load() == 40; });
        const auto here = std::count(ran_on.begin(), ran_on.end(), std::this_thread::get_id());
        EXPECT_EQ(here, threads == 0 ? 40 : 0) << threads << " threads";
    }
}

TEST(AnalysisPool, LeavesOneCoreInEightToTheCrawlsOwnThreads) {
    const std::vector<std::pair<size_t, size_t>> cases{{0, 1}, {1, 1}, {2, 2}, {7, 7}, {8, 7}, {16, 14}, {64, 56}};
    for (const auto& [cores, threads] : cases) EXPECT_EQ(analysis_thread_count(cores), threads) << cores << " cores";
}

}  // namespace
}  // namespace lk::crawler
