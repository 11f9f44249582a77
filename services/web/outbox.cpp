/*
 * Keeps each queued mail as a sealed row in the database and only its row id in memory, where
 * sender threads pick it up. `post` writes the row and hands over the id; `send_loop` picks an
 * account and an id under `mutex_`, then `send_one` reads the row, sends and deletes it. Where
 * both locks are held, the writer is taken first and `mutex_` second, so a sender lets go of
 * `mutex_` before it asks for the writer. Ids lost with the process are read back from the table
 * by the constructor.
 */
#include "services/web/outbox.h"

#include <algorithm>

#include "platform/base/strings.h"
#include "services/web/providers/settings.h"

namespace lk::web {
namespace {

// What a sealed message is bound to, besides its account.
constexpr std::string_view kSealedAs = "outbox";

}  // namespace

std::string_view Outbox::schema() {
    return R"sql(
CREATE TABLE IF NOT EXISTS outbox (
  id INTEGER PRIMARY KEY,
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  created_at INTEGER NOT NULL,
  expires_at INTEGER NOT NULL,
  sealed BLOB NOT NULL
);
CREATE INDEX IF NOT EXISTS outbox_user ON outbox(user_id);
)sql";
}

Outbox::Outbox(Stores& stores, const crypto::AesKey& key, std::function<int64_t()> now)
    : stores_(stores), key_(key), now_(std::move(now)) {
    {
        Stores::Write db(stores_);
        (void)db->execute("DELETE FROM outbox WHERE expires_at <= ?1", {now_()});
        // Ordering by id restores each account's oldest-first queue. If the query fails, the
        // senders start with nothing waiting and the rows stay in the table.
        auto rows = db->query_rows("SELECT id, user_id FROM outbox ORDER BY id", {},
                                   [](db::Statement& s) -> Result<std::pair<int64_t, int64_t>> {
                                       TRY(int64_t id, s.column_i64(0));
                                       TRY(int64_t user, s.column_i64(1));
                                       return std::make_pair(id, user);
                                   });
        if (rows.ok()) {
            std::lock_guard lock(mutex_);
            for (auto [id, user] : *rows) enqueue(id, user);
        }
    }
    for (size_t i = 0; i < kSenders; ++i) senders_.emplace_back([this] { send_loop(); });
}

Outbox::~Outbox() {
    {
        // Set under the mutex, or a sender that has just tested its condition but not yet gone to
        // sleep would miss the wake-up and `join` would hang.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    for (auto& t : senders_) t.join();
}

// An account is in `turns_` at most once, and only while it has waiting mail and no sender. The
// test comes before the push: ids 7 and 8 for one account add a single turn, and 8 gets its own
// after 7 is done.
void Outbox::enqueue(int64_t id, int64_t user) {
    auto& queue = waiting_[user];
    if (queue.empty() && !sending_.count(user)) turns_.push_back(user);
    queue.push_back(id);
}

Result<bool> Outbox::post(Store& db, int64_t user, const providers::Mail& mail, int64_t now, int64_t expires_at) {
    TRY(int64_t mine, db.query_i64("SELECT count(*) FROM outbox WHERE user_id = ?1", {user}));
    TRY(int64_t all, db.query_i64("SELECT count(*) FROM outbox"));
    // A message being sent still has its row, so it counts towards both bounds.
    if (mine >= kPerAccount || all >= kInAll) return false;
    TRY(std::string sealed, providers::seal_texts(key_, user, kSealedAs,
                                                  {{"to", mail.to},
                                                   {"subject", mail.subject},
                                                   {"text", mail.text},
                                                   {"replyTo", mail.reply_to}}));
    TRY(int64_t inserted, db.execute("INSERT INTO outbox(user_id, created_at, expires_at, sealed) VALUES (?1, ?2, ?3, ?4)",
                                     {user, now, std::min(expires_at, now + kMaxAgeSeconds), db::Blob{sealed}}));
    (void)inserted;
    int64_t id = db.last_insert_rowid();
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return true;  // kept for the next start
        enqueue(id, user);
    }
    // Senders and `drain` sleep on the same condition variable; waking just one thread could pick
    // a `drain` and leave the message lying.
    changed_.notify_all();
    return true;
}

// Mail posted during the wait is waited for too, and a stop ends the wait early. The caller must
// not hold the writer, which the senders need to finish.
void Outbox::drain() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return stopping_ || (waiting_.empty() && sending_.empty()); });
}

void Outbox::send_loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [&] { return stopping_ || !turns_.empty(); });
        if (stopping_) return;
        // The account whose turn it is: no other sender works for it.
        int64_t user = turns_.front();
        turns_.pop_front();
        auto queue = waiting_.find(user);
        int64_t id = queue->second.front();
        queue->second.pop_front();
        // No empty queue stays in the map: `drain` and the test after the send take an entry to
        // mean waiting mail.
        if (queue->second.empty()) waiting_.erase(queue);
        sending_.insert(user);
        lock.unlock();
        send_one(id, user);
        lock.lock();
        sending_.erase(user);
        // Behind every account that waited meanwhile.
        if (waiting_.count(user)) turns_.push_back(user);
        changed_.notify_all();
    }
}

void Outbox::send_one(int64_t id, int64_t user) {
    // The writer: a message posted by a change still under way is read once that change has
    // committed (or is gone with it).
    Stores::Write db(stores_);
    struct Row {
        int64_t expires_at;
        std::string sealed;
    };
    // SQLite may give a rolled-back row's id to a later insert, so the account is matched too: a
    // stale id never fetches another account's message.
    auto row = db->query_row("SELECT expires_at, sealed FROM outbox WHERE id = ?1 AND user_id = ?2", {id, user},
                             [](db::Statement& s) -> Result<Row> {
                                 TRY(int64_t expires, s.column_i64(0));
                                 TRY(auto sealed, s.column_blob(1));
                                 return Row{expires, std::string(sealed)};
                             });
    if (!row.ok()) return;
    auto drop = [&] { (void)db->execute("DELETE FROM outbox WHERE id = ?1", {id}); };
    if (row->expires_at <= now_()) return drop();
    auto texts = providers::open_texts(key_, row->sealed, user, kSealedAs);
    // Only the account's own settings carry its mail; without them (removed, or no longer
    // readable) it goes nowhere.
    auto config = providers::load_provider(*db, key_, user, providers::kSmtp);
    if (!texts.ok() || !config.ok() || !*config) return drop();
    providers::Mail mail{(*texts)["to"], (*texts)["subject"], (*texts)["text"], (*texts)["replyTo"]};
    const int64_t updated_at = (**config).updated_at;
    // The writer is released while the mail server is talked to, so other changes can go on. The
    // row remains until the send returns.
    db.unlock();
    auto sent = providers::send_mail(**config, mail);
    db.lock();
    drop();
    // Settings saved again meanwhile have a state of their own.
    auto updated = db->query_i64("SELECT updated_at FROM provider_settings WHERE user_id = ?1 AND provider = ?2",
                                 {user, providers::kSmtp});
    if (!updated.ok() || *updated != updated_at) return;
    if (auto* f = std::get_if<providers::Failure>(&sent)) {
        (void)providers::record_failure(*db, user, providers::kSmtp, f->message, now_());
    } else {
        (void)providers::record_success(*db, user, providers::kSmtp, now_());
    }
}

}  // namespace lk::web
