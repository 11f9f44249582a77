#pragma once
// A headless application for the shell's tests: a fresh data directory, a main-loop poster
// whose tasks the test runs itself, and a helper that calls a command and waits for its reply.

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "lib/shell/app_handle.h"
#include "lib/shell/command_table.h"
#include "lib/shell/dispatcher.h"
#include "fixtures/secrets/memory_store.h"
#include "platform/runtime/runtime.h"

namespace lk::shell::testing {

// A fresh directory under the system's temporary folder, removed at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

class QueuePoster : public runtime::MainLoopPoster {
public:
    void post(std::function<void()> task) override;
    // Runs posted tasks until `done` holds or about 60 s have passed (a bound for a broken
    // test only: a loaded machine must not make a slow reply look like a missing one).
    bool run_until(const std::function<bool()>& done);

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> tasks_;
};

class TestApp : public AppHandle {
public:
    explicit TestApp(std::filesystem::path data_dir) : data_dir_(std::move(data_dir)) {}
    Result<std::filesystem::path> app_data_dir() override { return data_dir_; }
    // Never the keyring of the machine the tests run on.
    secrets::SecretStore& auth_secrets() override { return keyring; }
    lk::testing::MemorySecretStore keyring;
    void emit(const std::string& event, const std::string& payload_json) override {
        std::lock_guard<std::mutex> hold(events_mutex);
        events.emplace_back(event, payload_json);
    }
    std::mutex events_mutex;
    std::vector<std::pair<std::string, std::string>> events;

private:
    std::filesystem::path data_dir_;
};

// A set-up application on a fresh directory, with the queue poster installed and the crawl
// engine's per-project state emptied, so that no test sees jobs another test started.
struct Harness {
    Harness();
    ~Harness();
    // Dispatches and waits for the reply; nullopt when the name is unknown.
    std::optional<CommandReply> call(const std::string& name, const std::string& payload,
                                     PayloadKind kind = PayloadKind::Json);
    std::optional<CommandReply> call_with(const CommandTable& table, const std::string& name,
                                          const std::string& payload);

    TempDir dir;
    std::shared_ptr<QueuePoster> poster = std::make_shared<QueuePoster>();
    // Like the application's own handle, this one is never destroyed: a crawl job's task is
    // detached and may still report to it after the test has ended.
    TestApp& app = lasting_app(dir.path() / "data");

    static TestApp& lasting_app(std::filesystem::path data_dir);
};

}  // namespace lk::shell::testing
