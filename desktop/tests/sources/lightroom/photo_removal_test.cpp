// Removing photos with their detections: quoting, all-or-nothing, journal rows.
#include "desktop/sources/photo_removal.hpp"

#include "core/database/database.hpp"
#include "desktop/tests/server/state_fixture.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A migrated database with three photos and four boxes, on which each test removes photos by
// lr_id. The tests check the returned counts, the rows left over and the journal, and that a
// failed or killed removal leaves all of them as they were.
struct Photos {
    server_tests::MigratedDb db;
    db::Connection& conn() { return *db.conn; }
    Photos() {
        // Doubled quotes are SQL escapes, so the first id is O'Brien. The third id would close a
        // quoted list and drop the table if it were pasted into a statement unescaped. Photo 1 has
        // two boxes, photos 2 and 3 one each.
        auto done = conn().exec(
            "INSERT INTO images (id, lr_id, catalog) VALUES (1, 'O''Brien', 'L'), (2, 'keep', 'L'),"
            " (3, 'x'');DROP TABLE images;--', 'L');"
            "INSERT INTO detections (id, image_id) VALUES (10, 1), (11, 1), (12, 2), (13, 3)");
        EXPECT_TRUE(done) << done.error().message;
    }
    std::int64_t count(const char* sql) {
        auto rows = conn().query(sql);
        EXPECT_TRUE(rows);
        // A NULL result becomes -1, which no COUNT can return.
        return rows->get_int64(0, 0).value_or(-1);
    }
};

TEST(PhotoRemoval, RemovesExactlyThosePhotosAndJournalsThem) {
    Photos p;
    // The id "absent" matches no photo; it is neither an error nor part of the counts.
    const std::vector<std::string> ids = {"O'Brien", "x');DROP TABLE images;--", "absent"};
    auto removed = server::remove_images_by_lr_ids(p.conn(), ids, p.db.dir.path());
    ASSERT_TRUE(removed) << removed.error().message;
    EXPECT_EQ(removed->photos, 2u);
    // Two boxes of photo 1 and one of photo 3.
    EXPECT_EQ(removed->detections, 3u);
    EXPECT_EQ(p.count("SELECT COUNT(*) FROM images"), 1);
    EXPECT_EQ(p.count("SELECT COUNT(*) FROM detections WHERE image_id = 2"), 1);
    EXPECT_EQ(p.count("SELECT COUNT(*) FROM detections"), 1);
    EXPECT_EQ(p.count("SELECT COUNT(*) FROM changes WHERE kind = 'photo_removed' AND lr_id IN "
                      "('O''Brien', 'x'');DROP TABLE images;--')"),
              2);
}

// An empty list succeeds with zero photos and must not be taken to mean every photo.
TEST(PhotoRemoval, EmptyListRunsNothing) {
    Photos p;
    auto removed = server::remove_images_by_lr_ids(p.conn(), {}, p.db.dir.path());
    ASSERT_TRUE(removed);
    EXPECT_EQ(removed->photos, 0u);
    EXPECT_EQ(p.count("SELECT COUNT(*) FROM images"), 3);
}

TEST(PhotoRemoval, FailedPhotoDeleteRemovesNothing) {
    Photos p;
    // A row that still refers to photo 1 makes its delete fail.
    ASSERT_TRUE(p.conn().exec("CREATE TABLE blocker (image_id BIGINT REFERENCES images(id));"
                              "INSERT INTO blocker VALUES (1)"));
    const std::vector<std::string> ids = {"O'Brien"};
    auto removed = server::remove_images_by_lr_ids(p.conn(), ids, p.db.dir.path());
    ASSERT_FALSE(removed);
    // The prefix names the step that failed.
    EXPECT_TRUE(removed.error().message.starts_with("delete images: ")) << removed.error().message;
    EXPECT_EQ(p.count("SELECT COUNT(*) FROM images"), 3);
    // The boxes are deleted ahead of the photos, so finding all four shows that the earlier step
    // was undone as well.
    EXPECT_EQ(p.count("SELECT COUNT(*) FROM detections"), 4);
    EXPECT_EQ(p.count("SELECT COUNT(*) FROM changes WHERE kind = 'photo_removed'"), 0);
}

TEST(PhotoRemoval, KilledBetweenTheStepsFindsEveryBoxAfterRestart) {
    Photos p;
    const auto file = p.db.dir.path() / "wrenlo.duckdb";
    // Moves the rows from the write-ahead log into the database file before it is handed over.
    ASSERT_TRUE(p.conn().exec("CHECKPOINT"));
    // DuckDB lets one process at a time open a file for writing, so the parent lets go of its
    // connection and then the database before the child opens it.
    p.db.conn.reset();
    p.db.database.reset();

    // The child deletes the detections, then is killed before the photos go.
    ASSERT_TRUE(testing_support::killed_in_child([&] {
        auto conn = database::open(file, testing_support::small_db_config());
        if (!conn) return;
        // Set inside the child, so the parent's hook stays empty and the later removal runs
        // through. SIGKILL cannot be caught: no destructor or rollback runs, and the file is left
        // just as a crash would leave it.
        server::between_removal_steps_for_tests = [] { ::raise(SIGKILL); };
        const std::vector<std::string> ids = {"O'Brien", "keep"};
        (void)server::remove_images_by_lr_ids(*conn, ids, file.parent_path());
    }));

    auto reopened = database::open(file, testing_support::small_db_config());
    ASSERT_TRUE(reopened) << reopened.error().message;
    // Photos::count would use the connection closed above, so this one queries the reopened
    // database.
    auto count = [&](const char* sql) {
        auto rows = reopened->query(sql);
        EXPECT_TRUE(rows) << sql;
        return rows ? rows->get_int64(0, 0).value_or(-1) : -1;
    };
    EXPECT_EQ(count("SELECT COUNT(*) FROM images"), 3);
    EXPECT_EQ(count("SELECT COUNT(*) FROM detections"), 4);
    // The boxes are back under their old ids, not merely in the right number.
    EXPECT_EQ(count("SELECT COUNT(*) FROM detections WHERE image_id = 1 AND id IN (10, 11)"), 2);
    // The killed run leaves no parking table behind.
    EXPECT_EQ(count("SELECT COUNT(*) FROM duckdb_tables() WHERE table_name = 'removal_parked_detections'"),
              0);

    // The removal runs to its end on the reopened file.
    const std::vector<std::string> ids = {"O'Brien"};
    auto removed = server::remove_images_by_lr_ids(*reopened, ids, file.parent_path());
    ASSERT_TRUE(removed) << removed.error().message;
    EXPECT_EQ(removed->detections, 2u);
    EXPECT_EQ(count("SELECT COUNT(*) FROM images"), 2);
    // After a completed removal the table exists but is empty; if it were missing, the query would
    // fail and count would give -1.
    EXPECT_EQ(count("SELECT COUNT(*) FROM removal_parked_detections"), 0);
}

} // namespace
