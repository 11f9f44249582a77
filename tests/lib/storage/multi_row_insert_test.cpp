#include "lib/storage/multi_row_insert.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "storage_db_support.h"

namespace lk::storage {
namespace {

// Every row lands once, in order, whether the runs fill whole statements, end in a short one
// or hold fewer rows than one statement; a run after another starts clean.
TEST(MultiRowInsert, RunsOfAnySizeWriteEachRowOnceInOrder) {
    struct Case {
        size_t per_statement;
        std::vector<uint64_t> runs;
    };
    for (const Case& c : {Case{4, {8}}, Case{4, {9}}, Case{4, {3}}, Case{4, {0, 5, 0, 4, 1}}, Case{1, {3, 2}},
                          Case{128, {300, 7}}}) {
        db::Connection connection = testing::open_storage_db();
        ASSERT_TRUE(connection.execute_batch("CREATE TABLE t(n INTEGER NOT NULL,label TEXT NOT NULL)").ok());
        MultiRowInsert insert(connection, "INSERT INTO t(n,label)", 2, c.per_statement);
        int64_t next = 0;
        for (uint64_t run : c.runs) {
            ASSERT_TRUE(insert.expect(run).ok());
            for (uint64_t i = 0; i < run; ++i, ++next)
                ASSERT_TRUE(insert.add({next, "row " + std::to_string(next)}).ok()) << c.per_statement;
        }
        auto rows = connection.query_rows("SELECT n,label FROM t ORDER BY rowid", {}, [](db::Statement& s) -> Result<std::string> {
            TRY(int64_t n, s.column_i64(0));
            TRY(std::string label, s.column_text(1));
            return std::to_string(n) + "=" + label;
        });
        ASSERT_TRUE(rows.ok());
        ASSERT_EQ(rows->size(), static_cast<size_t>(next)) << c.per_statement;
        for (int64_t n = 0; n < next; ++n)
            EXPECT_EQ((*rows)[static_cast<size_t>(n)], std::to_string(n) + "=row " + std::to_string(n));
    }
}

// Rows beyond what was announced, a run announced before the last one is complete and a row of
// the wrong width are refused; a failing statement's message is SQLite's.
TEST(MultiRowInsert, RefusesRowsItWasNotToldOfAndReportsTheStatementsFailure) {
    db::Connection connection = testing::open_storage_db();
    ASSERT_TRUE(connection.execute_batch("CREATE TABLE t(n INTEGER PRIMARY KEY)").ok());
    MultiRowInsert insert(connection, "INSERT INTO t(n)", 1, 2);
    EXPECT_FALSE(insert.add({1}).ok());
    ASSERT_TRUE(insert.expect(3).ok());
    EXPECT_FALSE(insert.add({1, 2}).ok());
    ASSERT_TRUE(insert.add({1}).ok());
    EXPECT_FALSE(insert.expect(1).ok());
    ASSERT_TRUE(insert.add({2}).ok());
    Status repeated = insert.add({2});
    ASSERT_FALSE(repeated.ok());
    EXPECT_NE(repeated.message().find("UNIQUE constraint failed"), std::string::npos) << repeated.message();
    EXPECT_EQ(testing::count(connection, "SELECT COUNT(*) FROM t WHERE ?1", 1), 2);
}

}  // namespace
}  // namespace lk::storage
