// Kept statements: a statement is lent to one query at a time and given back reset.
#include "services/web/store.h"

#include <gtest/gtest.h>

namespace lk::web {
namespace {

TEST(WebStore, AStatementUsedInsideItsOwnRowReaderIsNotShared) {
    auto stores = Stores::open("", "CREATE TABLE t(n INTEGER); INSERT INTO t VALUES (1), (2), (3);", 0);
    ASSERT_TRUE(stores.ok()) << stores.message();
    Stores::Write db(**stores);
    constexpr std::string_view kAll = "SELECT n FROM t WHERE n >= ?1 ORDER BY n";
    // Each outer row runs the same text again; the inner run must not reset the outer one.
    auto sums = db->query_rows(kAll, {1}, [&](db::Statement& row) -> Result<int64_t> {
        TRY(int64_t n, row.column_i64(0));
        TRY(auto inner, db->query_rows(kAll, {n}, [](db::Statement& r) { return r.column_i64(0); }));
        int64_t sum = 0;
        for (int64_t v : inner) sum += v;
        return sum;
    });
    ASSERT_TRUE(sums.ok()) << sums.message();
    EXPECT_EQ(*sums, (std::vector<int64_t>{6, 5, 3}));
    // Given back, the kept statement runs again from its start with new bindings.
    EXPECT_EQ(*db->query_i64("SELECT n FROM t WHERE n >= ?1 ORDER BY n", {2}), 2);
    EXPECT_EQ(*db->query_i64("SELECT n FROM t WHERE n >= ?1 ORDER BY n", {1}), 1);
}

}  // namespace
}  // namespace lk::web
