// POST "/detections/{id}/form" and POST "/detections/batch-form" through the route table.
#include "desktop/detections/detection_form_routes.hpp"

#include "desktop/tests/detections/detection_edit_support.hpp"

#include <gtest/gtest.h>

namespace detection_form_test {

using detection_edit_tests::changes;
using detection_edit_tests::column;
using detections_tests::Store;
using nlohmann::json;
using testing_support::add_detection;
using testing_support::add_photo;

// The second name extends the first by one word, and the fixture taxonomy has to know it as a form
// of the first, or the tests that expect 200 would get 400.
constexpr const char* kBlueTit = "Cyanistes caeruleus";
constexpr const char* kAlpinus = "Cyanistes caeruleus alpinus";

struct Ids {
    std::int64_t validated = 0;
    std::int64_t overridden = 0;
    std::int64_t to_review = 0;
    std::int64_t no_species = 0;
};

// Runs inside the Store constructor, before the state and router exist, so the rows are in place
// when the routes first read them. The four detections share one photo.
Ids fill_store(db::Connection& conn) {
    auto photo = add_photo(conn, {{"lr_id", "photo-1"}});
    Ids ids;
    // keywords_written starts as NULL, so a later true can only come from the edit under test.
    ids.validated = add_detection(conn, photo,
                                  {{"state", "validated"},
                                   {"validated_species", kBlueTit},
                                   {"keywords_written", std::nullopt}});
    ids.overridden = add_detection(
        conn, photo,
        {{"state", "overridden"}, {"validated_species", kBlueTit}, {"validated_form", kAlpinus}});
    ids.to_review = add_detection(conn, photo, {{"state", "to_review"}});
    // A validated state without a validated species: the state alone does not make a form
    // acceptable.
    ids.no_species = add_detection(conn, photo, {{"state", "validated"}});
    return ids;
}

class Forms : public testing::Test {
protected:
    explicit Forms(bool taxonomy = true)
        : store_([this](db::Connection& conn) { ids_ = fill_store(conn); }, {}, taxonomy) {}

    server::Response form(std::int64_t id, const json& body) {
        return store_.post("/detections/" + std::to_string(id) + "/form", body.dump());
    }

    // Must stay declared before store_. The lambda given to store_ assigns ids_ during
    // construction, and with the order swapped the zero initializers would run afterwards and wipe
    // the ids.
    Ids ids_;
    Store store_;
};

TEST_F(Forms, SetsTrimmedFormAndClears) {
    const auto before = changes(store_);
    auto res = form(ids_.validated, json{{"form", " " + std::string(kAlpinus) + "\t"}});
    ASSERT_EQ(res.status, 200) << res.body;
    // A photo of no catalog goes to Lightroom, whose catalog counts as open.
    EXPECT_EQ(res.body, R"({"fileSync":{"status":"sent","target":"lightroom"},"ok":true})");
    EXPECT_EQ(column(store_, ids_.validated, "validated_form"), kAlpinus);
    EXPECT_EQ(column(store_, ids_.validated, "keywords_written"), true) << "the planned lineage is written";
    EXPECT_EQ(changes(store_), before + 1);

    // Blank text, null and an absent key each mean "no form". The first pass removes the form set
    // by fill_store; the next two find none and must still answer 200.
    for (const json& clear : {json{{"form", "   "}}, json{{"form", nullptr}}, json::object()}) {
        res = form(ids_.overridden, clear);
        EXPECT_EQ(res.status, 200) << res.body;
        EXPECT_TRUE(column(store_, ids_.overridden, "validated_form").is_null()) << clear;
    }
}

TEST_F(Forms, RefusalsStoreNothing) {
    struct Case {
        std::int64_t id;
        json body;
        int status;
        std::string error;
    };
    // The third case sends no form at all and still gets 409, so the species check comes before
    // the choice between setting and clearing.
    const Case cases[] = {
        {ids_.to_review, json{{"form", kAlpinus}}, 409, "confirm the species first"},
        {ids_.no_species, json{{"form", kAlpinus}}, 409, "confirm the species first"},
        {ids_.to_review, json::object(), 409, "confirm the species first"},
        {ids_.validated, json{{"form", "Parus major major"}}, 400,
         std::string("Parus major major is not a form of ") + kBlueTit},
        {424242, json{{"form", kAlpinus}}, 404, "no such detection"},
    };
    const auto before = changes(store_);
    for (const Case& c : cases) {
        auto res = form(c.id, c.body);
        EXPECT_EQ(res.status, c.status) << c.body;
        EXPECT_EQ(res.body, json({{"error", c.error}}).dump());
    }
    EXPECT_TRUE(column(store_, ids_.validated, "validated_form").is_null());
    EXPECT_EQ(changes(store_), before);
}

TEST_F(Forms, BatchCountsDoneAndSkipped) {
    auto res = store_.post("/detections/batch-form", R"({"detectionIds":[]})");
    ASSERT_EQ(res.status, 200) << res.body;
    EXPECT_EQ(res.body, R"({"done":0,"ok":true,"skipped":0})");

    // The batch skips to_review where the single route answers 409. The repeated id counts each
    // time it is listed: validated twice plus overridden gives 3 done, 1 skipped.
    json body = {{"detectionIds", {ids_.validated, ids_.to_review, ids_.overridden, ids_.validated}},
                 {"form", kAlpinus}};
    res = store_.post("/detections/batch-form", body.dump());
    EXPECT_EQ(res.body, R"({"done":3,"ok":true,"skipped":1})");
    EXPECT_EQ(column(store_, ids_.validated, "validated_form"), kAlpinus);

    res = store_.post("/detections/batch-form", R"({"form":"x"})");
    EXPECT_EQ(res.status, 422) << "detectionIds is required";
}

TEST_F(Forms, BatchOfManyChunksEditsOnlyTheKnownIds) {
    // Known ids in the first, second and third chunk of 500, among ids naming no detection.
    std::vector<std::int64_t> ids;
    // With 500 ids to a chunk, positions 0, 600 and 1199 fall into the first, second and third
    // chunk. The skipped 1198 are the 1197 unknown ids plus to_review, which has no confirmed
    // species.
    for (std::int64_t i = 0; i < 1200; ++i)
        ids.push_back(1'000'000 + i);
    ids[0] = ids_.validated;
    ids[600] = ids_.overridden;
    ids[1199] = ids_.to_review;
    const auto res = store_.post("/detections/batch-form",
                                 json{{"detectionIds", ids}, {"form", kAlpinus}}.dump());
    EXPECT_EQ(res.body, R"({"done":2,"ok":true,"skipped":1198})");
    EXPECT_EQ(column(store_, ids_.validated, "validated_form"), kAlpinus);
    EXPECT_EQ(column(store_, ids_.overridden, "validated_form"), kAlpinus);
}

class FormsWithoutTaxonomy : public Forms {
protected:
    FormsWithoutTaxonomy() : Forms(false) {}
};

TEST_F(FormsWithoutTaxonomy, SettingIsRefusedClearingWorks) {
    // This row already stores the same form, yet sending it again is refused: without a taxonomy
    // nothing confirms that it belongs to the species.
    auto res = form(ids_.overridden, json{{"form", kAlpinus}});
    EXPECT_EQ(res.status, 400);
    EXPECT_EQ(res.body,
              json({{"error", std::string(kAlpinus) + " is not a form of " + kBlueTit}}).dump());
    res = form(ids_.overridden, json{{"form", ""}});
    EXPECT_EQ(res.status, 200) << res.body;
    EXPECT_TRUE(column(store_, ids_.overridden, "validated_form").is_null());
}

} // namespace detection_form_test
