// Session and photo row writers.
#include "core/database/row_writers.hpp"

#include "core/database/database_migrations.hpp"
#include "core/tests/database/database_test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace database_migrations;
using database_test::scalar;

// Each test gets its own migrated database with sessions 1 to 3 already in it, so the photo tests
// can use those session ids as they are.
struct RowWriters : ::testing::Test {
    database_test::OpenDb db = database_test::open_migrated_memory_db();
    void SetUp() override {
        // Photo rows point at real sessions.
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(insert_session(db.conn, "Main"));
    }
};

TEST_F(RowWriters, SessionIdsGrow) {
    auto a = insert_session(db.conn, "Main");
    auto b = insert_session(db.conn, "Main");
    ASSERT_TRUE(a && b);
    // Compared with each other and not with fixed numbers, because SetUp has already used the
    // first ids.
    EXPECT_EQ(*b, *a + 1);
    EXPECT_EQ(scalar(db.conn, "SELECT source FROM sessions WHERE id = " + std::to_string(*b)),
              "lr_plugin");
}

TEST_F(RowWriters, PositionStoredWholeOrNotAtAll) {
    struct Case {
        const char* lr_id;
        std::optional<float> lat;
        std::optional<float> lon;
        const char* stored_lat;
    };
    // Latitude and longitude are stored together or both left NULL: one out of range, missing or
    // NaN discards the other. The limits themselves are valid, so -90 and 180 are kept.
    static const Case cases[] = {{"ok", 45.f, 6.f, "45.0"},
                                 {"lat95", 95.f, 6.f, "NULL"},
                                 {"nolon", 45.f, std::nullopt, "NULL"},
                                 {"nan", NAN, 6.f, "NULL"},
                                 {"edge", -90.f, 180.f, "-90.0"}};
    for (const Case& c : cases) {
        auto id = insert_image(db.conn, c.lr_id, 1, c.lat, c.lon, std::nullopt, std::nullopt,
                               std::nullopt);
        ASSERT_TRUE(id) << id.error().message;
        const std::string where = std::string(" FROM images WHERE lr_id = '") + c.lr_id + "'";
        // The cast makes scalar return DuckDB's own text, "45.0"; a plain number would go through
        // std::to_string and give "45.000000".
        EXPECT_EQ(scalar(db.conn, "SELECT CAST(lat AS VARCHAR)" + where), c.stored_lat) << c.lr_id;
        // A missing catalog is stored as an empty string; scalar would give "NULL" for a real
        // NULL.
        EXPECT_EQ(scalar(db.conn, "SELECT catalog" + where), "") << c.lr_id;
        // In "lat95" and "nan" the longitude 6 is valid by itself and still must not be stored.
        if (std::string(c.stored_lat) == "NULL") {
            EXPECT_EQ(scalar(db.conn, "SELECT CAST(lon AS VARCHAR)" + where), "NULL");
        }
    }
}

TEST_F(RowWriters, ExistingPhotoKeepsValuesAndGainsMissingPaths) {
    // The row starts with an empty path and no thumbnail, the two kinds of missing value that a
    // later call may fill.
    auto first =
        insert_image(db.conn, "p", 1, 10.f, 20.f, std::string("A"), std::string(""), std::nullopt);
    ASSERT_TRUE(first) << first.error().message;
    auto again = insert_image(db.conn, "p", 2, 30.f, 40.f, std::string("B"),
                              std::string("/photos/p.nef"), std::string("/t/p.jpg"));
    ASSERT_TRUE(again);
    EXPECT_EQ(*first, *again);
    // Session 1 and catalog "A" stay although the second call gave 2 and "B"; only the two paths
    // were filled. In SQL, || with a NULL gives NULL, so the match also shows that all four
    // columns are set.
    EXPECT_EQ(scalar(db.conn, "SELECT session_id || '|' || catalog || '|' || lr_path || '|' || "
                              "thumbnail_path FROM images WHERE lr_id = 'p'"),
              "1|A|/photos/p.nef|/t/p.jpg");
    // Both paths now have a value, so a third call with other paths must leave them alone.
    ASSERT_TRUE(insert_image(db.conn, "p", 3, std::nullopt, std::nullopt, std::nullopt,
                             std::string("/other.nef"), std::string("/t/other.jpg")));
    EXPECT_EQ(scalar(db.conn, "SELECT lr_path || '|' || thumbnail_path FROM images WHERE lr_id "
                              "= 'p'"),
              "/photos/p.nef|/t/p.jpg");
}

TEST_F(RowWriters, NewPhotoRowHoldsEverythingGivenAndItsOwnId) {
    // Inside a transaction, as the photo roads write: each new row's id comes back with it.
    ASSERT_TRUE(db.conn.execute("BEGIN TRANSACTION"));
    auto a = insert_image(db.conn, "a", 2, 45.f, 6.f, std::string("Main"),
                          std::string("/photos/a.jpg"), std::string("/t/a.jpg"));
    // Leaves out everything optional, to set the stored defaults against the full row "a".
    auto b = insert_image(db.conn, "b", 3, std::nullopt, std::nullopt, std::nullopt,
                          std::string(""), std::nullopt);
    ASSERT_TRUE(db.conn.execute("COMMIT"));
    ASSERT_TRUE(a && b);
    EXPECT_NE(*a, *b);
    EXPECT_EQ(scalar(db.conn, "SELECT lr_id FROM images WHERE id = " + std::to_string(*a)), "a");
    EXPECT_EQ(scalar(db.conn, "SELECT session_id || '|' || catalog || '|' || lr_path || '|' || "
                              "thumbnail_path || '|' || CAST(lat AS VARCHAR) FROM images WHERE "
                              "lr_id = 'a'"),
              "2|Main|/photos/a.jpg|/t/a.jpg|45.0");
    // Expected "3|||none": the missing catalog and the empty path are stored as empty strings, but
    // the missing thumbnail is NULL. Without COALESCE that NULL would turn the whole joined text
    // into NULL.
    EXPECT_EQ(scalar(db.conn, "SELECT session_id || '|' || catalog || '|' || lr_path || '|' || "
                              "COALESCE(thumbnail_path, 'none') FROM images WHERE id = " +
                                  std::to_string(*b)),
              "3|||none");
}

} // namespace
