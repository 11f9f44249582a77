#include "services/web/outside.h"

#include "services/web/routes/common.h"

namespace lk::web {
namespace {

thread_local Hold* current_hold = nullptr;
// A call inside a call (a token refresh inside a data call) lets go of nothing more.
thread_local int call_depth = 0;

}  // namespace

OutsideCalls::Begun OutsideCalls::try_begin(int64_t account) {
    std::lock_guard lock(mutex_);
    auto it = running_.find(account);
    size_t mine = it == running_.end() ? 0 : it->second;
    if (mine >= per_account_) return Begun::account_busy;
    if (in_all_ >= (mine == 0 ? shared_ + first_calls_ : shared_)) return Begun::service_busy;
    ++running_[account];
    ++in_all_;
    return Begun::yes;
}

void OutsideCalls::end(int64_t account) {
    std::lock_guard lock(mutex_);
    auto it = running_.find(account);
    if (it == running_.end()) return;
    if (--it->second == 0) running_.erase(it);
    --in_all_;
}

HoldScope::HoldScope(Hold& hold) : previous_(current_hold) { current_hold = &hold; }
HoldScope::~HoldScope() { current_hold = previous_; }

OutsideCall::OutsideCall() {
    if (!current_hold || call_depth > 0) {
        ++call_depth;
        return;
    }
    account_ = current_hold->account();
    switch (current_hold->calls().try_begin(account_)) {
        case OutsideCalls::Begun::yes:
            break;
        case OutsideCalls::Begun::account_busy:
            throw routes::Refusal{429, "Too many requests to outside providers are running for this account. Try again in a moment.", "5"};
        case OutsideCalls::Begun::service_busy:
            throw routes::Refusal{429, "Too many requests to outside providers are running on this installation. Try again in a moment.", "5"};
    }
    try {
        current_hold->release();
    } catch (...) {
        current_hold->calls().end(account_);
        throw;
    }
    hold_ = current_hold;
    ++call_depth;
}

OutsideCall::~OutsideCall() {
    --call_depth;
    if (!hold_) return;
    hold_->calls().end(account_);
    // A transaction that cannot begin again leaves the request's closing COMMIT failing, so the
    // request answers a storage failure.
    try {
        hold_->reacquire();
    } catch (...) {
    }
}

}  // namespace lk::web
