// The pinned DuckDB library works through our wrapper: binding, reading, JSON, errors.
#include "core/db/duckdb_connection.hpp"
#include "core/tests/support/test_support.hpp"

#include <gtest/gtest.h>

namespace {

// Runs real SQL through the database wrapper and checks what comes back: bound values, JSON
// functions, error codes and messages, shared connections and read-only opening. The in-memory
// tests start from connect_memory, whose connection goes on working after the local Database
// object is destroyed. The file tests open the database themselves in a temporary directory,
// because they need the Database object for a second connection or want to reopen the file. A
// failed call gives a result that tests false and carries an error.
db::Connection connect_memory() {
    auto database = db::Database::open_memory();
    EXPECT_TRUE(database.has_value());
    auto conn = db::Connection::connect(*database);
    EXPECT_TRUE(conn.has_value());
    return std::move(*conn);
}

TEST(DuckDb, BoundValuesRoundTrip) {
    auto c = connect_memory();
    ASSERT_TRUE(c.exec("CREATE TABLE t (i BIGINT, d DOUBLE, s VARCHAR, b BLOB, n VARCHAR, f BOOLEAN)"));
    // Quotes, a semicolon and a comment mark would change the statement if the text were pasted
    // into it; as a bound value it must come back unchanged.
    const std::string quoted = "it's a \"quote\"; DROP TABLE t; --";
    const std::string unicode = "Mésange charbonnière シジュウカラ 🐦";
    // The blob starts with a zero byte, so it survives only if its stored length is used and not a
    // string terminator.
    db::Blob blob{{0x00, 0xff, 0x10}};
    // The twelve values fill two rows of six from left to right. A missing value can be given as
    // nullptr or as an empty optional.
    auto ins = c.execute("INSERT INTO t VALUES (?, ?, ?, ?, ?, ?), (?, ?, ?, ?, ?, ?)",
                         {42, 2.5, quoted, blob, nullptr, true,
                          -7, 0.0, unicode, db::Blob{}, std::optional<std::string>{}, false});
    ASSERT_TRUE(ins) << ins.error().message;
    EXPECT_EQ(ins->rows_changed(), 2);

    // Descending order puts the row with 42 at index 0 and the row with -7 at index 1.
    auto r = c.query("SELECT i, d, s, b, n, f FROM t ORDER BY i DESC");
    ASSERT_TRUE(r) << r.error().message;
    ASSERT_EQ(r->row_count(), 2u);
    EXPECT_EQ(r->column_name(2), "s");
    EXPECT_EQ(r->column_index("f"), 5u);
    EXPECT_EQ(r->get_int64(0, 0), 42);
    EXPECT_EQ(r->get_double(0, 1), 2.5);
    EXPECT_EQ(r->get_text(0, 2), quoted);
    EXPECT_EQ(r->get_blob(0, 3), blob);
    EXPECT_TRUE(r->is_null(0, 4));
    EXPECT_EQ(r->get_bool(0, 5), true);
    EXPECT_EQ(r->get_text(1, 2), unicode);
    EXPECT_EQ(r->get_int64(1, 0), -7);
    EXPECT_EQ(r->get_text(0, 0), std::nullopt) << "no silent conversion of a number to text";
}

TEST(DuckDb, JsonIsBuiltInAndNothingIsFetched) {
    auto c = connect_memory();
    // With autoinstall off DuckDB may not download an extension, while autoload still lets it load
    // one it already has. The query below therefore works only if JSON support is present locally.
    ASSERT_TRUE(c.exec("SET autoinstall_known_extensions = false; SET autoload_known_extensions = true"));
    // json_extract yields a JSON value, hence the cast to VARCHAR, while json_extract_string
    // yields plain text, so the name arrives without its quotes.
    auto r = c.execute("SELECT json_extract(?, '$.a.b')::VARCHAR, json_extract_string(?, '$.name')",
                       {R"({"a":{"b":[1,2]}})", R"({"name":"Parus major"})"});
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->get_text(0, 0), "[1,2]");
    EXPECT_EQ(r->get_text(0, 1), "Parus major");
}

