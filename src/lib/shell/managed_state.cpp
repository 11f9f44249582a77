#include "lib/shell/app_handle.h"

#include <utility>

namespace lk::shell {

void AppHandle::manage_local_db(std::shared_ptr<LocalDb> db) {
    std::vector<std::function<void()>> held;
    {
        std::lock_guard<std::mutex> hold(state_mutex_);
        if (local_db_) return;  // registered once, never replaced
        local_db_ = std::move(db);
        held.swap(held_calls_);
    }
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
