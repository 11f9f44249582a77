/*
 * Routes work to the thread that should run it: event-loop tasks go through the poster installed
 * at that moment, spawned tasks go to one of two lazily created pools, and detached tasks get
 * their own thread. Keeping the pools apart means long blocking calls cannot use up the worker
 * threads.
 */
#include "platform/runtime/runtime.h"

#include <pthread.h>

#include <mutex>
#include <system_error>
#include <thread>

#include "platform/runtime/worker_pool.h"

namespace lk::runtime {
namespace {

struct PosterSlot {
    std::mutex mutex;
    std::shared_ptr<MainLoopPoster> poster;
};

PosterSlot& poster_slot() {
    // Never deleted, so a thread still running during static destruction finds a live mutex.
    static PosterSlot* slot = new PosterSlot();
    return *slot;
}

WorkerPool& worker_pool() {
    // A few threads for tasks that mostly wait on the network; grows when they all wait.
    static WorkerPool* pool = new WorkerPool("lk-worker", {2, 64, std::chrono::seconds(10)});
    return *pool;
}

WorkerPool& blocking_pool() {
    static WorkerPool* pool = new WorkerPool("lk-blocking", {0, 512, std::chrono::seconds(10)});
    return *pool;
}

}  // namespace

void install_main_loop_poster(std::shared_ptr<MainLoopPoster> poster) {
    PosterSlot& slot = poster_slot();
    std::lock_guard<std::mutex> hold(slot.mutex);
    slot.poster = std::move(poster);
}

std::shared_ptr<MainLoopPoster> main_loop_poster() {
    PosterSlot& slot = poster_slot();
    std::lock_guard<std::mutex> hold(slot.mutex);
    return slot.poster;
}

bool post_to_main_loop(std::function<void()> task) {
    // The copy keeps the poster alive if another thread replaces it meanwhile, and post() runs
    // with the slot's mutex released.
    std::shared_ptr<MainLoopPoster> poster = main_loop_poster();
    if (!poster) return false;
    poster->post(std::move(task));
    return true;
}

void spawn(std::function<void()> task) { worker_pool().submit(std::move(task)); }

void spawn_blocking(std::function<void()> task) { blocking_pool().submit(std::move(task)); }

bool spawn_detached(const std::string& name, std::function<void()> task) {
    try {
        std::thread thread([task = std::move(task)] {
            try {
                task();
            } catch (...) {
                // Same rule as the pools: a failed task does not end the process.
            }
        });
        // Must precede detach(), after which native_handle() no longer refers to the thread.
        pthread_setname_np(thread.native_handle(), name.substr(0, 15).c_str());
        thread.detach();
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

}  // namespace lk::runtime
