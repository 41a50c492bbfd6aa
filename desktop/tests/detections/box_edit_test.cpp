// Moving a box: the clamp, the analyses that follow the box, the candidates of a box still to
// review, and the answers to bad requests.
#include "desktop/detections/box_edit.hpp"

#include "desktop/tests/detections/edit_fixture.hpp"

#include <gtest/gtest.h>

namespace box_edit_test {

using edit_fixture::box;
using edit_fixture::Photo;

// Takes doubles and checks nothing, so a test can send sides and corners outside 0..1 and leave
// the clamping to the route.
std::string bbox_body(double x, double y, double w, double h) {
    return nlohmann::json{{"bbox_x", x}, {"bbox_y", y}, {"bbox_w", w}, {"bbox_h", h}}.dump();
}

// Posts raw boxes and reads back the stored columns. The corner is clamped first, to 0..0.995,
// then each side to between 0.005 and the room left. For example x 0.9 with w 0.5 keeps 0.1, and x
// 0.999 moves to 0.995 where only 0.005 remains. An out-of-range box is corrected and answered
// 200, not refused.
TEST(BoxEdit, StoredBoxIsClampedIntoTheFrame) {
    struct Case {
        double x, y, w, h;
        float sx, sy, sw, sh;
    };
    const Case cases[] = {
        {-0.1, 0.2, 0.3, 0.4, 0.0f, 0.2f, 0.3f, 0.4f},
        {0.9, 0.9, 0.5, 0.5, 0.9f, 0.9f, 0.1f, 0.1f},
        {0.2, 0.2, 0.0, 0.3, 0.2f, 0.2f, 0.005f, 0.3f},
        {0.2, 0.1, 3.0, 0.3, 0.2f, 0.1f, 0.8f, 0.3f},
        {0.999, 1.5, 0.2, 0.2, 0.995f, 0.995f, 0.005f, 0.005f},
    };
    Photo photo({box(0.1f, 0.1f, 0.5f, 0.6f)});
    const std::int64_t id = photo.ids().at(0);
    // Baseline read after the fixture has added its rows, so that only the edits below are
    // counted.
    std::int64_t changes = photo.changes("detections_changed");
    for (const Case& c : cases) {
        auto r = photo.post("/detections/" + std::to_string(id) + "/bbox",
                            bbox_body(c.x, c.y, c.w, c.h));
        EXPECT_EQ(r.status, 200) << r.body;
        EXPECT_EQ(Photo::json_of(r), (nlohmann::json{{"ok", true}}));
        auto row = photo.store.sql(
            "SELECT bbox_x, bbox_y, bbox_w, bbox_h FROM detections WHERE id = ?", {id});
        const float want[] = {c.sx, c.sy, c.sw, c.sh};
        for (std::size_t k = 0; k < 4; ++k)
            EXPECT_NEAR(*row.get_double(0, k), want[k], 1e-6) << "x " << c.x << " column " << k;
        // One accepted edit raises the counter by exactly one, also when the clamp altered the
        // box.
        EXPECT_EQ(photo.changes("detections_changed"), ++changes) << "x " << c.x;
    }
}

// Calls the clamp directly and compares without tolerance. 1.0f - 0.9f is about 0.10000002 and
// differs from 0.1f, so a width derived from the double 0.9 would fail here although the 1e-6
// tolerance of the stored-box test lets it pass.
TEST(BoxEdit, ClampWorksInSinglePrecision) {
    const server::FrameBox b = server::clamp_edited_box(0.9f, 0.9f, 0.5f, 0.5f);
    EXPECT_EQ(b.w, 1.0f - 0.9f);
    EXPECT_EQ(b.h, 1.0f - 0.9f);
    // At the last corner 1 - 0.995 rounds below the smallest side: the side stays the smallest
    // (the checked library aborts on a clamp whose bounds cross).
    const server::FrameBox edge = server::clamp_edited_box(1.0f, 0.0f, 0.5f, 2.0f);
    EXPECT_EQ(edge.x, 0.995f);
    EXPECT_EQ(edge.w, 0.005f);
    // With y at 0 the whole frame height is available, so 2.0 is cut to exactly 1.
    EXPECT_EQ(edge.h, 1.0f);
    // Width 0 is raised to the smallest side, while height 0.3 is cut down to it: both limits meet
    // at 0.005 in this corner.
    const server::FrameBox corner = server::clamp_edited_box(0.995f, 0.995f, 0.0f, 0.3f);
    EXPECT_EQ(corner.x, 0.995f);
    EXPECT_EQ(corner.y, 0.995f);
    EXPECT_EQ(corner.w, 0.005f);
    EXPECT_EQ(corner.h, 0.005f);
}

// Gives two boxes the same edit, so that their different outcome can come only from the validated
// state of the second.
TEST(BoxEdit, BoxToReviewIsRankedAgainValidatedBoxKeepsItsSpecies) {
    Photo photo({box(0.1f, 0.1f, 0.5f, 0.6f), box(0.55f, 0.2f, 0.95f, 0.9f)});
    // Ranking needs the engine; without it the old candidates would stay, as
    // WithoutEngineCandidatesStay shows.
    photo.engine();
    const auto ids = photo.ids();
    // Marker values that a new analysis would not leave behind: an old label, a geo label and the
    // score -1. A column still holding its marker was not rewritten.
    photo.store.sql("UPDATE detections SET candidates = '[{\"label\":\"old\"}]', "
                    "candidates_geo = '[{\"label\":\"geo\"}]', aesthetics_score = -1");
    photo.store.sql("UPDATE detections SET state = 'validated' WHERE id = ?", {ids[1]});
    for (std::int64_t id : ids)
        photo.store.sql("INSERT INTO detection_embeddings VALUES (?, 'm', 1, '\\x00'::BLOB)", {id});

    for (std::int64_t id : ids) {
        auto r = photo.post("/detections/" + std::to_string(id) + "/bbox",
                            bbox_body(0.2, 0.2, 0.4, 0.5));
        EXPECT_EQ(Photo::json_of(r), (nlohmann::json{{"ok", true}}));
    }
    // Sorted by id, so row 0 is the box to review and row 1 the validated one. The subquery counts
    // the embeddings left of the one inserted for each box.
    auto rows = photo.store.sql(
        "SELECT candidates, candidates_geo, aesthetics_score, "
        "(SELECT COUNT(*) FROM detection_embeddings e WHERE e.detection_id = d.id) "
        "FROM detections d ORDER BY id");
    ASSERT_EQ(rows.row_count(), 2u);
    // To review: new candidates from the whole index, geo ranking cleared, embedding dropped.
    auto fresh = nlohmann::json::parse(*rows.get_text(0, 0));
    ASSERT_TRUE(fresh.is_array());
    EXPECT_FALSE(fresh.empty());
    EXPECT_LE(fresh.size(), 6u);
    EXPECT_NE(rows.get_text(0, 0)->find("Parus major"), std::string::npos);
    EXPECT_TRUE(rows.is_null(0, 1));
    EXPECT_EQ(rows.get_int64(0, 3), 0);
    // Validated: species untouched, embedding kept.
    EXPECT_EQ(rows.get_text(1, 0), "[{\"label\":\"old\"}]");
    EXPECT_EQ(rows.get_text(1, 1), "[{\"label\":\"geo\"}]");
    EXPECT_EQ(rows.get_int64(1, 3), 1);
    // Both boxes were scored again.
    for (std::size_t r = 0; r < 2; ++r) {
        ASSERT_FALSE(rows.is_null(r, 2)) << r;
        EXPECT_NE(*rows.get_double(r, 2), -1.0) << r;
    }
}

// The fixture gets no engine here. The move must still succeed and must keep the existing
// candidates instead of emptying them.
TEST(BoxEdit, WithoutEngineCandidatesStay) {
    Photo photo({box(0.1f, 0.1f, 0.5f, 0.6f)});
    const std::int64_t id = photo.ids().at(0);
    photo.store.sql("UPDATE detections SET candidates = '[{\"label\":\"old\"}]'");
    auto r = photo.post("/detections/" + std::to_string(id) + "/bbox", bbox_body(0.2, 0.2, 0.4, 0.5));
    EXPECT_EQ(Photo::json_of(r), (nlohmann::json{{"ok", true}}));
    EXPECT_EQ(photo.store.sql("SELECT candidates FROM detections").get_text(0, 0),
              "[{\"label\":\"old\"}]");
}

// The engine is installed, so the missing thumbnail is the only reason why candidates and score
// keep their markers. The box is still stored and the change still counted once.
TEST(BoxEdit, WithoutThumbnailOnlyTheBoxMoves) {
    Photo photo({box(0.1f, 0.1f, 0.5f, 0.6f)});
    photo.engine();
    const std::int64_t id = photo.ids().at(0);
    photo.store.sql("UPDATE detections SET candidates = '[]', aesthetics_score = -1");
    photo.drop_thumbnail();
    const std::int64_t before = photo.changes("detections_changed");
    auto r = photo.post("/detections/" + std::to_string(id) + "/bbox", bbox_body(0.2, 0.3, 0.4, 0.5));
    EXPECT_EQ(Photo::json_of(r), (nlohmann::json{{"ok", true}}));
    auto row = photo.store.sql("SELECT bbox_y, candidates, aesthetics_score FROM detections");
    EXPECT_NEAR(*row.get_double(0, 0), 0.3, 1e-6);
    EXPECT_EQ(row.get_text(0, 1), "[]");
    EXPECT_EQ(row.get_double(0, 2), -1.0);
    EXPECT_EQ(photo.changes("detections_changed"), before + 1);
}

// Each request differs from a valid one in a single point: an id without a row (404), an id that
// is no number (400), a body without bbox_h (422), and the false third argument (401).
TEST(BoxEdit, BadRequestsAreRefused) {
    Photo photo({box(0.1f, 0.1f, 0.5f, 0.6f)});
    const std::string target = "/detections/" + std::to_string(photo.ids().at(0)) + "/bbox";
    const std::int64_t before = photo.changes("detections_changed");
    auto unknown = photo.post("/detections/987654/bbox", bbox_body(0.1, 0.1, 0.2, 0.2));
    EXPECT_EQ(unknown.status, 404);
    EXPECT_EQ(Photo::json_of(unknown),
              (nlohmann::json{{"ok", false}, {"error", "detection not found"}}));
    EXPECT_EQ(photo.post("/detections/x/bbox", bbox_body(0.1, 0.1, 0.2, 0.2)).status, 400);
    EXPECT_EQ(photo.post(target, R"({"bbox_x":0.1,"bbox_y":0.1,"bbox_w":0.2})").status, 422);
    EXPECT_EQ(photo.post(target, bbox_body(0.1, 0.1, 0.2, 0.2), false).status, 401);
    // One comparison after all the requests covers them together: a refusal must not announce a
    // change.
    EXPECT_EQ(photo.changes("detections_changed"), before);
}

} // namespace box_edit_test
