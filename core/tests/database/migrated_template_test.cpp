// The migrated template that test fixtures copy: its file and in-memory copies hold what
// running the migrations from scratch gives.
#include "core/tests/support/migrated_template.hpp"

#include "core/database/database_migrations.hpp"
#include "core/database/index_repair.hpp"
#include "core/tests/database/database_test_support.hpp"
#include "core/tests/support/detection_store.hpp"

#include <gtest/gtest.h>

namespace migrated_template_test {

using database_test::scalar;
using database_test::schema_dump;

// The schema, the recorded scripts, the seeded settings and the first ids the sequences give.
std::string contents(db::Connection& conn) {
    std::string out = schema_dump(conn);
    // ORDER BY inside string_agg fixes the order of the joined text; without it two equal
    // databases could give different strings.
    out +=
        scalar(conn, "SELECT string_agg(version, ',' ORDER BY version) FROM schema_version") + "\n";
    out += scalar(conn, "SELECT string_agg(key || '=' || value, ',' ORDER BY key) FROM settings") +
           "\n";
    // This writes to the database: it adds a photo to learn the next id. Call contents once per
    // database, after everything else has been read, since a second call would add the same lr_id
    // again.
    out += std::to_string(testing_support::add_photo(conn, {{"lr_id", "first"}})) + "\n";
    return out;
}

TEST(MigratedTemplate, CopiesHoldWhatTheMigrationsGive) {
    auto fresh = database_test::open_memory_db();
    ASSERT_TRUE(database_migrations::run_migrations(fresh.conn));
    const std::string expected = contents(fresh.conn);
    // Guards against a comparison of two dumps that are equal only because both are empty.
    ASSERT_NE(expected.find("table images"), std::string::npos) << expected;

    testing_support::TempDir dir;
    using testing_support::CopyMode;
    // Both modes use the same path, so the second copy has to replace the first. Otherwise the
    // photo added by contents would still be there and the ids would differ.
    for (auto mode : {CopyMode::file, CopyMode::fresh_indexes}) {
        auto file = testing_support::open_migrated_copy(dir / "copy.duckdb", mode);
        ASSERT_TRUE(file) << file.error().message;
        auto file_conn = db::Connection::connect(*file);
        ASSERT_TRUE(file_conn) << file_conn.error().message;
        EXPECT_EQ(contents(*file_conn), expected) << static_cast<int>(mode);
    }

    auto memory = database_test::open_migrated_memory_db();
    EXPECT_EQ(contents(memory.conn), expected);

    // Nothing is left for the migrations to do on a copy.
    auto again = database_test::open_migrated_memory_db();
    // Running the migrations on a copy must succeed and change nothing. A new copy is used because
    // contents has already added a photo to the one above.
    ASSERT_TRUE(database_migrations::run_migrations(again.conn));
    EXPECT_EQ(contents(again.conn), expected);
}

TEST(MigratedTemplate, CopiesAreIndependent) {
    testing_support::TempDir dir;
    for (const char* name : {"a.duckdb", "b.duckdb"}) {
        auto copy = testing_support::open_migrated_copy(dir / name);
        ASSERT_TRUE(copy) << copy.error().message;
        auto conn = db::Connection::connect(*copy);
        ASSERT_TRUE(conn) << conn.error().message;
        // Checked before the photo is added: for "b.duckdb", a count of 0 shows that the photo
        // written to "a.duckdb" reached neither the template nor the next copy.
        EXPECT_EQ(scalar(*conn, "SELECT count(*) FROM images"), "0") << name;
        testing_support::add_photo(*conn, {{"lr_id", name}});
        // The copies open with the one-thread settings of a tiny database.
        EXPECT_EQ(scalar(*conn, "SELECT current_setting('threads')"), "1");
    }
}

// The copy made for code that drops and re-creates indexes in one transaction.
TEST(MigratedTemplate, FreshIndexCopyLetsATransactionRecreateTheIndexes) {
    testing_support::TempDir dir;
    auto copy =
        testing_support::open_migrated_copy(dir / "copy.duckdb", testing_support::CopyMode::fresh_indexes);
    ASSERT_TRUE(copy) << copy.error().message;
    auto conn = db::Connection::connect(*copy);
    ASSERT_TRUE(conn) << conn.error().message;
    // A row goes in first, so the indexes being dropped and re-created are not empty and the row
    // can be checked afterwards.
    testing_support::add_photo(*conn, {{"lr_id", "kept"}});
    auto created = db::repair_table_indexes(*conn, "images");
    ASSERT_TRUE(created) << created.error().message;
    // Zero would also be a success for a table without indexes, so the count has to show that some
    // were made.
    EXPECT_GT(*created, 0u);
    EXPECT_EQ(scalar(*conn, "SELECT count(*) FROM images WHERE lr_id = 'kept'"), "1");
}

} // namespace migrated_template_test
