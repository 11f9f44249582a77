#include "platform/runtime/worker_pool.h"

#include <pthread.h>

#include <system_error>
#include <thread>
#include <utility>

namespace lk::runtime {

WorkerPool::WorkerPool(std::string name, Limits limits) : name_(std::move(name)), limits_(limits) {
    if (limits_.max_threads == 0) limits_.max_threads = 1;
    if (limits_.min_threads > limits_.max_threads) limits_.min_threads = limits_.max_threads;
    std::lock_guard<std::mutex> hold(mutex_);
    for (std::size_t i = 0; i < limits_.min_threads; ++i) start_thread_locked();
}

WorkerPool::~WorkerPool() {
    std::unique_lock<std::mutex> hold(mutex_);
    stopping_ = true;
    work_ready_.notify_all();
    all_ended_.wait(hold, [this] { return threads_ == 0; });
}

void WorkerPool::submit(std::function<void()> task) {
    std::lock_guard<std::mutex> hold(mutex_);
    queue_.push_back(std::move(task));
    // Grow only when no idle thread can take the task right away.
    if (idle_ + starting_ < queue_.size() && threads_ < limits_.max_threads) start_thread_locked();
    work_ready_.notify_one();
}

std::size_t WorkerPool::thread_count() {
    std::lock_guard<std::mutex> hold(mutex_);
    return threads_;
}

void WorkerPool::start_thread_locked() {
    ++threads_;
    ++starting_;
    try {
        std::thread worker([this] { worker_loop(); });
        // Thread names are limited to 15 bytes by the kernel.
        pthread_setname_np(worker.native_handle(), name_.substr(0, 15).c_str());
        worker.detach();
    } catch (const std::system_error&) {
        // Out of threads: the queued task waits for one of the running threads.
        --threads_;
        --starting_;
    }
}

void WorkerPool::worker_loop() {
    std::unique_lock<std::mutex> hold(mutex_);
    --starting_;
    for (;;) {
        if (queue_.empty()) {
            if (stopping_) break;
            ++idle_;
            bool woke = work_ready_.wait_for(hold, limits_.idle_timeout,
                                             [this] { return !queue_.empty() || stopping_; });
            --idle_;
            if (!woke && threads_ > limits_.min_threads) break;
            continue;
        }
        std::function<void()> task = std::move(queue_.front());
        queue_.pop_front();
        hold.unlock();
        try {
            task();
        } catch (...) {
            // A failed task must not take the process down; see the header.
        }
        task = nullptr;  // destroy captures outside the lock
        hold.lock();
    }
    --threads_;
    if (threads_ == 0) all_ended_.notify_all();
}

}  // namespace lk::runtime
