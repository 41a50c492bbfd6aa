// POST "/images/no-detections" through the route table.
#include "desktop/detections/images_no_detections.hpp"

#include "desktop/tests/detections/detections_fixture.hpp"

#include <gtest/gtest.h>

#include <set>

namespace {

using nlohmann::json;
using testing_support::add_detection;
using testing_support::add_photo;

// Gives each photo but the last one box, so whether the photo is listed depends on that box alone.
// The scores lie around the minimum of 0.3 that the fixture sets.
void fill(db::Connection& conn) {
    const std::string proposal = testing_support::sample_candidates(0);
    auto photo = [&](const char* lr_id) {
        return add_photo(conn, {{"lr_id", lr_id}, {"captured_at", "2024-06-01 07:30:00"}});
    };
    // The score and the proposal would pass; the rejected state alone keeps this box from
    // counting.
    add_detection(conn, photo("only-rejected"),
                  {{"state", "rejected"}, {"candidates", proposal}, {"rtdetr_confidence", 0.9}});
    // A validated box without score or candidates still counts as visible, so its photo must not
    // be listed.
    add_detection(conn, photo("validated-null-conf"),
                  {{"state", "validated"},
                   {"validated_species", "Pica pica"},
                   {"candidates", "[]"},
                   {"rtdetr_confidence", std::nullopt}});
    // Validation does not lift a box over the minimum: 0.29 is below 0.3, so this photo is listed.
    add_detection(conn, photo("validated-below"),
                  {{"state", "validated"},
                   {"validated_species", "Pica pica"},
                   {"rtdetr_confidence", 0.29}});
    // The minimum is inclusive. A score of 0.3 counts, and 0.2999 in the next photo does not.
    add_detection(conn, photo("proposal-at-min"),
                  {{"candidates", proposal}, {"rtdetr_confidence", 0.3}});
    add_detection(conn, photo("proposal-below-min"),
                  {{"candidates", proposal}, {"rtdetr_confidence", 0.2999}});
    add_detection(conn, photo("proposal-null-conf"),
                  {{"candidates", proposal}, {"rtdetr_confidence", std::nullopt}});
    // A high score is not enough for a box whose candidate list is empty.
    add_detection(conn, photo("empty-candidates"),
                  {{"candidates", "[]"}, {"rtdetr_confidence", 0.9}});
    // Has no box at all, and carries the values PhotoFieldsAndDuplicateKeys reads back: the
    // location gives way to the city, and the negative thumbnail version becomes 0.
    add_photo(conn, {{"lr_id", "no-rows"},
                     {"location", "Unnamed Road"},
                     {"geo_city", "Arles"},
                     {"thumb_version", -2},
                     {"display_version", 4},
                     {"rating", 3},
                     {"catalog", "Main"}});
}

class NoDetections : public testing::Test {
protected:
    NoDetections() : store_(fill, {{"rtdetr_min_confidence", "0.3"}}) {}

    // The set drops order and repeats, so this helper cannot show that a photo was answered twice;
    // the duplicate-key test counts the images itself.
    std::set<std::string> listed(const json& ids) {
        auto res = store_.post("/images/no-detections", json{{"ids", ids}}.dump());
        EXPECT_EQ(res.status, 200) << res.body;
        std::set<std::string> out;
        json body = json::parse(res.body);
        for (const json& image : body["images"])
            out.insert(image["lrId"].get<std::string>());
        return out;
    }

    detections_tests::Store store_;
};

// "ghost" is asked for but is not in the store, and it must be left out rather than answered as a
// photo without boxes.
TEST_F(NoDetections, VisibleRule) {
    const std::set<std::string> expected = {"only-rejected", "validated-below",
                                            "proposal-below-min", "empty-candidates", "no-rows"};
    EXPECT_EQ(listed({"only-rejected", "validated-null-conf", "validated-below",
                      "proposal-at-min", "proposal-below-min", "proposal-null-conf",
                      "empty-candidates", "no-rows", "ghost"}),
              expected);
}

// The same key sent twice gives one image, and the unknown member "x" is ignored.
TEST_F(NoDetections, PhotoFieldsAndDuplicateKeys) {
    auto res = store_.post("/images/no-detections", R"({"ids":["no-rows","no-rows"],"x":1})");
    ASSERT_EQ(res.status, 200) << res.body;
    json images = json::parse(res.body)["images"];
    // Stops the test before images[0] is read from an empty array.
    ASSERT_EQ(images.size(), 1u);
    // Comparing the dumped text fixes the exact set of members as well as their values. The
    // imageId is copied from the answer because the store assigns it.
    EXPECT_EQ(images[0].dump(),
              json({{"capturedAt", nullptr},
                    {"catalog", "Main"},
                    {"colorLabel", nullptr},
                    {"country", nullptr},
                    {"countryCode", nullptr},
                    {"displayVersion", 4},
                    {"imageId", images[0]["imageId"]},
                    {"location", "Arles"},
                    {"locationManual", false},
                    {"lrId", "no-rows"},
                    {"rating", 3},
                    {"thumbVersion", 0}})
                  .dump());
}

// A missing "ids" is answered like an empty list, while a wrong type, a repeated "ids" member or
// an array as the body gives 422. JSON that breaks off gives 400, so syntax and shape are told
// apart.
TEST_F(NoDetections, RequestShapes) {
    struct Case {
        std::string body;
        bool json_type;
        bool token;
        int status;
        std::string answer_start;
    };
    const Case cases[] = {
        {"{}", true, true, 200, R"({"images":[]})"},
        {R"({"ids":[]})", true, true, 200, R"({"images":[]})"},
        {R"({"ids":[]})", false, true, 415, "Expected request with `Content-Type: application/json`"},
        {R"({"ids":[]})", true, false, 401, ""},
        {R"({"ids":[)", true, true, 400, "Failed to parse the request body as JSON"},
        {R"({"ids":"a"})", true, true, 422, "Failed to deserialize the JSON body into the target type"},
        {R"({"ids":[1]})", true, true, 422, "Failed to deserialize the JSON body into the target type"},
        {R"({"ids":[],"ids":["a"]})", true, true, 422,
         "Failed to deserialize the JSON body into the target type"},
        {R"([])", true, true, 422, "Failed to deserialize the JSON body into the target type"},
    };
    for (const Case& c : cases) {
        // The two flags leave out the JSON content type or the token, which leads to 415 and 401
        // for a body that is otherwise accepted.
        auto res = store_.post("/images/no-detections", c.body, c.json_type, c.token);
        EXPECT_EQ(res.status, c.status) << c.body;
        EXPECT_TRUE(res.body.starts_with(c.answer_start)) << c.body << " -> " << res.body;
    }
}

} // namespace
