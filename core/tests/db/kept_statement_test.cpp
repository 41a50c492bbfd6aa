// Reads kept prepared on their connection: reused while the schema stays, prepared again when
// the table under them changed, and a failing text kept nowhere.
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

} // namespace
