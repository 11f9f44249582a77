#pragma once
// AppHandle: the application handle that the command layer is given.
//
// Who implements it: the desktop shell (app_*.cpp, on the GTK window) and the headless test
// host (tests/host). Who uses it: setup_app (data directory, registering LocalDb),
// dispatch_command (injects it as `app` and `db`), and the commands that take `app`
// (start_crawl_job, the SEO-rule cache, system usage), which may keep it in tasks they start.
//
// Lifetime: one handle lives for the whole process. Asynchronous commands and restored crawl
// tasks hold a reference to it after dispatch_command has returned, so it must never be
// destroyed while the process runs.

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "lib/crawler/jobs.h"
#include "platform/base/result.h"
#include "platform/secrets/secret_store.h"

namespace lk::shell {

class LocalDb;

class AppHandle : public crawler::JobHost {
public:
    // The per-user application data directory (not created here; setup_app creates it).
    Result<std::filesystem::path> app_data_dir() override = 0;

    // Sends one event with its JSON payload text to the page's listeners. Any thread.
    void emit(const std::string& event, const std::string& payload_json) override = 0;

    // Where authentication profiles keep their secrets: by default the desktop keyring (the
    // session bus's Secret Service), one store for the process. Tests put a store of their own.
    virtual secrets::SecretStore& auth_secrets();

    // Managed state. setup_app registers LocalDb once, as its last step; nothing replaces it.
    // Calls that arrive before then are held (run_when_ready) and run, in arrival order, on
    // the thread that registers it, right after registering.
    void manage_local_db(std::shared_ptr<LocalDb> db);
    // nullptr until setup_app has finished.
    std::shared_ptr<LocalDb> local_db() const;
    void run_when_ready(std::function<void()> call);

private:
    mutable std::mutex state_mutex_;
    std::shared_ptr<LocalDb> local_db_;
    std::vector<std::function<void()>> held_calls_;
};

}  // namespace lk::shell