TEST(DuckDb, FailuresCarryDuckDbMessages) {
    auto c = connect_memory();
    auto bad = c.query("SELECT * FROM no_such_table");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().code, Errc::database);
    EXPECT_NE(bad.error().message.find("no_such_table"), std::string::npos) << bad.error().message;

    // A syntax error already shows at prepare, before anything is executed.
    auto syntax = c.prepare("SELEC 1");
    ASSERT_FALSE(syntax);
    EXPECT_NE(syntax.error().message.find("syntax error"), std::string::npos) << syntax.error().message;

    // One placeholder and no values: a wrong count is reported as invalid_argument, not as a
    // database error.
    auto wrong_count = c.execute("SELECT ?", {});
    ASSERT_FALSE(wrong_count);
    EXPECT_EQ(wrong_count.error().code, Errc::invalid_argument);

    ASSERT_TRUE(c.exec("CREATE TABLE u (k INTEGER PRIMARY KEY)"));
    ASSERT_TRUE(c.execute("INSERT INTO u VALUES (?)", {1}));
    auto dup = c.execute("INSERT INTO u VALUES (?)", {1});
    ASSERT_FALSE(dup);
    // The first letter is left out so that the check holds for both "Constraint" and "constraint".
    EXPECT_NE(dup.error().message.find("onstraint"), std::string::npos) << dup.error().message;
    EXPECT_TRUE(c.query("SELECT 1")) << "the connection stays usable after a failure";
}

TEST(DuckDb, TwoConnectionsShareOneFileDatabase) {
    testing_support::TempDir dir;
    auto database = db::Database::open(dir / "two.duckdb");
    ASSERT_TRUE(database) << database.error().message;
    // Both connections come from the same Database object, which is how the second sees the table
    // made by the first.
    auto a = db::Connection::connect(*database);
    auto b = db::Connection::connect(*database);
    ASSERT_TRUE(a && b);
    ASSERT_TRUE(a->exec("CREATE TABLE shared (v INTEGER); INSERT INTO shared VALUES (1), (2)"));
    // DuckDB sums INTEGER columns into a wider type, so get_int64 has to read that as well.
    auto r = b->query("SELECT sum(v) FROM shared");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->get_int64(0, 0), 3);

    auto stmt = b->prepare("SELECT count(*) FROM shared WHERE v > ?");
    ASSERT_TRUE(stmt);
    // One prepared statement is run three times, and each bind replaces the value before it. Of
    // the rows 1 and 2, two are above 0, one is above 1 and none is above 5.
    for (auto [bound, expected] : {std::pair{0, 2}, std::pair{1, 1}, std::pair{5, 0}}) {
        // Parameters are counted from 1, unlike the rows and columns of a result.
        ASSERT_TRUE(stmt->bind(1, bound));
        auto rows = stmt->execute();
        ASSERT_TRUE(rows);
        EXPECT_EQ(rows->get_int64(0, 0), expected);
    }
    EXPECT_FALSE(stmt->bind(2, 1)) << "binding past the last parameter fails";
}

TEST(DuckDb, ReadOnlyOpenRefusesWrites) {
    testing_support::TempDir dir;
    {
        // The enclosing block destroys the writable connection and database before the file is
        // opened again, so the read-only open finds the table on disk and no writer in the way.
        auto database = db::Database::open(dir / "ro.duckdb");
        ASSERT_TRUE(database);
        auto c = db::Connection::connect(*database);
        ASSERT_TRUE(c->exec("CREATE TABLE t (v INTEGER)"));
    }
    auto database = db::Database::open(dir / "ro.duckdb", {.read_only = true});
    ASSERT_TRUE(database) << database.error().message;
    auto c = db::Connection::connect(*database);
    EXPECT_TRUE(c->query("SELECT count(*) FROM t"));
    EXPECT_FALSE(c->exec("INSERT INTO t VALUES (1)"));
    // A read-only open cannot create a database, so a path that does not exist is an error.
    EXPECT_FALSE(db::Database::open(dir / "missing" / "x.duckdb", {.read_only = true}));
}

} // namespace
