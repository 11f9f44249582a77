/*
 * Runs SQL through prepared statements kept for reuse, and lends out connections to one SQLite
 * database. Opening a file makes it private, sets up the writer and the schema, then fills a pool
 * of query-only readers. A Read borrows an idle reader, or holds the writer when there are no
 * readers, and gives it back on release or destruction.
 */
#include "services/web/store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/base/strings.h"

namespace lk::web {

Store::Lease::~Lease() {
    db::Statement* s = kept_ ? &kept_->statement : own_ ? &*own_ : nullptr;
    if (!s) return;
    // Reset comes before the flag is cleared, so the next user of a kept statement finds it
    // rewound and without old bindings.
    s->reset();
    s->clear_bindings();
    if (kept_) kept_->in_use = false;
}

Result<Store::Lease> Store::statement(std::string_view sql) {
    auto it = kept_.find(sql);
    if (it != kept_.end()) {
        if (!it->second->in_use) return Lease(it->second.get());
        // The same SQL is already running further up the stack, and resetting its statement would
        // break that loop, so this caller gets one of its own.
        TRY(auto fresh, connection_.prepare(sql));
        return Lease(std::move(fresh));
    }
    TRY(auto prepared, connection_.prepare(sql));
    // Nothing is evicted: once kMaxKept texts are kept, any new text is prepared again at each
    // use.
    if (kept_.size() >= kMaxKept) return Lease(std::move(prepared));
    auto kept = std::make_unique<Kept>(Kept{std::move(prepared), false});
    Kept* raw = kept.get();
    kept_.emplace(std::string(sql), std::move(kept));
    return Lease(raw);
}

Result<int64_t> Store::execute(std::string_view sql, std::initializer_list<db::Param> params) {
    TRY(Lease lease, statement(sql));
    return (*lease).execute(params);
}

Result<int64_t> Store::query_i64(std::string_view sql, std::initializer_list<db::Param> params) {
    return query_row(sql, params, [](db::Statement& row) { return row.column_i64(0); });
}

Result<std::string> Store::query_text(std::string_view sql, std::initializer_list<db::Param> params) {
    return query_row(sql, params, [](db::Statement& row) { return row.column_text(0); });
}

namespace {

// The database and the files SQLite keeps beside it hold password hashes and session hashes:
// readable by this user only, whatever the umask or an older version left. SQLite gives the
// WAL and shared-memory files the mode of the database file, so the database file is made
// first, 0600; files already there are set to 0600.
Status make_private(const std::string& path) {
    // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return Error(cat("Cannot open ", path, ": ", std::strerror(errno)));
    int changed = ::fchmod(fd, 0600);
    // Saved at once, because close may overwrite errno.
    int error = errno;
    ::close(fd);
    if (changed != 0) return Error(cat("Cannot make ", path, " private: ", std::strerror(error)));
    for (const char* suffix : {"-wal", "-shm", "-journal"}) {
        std::string beside = path + suffix;
        if (::chmod(beside.c_str(), 0600) != 0 && errno != ENOENT) {
            return Error(cat("Cannot make ", beside, " private: ", std::strerror(errno)));
        }
    }
    return {};
}

}  // namespace

Result<std::unique_ptr<Stores>> Stores::open(const std::string& path, std::string_view schema, size_t readers) {
    std::unique_ptr<Stores> stores(new Stores());
    if (!path.empty()) TRY_STATUS(make_private(path));
    TRY(auto writer, db::Connection::open(path.empty() ? ":memory:" : path));
    if (!path.empty()) TRY_STATUS(writer.execute_batch("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"));
    // Runs at every open, so the schema must also succeed on a file that already has its tables.
    TRY_STATUS(writer.execute_batch(schema));
    stores->writer_ = std::make_unique<Store>(std::move(writer));
    // Each ":memory:" connection is a separate, empty database, so readers would not see the
    // writer's rows.
    if (path.empty()) return stores;
    for (size_t i = 0; i < readers; ++i) {
        TRY(auto reader, db::Connection::open(path));
        // A route that reads must never write by mistake.
        TRY_STATUS(reader.execute_batch("PRAGMA query_only=ON"));
        stores->readers_.push_back(std::make_unique<Store>(std::move(reader)));
        stores->idle_.push_back(stores->readers_.back().get());
    }
    return stores;
}

Stores::Read::Read(Stores& stores) : stores_(stores) {
    if (!stores.has_readers()) {
        write_.emplace(stores);
        store_ = &**write_;
        return;
    }
    reacquire();
}

Stores::Read::~Read() { release(); }

void Stores::Read::release() {
    if (write_) {
        write_->unlock();
        return;
    }
    if (!store_) return;
    {
        std::lock_guard lock(stores_.readers_mutex_);
        stores_.idle_.push_back(store_);
        // Cleared so that the destructor, after an explicit release, does not put the same reader
        // in the pool twice.
        store_ = nullptr;
    }
    stores_.reader_free_.notify_one();
}

void Stores::Read::reacquire() {
    if (write_) {
        write_->lock();
        return;
    }
    std::unique_lock lock(stores_.readers_mutex_);
    // With two readers, a third Read blocks here until one is released.
    stores_.reader_free_.wait(lock, [&] { return !stores_.idle_.empty(); });
    store_ = stores_.idle_.back();
    stores_.idle_.pop_back();
}

}  // namespace lk::web
