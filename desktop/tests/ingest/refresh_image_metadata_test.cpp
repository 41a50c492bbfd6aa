// Writing a re-sent, unchanged photo's fields onto its stored row.
#include "desktop/ingest/refresh_image_metadata.hpp"

#include "core/database/row_writers.hpp"
#include "desktop/tests/ingest/ingest_fixture.hpp"

#include <gtest/gtest.h>

namespace refresh_image_metadata_test {

// A store holding one photo, "p1", at 10, 20 in the catalog "Cat", with one undecided box. Each
// test changes the photo through refresh() and then reads the rows back with count().
struct Stored {
    ingest_fixture::Store store;
    std::int64_t id = 0;

    Stored() {
        // The guard ends with the constructor, so refresh() can take the writer lock again.
        auto guard = store.app().db.writer.lock();
        auto session = database_migrations::insert_session(guard.conn(), "Cat");
        EXPECT_TRUE(session.has_value());
        auto image = database_migrations::insert_image(guard.conn(), "p1", *session, 10.0f, 20.0f,
                                                       "Cat", std::nullopt, "t.jpg");
        EXPECT_TRUE(image.has_value());
        id = *image;
        // candidates_geo starts filled, so a test can tell a cleared verdict from one that was
        // left alone.
        auto box = guard.conn().execute(
            "INSERT INTO detections (image_id, session_id, bbox_x, bbox_y, bbox_w, bbox_h, "
            "animal_class, state, candidates, candidates_geo) VALUES (?, ?, 0.1, 0.1, 0.5, 0.5, "
            "'bird', 'to_review', '[]', '[\"geo\"]')",
            {id, *session});
        EXPECT_TRUE(box.has_value()) << box.error().message;
    }

    // Only the position and gear vary. The other sent values are fixed and differ from the stored
    // ones: the country, for example, is sent as France.
    void refresh(std::optional<float> lat, std::optional<float> lon, server::Gear gear = {}) {
        auto guard = store.app().db.writer.lock();
        server::refresh_image_metadata(guard.conn(), "p1", lat, lon, "France", "FR", 4, "red",
                                       true, "2024-05-01 10:20:30", gear, "digest-2");
    }
};

TEST(RefreshImageMetadata, WritesTheSentFieldsAndForgetsGeoVerdictsOfAMovedPhoto) {
    Stored s;
    server::Gear gear;
    gear.camera_model = "Model X";
    gear.focal_mm = 400.0;
    s.refresh(45.5f, 6.25f, gear);
    // One row has to meet all the conditions at once, so a single field left unwritten turns the
    // count into 0.
    EXPECT_EQ(s.store.count("SELECT COUNT(*) FROM images WHERE rating = 4 AND color_label = 'red' "
                            "AND edited AND preview_digest = 'digest-2' AND focal_mm = 400 AND "
                            "abs(lat - 45.5) < 1e-4 AND abs(lon - 6.25) < 1e-4 AND "
                            "camera_model = 'Model X' AND captured_at IS NOT NULL"),
              1);
    // The photo moved from 10, 20 to 45.5, 6.25, so a verdict based on the old place no longer
    // holds.
    EXPECT_EQ(s.store.count("SELECT COUNT(*) FROM detections WHERE candidates_geo IS NULL"), 1);
}

TEST(RefreshImageMetadata, AHandPlacedPhotoKeepsItsPlace) {
    Stored s;
    // Spain differs from the France that refresh() sends, so an overwritten place would show.
    s.store.sql("UPDATE images SET location_manual = TRUE, country = 'Spain'");
    s.refresh(45.5f, 6.25f);
    // The rating is still taken from the sent fields; the manual mark protects the place only.
    EXPECT_EQ(s.store.count("SELECT COUNT(*) FROM images WHERE country = 'Spain' AND "
                            "abs(lat - 10) < 1e-4 AND rating = 4"),
              1);
    // The place did not change, so the geo verdict stays valid and is kept.
    EXPECT_EQ(s.store.count("SELECT COUNT(*) FROM detections WHERE candidates_geo IS NOT NULL"), 1);
}

TEST(RefreshImageMetadata, AnUnknownPhotoIsLeftAlone) {
    ingest_fixture::Store store;
    auto guard = store.app().db.writer.lock();
    // An id that matches no row must not create one, which the count of 0 below confirms.
    server::refresh_image_metadata(guard.conn(), "nobody", 1.0f, 2.0f, std::nullopt, std::nullopt,
                                   5, std::nullopt, std::nullopt, std::nullopt, {}, std::nullopt);
    auto n = guard.conn().execute("SELECT COUNT(*) FROM images");
    ASSERT_TRUE(n.has_value());
    EXPECT_EQ(n->get_int64(0, 0), 0);
}

} // namespace refresh_image_metadata_test
