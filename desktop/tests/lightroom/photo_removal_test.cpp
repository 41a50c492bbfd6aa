// Removing photos with their detections: quoting, all-or-nothing, journal rows.
#include "desktop/sources/photo_removal.hpp"

#include "desktop/tests/server/state_fixture.hpp"

#include <gtest/gtest.h>

namespace {

// A fresh database for each test. One lr_id holds a quote and another holds SQL that would end a
// quoted literal, and photo 1 has two detections so that photo and detection counts cannot be
// mixed up.
struct Photos {
    server_tests::MigratedDb db;
    db::Connection& conn() { return *db.conn; }
    Photos() {
        auto done = conn().exec(
            "INSERT INTO images (id, lr_id, catalog) VALUES (1, 'O''Brien', 'L'), (2, 'keep', 'L'),"
            " (3, 'x'');DROP TABLE images;--', 'L');"
            "INSERT INTO detections (id, image_id) VALUES (10, 1), (11, 1), (12, 2), (13, 3)");
        EXPECT_TRUE(done) << done.error().message;
    }
    // Reads the first cell of the result. A NULL there becomes -1, which no COUNT can return.
    std::int64_t count(const char* sql) {
        auto rows = conn().query(sql);
        EXPECT_TRUE(rows);
        return rows->get_int64(0, 0).value_or(-1);
    }
};

TEST(PhotoRemoval, RemovesExactlyThosePhotosAndJournalsThem) {
    Photos p;
    // Two of the three ids exist. The absent one is neither an error nor counted, and detections
    // 10, 11 and 13 make the three removed.
    const std::vector<std::string> ids = {"O'Brien", "x');DROP TABLE images;--", "absent"};
    auto removed = server::remove_images_by_lr_ids(p.conn(), ids, p.db.dir.path());
    ASSERT_TRUE(removed) << removed.error().message;
    EXPECT_EQ(removed->photos, 2u);
    EXPECT_EQ(removed->detections, 3u);
    // Had the hostile id been pasted into a statement unquoted, this table could be gone and the
    // query would fail.
    EXPECT_EQ(p.count("SELECT COUNT(*) FROM images"), 1);
    EXPECT_EQ(p.count("SELECT COUNT(*) FROM detections WHERE image_id = 2"), 1);
    EXPECT_EQ(p.count("SELECT COUNT(*) FROM detections"), 1);
    EXPECT_EQ(p.count("SELECT COUNT(*) FROM changes WHERE kind = 'photo_removed' AND lr_id IN "
                      "('O''Brien', 'x'');DROP TABLE images;--')"),
              2);
}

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
    // The prefix names the step that failed, which shows that the foreign key stopped the delete
    // and not something earlier.
    EXPECT_TRUE(removed.error().message.starts_with("delete images: ")) << removed.error().message;
    EXPECT_EQ(p.count("SELECT COUNT(*) FROM images"), 3);
    // Photo 1's two detections must still be there although the failure came from the images
    // table: the removal is one unit.
    EXPECT_EQ(p.count("SELECT COUNT(*) FROM detections"), 4);
    // The journal must not report a removal that did not take place.
    EXPECT_EQ(p.count("SELECT COUNT(*) FROM changes WHERE kind = 'photo_removed'"), 0);
}

} // namespace
