#pragma once
// Mail leaves after the request that asked for it has been answered: a reset request, an alert
// or a support message never waits for a mail server (one that never greets would hold the
// request for its whole time-out, and the answer's time would tell whether a mail was sent).
//
// Each message goes through the SMTP settings of the account it belongs to, handed over with
// it; the outcome is recorded on that account's SMTP record afterwards, in a write of its own
// (a record deleted meanwhile stays deleted). A few senders work at once, never two for one
// account, so one account's slow server delays only that account's mail. The queue is bounded
// per account and in all.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "platform/crypto/aes_gcm.h"
#include "services/web/providers/clients.h"
#include "services/web/store.h"

namespace lk::web {

class Outbox {
public:
    Outbox(Stores& stores, bool test_mode, std::function<int64_t()> now);
    // Stops the senders; messages not yet sent are dropped.
    ~Outbox();
    Outbox(const Outbox&) = delete;
    Outbox& operator=(const Outbox&) = delete;

    // Queues `mail` of account `user` through `config` (that account's SMTP settings); false
    // when the queue holds as many of the account's messages, or of all, as it may.
    bool post(int64_t user, providers::ProviderConfig config, providers::Mail mail);
    // Waits until every message queued so far was sent or failed.
    void drain();

    static constexpr size_t kPerAccount = 20;
    static constexpr size_t kInAll = 500;
    static constexpr size_t kSenders = 3;

private:
    struct Job {
        int64_t user;
        providers::ProviderConfig config;
        providers::Mail mail;
    };
    void send_loop();

    Stores& stores_;
    bool test_mode_;
    std::function<int64_t()> now_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Job> queue_;
    std::multiset<int64_t> queued_;  // accounts of the queued jobs
    std::set<int64_t> sending_;      // accounts a sender works for
    bool stopping_ = false;
    std::vector<std::thread> senders_;
};

}  // namespace lk::web
