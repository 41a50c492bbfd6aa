// Hand-drawn boxes: the stored row, its session, its candidates, and unknown photos.
#include "desktop/tests/detections/edit_fixture.hpp"

#include <gtest/gtest.h>

namespace manual_detection_test {

using edit_fixture::box;
using edit_fixture::Photo;

std::string manual_body(const std::string& lr_id, double x, double y, double w, double h) {
    return nlohmann::json{{"lr_id", lr_id}, {"bbox_x", x}, {"bbox_y", y}, {"bbox_w", w},
                          {"bbox_h", h}}
        .dump();
}

TEST(ManualDetection, StoresTheBoxAsSentAndRanksIt) {
    Photo photo({box(0.1f, 0.1f, 0.3f, 0.3f)});
    photo.engine();
    const std::int64_t before = photo.changes("detections_changed");
    auto r = photo.post("/detections/manual", manual_body(photo.lr_id, 0.9, 0.9, 0.5, 0.5));
    ASSERT_EQ(r.status, 200) << r.body;
    auto answer = Photo::json_of(r);
    EXPECT_EQ(answer["ok"], true);
    const std::int64_t id = answer["id"].get<std::int64_t>();
    auto row = photo.store.sql(
        "SELECT bbox_x, bbox_y, bbox_w, bbox_h, animal_class, manual, keywords_written, "
        "rtdetr_confidence, state, candidates, candidates_geo, session_id "
        "FROM detections WHERE id = ?",
        {id});
    ASSERT_EQ(row.row_count(), 1u);
    for (std::size_t k = 0; k < 2; ++k) EXPECT_NEAR(*row.get_double(0, k), 0.9, 1e-6);
    for (std::size_t k = 2; k < 4; ++k) EXPECT_NEAR(*row.get_double(0, k), 0.5, 1e-6);
    EXPECT_EQ(row.get_text(0, 4), "manual");
    EXPECT_EQ(row.get_bool(0, 5), true);
    EXPECT_EQ(row.get_bool(0, 6), false);
    EXPECT_EQ(row.get_double(0, 7), 1.0);
    EXPECT_EQ(row.get_text(0, 8), "to_review");
    EXPECT_NE(row.get_text(0, 9)->find("Parus major"), std::string::npos) << *row.get_text(0, 9);
    EXPECT_TRUE(row.is_null(0, 10));
    EXPECT_EQ(row.get_int64(0, 11),
              photo.store.count("SELECT session_id FROM images WHERE lr_id = ?", {photo.lr_id}));
    EXPECT_EQ(photo.changes("detections_changed"), before + 1);

    auto second = Photo::json_of(
        photo.post("/detections/manual", manual_body(photo.lr_id, 0.1, 0.5, 0.2, 0.2)));
    EXPECT_GT(second["id"].get<std::int64_t>(), id);
}

TEST(ManualDetection, SessionFallsBackInOrder) {
    Photo photo({box(0.1f, 0.1f, 0.3f, 0.3f)});
    const std::int64_t own =
        photo.store.count("SELECT session_id FROM images WHERE lr_id = ?", {photo.lr_id});
    const std::int64_t a =
        photo.store.count("INSERT INTO sessions (catalog) VALUES ('a') RETURNING id");
    const std::int64_t b =
        photo.store.count("INSERT INTO sessions (catalog) VALUES ('b') RETURNING id");
    const std::int64_t newest = photo.store.count("SELECT MAX(id) FROM sessions");
    // The photo's own session wins over its boxes'.
    photo.store.sql("UPDATE detections SET session_id = ?", {a});
    // Photos filed without a session: one with a box of session `a`, one without boxes.
    photo.store.sql("INSERT INTO images (lr_id) VALUES ('boxed'), ('bare')");
    photo.store.sql("INSERT INTO detections (image_id, session_id, bbox_x, bbox_y, bbox_w, bbox_h) "
                    "SELECT id, ?, 0.1, 0.1, 0.1, 0.1 FROM images WHERE lr_id = 'boxed'",
                    {a});

    auto session_of_new_box = [&](const std::string& lr_id) {
        auto r = photo.post("/detections/manual", manual_body(lr_id, 0.2, 0.2, 0.2, 0.2));
        EXPECT_EQ(r.status, 200) << r.body;
        const auto id = Photo::json_of(r)["id"].get<std::int64_t>();
        return photo.store.count("SELECT session_id FROM detections WHERE id = ?", {id});
    };
    EXPECT_EQ(session_of_new_box(photo.lr_id), own);
    EXPECT_EQ(session_of_new_box("boxed"), a);
    // Storing the photo cached the identify road's session: empty that cache first.
    photo.store.app().identify_session.set(server::IdentifySession{});
    EXPECT_EQ(session_of_new_box("bare"), newest);
    photo.store.sql("DELETE FROM detections WHERE image_id = "
                    "(SELECT id FROM images WHERE lr_id = 'bare')");
    photo.store.app().identify_session.set(server::IdentifySession{"cat", b, 1});
    photo.store.sql("INSERT INTO sessions (catalog) VALUES ('c')");
    EXPECT_EQ(session_of_new_box("bare"), b) << "the identify road's session comes before the newest";
}

TEST(ManualDetection, WithoutEngineTheBoxKeepsNoCandidates) {
    Photo photo({});
    auto r = photo.post("/detections/manual", manual_body(photo.lr_id, 0.2, 0.2, 0.3, 0.3));
    ASSERT_EQ(r.status, 200) << r.body;
    const auto id = Photo::json_of(r)["id"].get<std::int64_t>();
    auto row = photo.store.sql("SELECT candidates, aesthetics_score FROM detections WHERE id = ?",
                               {id});
    EXPECT_EQ(row.get_text(0, 0), "[]");
    EXPECT_FALSE(row.is_null(0, 1)) << "the box is scored all the same";
}

TEST(ManualDetection, WithoutThumbnailTheRowStaysBare) {
    Photo photo({});
    photo.engine();
    photo.drop_thumbnail();
    const std::int64_t before = photo.changes("detections_changed");
    auto r = photo.post("/detections/manual", manual_body(photo.lr_id, 0.2, 0.2, 0.3, 0.3));
    ASSERT_EQ(r.status, 200) << r.body;
    auto row = photo.store.sql("SELECT candidates, aesthetics_score FROM detections");
    ASSERT_EQ(row.row_count(), 1u);
    EXPECT_EQ(row.get_text(0, 0), "[]");
    EXPECT_TRUE(row.is_null(0, 1));
    EXPECT_EQ(photo.changes("detections_changed"), before + 1);
}

TEST(ManualDetection, UnknownPhotoIsNotFound) {
    Photo photo({});
    auto r = photo.post("/detections/manual", manual_body("nope", 0.2, 0.2, 0.3, 0.3));
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(Photo::json_of(r), (nlohmann::json{{"ok", false}, {"error", "image not found"}}));
    EXPECT_EQ(photo.store.count("SELECT COUNT(*) FROM detections"), 0);
    EXPECT_EQ(photo.post("/detections/manual", R"({"lr_id":"photo-1","bbox_x":0.1})").status, 422);
}

TEST(ManualDetection, PhotoWithoutSessionGetsOneOfItsCatalogWhenNoneExists) {
    // Before the fix the insert named session 0, which the foreign key refused (500).
    struct Case {
        const char* route;
        nlohmann::json extra;
    };
    const Case cases[] = {
        {"/detections/manual", nlohmann::json::object()},
        {"/detections/restore", {{"state", "to_review"}, {"animal_class", "bird"}}},
    };
    for (const Case& c : cases) {
        Photo photo({});
        photo.store.sql("UPDATE images SET session_id = NULL, catalog = 'Trips'");
        photo.store.sql("DELETE FROM sessions");
        photo.store.app().identify_session.set(server::IdentifySession{});
        auto body = nlohmann::json::parse(manual_body(photo.lr_id, 0.2, 0.2, 0.3, 0.3));
        body.update(c.extra);
        auto r = photo.post(c.route, body.dump());
        ASSERT_EQ(r.status, 200) << c.route << ": " << r.body;
        const auto id = Photo::json_of(r)["id"].get<std::int64_t>();
        EXPECT_EQ(photo.store.count("SELECT COUNT(*) FROM sessions WHERE catalog = 'Trips' AND "
                                    "id = (SELECT session_id FROM detections WHERE id = ?)",
                                    {id}),
                  1)
            << c.route;
    }
}

} // namespace manual_detection_test
