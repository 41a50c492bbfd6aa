// Writes of `images` and `sessions` rows on a photo that has boxes. DuckDB runs an update of an
// indexed column (lr_id, session_id, shot_type) as delete + insert, which the foreign key from
// `detections` refuses: every writer here must keep to the other columns.
#include "core/journal/journal.hpp"
#include "core/trips/release_for_gps.hpp"
#include "desktop/ingest/identify_session.hpp"
#include "desktop/ingest/rehome_unclassified.hpp"
#include "desktop/lightroom/lrcat_facts.hpp"
#include "desktop/thumbnails/thumb_files.hpp"
#include "desktop/tests/server/state_fixture.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>

namespace photo_rows_with_boxes_test {

TEST(PhotoRowsWithBoxes, EveryWriterSucceedsOnAPhotoWithBoxes) {
    // The result of write alone is not enough, since a writer may report success without changing
    // a row. The check query looks for the new value itself.
    struct Case {
        const char* name;
        std::function<bool(db::Connection&)> write;
        const char* check; ///< one row when the write took effect
    };
    const std::string placeholder(server::UNCLASSIFIED_CATALOG);
    const Case cases[] = {
        {"position of a trip photo",
         [](db::Connection& c) {
             // The set-up gives this photo a trip_id, so the writer meets a photo that belongs to
             // a trip.
             auto done = ::trips::release_for_gps(c, "p1", 48.5f, 2.25f);
             return done.has_value();
         },
         "SELECT 1 FROM images WHERE lr_id = 'p1' AND abs(lat - 48.5) < 1e-4"},
        {"place label",
         [](db::Connection& c) {
             return server::apply_iptc_place(c, "p1", "Marsh", std::nullopt, std::nullopt,
                                             std::nullopt)
                 .has_value();
         },
         "SELECT 1 FROM images WHERE lr_id = 'p1' AND location = 'Marsh'"},
        {"thumbnail version",
         [](db::Connection& c) {
             // This call's result is not looked at, so the check for version 77 carries the whole
             // case.
             server::stamp_thumb_version(c, "p1", false, 77);
             return true;
         },
         "SELECT 1 FROM images WHERE lr_id = 'p1' AND thumb_version = 77"},
        {"journal revision",
         [](db::Connection& c) {
             return journal::record_change(c, "p1", journal::detections_changed).has_value();
         },
         "SELECT 1 FROM images WHERE lr_id = 'p1' AND rev >= 1"},
        {"move out of the placeholder catalog (photo and session)",
         [](db::Connection& c) {
             const std::vector<std::string> ids = {"p1"};
             // The count returned must be the one photo moved. The check joins the session too,
             // because a session left in the placeholder catalog would no longer match its photo.
             return server::rehome_unclassified(c, ids, "Birds") == 1;
         },
         "SELECT 1 FROM images i JOIN sessions s ON s.id = i.session_id WHERE i.lr_id = 'p1' "
         "AND i.catalog = 'Birds' AND s.catalog = 'Birds'"},
    };
    for (const Case& c : cases) {
        // A new database per case keeps one writer's changes from satisfying or disturbing the
        // next.
        server_tests::MigratedDb db;
        db::Connection& conn = *db.conn;
        // Two detections refer to photo 1, which arms the foreign key, and the indexed columns
        // hold real values. A writer that touches session_id or shot_type, even with the same
        // value, would run into the refusal. Both photo and session start in the placeholder
        // catalog, as the last case needs.
        ASSERT_TRUE(conn.exec(fmt::format(
            "INSERT INTO sessions (id, catalog) VALUES (1, '{0}');"
            "INSERT INTO images (id, lr_id, session_id, catalog, shot_type, trip_id) VALUES "
            "(1, 'p1', 1, '{0}', 'bird', 5);"
            "INSERT INTO detections (id, image_id, session_id, bbox_x, bbox_y, bbox_w, bbox_h) "
            "VALUES (10, 1, 1, 0.1, 0.1, 0.2, 0.2), (11, 1, 1, 0.5, 0.5, 0.2, 0.2)",
            placeholder)));
        // This flag is shared by the whole process, so it is set for every case and does not
        // depend on what an earlier writer or test left in it.
        server::UNCLASSIFIED_MAY_HOLD.store(true);
        EXPECT_TRUE(c.write(conn)) << c.name;
        auto rows = conn.query(c.check);
        ASSERT_TRUE(rows) << c.name;
        EXPECT_EQ(rows->row_count(), 1u) << c.name;
        // Both boxes must survive: a writer that got past the foreign key by deleting detections
        // would fail here.
        auto boxes = conn.query("SELECT COUNT(*) FROM detections WHERE image_id = 1");
        ASSERT_TRUE(boxes);
        EXPECT_EQ(boxes->get_int64(0, 0), 2) << c.name;
    }
    // Leaves the flag raised for whatever test runs next in this process.
    server::UNCLASSIFIED_MAY_HOLD.store(true);
}

} // namespace photo_rows_with_boxes_test
