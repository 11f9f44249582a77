/*
 * Runs the shell's commands without a window or a platform main loop. Harness installs a
 * QueuePoster and sets the application up; a command's posted tasks then wait in the queue until
 * run_until executes them on the test's own thread. The dispatcher's reply callback fills a local
 * answer, and call returns once that has happened. The application outlives its Harness, while the
 * temporary directory and the installed poster do not.
 */
#include "shell_test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <random>

#include "lib/crawler/job_state.h"
#include "lib/shell/setup.h"

namespace lk::shell::testing {

TempDir::TempDir() {
    std::random_device device;
    path_ = std::filesystem::temp_directory_path() /
            ("larkspan-shell-" + std::to_string(device()) + std::to_string(device()));
    std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

void QueuePoster::post(std::function<void()> task) {
    std::lock_guard<std::mutex> hold(mutex_);
    tasks_.push_back(std::move(task));
    ready_.notify_one();
}

bool QueuePoster::run_until(const std::function<bool()>& done) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
        std::function<void()> task;
        {
            std::unique_lock<std::mutex> hold(mutex_);
            // The deadline covers the whole wait, not each task. It is noticed only while the
            // queue is empty, so tasks already queued still run after it. Since done is tested
            // between tasks, whatever makes it true should arrive through post.
            if (!ready_.wait_until(hold, deadline, [this] { return !tasks_.empty(); })) return false;
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        // The lock is released before the task runs, so the task may itself call post; the mutex
        // is not recursive.
        task();
    }
    return true;
}

TestApp& Harness::lasting_app(std::filesystem::path data_dir) {
    // The vector is never deleted, so no destructor runs for it at exit. Holding each application
    // by pointer keeps earlier references valid when the vector grows.
    static auto* apps = new std::vector<std::unique_ptr<TestApp>>();
    static std::mutex mutex;
    std::lock_guard<std::mutex> hold(mutex);
    apps->push_back(std::make_unique<TestApp>(std::move(data_dir)));
    return *apps->back();
}

Harness::Harness() {
    if (auto jobs = crawler::CRAWL_JOBS().lock(); jobs.ok()) (*jobs)->clear();
    if (auto progress = crawler::CRAWL_PROGRESS().lock(); progress.ok()) (*progress)->clear();
    if (auto live = crawler::LIVE_CRAWL_ROWS().lock(); live.ok()) (*live)->clear();
    // The poster goes in before setup_app, so that anything posted during the set-up lands in this
    // queue.
    runtime::install_main_loop_poster(poster);
    Status setup = setup_app(app);
    EXPECT_TRUE(setup.ok()) << setup.message();
}

Harness::~Harness() { runtime::install_main_loop_poster(nullptr); }

std::optional<CommandReply> Harness::call(const std::string& name, const std::string& payload,
                                          PayloadKind kind) {
    std::optional<CommandReply> answer;
    int replies = 0;
    // Replies are counted because a second one would silently overwrite the first in answer.
    bool handled = dispatch_command(app, name, payload, [&](CommandReply r) {
        answer = std::move(r);
        ++replies;
    }, kind);
    if (!handled) {
        EXPECT_EQ(replies, 0) << "an unknown command must not reply";
        return std::nullopt;
    }
    EXPECT_TRUE(poster->run_until([&] { return replies > 0; })) << name << " never replied";
    EXPECT_EQ(replies, 1);
    return answer;
}

std::optional<CommandReply> Harness::call_with(const CommandTable& table, const std::string& name,
                                               const std::string& payload) {
    std::optional<CommandReply> answer;
    bool handled = dispatch_with_table(table, app, name, payload,
                                       [&](CommandReply r) { answer = std::move(r); },
                                       PayloadKind::Json);
    if (!handled) return std::nullopt;
    EXPECT_TRUE(poster->run_until([&] { return answer.has_value(); }));
    return answer;
}

}  // namespace lk::shell::testing
