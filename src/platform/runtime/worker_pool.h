#pragma once
// WorkerPool: threads that run submitted tasks in submission order. The pool keeps
// `min_threads` threads alive and starts more, up to `max_threads`, when every thread is busy;
// a thread above the minimum that stays idle for `idle_timeout` ends. Tasks that wait (on the
// network, on a dialog, on a blocking task) therefore never starve the tasks queued after them
// until the ceiling is reached.
//
// A task that throws does not end the process: the exception is swallowed by the worker, which
// goes on with the next task. Tasks that must report failures do so themselves.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

namespace lk::runtime {

class WorkerPool {
public:
    struct Limits {
        std::size_t min_threads = 1;
        std::size_t max_threads = 64;
        std::chrono::milliseconds idle_timeout{10'000};
    };

    WorkerPool(std::string name, Limits limits);
    // Lets queued tasks finish, then joins every thread.
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    void submit(std::function<void()> task);

    std::size_t thread_count();

private:
    void start_thread_locked();
    void worker_loop();

    std::string name_;
    Limits limits_;
    std::mutex mutex_;
    std::condition_variable work_ready_;
    std::condition_variable all_ended_;
    std::deque<std::function<void()>> queue_;
    std::size_t threads_ = 0;
    std::size_t idle_ = 0;
    std::size_t starting_ = 0;  // started, not yet waiting for work
    bool stopping_ = false;
};

}  // namespace lk::runtime
