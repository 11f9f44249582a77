#include "lib/crawler/analysis_pool.h"

#include <system_error>

#include "platform/base/memory.h"

namespace lk::crawler {

AnalysisPool::AnalysisPool(size_t threads, size_t byte_budget) : budget_(byte_budget) {
    threads_.reserve(threads);
    for (size_t t = 0; t < threads; ++t) {
        try {
            threads_.emplace_back([this] { serve(); });
        } catch (const std::system_error&) {
            break;  // the threads there are (the waiting thread at least) do all the work
        }
    }
}

AnalysisPool::~AnalysisPool() {
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
    }
    work_.notify_all();
    for (std::thread& thread : threads_) thread.join();
}

void AnalysisPool::submit(size_t bytes, std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(Job{bytes, std::move(job)});
    }
    work_.notify_one();
}

void AnalysisPool::serve() {
    std::unique_lock lock(mutex_);
    for (;;) {
        work_.wait(lock, [this] { return (closing_ && jobs_.empty()) || front_may_start(); });
        if (jobs_.empty()) return;
        run_front(lock);
    }
}

void AnalysisPool::run_front(std::unique_lock<std::mutex>& lock) {
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    in_use_ += job.bytes;
    // Another job may fit beside this one: let the next thread look.
    if (front_may_start()) work_.notify_one();
    lock.unlock();
    job.run();
    job.run = nullptr;  // what the job held goes before its bytes count as free
    // What a large analysis freed stays in this thread's arena, where the next large page,
    // analysed on another thread, cannot use it: without giving it back each thread would keep
    // the peak of its own largest page.
    if (job.bytes >= kTrimAfterBytes) return_free_memory();
    lock.lock();
    in_use_ -= job.bytes;
    // The bytes freed may let the next job start (the thread that takes it wakes another if
    // one more fits), and the job may be what a waiter waits for. Only those are woken: on a
    // pool of many threads, waking every idle one at each job's end costs more than the jobs.
    if (front_may_start()) work_.notify_one();
    if (waiters_ > 0) finished_.notify_all();
}

}  // namespace lk::crawler
