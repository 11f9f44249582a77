#pragma once
// Rows written many to a statement. A crawl's store inserts hundreds of thousands of small rows
// (row facets, index entries); one statement a row pays SQLite's statement start and end and a
// descent of every B-tree from its root for each of them, where one statement of many rows keeps
// its cursors open, and rows that follow one another in key order go in at the cursor.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>

#include "platform/base/result.h"
#include "platform/db/connection.h"

namespace lk::storage {

class MultiRowInsert {
public:
    // `head` is the statement up to VALUES ("INSERT INTO t(a,b)"), each row of `columns` values.
    MultiRowInsert(db::Connection& connection, std::string head, size_t columns, size_t rows_per_statement = 128)
        : connection_(connection), head_(std::move(head)), columns_(columns), per_statement_(rows_per_statement) {}

    // Announces the next `rows` rows (the rows announced before must all have been added): a
    // statement holds at most rows_per_statement of them, the last one what remains.
    Status expect(uint64_t rows);
    // One announced row's values, exactly `columns` of them; SQLite copies what is bound, so the
    // values need not outlive the call. A statement is run once its rows are all bound.
    Status add(std::initializer_list<db::Param> values);

private:
    Result<db::Statement> prepare(size_t rows);

    db::Connection& connection_;
    std::string head_;
    size_t columns_;
    size_t per_statement_;
    std::optional<db::Statement> full_;
    std::optional<db::Statement> last_;
    db::Statement* current_ = nullptr;
    size_t current_rows_ = 0;  // rows of the statement being bound
    size_t bound_rows_ = 0;    // of them, bound so far
    uint64_t expected_ = 0;    // announced rows not yet in a statement being bound
};

}  // namespace lk::storage
