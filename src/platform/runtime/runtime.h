#pragma once
// The application's run time: where work runs when it must not run on the event-loop thread.
//
//   spawn            an asynchronous task (a command, a crawl's helper work) on the worker pool
//   spawn_blocking   work that blocks for long (a dialog's wait, a host-name lookup, sampling)
//                    on the blocking pool; run_blocking gives its result as a future
//   spawn_detached   a task on a thread of its own that nobody joins (one crawl job)
//   post_to_main_loop   hands a callable to the event-loop thread (replies, window work)
//
// The host installs the main-loop poster once at start: the desktop shell one built on the GTK
// main loop, the headless test host its own loop. The pools are created on first use and never
// destroyed, so tasks still running at exit are not torn down under their feet.

#include <functional>
#include <future>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

namespace lk::runtime {

class MainLoopPoster {
public:
    virtual ~MainLoopPoster() = default;
    // Runs `task` on the event-loop thread, later, in posting order. Callable from any thread.
    virtual void post(std::function<void()> task) = 0;
};

// Replaces the installed poster (nullptr removes it).
void install_main_loop_poster(std::shared_ptr<MainLoopPoster> poster);
std::shared_ptr<MainLoopPoster> main_loop_poster();
// False, and the task dropped, when no poster is installed.
bool post_to_main_loop(std::function<void()> task);

void spawn(std::function<void()> task);
void spawn_blocking(std::function<void()> task);
// A thread of its own, named `name` (cut to 15 bytes); false when it cannot be created.
bool spawn_detached(const std::string& name, std::function<void()> task);

// Runs `work` on the blocking pool; the future carries its value or its exception.
template <class F>
auto run_blocking(F work) -> std::future<std::invoke_result_t<F&>> {
    using R = std::invoke_result_t<F&>;
    auto task = std::make_shared<std::packaged_task<R()>>(std::move(work));
    std::future<R> result = task->get_future();
    spawn_blocking([task] { (*task)(); });
    return result;
}

}  // namespace lk::runtime
