#include "services/web/outbox.h"

#include <algorithm>

namespace lk::web {

Outbox::Outbox(Stores& stores, bool test_mode, std::function<int64_t()> now)
    : stores_(stores), test_mode_(test_mode), now_(std::move(now)) {
    for (size_t i = 0; i < kSenders; ++i) senders_.emplace_back([this] { send_loop(); });
}

Outbox::~Outbox() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        queue_.clear();
        queued_.clear();
    }
    changed_.notify_all();
    for (auto& t : senders_) t.join();
}

bool Outbox::post(int64_t user, providers::ProviderConfig config, providers::Mail mail) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_ || queue_.size() >= kInAll || queued_.count(user) >= kPerAccount) return false;
        queue_.push_back(Job{user, std::move(config), std::move(mail)});
        queued_.insert(user);
    }
    changed_.notify_all();
    return true;
}

void Outbox::drain() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return stopping_ || (queue_.empty() && sending_.empty()); });
}

void Outbox::send_loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        // The oldest message of an account no other sender works for.
        auto next = queue_.end();
        changed_.wait(lock, [&] {
            next = std::find_if(queue_.begin(), queue_.end(), [&](const Job& j) { return !sending_.count(j.user); });
            return stopping_ || next != queue_.end();
        });
        if (stopping_) return;
        Job job = std::move(*next);
        queue_.erase(next);
        queued_.erase(queued_.find(job.user));
        const int64_t user = job.user;
        sending_.insert(user);
        lock.unlock();
        auto sent = providers::send_mail(job.config, job.mail, test_mode_);
        {
            Stores::Write db(stores_);
            if (auto* f = std::get_if<providers::Failure>(&sent)) {
                (void)providers::record_failure(*db, job.user, providers::kSmtp, f->message, now_());
            } else {
                (void)providers::record_success(*db, job.user, providers::kSmtp, now_());
            }
        }
        // The secrets leave memory with the job.
        job = Job{};
        lock.lock();
        sending_.erase(user);
        changed_.notify_all();
    }
}

}  // namespace lk::web
