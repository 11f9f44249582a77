#include "services/web/store.h"

namespace lk::web {

Store::Lease::~Lease() {
    db::Statement* s = kept_ ? &kept_->statement : own_ ? &*own_ : nullptr;
    if (!s) return;
    s->reset();
    s->clear_bindings();
    if (kept_) kept_->in_use = false;
}

Result<Store::Lease> Store::statement(std::string_view sql) {
    auto it = kept_.find(sql);
    if (it != kept_.end()) {
        if (!it->second->in_use) return Lease(it->second.get());
        TRY(auto fresh, connection_.prepare(sql));
        return Lease(std::move(fresh));
    }
    TRY(auto prepared, connection_.prepare(sql));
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

Result<std::unique_ptr<Stores>> Stores::open(const std::string& path, std::string_view schema, size_t readers) {
    std::unique_ptr<Stores> stores(new Stores());
    TRY(auto writer, db::Connection::open(path.empty() ? ":memory:" : path));
    if (!path.empty()) TRY_STATUS(writer.execute_batch("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"));
    TRY_STATUS(writer.execute_batch(schema));
    stores->writer_ = std::make_unique<Store>(std::move(writer));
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
    std::unique_lock lock(stores.readers_mutex_);
    stores.reader_free_.wait(lock, [&] { return !stores.idle_.empty(); });
    store_ = stores.idle_.back();
    stores.idle_.pop_back();
}

Stores::Read::~Read() {
    if (write_) return;
    {
        std::lock_guard lock(stores_.readers_mutex_);
        stores_.idle_.push_back(store_);
    }
    stores_.reader_free_.notify_one();
}

}  // namespace lk::web
