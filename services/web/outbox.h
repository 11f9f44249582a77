#pragma once
// Mail leaves after the request that asked for it has been answered: a reset request, an alert
// or a support message never waits for a mail server (one that never greets would hold the
// request for its whole time-out, and the answer's time would tell whether a mail was sent).
//
// A message is queued in the service's database, in the transaction of the change it belongs
// to (an alert and its mail are kept together or not at all), sealed under the provider key
// (a reset link is as good as a password). It is deleted only after its send was tried, so a
// service killed meanwhile sends it after its restart: at least once. Mail older than a day,
// and a reset link past its validity, is dropped instead of sent.
//
// Each message goes through the SMTP settings of the account it belongs to, read when it is
// sent; the outcome is recorded on that account's SMTP record afterwards, unless the settings
// were saved again meanwhile. A few senders work at once, never two for one account, and they
// take accounts in turn: a sender that finishes one account's message goes on with the account
// that has waited longest, so one account's wait is bounded by one message of each other
// account. The queue is bounded per account and in all.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/crypto/aes_gcm.h"
#include "services/web/providers/clients.h"
#include "services/web/store.h"

namespace lk::web {

class Outbox {
public:
    // Loads the messages a previous run left queued (dropping those past their time) and starts
    // the senders.
    Outbox(Stores& stores, const crypto::AesKey& key, std::function<int64_t()> now);
    // Stops the senders; queued messages stay in the database for the next start.
    ~Outbox();
    Outbox(const Outbox&) = delete;
    Outbox& operator=(const Outbox&) = delete;

    // The table of queued messages.
    static std::string_view schema();

    // Queues `mail` of account `user` on `db` (the writer, inside the caller's transaction: a
    // change rolled back takes its mail with it), to be sent through that account's own SMTP
    // settings until `expires_at` (at most a day from `now`). False when the account, or the
    // service, has as many messages queued as it may.
    Result<bool> post(Store& db, int64_t user, const providers::Mail& mail, int64_t now, int64_t expires_at);
    // Waits until every message queued so far was sent or failed.
    void drain();

    static constexpr int64_t kPerAccount = 20;
    static constexpr int64_t kInAll = 500;
    static constexpr size_t kSenders = 3;
    static constexpr int64_t kMaxAgeSeconds = 24 * 3600;

private:
    void send_loop();
    void send_one(int64_t id, int64_t user);
    // Under mutex_: adds message `id` of `user` behind the account's others.
    void enqueue(int64_t id, int64_t user);

    Stores& stores_;
    const crypto::AesKey& key_;
    std::function<int64_t()> now_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<int64_t, std::deque<int64_t>> waiting_;  // per account, its messages' rows, oldest first
    std::deque<int64_t> turns_;                       // accounts with waiting mail and no sender, in turn
    std::set<int64_t> sending_;                       // accounts a sender works for
    bool stopping_ = false;
    std::vector<std::thread> senders_;
};

}  // namespace lk::web
