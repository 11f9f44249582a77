#include "platform/db/connection.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <thread>

namespace lk::db {
namespace {

namespace fs = std::filesystem;

class Db : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("lk-db-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        path_ = (dir_ / "test.sqlite3").string();
        auto opened = Connection::open(path_);
        ASSERT_TRUE(opened.ok()) << opened.message();
        db_.emplace(std::move(opened).value());
    }
    void TearDown() override {
        db_.reset();
        fs::remove_all(dir_);
    }
    Connection& db() { return *db_; }
    int64_t count(std::string_view table) {
        auto n = db().query_i64("SELECT count(*) FROM " + std::string(table));
        EXPECT_TRUE(n.ok()) << n.message();
        return n.value_or(-1);
    }

    fs::path dir_;
    std::string path_;
    std::optional<Connection> db_;
};

TEST_F(Db, TypedValuesRoundTrip) {
    ASSERT_TRUE(db().execute_batch("CREATE TABLE v(i INTEGER, r REAL, t TEXT, n TEXT, b BLOB);").ok());
    const std::string blob("a\0b", 3);
    auto inserted = db().execute("INSERT INTO v VALUES(?1,?2,?3,?4,?5)",
                                 {int64_t{-9007199254740993}, 2.5, "h\xC3\xA9", nullptr, Blob{blob}});
    ASSERT_TRUE(inserted.ok()) << inserted.message();
    EXPECT_EQ(*inserted, 1);
    EXPECT_EQ(db().last_insert_rowid(), 1);

    auto stmt = db().prepare("SELECT i, r, t, n, b FROM v");
    ASSERT_TRUE(stmt.ok()) << stmt.message();
    ASSERT_TRUE(stmt->step_row().ok());
    EXPECT_EQ(stmt->column_i64(0).value(), -9007199254740993);
    EXPECT_EQ(stmt->column_double(1).value(), 2.5);
    EXPECT_EQ(stmt->column_double(0).value(), -9007199254740992.0);  // integers widen
    EXPECT_EQ(stmt->column_text(2).value(), "h\xC3\xA9");
    EXPECT_TRUE(stmt->column_is_null(3));
    EXPECT_EQ(stmt->column_optional_text(3).value(), std::nullopt);
    EXPECT_EQ(stmt->column_optional_text(2).value(), "h\xC3\xA9");
    EXPECT_EQ(stmt->column_optional_i64(3).value(), std::nullopt);
    EXPECT_EQ(stmt->column_blob(4).value(), blob);
    EXPECT_FALSE(stmt->step().value());
}

TEST_F(Db, EmptyTextBindsAsTextNotNull) {
    // A default-constructed view has no data pointer; it must still be the empty text.
    auto kind = db().query_text("SELECT typeof(?1)", {std::string_view()});
    ASSERT_TRUE(kind.ok()) << kind.message();
    EXPECT_EQ(*kind, "text");
}

TEST_F(Db, WrongColumnTypeFailsWithAClearMessage) {
    ASSERT_TRUE(db().execute_batch("CREATE TABLE v(t TEXT, n INTEGER, r REAL);INSERT INTO v VALUES('x',NULL,1.5);").ok());
    auto stmt = db().prepare("SELECT t, n, r FROM v");
    ASSERT_TRUE(stmt.ok());
    ASSERT_TRUE(stmt->step_row().ok());
    const struct {
        Status status;
        const char* message;
    } cases[] = {
        {Status(stmt->column_i64(0).error()), "Invalid column type at index 0 (t): expected integer, found text"},
        {Status(stmt->column_i64(1).error()), "Invalid column type at index 1 (n): expected integer, found null"},
        {Status(stmt->column_i64(2).error()), "Invalid column type at index 2 (r): expected integer, found real"},
        {Status(stmt->column_text(1).error()), "Invalid column type at index 1 (n): expected text, found null"},
        {Status(stmt->column_double(0).error()), "Invalid column type at index 0 (t): expected real, found text"},
        {Status(stmt->column_optional_text(2).error()), "Invalid column type at index 2 (r): expected text, found real"},
        {Status(stmt->column_blob(0).error()), "Invalid column type at index 0 (t): expected blob, found text"},
        {Status(stmt->column_text(3).error()), "Invalid column index 3: the row has 3 columns"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.status.message(), c.message);
}

TEST_F(Db, UnsignedColumnRefusesANegativeValue) {
    ASSERT_TRUE(db().execute_batch("CREATE TABLE u(n INTEGER);INSERT INTO u VALUES(-1),(0);").ok());
    auto read = db().query_rows("SELECT n FROM u ORDER BY n DESC", {},
                                [](Statement& row) { return row.column_u64(0); });
    EXPECT_EQ(read.message(), "Invalid column value at index 0: expected a non-negative integer");
    auto zero = db().query_row("SELECT n FROM u WHERE n=0", {}, [](Statement& row) { return row.column_u64(0); });
    ASSERT_TRUE(zero.ok()) << zero.message();
    EXPECT_EQ(*zero, 0u);
}

TEST_F(Db, FailuresCarrySqliteOwnMessages) {
    ASSERT_TRUE(db().execute_batch("CREATE TABLE t(x TEXT UNIQUE);"
                                   "CREATE TABLE p(id INTEGER PRIMARY KEY);"
                                   "CREATE TABLE c(pid INTEGER REFERENCES p(id));"
                                   "INSERT INTO t VALUES('a');").ok());
    EXPECT_EQ(db().execute("INSERT INTO t VALUES(?1)", {"a"}).message(), "UNIQUE constraint failed: t.x");
    // Foreign keys are enforced on every connection we open.
    EXPECT_EQ(db().execute("INSERT INTO c VALUES(7)").message(), "FOREIGN KEY constraint failed");
    EXPECT_EQ(db().execute_batch("SELEC 1").message(), "near \"SELEC\": syntax error");
    EXPECT_EQ(db().prepare("SELECT * FROM missing").message(), "no such table: missing");
    EXPECT_EQ(db().execute("INSERT INTO t VALUES(?1)", {"a", "b"}).message(),
              "Wrong number of statement parameters: 2 given, 1 expected");
    EXPECT_EQ(db().prepare("SELECT 1; SELECT 2").message(),
              "More than one SQL statement given to prepare (use a batch for several)");
    EXPECT_TRUE(db().prepare("SELECT 1; -- trailing note\n").ok());
    EXPECT_EQ(db().prepare("  ").message(), "No SQL statement to prepare");

    auto bad_open = Connection::open((dir_ / "no-such-dir" / "x.sqlite3").string());
    EXPECT_EQ(bad_open.message(), "unable to open database file");
}

TEST_F(Db, SingleRowQueryWithoutRowSaysSo) {
    ASSERT_TRUE(db().execute_batch("CREATE TABLE t(x TEXT);").ok());
    auto missing = db().query_text("SELECT x FROM t WHERE x=?1", {"nope"});
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.message(), "Query returned no rows");
    EXPECT_TRUE(is_no_rows(missing.error()));
    EXPECT_FALSE(is_no_rows(Error("database is locked")));

    ASSERT_TRUE(db().execute("INSERT INTO t VALUES(?1)", {"yes"}).ok());
    EXPECT_EQ(db().query_text("SELECT x FROM t WHERE x=?1", {"yes"}).value(), "yes");
}

TEST_F(Db, RowQueryCollectsInOrderAndStopsAtTheFirstFailure) {
    ASSERT_TRUE(db().execute_batch("CREATE TABLE t(n INTEGER, s TEXT);"
                                   "INSERT INTO t VALUES(2,'b'),(1,'a'),(3,NULL);").ok());
    auto read_text = [](Statement& row) { return row.column_text(1); };

    auto some = db().query_rows("SELECT n,s FROM t WHERE n<?1 ORDER BY n", {3}, read_text);
    ASSERT_TRUE(some.ok()) << some.message();
    EXPECT_EQ(*some, (std::vector<std::string>{"a", "b"}));
    auto none = db().query_rows("SELECT n,s FROM t WHERE n>?1", {9}, read_text);
    ASSERT_TRUE(none.ok()) << none.message();
    EXPECT_TRUE(none->empty());

    // The NULL of the last row fails the read, and with it the whole list.
    auto all = db().query_rows("SELECT n,s FROM t ORDER BY n", {}, read_text);
    EXPECT_EQ(all.message(), "Invalid column type at index 1 (s): expected text, found null");
    EXPECT_EQ(db().query_rows("SELECT n FROM missing", {}, read_text).message(),
              "no such table: missing");
}

TEST_F(Db, PreparedStatementIsReusedWithNewBindings) {
    ASSERT_TRUE(db().execute_batch("CREATE TABLE r(pos INTEGER PRIMARY KEY, body TEXT NOT NULL);").ok());
    auto stored = db().transaction([&]() -> Status {
        TRY(Statement insert, db().prepare("INSERT INTO r(pos, body) VALUES(?1, ?2)"));
        for (int i = 0; i < 2000; ++i) {
            TRY(const int64_t changed, insert.execute({i, "row " + std::to_string(i)}));
            if (changed != 1) return Error("no row changed");
        }
        return ok_status();
    });
    ASSERT_TRUE(stored.ok()) << stored.message();
    EXPECT_EQ(count("r"), 2000);
    EXPECT_EQ(db().last_insert_rowid(), 1999);

    // A failed step leaves the statement usable.
    auto insert = db().prepare("INSERT INTO r(pos, body) VALUES(?1, ?2)");
    ASSERT_TRUE(insert.ok());
    EXPECT_EQ(insert->execute({5, "dup"}).message(), "UNIQUE constraint failed: r.pos");
    EXPECT_TRUE(insert->execute({5000, "new"}).ok());
    EXPECT_EQ(db().changes(), 1);
}

TEST_F(Db, WriteWhileAnotherConnectionHoldsTheLockFailsAfterTheBusyTimeout) {
    ASSERT_TRUE(db().execute_batch("CREATE TABLE t(x INTEGER);").ok());
    auto other = Connection::open(path_);
    ASSERT_TRUE(other.ok()) << other.message();
    ASSERT_TRUE(other->execute_batch("BEGIN IMMEDIATE; INSERT INTO t VALUES(1);").ok());

    const auto started = std::chrono::steady_clock::now();
    auto blocked = db().execute("INSERT INTO t VALUES(2)");
    const auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(blocked.message(), "database is locked");
    EXPECT_GE(waited, std::chrono::seconds(3));  // it waited instead of failing at once

    ASSERT_TRUE(other->execute_batch("COMMIT").ok());
    EXPECT_TRUE(db().execute("INSERT INTO t VALUES(2)").ok());
}

TEST_F(Db, TransactionCommitsOrLeavesNothingBehind) {
    ASSERT_TRUE(db().execute_batch("CREATE TABLE t(x INTEGER UNIQUE);"
                                   "CREATE TABLE p(id INTEGER PRIMARY KEY);"
                                   "CREATE TABLE c(pid INTEGER REFERENCES p(id) DEFERRABLE INITIALLY DEFERRED);").ok());

    auto committed = db().transaction([&]() -> Result<int64_t> {
        TRY_STATUS(db().execute("INSERT INTO t VALUES(1)"));
        return db().last_insert_rowid();
    });
    ASSERT_TRUE(committed.ok()) << committed.message();
    EXPECT_EQ(*committed, 1);

    // The first failure is answered; the later statement never runs and the earlier is undone.
    auto failed = db().transaction([&]() -> Status {
        TRY_STATUS(db().execute("INSERT INTO t VALUES(2)"));
        TRY_STATUS(db().execute("INSERT INTO t VALUES(1)"));
        TRY_STATUS(db().execute("INSERT INTO t VALUES(3)"));
        return ok_status();
    });
    EXPECT_EQ(failed.message(), "UNIQUE constraint failed: t.x");
    EXPECT_EQ(count("t"), 1);
    EXPECT_TRUE(db().is_autocommit());

    // A failing COMMIT (a deferred foreign key) rolls back and answers the commit's message.
    auto commit_failed = db().transaction([&]() -> Status {
        TRY_STATUS(db().execute("INSERT INTO t VALUES(4)"));
        TRY_STATUS(db().execute("INSERT INTO c VALUES(99)"));
        return ok_status();
    });
    EXPECT_EQ(commit_failed.message(), "FOREIGN KEY constraint failed");
    EXPECT_EQ(count("t"), 1);
    EXPECT_EQ(count("c"), 0);
    EXPECT_TRUE(db().is_autocommit());

    // A body that already ended the transaction gets no ROLLBACK whose failure could mask its own.
    auto ended = db().transaction([&]() -> Status {
        TRY_STATUS(db().execute_batch("INSERT INTO t VALUES(5); COMMIT;"));
        return Error("body failed after commit");
    });
    EXPECT_EQ(ended.message(), "body failed after commit");
    EXPECT_EQ(count("t"), 2);

    // Nested use fails at BEGIN with SQLite's message and leaves the outer transaction intact.
    auto outer = db().transaction([&]() -> Status {
        TRY_STATUS(db().execute("INSERT INTO t VALUES(6)"));
        auto inner = db().transaction([]() -> Status { return ok_status(); });
        EXPECT_EQ(inner.message(), "cannot start a transaction within a transaction");
        return ok_status();
    });
    EXPECT_TRUE(outer.ok()) << outer.message();
    EXPECT_EQ(count("t"), 3);

    // An exception escaping the body rolls back and travels on.
    EXPECT_THROW((void)db().transaction([&]() -> Status {
        (void)db().execute("INSERT INTO t VALUES(7)");
        throw std::runtime_error("boom");
    }),
                 std::runtime_error);
    EXPECT_TRUE(db().is_autocommit());
    EXPECT_EQ(count("t"), 3);
}

// A write transaction takes the write lock at BEGIN, so a body that reads before it writes
// waits for another writer like a single statement does; a read transaction holds nobody back.
TEST_F(Db, TransactionTakesTheWriteLockFirstAndReadTransactionNone) {
    ASSERT_TRUE(db().execute_batch("PRAGMA journal_mode=WAL; CREATE TABLE t(x INTEGER);").ok());
    auto other = Connection::open(path_);
    ASSERT_TRUE(other.ok()) << other.message();
    ASSERT_TRUE(other->execute_batch("BEGIN IMMEDIATE; INSERT INTO t VALUES(1);").ok());
    // Timed from before the holder starts, so that a late start of this thread cannot shorten it.
    const auto started = std::chrono::steady_clock::now();
    std::thread holder([&] {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        (void)other->execute_batch("COMMIT");
    });
    auto written = db().transaction([&]() -> Status {
        TRY(int64_t rows, db().query_i64("SELECT count(*) FROM t"));
        TRY_STATUS(db().execute("INSERT INTO t VALUES(?1)", {rows + 10}));
        return ok_status();
    });
    const auto waited = std::chrono::steady_clock::now() - started;
    holder.join();
    EXPECT_TRUE(written.ok()) << written.message();
    EXPECT_GE(waited, std::chrono::seconds(1));
    // It began after the other writer committed, so it counted that writer's row.
    EXPECT_EQ(*db().query_i64("SELECT max(x) FROM t"), 11);

    auto read = db().read_transaction([&]() -> Result<int64_t> {
        TRY(int64_t rows, db().query_i64("SELECT count(*) FROM t"));
        TRY_STATUS(other->execute_batch("BEGIN IMMEDIATE; INSERT INTO t VALUES(3); COMMIT;"));
        // The snapshot taken by the first read stays.
        TRY(int64_t again, db().query_i64("SELECT count(*) FROM t"));
        return again - rows;
    });
    ASSERT_TRUE(read.ok()) << read.message();
    EXPECT_EQ(*read, 0);
    EXPECT_EQ(count("t"), 3);
}

}  // namespace
}  // namespace lk::db
