#pragma once
// The service's connections to its database: one writer and a small pool of readers.
//
// A Store is one SQLite connection that keeps its prepared statements: every route runs the
// same few dozen statements, and preparing them again on each request cost more than running
// them. A statement is reset as soon as its query is read, so no read snapshot outlives the
// query that took it and a revocation committed by the writer is seen by the next read.
//
// On a file the database is in WAL mode: GET requests read on their own connections in
// parallel while the writer, behind its mutex, commits. An in-memory database (test mode) has
// one connection, so reads take the writer's lock too.

#include <condition_variable>
#include <functional>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/base/result.h"
#include "platform/db/connection.h"

namespace lk::web {

class Store {
public:
    explicit Store(db::Connection connection) : connection_(std::move(connection)) {}
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    // The same calls as db::Connection, over kept statements.
    Result<int64_t> execute(std::string_view sql, std::initializer_list<db::Param> params = {});
    template <class F>
    auto query_row(std::string_view sql, std::initializer_list<db::Param> params, F&& read)
        -> std::invoke_result_t<F&, db::Statement&>;
    template <class F>
    auto query_rows(std::string_view sql, std::initializer_list<db::Param> params, F&& read)
        -> Result<std::vector<typename std::invoke_result_t<F&, db::Statement&>::value_type>>;
    Result<int64_t> query_i64(std::string_view sql, std::initializer_list<db::Param> params = {});
    Result<std::string> query_text(std::string_view sql, std::initializer_list<db::Param> params = {});

    Status execute_batch(std::string_view sql) { return connection_.execute_batch(sql); }
    template <class F>
    auto transaction(F&& body) -> std::invoke_result_t<F&> {
        return connection_.transaction(body);
    }
    int64_t last_insert_rowid() const { return connection_.last_insert_rowid(); }
    db::Connection& connection() { return connection_; }

private:
    struct Kept {
        db::Statement statement;
        bool in_use = false;
    };
    // A statement lent for one query: the kept one, or a fresh one when the kept one is still
    // running (a query inside another's row reader) or the store keeps no more. Reset and
    // cleared when the query is done.
    class Lease {
    public:
        explicit Lease(Kept* kept) : kept_(kept) { kept_->in_use = true; }
        explicit Lease(db::Statement own) : own_(std::move(own)) {}
        Lease(Lease&& other) noexcept : kept_(std::exchange(other.kept_, nullptr)), own_(std::move(other.own_)) {
            other.own_.reset();
        }
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        Lease& operator=(Lease&&) = delete;
        ~Lease();
        db::Statement& operator*() { return kept_ ? kept_->statement : *own_; }

    private:
        Kept* kept_ = nullptr;
        std::optional<db::Statement> own_;
    };
    Result<Lease> statement(std::string_view sql);

    // Statements are few and fixed; the bound is only a guard against text built per request.
    static constexpr size_t kMaxKept = 128;
    db::Connection connection_;
    struct SqlHash {
        using is_transparent = void;
        size_t operator()(std::string_view sql) const { return std::hash<std::string_view>{}(sql); }
    };
    std::unordered_map<std::string, std::unique_ptr<Kept>, SqlHash, std::equal_to<>> kept_;
};

template <class F>
auto Store::query_row(std::string_view sql, std::initializer_list<db::Param> params, F&& read)
    -> std::invoke_result_t<F&, db::Statement&> {
    using R = std::invoke_result_t<F&, db::Statement&>;
    auto lease = statement(sql);
    if (!lease.ok()) return R(std::move(lease).error());
    db::Statement& s = **lease;
    if (Status bound = s.bind_all(params); !bound.ok()) return R(std::move(bound).error());
    if (Status row = s.step_row(); !row.ok()) return R(std::move(row).error());
    return read(s);
}

template <class F>
auto Store::query_rows(std::string_view sql, std::initializer_list<db::Param> params, F&& read)
    -> Result<std::vector<typename std::invoke_result_t<F&, db::Statement&>::value_type>> {
    TRY(Lease lease, statement(sql));
    TRY_STATUS((*lease).bind_all(params));
    return db::collect_rows(*lease, read);
}

// The writer and the readers of one database.
class Stores {
public:
    // Opens `path` (empty: a private in-memory database) and runs `schema` on the writer. On a
    // file, `readers` read-only connections are opened next to the writer.
    static Result<std::unique_ptr<Stores>> open(const std::string& path, std::string_view schema, size_t readers);

    // The writer, held for as long as the guard lives.
    class Write {
    public:
        explicit Write(Stores& stores) : lock_(stores.write_mutex_), store_(*stores.writer_) {}
        Store& operator*() { return store_; }
        Store* operator->() { return &store_; }
        void unlock() {
            if (lock_.owns_lock()) lock_.unlock();
        }
        void lock() { lock_.lock(); }

    private:
        std::unique_lock<std::mutex> lock_;
        Store& store_;
    };

    // A reader for one request (the writer itself for an in-memory database), given back when
    // the guard ends.
    class Read {
    public:
        explicit Read(Stores& stores);
        Read(const Read&) = delete;
        Read& operator=(const Read&) = delete;
        ~Read();
        Store& operator*() { return *store_; }
        Store* operator->() { return store_; }
        // True when this is the writer (held), so a write may run on it directly.
        bool is_writer() const { return write_.has_value(); }
        // Gives the connection back for a while (an outside call), and takes one again (maybe
        // another reader: read the store through the guard afterwards).
        void release();
        void reacquire();

    private:
        Stores& stores_;
        std::optional<Write> write_;
        Store* store_ = nullptr;
    };

    bool has_readers() const { return !readers_.empty(); }

private:
    Stores() = default;

    std::mutex write_mutex_;
    std::unique_ptr<Store> writer_;
    std::mutex readers_mutex_;
    std::condition_variable reader_free_;
    std::vector<std::unique_ptr<Store>> readers_;
    std::vector<Store*> idle_;
};

}  // namespace lk::web
