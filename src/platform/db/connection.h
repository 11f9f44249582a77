#pragma once
// SQLite connections, prepared statements and transactions. Failures carry SQLite's own message
// ("database is locked", "UNIQUE constraint failed: t.x"); the conditions this layer detects
// itself (no row, a column of another type, a wrong parameter count) carry our wording.
//
// A Connection is used by one thread at a time (it is opened without SQLite's own mutex);
// shared connections live behind a Guarded<>. A Statement belongs to its Connection and is
// used on the same thread.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "platform/base/result.h"

struct sqlite3;
struct sqlite3_stmt;

namespace lk::db {

// The message of a single-row query that found no row; callers that treat no row as normal
// test for it with is_no_rows and drop the error.
inline constexpr std::string_view kNoRowsMessage = "Query returned no rows";
bool is_no_rows(const Error& error);

// Bytes to bind as a BLOB (a plain string binds as TEXT).
struct Blob {
    std::string_view bytes;
};

// A large text SQLite reads where it is instead of copying it first (a million-row crawl's
// facets are a hundred megabytes, and the row SQLite builds of them is a second copy already).
// The text must stay as it is until the statement has run: a Connection::execute, or a
// Statement's execute or step, with nothing else bound in its place before.
struct LargeText {
    std::string_view text;
};

// One value for a statement parameter: null, integer, real, text or blob. Bound values are
// copied by SQLite, so temporaries are fine (but for LargeText).
class Param {
public:
    Param(std::nullptr_t) {}
    template <class T, std::enable_if_t<std::is_integral_v<T>, int> = 0>
    Param(T value) : value_(static_cast<int64_t>(value)) {}
    Param(double value) : value_(value) {}
    Param(std::string_view text) : value_(text) {}
    Param(const char* text) : value_(std::string_view(text)) {}
    Param(const std::string& text) : value_(std::string_view(text)) {}
    Param(Blob blob) : value_(blob) {}
    Param(LargeText text) : value_(text) {}
    template <class T>
    Param(const std::optional<T>& value) {
        if (value) *this = Param(*value);
    }

private:
    friend class Statement;
    std::variant<std::monostate, int64_t, double, std::string_view, Blob, LargeText> value_;
};

class Statement {
public:
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement();

    // Parameters are numbered from 1 (?1, ?2, ...).
    Status bind_i64(int index, int64_t value);
    Status bind_double(int index, double value);
    Status bind_text(int index, std::string_view value);
    // Binds the text without a copy: it must outlive the statement's run (LargeText).
    Status bind_large_text(int index, std::string_view value);
    Status bind_blob(int index, std::string_view bytes);
    Status bind_null(int index);
    Status bind(int index, const Param& value);
    // Resets the statement and binds ?1..?N from the list, which must hold exactly as many values
    // as the statement has parameters.
    Status bind_all(std::initializer_list<Param> params);

    // Runs to the next row: true when a row is ready to read, false when the statement is done.
    Result<bool> step();
    // Runs to the first row; fails with "Query returned no rows" when there is none.
    Status step_row();
    // Resets, binds and runs to completion (rows are skipped); yields the changed-row count.
    Result<int64_t> execute(std::initializer_list<Param> params = {});
    // Makes the statement ready to run again; the bindings stay until rebound or cleared.
    void reset();
    void clear_bindings();

    int column_count() const;
    std::string column_name(int index) const;
    bool column_is_null(int index) const;
    // Typed reads of the current row. An INTEGER reads as a double too; any other mismatch
    // (NULL included, except for the optional forms) fails with a message naming the column.
    Result<int64_t> column_i64(int index) const;
    Result<std::optional<int64_t>> column_optional_i64(int index) const;
    // An INTEGER that must not be negative, for counts and other unsigned fields.
    Result<uint64_t> column_u64(int index) const;
    Result<double> column_double(int index) const;
    Result<std::string> column_text(int index) const;
    Result<std::optional<std::string>> column_optional_text(int index) const;
    Result<std::string> column_blob(int index) const;

    std::string sql() const;

private:
    friend class Connection;
    Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
    Status check_bind(int code) const;
    Error column_type_error(int index, std::string_view expected) const;

    sqlite3* db_ = nullptr;
    sqlite3_stmt* stmt_ = nullptr;
};

class Connection {
public:
    // Opens (creating if needed) read-write, with URI file names, without SQLite's mutex, a
    // 5-second busy timeout and foreign-key enforcement on.
    static Result<Connection> open(const std::string& path);

    Connection(Connection&& other) noexcept;
    Connection& operator=(Connection&& other) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection();

    // Runs every statement of a text in order; the first failure stops the batch.
    Status execute_batch(std::string_view sql);
    // Prepares exactly one statement, to be run once or kept and rerun with new bindings.
    Result<Statement> prepare(std::string_view sql);
    // Prepares, binds, runs one statement; yields the changed-row count.
    Result<int64_t> execute(std::string_view sql, std::initializer_list<Param> params = {});

