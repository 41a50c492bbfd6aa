// Refining a photo: every readable box identified again in one transaction, insect boxes held
// back, and nothing written when any part fails.
#include "desktop/tests/detections/edit_fixture.hpp"

#include <gtest/gtest.h>

namespace refine_test {

using edit_fixture::box;
using edit_fixture::Photo;

std::string refine_body(const std::string& lr_id) {
    return nlohmann::json{{"lr_id", lr_id}}.dump();
}

/// A photo with a bird box (validated, its gate flags raised), a mammal box, an insect box and
/// a box whose class cannot be read.
struct FourBoxes : Photo {
    FourBoxes()
        : Photo({box(0.05f, 0.1f, 0.25f, 0.5f), box(0.3f, 0.1f, 0.5f, 0.5f, 0.9f, "mammal"),
                 box(0.55f, 0.1f, 0.75f, 0.5f, 0.9f, "insect"), box(0.8f, 0.1f, 0.95f, 0.5f)}) {
        const auto all = ids();
        const char* classes[] = {"bird", "mammal", "insect"};
        for (std::size_t i = 0; i < 3; ++i)
            store.sql("UPDATE detections SET animal_class = ? WHERE id = ?", {classes[i], all[i]});
        store.sql("UPDATE detections SET candidates = '[{\"label\":\"old\"}]', "
                  "candidates_geo = '[{\"label\":\"geo\"}]', insect_gated = TRUE, "
                  "blur_gated = TRUE, low_quality_gated = TRUE");
        store.sql("UPDATE detections SET state = 'validated', validated_species = 'Pica pica' "
                  "WHERE id = ?",
                  {all[0]});
        store.sql("UPDATE detections SET animal_class = NULL WHERE id = ?", {all[3]});
    }

