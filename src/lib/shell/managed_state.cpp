/*
 * Calls that arrive before the database is registered wait in held_calls_; registering it runs
 * them in arrival order. One mutex guards both pointer and queue, so no call can slip in between
 * the check and the registration and stay queued.
 */
#include "lib/shell/app_handle.h"

#include <utility>

#include "lib/network/auth_profiles.h"

namespace lk::shell {

secrets::SecretStore& AppHandle::auth_secrets() {
    // Never destroyed: commands may still use it while the process ends.
    static secrets::SecretStore* store = secrets::make_secret_service_store(network::kAuthProfileSchema).release();
    return *store;
}

void AppHandle::manage_local_db(std::shared_ptr<LocalDb> db) {
    std::vector<std::function<void()>> held;
    {
        std::lock_guard<std::mutex> hold(state_mutex_);
        if (local_db_) return;  // registered once, never replaced
        local_db_ = std::move(db);
        held.swap(held_calls_);
    }
    // Run after the mutex is released, since a held call may use local_db(), which locks it again.
    for (auto& call : held) call();
}

std::shared_ptr<LocalDb> AppHandle::local_db() const {
    std::lock_guard<std::mutex> hold(state_mutex_);
    return local_db_;
}

void AppHandle::run_when_ready(std::function<void()> call) {
    {
        std::lock_guard<std::mutex> hold(state_mutex_);
        if (!local_db_) {
            held_calls_.push_back(std::move(call));
            return;
        }
    }
    call();
}

}  // namespace lk::shell
