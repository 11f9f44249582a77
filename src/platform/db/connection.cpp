#include "platform/db/connection.h"

#include <atomic>

#include <sqlite3.h>

#include "platform/base/strings.h"

namespace lk::db {
namespace {

Error sqlite_error(sqlite3* db) { return Error(sqlite3_errmsg(db)); }

std::string_view type_name(int type) {
    switch (type) {
        case SQLITE_INTEGER:
            return "integer";
        case SQLITE_FLOAT:
            return "real";
        case SQLITE_TEXT:
            return "text";
        case SQLITE_BLOB:
            return "blob";
        default:
            return "null";
    }
}

// True when the text holds nothing SQLite would run (white space, semicolons, comments).
bool is_only_filler(sqlite3* db, const char* tail) {
    while (*tail == ' ' || *tail == '\t' || *tail == '\n' || *tail == '\r' || *tail == ';') ++tail;
    if (*tail == '\0') return true;
    sqlite3_stmt* next = nullptr;
    const int code = sqlite3_prepare_v2(db, tail, -1, &next, nullptr);
    const bool empty = code == SQLITE_OK && next == nullptr;
    sqlite3_finalize(next);
    return empty;
}

}  // namespace

bool is_no_rows(const Error& error) { return error.message() == kNoRowsMessage; }

// ---- Statement ----

Statement::Statement(Statement&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), stmt_(std::exchange(other.stmt_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
    if (this != &other) {
        sqlite3_finalize(stmt_);
        db_ = std::exchange(other.db_, nullptr);
        stmt_ = std::exchange(other.stmt_, nullptr);
    }
    return *this;
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

Status Statement::check_bind(int code) const {
    if (code == SQLITE_OK) return ok_status();
    return sqlite_error(db_);
}

Status Statement::bind_i64(int index, int64_t value) {
    return check_bind(sqlite3_bind_int64(stmt_, index, value));
}

Status Statement::bind_double(int index, double value) {
    return check_bind(sqlite3_bind_double(stmt_, index, value));
}

Status Statement::bind_text(int index, std::string_view value) {
    // SQLite binds NULL for a null pointer; an empty view (which may have one) is the empty text.
    const char* data = value.data() != nullptr ? value.data() : "";
    return check_bind(sqlite3_bind_text64(stmt_, index, data, value.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

Status Statement::bind_large_text(int index, std::string_view value) {
    const char* data = value.data() != nullptr ? value.data() : "";
    return check_bind(sqlite3_bind_text64(stmt_, index, data, value.size(), SQLITE_STATIC, SQLITE_UTF8));
}

Status Statement::bind_blob(int index, std::string_view bytes) {
    // A null data pointer would bind NULL; an empty blob must stay a zero-length blob.
    return check_bind(sqlite3_bind_blob64(stmt_, index, bytes.empty() ? "" : bytes.data(), bytes.size(),
                                          SQLITE_TRANSIENT));
}

Status Statement::bind_null(int index) { return check_bind(sqlite3_bind_null(stmt_, index)); }

Status Statement::bind(int index, const Param& param) {
    return std::visit(
        [&](const auto& value) -> Status {
            using V = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<V, std::monostate>) {
                return bind_null(index);
            } else if constexpr (std::is_same_v<V, int64_t>) {
                return bind_i64(index, value);
            } else if constexpr (std::is_same_v<V, double>) {
                return bind_double(index, value);
            } else if constexpr (std::is_same_v<V, std::string_view>) {
                return bind_text(index, value);
            } else if constexpr (std::is_same_v<V, LargeText>) {
                return bind_large_text(index, value.text);
            } else {
                return bind_blob(index, value.bytes);
            }
        },
        param.value_);
}

Status Statement::bind_all(std::initializer_list<Param> params) {
    reset();
    clear_bindings();
    const int expected = sqlite3_bind_parameter_count(stmt_);
    if (static_cast<size_t>(expected) != params.size()) {
        return Error(cat("Wrong number of statement parameters: ", params.size(), " given, ", expected,
                         " expected"));
    }
    int index = 1;
    for (const Param& param : params) TRY_STATUS(bind(index++, param));
    return ok_status();
}

Result<bool> Statement::step() {
    const int code = sqlite3_step(stmt_);
    if (code == SQLITE_ROW) return true;
    if (code == SQLITE_DONE) return false;
    Error error = sqlite_error(db_);
    sqlite3_reset(stmt_);  // leave it reusable
    return error;
}

Status Statement::step_row() {
    TRY(const bool has_row, step());
    if (!has_row) return Error(std::string(kNoRowsMessage));
    return ok_status();
}

Result<int64_t> Statement::execute(std::initializer_list<Param> params) {
    TRY_STATUS(bind_all(params));
    for (;;) {
        TRY(const bool has_row, step());
        if (!has_row) break;
    }
    return static_cast<int64_t>(sqlite3_changes64(db_));
}

void Statement::reset() { sqlite3_reset(stmt_); }

void Statement::clear_bindings() { sqlite3_clear_bindings(stmt_); }

int Statement::column_count() const { return sqlite3_column_count(stmt_); }

std::string Statement::column_name(int index) const {
    const char* name = sqlite3_column_name(stmt_, index);
    return name ? name : "";
}

bool Statement::column_is_null(int index) const { return sqlite3_column_type(stmt_, index) == SQLITE_NULL; }

Error Statement::column_type_error(int index, std::string_view expected) const {
    if (index < 0 || index >= column_count()) {
        return Error(cat("Invalid column index ", index, ": the row has ", column_count(), " columns"));
    }
    return Error(cat("Invalid column type at index ", index, " (", column_name(index), "): expected ", expected,
                     ", found ", type_name(sqlite3_column_type(stmt_, index))));
}

Result<int64_t> Statement::column_i64(int index) const {
    if (index < 0 || index >= column_count() || sqlite3_column_type(stmt_, index) != SQLITE_INTEGER)
        return column_type_error(index, "integer");
    return static_cast<int64_t>(sqlite3_column_int64(stmt_, index));
}

Result<std::optional<int64_t>> Statement::column_optional_i64(int index) const {
    if (index >= 0 && index < column_count() && column_is_null(index)) return std::optional<int64_t>();
    TRY(const int64_t value, column_i64(index));
    return std::optional<int64_t>(value);
}

Result<uint64_t> Statement::column_u64(int index) const {
    TRY(const int64_t value, column_i64(index));
    if (value < 0) return Error(cat("Invalid column value at index ", index, ": expected a non-negative integer"));
    return static_cast<uint64_t>(value);
}

Result<double> Statement::column_double(int index) const {
    const int type = index >= 0 && index < column_count() ? sqlite3_column_type(stmt_, index) : SQLITE_NULL;
    if (type != SQLITE_FLOAT && type != SQLITE_INTEGER) return column_type_error(index, "real");
    return sqlite3_column_double(stmt_, index);
}

Result<std::string> Statement::column_text(int index) const {
    if (index < 0 || index >= column_count() || sqlite3_column_type(stmt_, index) != SQLITE_TEXT)
        return column_type_error(index, "text");
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
    const int size = sqlite3_column_bytes(stmt_, index);
    return std::string(text ? text : "", static_cast<size_t>(size));
}

Result<std::optional<std::string>> Statement::column_optional_text(int index) const {
    if (index >= 0 && index < column_count() && column_is_null(index)) return std::optional<std::string>();
    TRY(std::string value, column_text(index));
    return std::optional<std::string>(std::move(value));
}

Result<std::string> Statement::column_blob(int index) const {
    if (index < 0 || index >= column_count() || sqlite3_column_type(stmt_, index) != SQLITE_BLOB)
        return column_type_error(index, "blob");
    const auto* bytes = static_cast<const char*>(sqlite3_column_blob(stmt_, index));
    const int size = sqlite3_column_bytes(stmt_, index);
    return std::string(bytes ? bytes : "", static_cast<size_t>(size));
}

std::string Statement::sql() const {
    const char* text = sqlite3_sql(stmt_);
    return text ? text : "";
}

// ---- Connection ----

Result<Connection> Connection::open(const std::string& path) {
    sqlite3* db = nullptr;
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
    const int code = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
    if (code != SQLITE_OK) {
        Error error = db ? sqlite_error(db) : Error(sqlite3_errstr(code));
        sqlite3_close_v2(db);
        return error;
    }
    Connection connection(db);
    sqlite3_busy_timeout(db, 5000);
    TRY_STATUS(connection.execute_batch("PRAGMA foreign_keys=ON"));
    return connection;
}

Connection::Connection(sqlite3* db) : db_(db) {
    static std::atomic<uint64_t> next_serial{1};
    serial_ = next_serial.fetch_add(1, std::memory_order_relaxed);
}

Connection::Connection(Connection&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), serial_(std::exchange(other.serial_, 0)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
    if (this != &other) {
        sqlite3_close_v2(db_);
        db_ = std::exchange(other.db_, nullptr);
        serial_ = std::exchange(other.serial_, 0);
    }
    return *this;
}

// close_v2 defers the close until the connection's last statement is finalized.
Connection::~Connection() { sqlite3_close_v2(db_); }

Status Connection::execute_batch(std::string_view sql) {
    const std::string text(sql);  // sqlite3_exec needs a terminated string
    char* message = nullptr;
    const int code = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message);
    if (code == SQLITE_OK) return ok_status();
    Error error(message ? message : sqlite3_errmsg(db_));
    sqlite3_free(message);
    return error;
}

Result<Statement> Connection::prepare(std::string_view sql) {
    sqlite3_stmt* stmt = nullptr;
    const char* tail = nullptr;
    const std::string text(sql);
    if (sqlite3_prepare_v2(db_, text.c_str(), static_cast<int>(text.size()), &stmt, &tail) != SQLITE_OK) {
        return sqlite_error(db_);
    }
    Statement statement(db_, stmt);
    if (stmt == nullptr) return Error("No SQL statement to prepare");
    if (tail && !is_only_filler(db_, tail)) {
        return Error("More than one SQL statement given to prepare (use a batch for several)");
    }
    return statement;
}

Result<int64_t> Connection::execute(std::string_view sql, std::initializer_list<Param> params) {
    TRY(Statement statement, prepare(sql));
    return statement.execute(params);
}

Result<int64_t> Connection::query_i64(std::string_view sql, std::initializer_list<Param> params) {
    return query_row(sql, params, [](Statement& row) { return row.column_i64(0); });
}

Result<std::string> Connection::query_text(std::string_view sql, std::initializer_list<Param> params) {
    return query_row(sql, params, [](Statement& row) { return row.column_text(0); });
}

int64_t Connection::changes() const { return static_cast<int64_t>(sqlite3_changes64(db_)); }

int64_t Connection::total_changes() const { return static_cast<int64_t>(sqlite3_total_changes64(db_)); }

int64_t Connection::last_insert_rowid() const { return static_cast<int64_t>(sqlite3_last_insert_rowid(db_)); }

bool Connection::is_autocommit() const { return sqlite3_get_autocommit(db_) != 0; }

void Connection::rollback_if_open() {
    if (!is_autocommit()) (void)execute_batch("ROLLBACK");
}

}  // namespace lk::db