    std::string snapshot() const {
        auto rows = store.sql("SELECT id, candidates, candidates_geo, insect_gated, blur_gated, "
                              "low_quality_gated, state FROM detections ORDER BY id");
        std::string out;
        for (std::size_t r = 0; r < rows.row_count(); ++r)
            for (std::size_t c = 0; c < rows.column_count(); ++c)
                out += (rows.is_null(r, c) ? std::string("NULL")
                                           : rows.get_text(r, c).value_or(
                                                 std::to_string(rows.get_int64(r, c).value_or(-9)))) +
                       "|";
        return out;
    }
};

TEST(Refine, IdentifiesEveryReadableBoxAndHoldsInsectsBack) {
    FourBoxes photo;
    photo.engine_without_insects();
    const auto ids = photo.ids();
    auto r = photo.post("/refine", refine_body(photo.lr_id));
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(Photo::json_of(r), (nlohmann::json{{"ok", true}, {"processed", 3}}));
    auto rows = photo.store.sql(
        "SELECT candidates, candidates_geo, insect_gated, blur_gated, low_quality_gated, state, "
        "validated_species FROM detections WHERE id = ?",
        {ids[0]});
    EXPECT_NE(rows.get_text(0, 0)->find("Parus major"), std::string::npos) << *rows.get_text(0, 0);
    EXPECT_TRUE(rows.is_null(0, 1));
    for (std::size_t c = 2; c < 5; ++c) EXPECT_EQ(rows.get_bool(0, c), false) << c;
    EXPECT_EQ(rows.get_text(0, 5), "validated");
    EXPECT_EQ(rows.get_text(0, 6), "Pica pica");

    auto mammal = photo.store.sql(
        "SELECT candidates, insect_gated, blur_gated FROM detections WHERE id = ?", {ids[1]});
    EXPECT_EQ(mammal.get_text(0, 0)->substr(0, 2), "[{");
    EXPECT_EQ(mammal.get_bool(0, 1), false);
    EXPECT_EQ(mammal.get_bool(0, 2), false);

    auto insect = photo.store.sql(
        "SELECT candidates, candidates_geo, insect_gated FROM detections WHERE id = ?", {ids[2]});
    EXPECT_EQ(insect.get_text(0, 0), "[]");
    EXPECT_TRUE(insect.is_null(0, 1));
    EXPECT_EQ(insect.get_bool(0, 2), true);

    auto unread = photo.store.sql("SELECT candidates FROM detections WHERE id = ?", {ids[3]});
    EXPECT_EQ(unread.get_text(0, 0), "[{\"label\":\"old\"}]");
    EXPECT_EQ(photo.changes("analysis_done"), 1);
    EXPECT_EQ(photo.store.app().classify_pause.load(), 0u);
}

TEST(Refine, FailuresWriteNothing) {
    FourBoxes photo;
    // No engine loaded.
    const std::string before = photo.snapshot();
    const std::int64_t done_before = photo.changes("analysis_done");
    auto r = photo.post("/refine", refine_body(photo.lr_id));
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(Photo::json_of(r), (nlohmann::json{{"error", "BioCLIP not ready"}}));
    EXPECT_EQ(photo.snapshot(), before);
    EXPECT_EQ(photo.store.app().classify_pause.load(), 0u);

    // The last readable box cannot be cropped: the boxes before it stay as they were too.
    photo.engine();
    const auto ids = photo.ids();
    photo.store.sql("UPDATE detections SET bbox_x = 1.0 WHERE id = ?", {ids[2]});
    auto crop_failed = photo.post("/refine", refine_body(photo.lr_id));
    EXPECT_EQ(crop_failed.status, 500) << crop_failed.body;
    EXPECT_TRUE(Photo::json_of(crop_failed)["error"].is_string());
    EXPECT_EQ(photo.snapshot(), before);
    EXPECT_EQ(photo.changes("analysis_done"), done_before);
    photo.store.sql("UPDATE detections SET bbox_x = 0.55 WHERE id = ?", {ids[2]});

    // A write that fails halfway: the transaction takes every earlier update back.
    auto indexes = photo.store.sql(
        "SELECT index_name FROM duckdb_indexes() WHERE table_name = 'detections'");
    for (std::size_t i = 0; i < indexes.row_count(); ++i)
        photo.store.sql("DROP INDEX " + *indexes.get_text(i, 0));
    photo.store.sql("ALTER TABLE detections DROP COLUMN low_quality_gated");
    testing::internal::CaptureStderr();
    auto failed = photo.post("/refine", refine_body(photo.lr_id));
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(failed.status, 500) << failed.body;
    // The database's text is for the log; the page gets the route's sentence.
    EXPECT_EQ(failed.body, R"({"error":"the boxes could not be identified again"})");
    EXPECT_NE(log.find("[wrenlo] the boxes could not be identified again: Binder Error"),
              std::string::npos)
        << log;
    auto rows = photo.store.sql("SELECT candidates FROM detections ORDER BY id");
    for (std::size_t i = 0; i < rows.row_count(); ++i)
        EXPECT_EQ(rows.get_text(i, 0), "[{\"label\":\"old\"}]") << i;
    EXPECT_EQ(photo.changes("analysis_done"), done_before);
    EXPECT_EQ(photo.store.app().classify_pause.load(), 0u);
    EXPECT_EQ(photo.store.count("SELECT 1"), 1) << "the writer is usable afterwards";
}

TEST(Refine, UnknownPhotoMissingThumbnailAndNoBoxes) {
    Photo photo({});
    photo.engine();
    auto r = photo.post("/refine", refine_body(photo.lr_id));
    EXPECT_EQ(Photo::json_of(r), (nlohmann::json{{"ok", true}, {"processed", 0}}));
    EXPECT_EQ(photo.changes("analysis_done"), 0);

    auto unknown = photo.post("/refine", refine_body("nope"));
    EXPECT_EQ(unknown.status, 404);
    EXPECT_EQ(Photo::json_of(unknown), (nlohmann::json{{"error", "image not found"}}));

    photo.drop_thumbnail();
    auto missing = photo.post("/refine", refine_body(photo.lr_id));
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(Photo::json_of(missing), (nlohmann::json{{"error", "thumbnail not found"}}));
    EXPECT_EQ(photo.post("/refine", "{}").status, 422);
    EXPECT_EQ(photo.store.app().classify_pause.load(), 0u);
}

} // namespace refine_test
