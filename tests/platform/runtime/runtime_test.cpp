/*
 * Tests the worker pool on its own, then the free functions that run work on other threads or hand
 * it to the main loop. Promises and futures carry results and order between threads, and long
 * timeouts turn a hang into a failure. The main loop is replaced by a poster that only records its
 * tasks.
 */
#include "platform/runtime/runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/runtime/worker_pool.h"

namespace lk::runtime {
namespace {

using namespace std::chrono_literals;

TEST(WorkerPool, GrowsWhenEveryThreadWaits) {
    // The first task waits for the second: with one fixed thread this would never finish.
    WorkerPool pool("test-grow", {1, 4, 200ms});
    std::promise<void> second_ran;
    std::future<void> second = second_ran.get_future();
    std::promise<bool> first_done;
    // The 60s limit lets the first task give up and report false if no second thread appears.
    pool.submit([&] { first_done.set_value(second.wait_for(60s) == std::future_status::ready); });
    pool.submit([&] { second_ran.set_value(); });
    auto done = first_done.get_future();
    ASSERT_EQ(done.wait_for(60s), std::future_status::ready);
    EXPECT_TRUE(done.get());
}

TEST(WorkerPool, IdleThreadsAboveTheMinimumEnd) {
    WorkerPool pool("test-idle", {1, 4, 50ms});
    std::vector<std::promise<void>> gates(3);
    std::atomic<int> started{0};
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    for (int i = 0; i < 3; ++i) pool.submit([&] { ++started; released.wait(); });
    while (started < 3) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(pool.thread_count(), 3u);
    release.set_value();
    // Threads end some time after going idle, so the count is polled, for about 60 seconds at
    // most.
    for (int i = 0; i < 6000 && pool.thread_count() > 1; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(pool.thread_count(), 1u);
}

TEST(WorkerPool, AThrowingTaskLeavesThePoolWorking) {
    // Declared outside the block so that it outlives the pool whose last task increments it.
    std::atomic<int> ran{0};
    {
        WorkerPool pool("test-throw", {1, 1, 1s});
        pool.submit([] { throw std::runtime_error("task failed"); });
        // An int is not a std::exception, so a handler for that type alone would miss it.
        pool.submit([] { throw 42; });
        pool.submit([&] { ++ran; });
    }  // the destructor lets queued tasks finish
    EXPECT_EQ(ran, 1);
}

TEST(Runtime, RunBlockingCarriesValueAndException) {
    EXPECT_EQ(run_blocking([] { return 7; }).get(), 7);
    auto failing = run_blocking([]() -> int { throw std::runtime_error("lookup failed"); });
    // The exception crosses threads inside the future and is thrown again by get().
    EXPECT_THROW(failing.get(), std::runtime_error);
}

TEST(Runtime, SpawnAndDetachedTasksRun) {
    std::promise<int> from_worker, from_thread;
    spawn([&] { from_worker.set_value(1); });
    ASSERT_TRUE(spawn_detached("test-detached", [&] { from_thread.set_value(2); }));
    // Waiting here keeps the promises, which both tasks capture by reference, in scope until the
    // values are set.
    EXPECT_EQ(from_worker.get_future().get(), 1);
    EXPECT_EQ(from_thread.get_future().get(), 2);
}

// Keeps posted tasks instead of running them, so the test decides when each one runs.
class RecordingPoster : public MainLoopPoster {
public:
    void post(std::function<void()> task) override { tasks.push_back(std::move(task)); }
    std::vector<std::function<void()>> tasks;
};

TEST(Runtime, PostingGoesThroughTheInstalledPosterOnly) {
    // The installed poster is shared state: clearing it first gives a known start.
    install_main_loop_poster(nullptr);
    EXPECT_FALSE(post_to_main_loop([] {}));
    auto poster = std::make_shared<RecordingPoster>();
    install_main_loop_poster(poster);
    int ran = 0;
    EXPECT_TRUE(post_to_main_loop([&] { ran = 1; }));
    ASSERT_EQ(poster->tasks.size(), 1u);
    EXPECT_EQ(ran, 0);  // nothing runs until the loop does
    poster->tasks[0]();
    EXPECT_EQ(ran, 1);
    // Removes the poster again, so later posts do not land in this test's list.
    install_main_loop_poster(nullptr);
}

}  // namespace
}  // namespace lk::runtime
