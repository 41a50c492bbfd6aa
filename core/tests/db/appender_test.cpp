// Bulk rows through the appender: values land converted to the column types, a bad value is
// reported with DuckDB's message, and a closed appender refuses more rows.
#include "core/db/appender.hpp"

#include <gtest/gtest.h>

namespace appender_test {

db::Connection memory_connection() {
    auto database = db::Database::open_memory();
    EXPECT_TRUE(database) << database.error().message;
    auto conn = db::Connection::connect(*database);
    EXPECT_TRUE(conn) << conn.error().message;
    return std::move(*conn);
}

TEST(Appender, RowsLandInATemporaryTable) {
    auto conn = memory_connection();
    ASSERT_TRUE(conn.exec("CREATE TEMP TABLE t (name VARCHAR, f FLOAT, n INTEGER, d DOUBLE, b BOOLEAN)"));
    auto appender = db::Appender::open(conn, "t");
    ASSERT_TRUE(appender) << appender.error().message;
    ASSERT_TRUE(appender->append_row({"a", 45.5, 7, 1.25, true}));
    ASSERT_TRUE(appender->append_row({std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt}));
    ASSERT_TRUE(appender->close());
    EXPECT_FALSE(appender->append_row({"late", 1.0, 1, 1.0, false}));

    auto rows = conn.query("SELECT name, CAST(f AS DOUBLE), n, d, b FROM t ORDER BY name NULLS LAST");
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->row_count(), 2u);
    EXPECT_EQ(rows->get_text(0, 0), "a");
    EXPECT_EQ(rows->get_double(0, 1), 45.5);
    EXPECT_EQ(rows->get_int64(0, 2), 7);
    EXPECT_EQ(rows->get_double(0, 3), 1.25);
    EXPECT_EQ(rows->get_bool(0, 4), true);
    for (std::size_t col = 0; col < 5; ++col) EXPECT_TRUE(rows->is_null(1, col));
}

TEST(Appender, FailuresCarryTheDatabaseMessage) {
    auto conn = memory_connection();
    auto missing = db::Appender::open(conn, "no_such_table");
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().message.find("no_such_table"), std::string::npos)
        << missing.error().message;

    ASSERT_TRUE(conn.exec("CREATE TABLE k (id INTEGER PRIMARY KEY)"));
    auto appender = db::Appender::open(conn, "k");
    ASSERT_TRUE(appender);
    ASSERT_TRUE(appender->append_row({1}));
    ASSERT_TRUE(appender->append_row({1}));
    auto flushed = appender->close();
    ASSERT_FALSE(flushed) << "a duplicate key fails the flush";
    EXPECT_FALSE(flushed.error().message.empty());
}

} // namespace appender_test
