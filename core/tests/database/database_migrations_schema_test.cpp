// The schema after all migrations, compared line by line with the checked-in dump so that any
// drift of a column, type, default, constraint or index shows. Regenerate the dump with
// WRENLO_UPDATE_SCHEMA_DUMP=1 after a deliberate change, and read the difference.
#include "core/database/database_migrations.hpp"
#include "core/tests/database/database_test_support.hpp"
#include "core/tests/support/test_support.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <vector>

namespace {

// Points into the source tree and not a build folder, so the update run rewrites the checked-in
// file itself.
std::filesystem::path dump_path() {
    return testing_support::source_dir() / "core/tests/database/data/schema.txt";
}

// Split so that a mismatch is reported by element and not as two long texts. getline drops the
// line ends, so a missing final newline makes no difference.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

TEST(DatabaseSchema, MatchesCheckedInDump) {
    auto db = database_test::open_memory_db();
    auto migrated = database_migrations::run_migrations(db.conn);
    ASSERT_TRUE(migrated) << migrated.error().message;
    const std::string actual = database_test::schema_dump(db.conn);

    // Compares the first character, so an unset, empty or "0" variable leaves the dump alone.
    if (const char* update = std::getenv("WRENLO_UPDATE_SCHEMA_DUMP"); update && *update == '1') {
        testing_support::write_file(dump_path(), actual);
        // Leaves the test here and reports it as skipped, so a run that rewrote the dump is not
        // counted as a comparison that passed.
        GTEST_SKIP() << "schema dump rewritten: " << dump_path();
    }
    const std::string expected = testing_support::read_file(dump_path());
    // Stops with a clear message, since comparing with an empty text would list the whole schema
    // as a difference.
    ASSERT_FALSE(expected.empty()) << "missing " << dump_path();
    EXPECT_EQ(lines_of(actual), lines_of(expected));
}

// The other schema tests here use a memory database, so this ties their result to what a file on
// disk gets.
TEST(DatabaseSchema, FileDatabaseMatchesMemoryDatabase) {
    testing_support::TempDir dir;
    auto file_db = database_test::open_db(dir / "wrenlo.duckdb");
    ASSERT_TRUE(database_migrations::run_migrations(file_db.conn));
    auto memory_db = database_test::open_memory_db();
    ASSERT_TRUE(database_migrations::run_migrations(memory_db.conn));
    EXPECT_EQ(database_test::schema_dump(file_db.conn), database_test::schema_dump(memory_db.conn));
}

// The parked tables mirror their sources column for column (name and type), and nothing else.
TEST(DatabaseSchema, ParkedTablesHaveTheSourceColumns) {
    auto db = database_test::open_memory_db();
    ASSERT_TRUE(database_migrations::run_migrations(db.conn));
    static const std::pair<const char*, const char*> pairs[] = {
        {"images", "parked_images"}, {"detections", "parked_detections"}};
    for (const auto& [source, parked] : pairs) {
        // The text ends inside an open quote; each use appends a table name and the closing quote.
        // Ordering by position makes the comparison cover column order as well as name and type.
        const std::string columns = "SELECT string_agg(column_name || ' ' || data_type, ', ' "
                                    "ORDER BY ordinal_position) FROM information_schema.columns "
                                    "WHERE table_schema = 'main' AND table_name = '";
        EXPECT_EQ(database_test::scalar(db.conn, columns + source + "'"),
                  database_test::scalar(db.conn, columns + parked + "'"))
            << parked;
        // Parked tables carry no constraint of their own, so a parked row is not held to the keys
        // of its source table.
        EXPECT_EQ(database_test::scalar(db.conn, std::string("SELECT COUNT(*) FROM "
                                                             "duckdb_constraints() WHERE "
                                                             "table_name = '") +
                                                     parked + "'"),
                  "0");
    }
}

} // namespace
