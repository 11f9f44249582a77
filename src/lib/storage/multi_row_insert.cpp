/*
 * Rows announced through expect() are bound by add(), one call per row, to an INSERT that runs as
 * soon as its last row is bound. The full-size statement is prepared once and reused, while a
 * smaller remainder gets a statement of its own. Until an announced run is complete, its last rows
 * may still be unwritten.
 */
#include "lib/storage/multi_row_insert.h"

#include <algorithm>
#include <utility>

namespace lk::storage {

namespace {

constexpr const char* kUnexpectedRow = "A row was added that was not announced";

}  // namespace

Result<db::Statement> MultiRowInsert::prepare(size_t rows) {
    std::string row = "(";
    for (size_t c = 0; c < columns_; ++c) row += c == 0 ? "?" : ",?";
    row += ')';
    std::string sql = head_;
    sql.reserve(head_.size() + 8 + rows * (row.size() + 1));
    sql += " VALUES";
    for (size_t r = 0; r < rows; ++r) {
        if (r != 0) sql += ',';
        sql += row;
    }
    return connection_.prepare(sql);
}

Status MultiRowInsert::expect(uint64_t rows) {
    // Both conditions are needed: expected_ already reads 0 while the last statement of a run is
    // still being bound.
    if (current_ != nullptr || expected_ != 0) return Error(kUnexpectedRow);
    expected_ = rows;
    return ok_status();
}

Status MultiRowInsert::add(std::initializer_list<db::Param> values) {
    if (values.size() != columns_) return Error("A row of the wrong width was added");
    if (current_ == nullptr) {
        if (expected_ == 0) return Error(kUnexpectedRow);
        if (expected_ >= per_statement_) {
            if (!full_) {
                TRY(db::Statement statement, prepare(per_statement_));
                full_.emplace(std::move(statement));
            }
            current_ = &*full_;
            current_rows_ = per_statement_;
        } else {
            // One statement of this size at a time: the last of a run is rarely the same size as
            // the last of the one before.
            TRY(db::Statement statement, prepare(static_cast<size_t>(expected_)));
            last_.emplace(std::move(statement));
            current_ = &*last_;
            current_rows_ = static_cast<size_t>(expected_);
        }
        // Rows leave the count when their statement is chosen: at 128 a statement, 300 announced
        // rows go to 172, 44, then 0.
        expected_ -= current_rows_;
        bound_rows_ = 0;
    }
    // SQLite numbers parameters from 1, so with 3 columns the third row starts at 7.
    int index = static_cast<int>(bound_rows_ * columns_) + 1;
    for (const db::Param& value : values) TRY_STATUS(current_->bind(index++, value));
    if (++bound_rows_ < current_rows_) return ok_status();
    db::Statement& statement = *current_;
    current_ = nullptr;
    Result<bool> stepped = statement.step();
    // Reset even after a failed step, because the full-size statement is bound again for later
    // rows.
    statement.reset();
    if (!stepped.ok()) return std::move(stepped).error();
    return ok_status();
}

}  // namespace lk::storage
