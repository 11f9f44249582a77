#pragma once
// The job's task ends after its finished event: the stored crawl's write-ahead log is folded back
// then. A bench's child waits for that too, so its CPU, its memory and the file it leaves include
// it. note_task_end is the job task's end hook.
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace larkspan_bench {

inline std::mutex g_task_end_mutex;
inline std::condition_variable g_task_end;
inline bool g_task_ended = false;

inline void note_task_end() {
    std::lock_guard<std::mutex> hold(g_task_end_mutex);
    g_task_ended = true;
    g_task_end.notify_all();
}

// Seconds from now until the job's task has ended (at most ten minutes).
inline double wait_for_task_end() {
    const auto from = std::chrono::steady_clock::now();
    std::unique_lock<std::mutex> hold(g_task_end_mutex);
    g_task_end.wait_for(hold, std::chrono::minutes(10), [] { return g_task_ended; });
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

}  // namespace larkspan_bench