    // Runs a single-row query and hands the row to `read`, which returns a Result. No row fails
    // with "Query returned no rows".
    template <class F>
    auto query_row(std::string_view sql, std::initializer_list<Param> params, F&& read)
        -> std::invoke_result_t<F&, Statement&>;
    // Runs a query and collects what `read` (returning a Result) makes of each row, in order.
    // The first failure, of a step or of `read`, is the answer.
    template <class F>
    auto query_rows(std::string_view sql, std::initializer_list<Param> params, F&& read)
        -> Result<std::vector<typename std::invoke_result_t<F&, Statement&>::value_type>>;
    Result<int64_t> query_i64(std::string_view sql, std::initializer_list<Param> params = {});
    Result<std::string> query_text(std::string_view sql, std::initializer_list<Param> params = {});

    int64_t changes() const;
    // Rows this connection has inserted, updated or deleted since it was opened.
    int64_t total_changes() const;
    int64_t last_insert_rowid() const;
    bool is_autocommit() const;
    // A number no other connection of the process has had (0 for a moved-from connection), so
    // that what is remembered about one connection's file is never taken for another's.
    uint64_t serial() const { return serial_; }

    // Runs `body` (returning Status or Result<T>) between "BEGIN IMMEDIATE" and "COMMIT": the
    // write lock is taken first, so a writer that is busy elsewhere is waited for (up to the busy
    // timeout) instead of failing the first write after a read with "database is locked". When
    // the body or the commit fails, "ROLLBACK" is run if a transaction is still open (its own
    // failure ignored) and the first failure is answered. An exception from the body rolls back
    // too and goes on.
    template <class F>
    auto transaction(F&& body) -> std::invoke_result_t<F&>;
    // The same between "BEGIN DEFERRED" and "COMMIT", for bodies that only read: one snapshot of
    // the file for every statement, without holding other writers back.
    template <class F>
    auto read_transaction(F&& body) -> std::invoke_result_t<F&>;

private:
    explicit Connection(sqlite3* db);
    void rollback_if_open();
    template <class F>
    auto run_transaction(std::string_view begin, F& body) -> std::invoke_result_t<F&>;

    sqlite3* db_ = nullptr;
    uint64_t serial_ = 0;
};

// Steps a prepared, bound statement to its end and collects what `read` (returning a Result)
// makes of each row, in order. The first failure, of a step or of `read`, is the answer.
template <class F>
auto collect_rows(Statement& statement, F&& read)
    -> Result<std::vector<typename std::invoke_result_t<F&, Statement&>::value_type>> {
    std::vector<typename std::invoke_result_t<F&, Statement&>::value_type> rows;
    for (;;) {
        TRY(bool has_row, statement.step());
        if (!has_row) return rows;
        TRY(auto row, read(statement));
        rows.push_back(std::move(row));
    }
}

template <class F>
auto Connection::query_row(std::string_view sql, std::initializer_list<Param> params, F&& read)
    -> std::invoke_result_t<F&, Statement&> {
    using R = std::invoke_result_t<F&, Statement&>;
    auto prepared = prepare(sql);
    if (!prepared.ok()) return R(std::move(prepared).error());
    Statement& statement = prepared.value();
    if (Status bound = statement.bind_all(params); !bound.ok()) return R(std::move(bound).error());
    if (Status row = statement.step_row(); !row.ok()) return R(std::move(row).error());
    return read(statement);
}

template <class F>
auto Connection::query_rows(std::string_view sql, std::initializer_list<Param> params, F&& read)
    -> Result<std::vector<typename std::invoke_result_t<F&, Statement&>::value_type>> {
    TRY(Statement statement, prepare(sql));
    TRY_STATUS(statement.bind_all(params));
    return collect_rows(statement, read);
}

template <class F>
auto Connection::transaction(F&& body) -> std::invoke_result_t<F&> {
    return run_transaction("BEGIN IMMEDIATE", body);
}

template <class F>
auto Connection::read_transaction(F&& body) -> std::invoke_result_t<F&> {
    return run_transaction("BEGIN DEFERRED", body);
}

template <class F>
auto Connection::run_transaction(std::string_view begin, F& body) -> std::invoke_result_t<F&> {
    using R = std::invoke_result_t<F&>;
    if (Status begun = execute_batch(begin); !begun.ok()) return R(std::move(begun).error());
    std::optional<R> result;
    try {
        result.emplace(body());
    } catch (...) {
        rollback_if_open();
        throw;
    }
    if (!result->ok()) {
        rollback_if_open();
        return std::move(*result);
    }
    if (Status committed = execute_batch("COMMIT"); !committed.ok()) {
        rollback_if_open();
        return R(std::move(committed).error());
    }
    return std::move(*result);
}

}  // namespace lk::db
