// Reads kept prepared on their connection: reused while the schema stays, prepared again when
// the table under them changed, and a failing text kept nowhere; data kept for a database's
// connections until forgotten.
#include "core/db/duckdb_connection.hpp"

#include <gtest/gtest.h>

namespace {

TEST(KeptStatement, AnswersLikeExecuteBeforeAndAfterTheTableChanged) {
    auto database = db::Database::open_memory();
    ASSERT_TRUE(database);
    auto conn = db::Connection::connect(*database);
    ASSERT_TRUE(conn);
    ASSERT_TRUE(conn->exec("CREATE TABLE t (id BIGINT, name VARCHAR); INSERT INTO t VALUES (1, 'a'), (2, 'b')"));
    const std::string sql = "SELECT name FROM t WHERE id = ?";
    for (const std::int64_t id : {1, 2, 1}) {
        auto kept = conn->execute_kept(sql, {id});
        ASSERT_TRUE(kept) << kept.error().message;
        EXPECT_EQ(kept->get_text(0, 0), conn->execute(sql, {id})->get_text(0, 0));
    }
    // The table is replaced with other columns: the kept statement is prepared again.
    ASSERT_TRUE(conn->exec("DROP TABLE t; CREATE TABLE t (name VARCHAR, id BIGINT); INSERT INTO t VALUES ('c', 1)"));
    auto after = conn->execute_kept(sql, {std::int64_t{1}});
    ASSERT_TRUE(after) << after.error().message;
    EXPECT_EQ(after->get_text(0, 0), "c");
    // A statement that cannot be prepared fails as `execute` does, every time.
    for (int i = 0; i < 2; ++i) EXPECT_FALSE(conn->execute_kept("SELECT * FROM no_such_table"));
    // Wrong parameters fail without losing the statement for right ones.
    EXPECT_FALSE(conn->execute_kept(sql, {}));
    EXPECT_EQ(conn->execute_kept(sql, {std::int64_t{1}})->get_text(0, 0), "c");
}

TEST(KeptStatement, FailingInsideATransactionAnswersItsOwnError) {
    auto database = db::Database::open_memory();
    ASSERT_TRUE(database);
    auto conn = db::Connection::connect(*database);
    ASSERT_TRUE(conn);
    ASSERT_TRUE(conn->exec("CREATE TABLE t (taken TIMESTAMP)"));
    ASSERT_TRUE(conn->exec("BEGIN TRANSACTION"));
    auto failed = conn->execute_kept("INSERT INTO t VALUES (CAST(? AS TIMESTAMP))",
                                     {std::string("0000-00-00T00:00:00")});
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().message.find("Conversion Error"), std::string::npos)
        << failed.error().message;
    EXPECT_EQ(failed.error().message.find("transaction is aborted"), std::string::npos)
        << failed.error().message;
    ASSERT_TRUE(conn->exec("ROLLBACK"));
}

TEST(KeptData, LoadedOnceForEveryConnectionUntilForgotten) {
    auto database = db::Database::open_memory();
    ASSERT_TRUE(database);
    auto first = db::Connection::connect(*database);
    auto second = db::Connection::connect(*database);
    auto other_database = db::Database::open_memory();
    ASSERT_TRUE(first && second && other_database);
    auto elsewhere = db::Connection::connect(*other_database);
    ASSERT_TRUE(elsewhere);
    int loads = 0;
    auto load = [&]() -> Result<int> { return ++loads; };
    EXPECT_EQ(**first->kept_data<int>("n", load), 1);
    EXPECT_EQ(**second->kept_data<int>("n", load), 1); // the database's, not the connection's
    EXPECT_EQ(**elsewhere->kept_data<int>("n", load), 2);
    second->forget_kept_data("n");
    EXPECT_EQ(**first->kept_data<int>("n", load), 3);
    // A failed load keeps nothing; a load that a forget overtook answers but is not kept.
    EXPECT_FALSE(first->kept_data<int>("m", []() -> Result<int> { return fail(Errc::database, "no"); }));
    EXPECT_EQ(**first->kept_data<int>("m", load), 4);
    auto overtaken = [&]() -> Result<int> {
        second->forget_kept_data("o");
        return ++loads;
    };
    EXPECT_EQ(**first->kept_data<int>("o", overtaken), 5);
    EXPECT_EQ(**first->kept_data<int>("o", load), 6);
    EXPECT_EQ(**first->kept_data<int>("o", load), 6);
}

} // namespace
