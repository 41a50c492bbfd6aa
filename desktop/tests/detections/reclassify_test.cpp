// Re-classifying a photo's unclassified boxes with a chosen detector-confidence floor.
#include "desktop/detections/reclassify.hpp"

#include "desktop/thumbnails/thumb_files.hpp"
#include "desktop/tests/detections/edit_fixture.hpp"

#include <gtest/gtest.h>

namespace reclassify_test {

using edit_fixture::box;
using edit_fixture::Photo;

std::string reclassify_body(const std::string& lr_id, double min_conf) {
    return nlohmann::json{{"lr_id", lr_id}, {"min_conf", min_conf}}.dump();
}

const nlohmann::json kRan = {{"ok", true}};

TEST(Reclassify, FloorDecidesWhichBoxesAreClassified) {
    // (stored detector confidence, floor asked, whether the box gets candidates)
    struct Case {
        double confidence;
        double min_conf;
        bool classified;
    };
    const Case cases[] = {
        {0.3, 0.25, true}, {0.3, 0.5, false}, {1.0, 1.7, true},
        {0.99, 1.7, false}, {0.0, -0.2, true},
    };
    for (const Case& c : cases) {
        Photo photo({box(0.1f, 0.1f, 0.5f, 0.6f)});
        photo.engine();
        photo.store.sql("UPDATE detections SET rtdetr_confidence = ?, candidates = '[]'",
                        {c.confidence});
        auto r = photo.post("/detections/reclassify", reclassify_body(photo.lr_id, c.min_conf));
        EXPECT_EQ(Photo::json_of(r), kRan) << r.body;
        const auto candidates = *photo.store.sql("SELECT candidates FROM detections").get_text(0, 0);
        EXPECT_EQ(candidates != "[]", c.classified)
            << c.confidence << " at " << c.min_conf << ": " << candidates;
    }
}

TEST(Reclassify, ManualBoxesAndUnknownPhotosAreLeftAlone) {
    Photo photo({box(0.1f, 0.1f, 0.5f, 0.6f)});
    photo.engine();
    photo.store.sql("UPDATE detections SET manual = TRUE, animal_class = 'manual', "
                    "rtdetr_confidence = 1.0, candidates = '[]'");
    EXPECT_EQ(Photo::json_of(photo.post("/detections/reclassify",
                                        reclassify_body(photo.lr_id, 0.0))),
              kRan);
    EXPECT_EQ(photo.store.sql("SELECT candidates FROM detections").get_text(0, 0), "[]");

    EXPECT_EQ(Photo::json_of(photo.post("/detections/reclassify", reclassify_body("nope", 0.0))),
              kRan);
    EXPECT_EQ(photo.store.sql("SELECT candidates FROM detections").get_text(0, 0), "[]");
}

TEST(Reclassify, UnavailableWithoutEngineOrWithIdentificationOff) {
    Photo photo({box(0.1f, 0.1f, 0.5f, 0.6f)});
    photo.store.sql("UPDATE detections SET candidates = '[]'");
    const nlohmann::json unavailable = {{"ok", false}, {"reason", "bioclip_unavailable"}};
    EXPECT_EQ(Photo::json_of(photo.post("/detections/reclassify",
                                        reclassify_body(photo.lr_id, 0.0))),
              unavailable);
    photo.engine();
    photo.store.app().settings.with([](server::ServerSettings& s) { s.bioclip_enabled = false; });
    auto r = photo.post("/detections/reclassify", reclassify_body(photo.lr_id, 0.0));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(Photo::json_of(r), unavailable);
    EXPECT_EQ(photo.store.sql("SELECT candidates FROM detections").get_text(0, 0), "[]");
    EXPECT_EQ(photo.post("/detections/reclassify", R"({"lr_id":"photo-1"})").status, 422);
}

TEST(Reclassify, DefaultThumbnailPathUsesTheFileSafeId) {
    const std::filesystem::path dir = "/thumbs";
    EXPECT_EQ(server::reclassify_thumb_path(dir, "a:b/c-1", std::nullopt),
              server::thumb_path_for(dir, "a_b_c-1", false));
    EXPECT_EQ(server::reclassify_thumb_path(dir, "a:b", std::string("/x/y.jpg")), "/x/y.jpg");
}

} // namespace reclassify_test

namespace reclassify_test {

TEST(DetectionEditRoutes, EveryOneNeedsTheToken) {
    Photo photo({box(0.1f, 0.1f, 0.5f, 0.6f)});
    const std::string id = std::to_string(photo.ids().at(0));
    const std::pair<std::string, std::string> requests[] = {
        {"/detections/" + id + "/bbox", R"({"bbox_x":0.1,"bbox_y":0.1,"bbox_w":0.2,"bbox_h":0.2})"},
        {"/detections/manual",
         R"({"lr_id":"photo-1","bbox_x":0.1,"bbox_y":0.1,"bbox_w":0.2,"bbox_h":0.2})"},
        {"/refine", R"({"lr_id":"photo-1"})"},
        {"/detections/reclassify", R"({"lr_id":"photo-1","min_conf":0.5})"},
    };
    for (const auto& [target, body] : requests)
        EXPECT_EQ(photo.post(target, body, false).status, 401) << target;
    EXPECT_EQ(photo.store.count("SELECT COUNT(*) FROM detections"), 1);
}

} // namespace reclassify_test
