#pragma once
// Guarded<T>: a value behind a mutex that is poisoned when an exception escapes while it is
// held. A poisoned value stays poisoned for the life of the process; every later lock fails.

#include <exception>
#include <mutex>
#include <string>
#include <utility>

#include "platform/base/result.h"

namespace lk {

inline constexpr const char* kPoisonedLockText = "poisoned lock: another task failed inside";

template <class T>
class Guarded {
public:
    class Guard {
    public:
        Guard(Guard&& other) noexcept
            : owner_(std::exchange(other.owner_, nullptr)),
              lock_(std::move(other.lock_)),
              exceptions_at_lock_(other.exceptions_at_lock_) {}
        Guard& operator=(Guard&&) = delete;
        Guard(const Guard&) = delete;
        ~Guard() {
            // Unwinding through a held guard means the value may be half-changed.
            if (owner_ && std::uncaught_exceptions() > exceptions_at_lock_) owner_->poisoned_ = true;
        }
        T& operator*() const { return owner_->value_; }
        T* operator->() const { return &owner_->value_; }
        T& get() const { return owner_->value_; }

    private:
        friend class Guarded;
        explicit Guard(Guarded* owner)
            : owner_(owner), lock_(owner->mutex_), exceptions_at_lock_(std::uncaught_exceptions()) {}
        Guarded* owner_;
        std::unique_lock<std::mutex> lock_;
        int exceptions_at_lock_;
    };

    Guarded() = default;
    template <class... Args>
    explicit Guarded(std::in_place_t, Args&&... args) : value_(std::forward<Args>(args)...) {}

    // Fails with "poisoned lock: another task failed inside" once poisoned.
    Result<Guard> lock() {
        Guard guard(this);
        if (poisoned_) return Error(kPoisonedLockText);
        return Result<Guard>(std::move(guard));
    }

    bool is_poisoned() {
        std::lock_guard<std::mutex> hold(mutex_);
        return poisoned_;
    }

private:
    std::mutex mutex_;
    bool poisoned_ = false;
    T value_{};
};

}  // namespace lk
