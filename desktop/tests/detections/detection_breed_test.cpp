// POST "/detections/{id}/breed" through the route table.
#include "desktop/detections/detection_breed.hpp"

#include "desktop/tests/detections/detection_edit_support.hpp"

#include <gtest/gtest.h>

namespace detection_breed_test {

using detection_edit_tests::changes;
using detection_edit_tests::column;
using detections_tests::Store;
using nlohmann::json;
using testing_support::add_detection;
using testing_support::add_photo;

// Posts breed choices for five seeded detections and checks the answer, the stored columns and the
// change count. fill_store() shapes each row for one rule: which rows count as a dog, where the
// guess comes from, and what happens to keywords_written. Breeds builds a new store for each test,
// but the cases inside a test run in order on the same rows, so a later case can start from what
// an earlier one stored.
struct Ids {
    std::int64_t validated_dog = 0;
    std::int64_t candidate_dog = 0;
    std::int64_t not_dog = 0;
    std::int64_t guessed = 0;
    std::int64_t written = 0;
};

Ids fill_store(db::Connection& conn) {
    auto photo = add_photo(conn, {{"lr_id", "dog-1"}});
    const char* dog = "Canis lupus familiaris";
    Ids ids;
    // The alternatives are deliberately not JSON. Clearing the breed of this row must then give no
    // guess at all, not an error.
    ids.validated_dog = add_detection(
        conn, photo, {{"state", "validated"}, {"validated_species", dog}, {"breed_alts", "oops"}});
    // No validated species here: the candidate label alone makes this row count as a dog.
    ids.candidate_dog = add_detection(
        conn, photo, {{"candidates", R"([{"label":"Canis lupus","confidence":0.8}])"}});
    // The validated species merely begins with "Canis lupus", so a prefix match would wrongly
    // accept it. It also outranks the candidate label, which would pass on its own.
    ids.not_dog = add_detection(conn, photo,
                                {{"state", "validated"},
                                 {"validated_species", "Canis lupusx"},
                                 {"candidates", R"([{"label":"Canis lupus"}])"}});
    // A manual breed that differs from the leading alternative, so restoring the guess visibly
    // changes pug to beagle.
    ids.guessed = add_detection(conn, photo,
                                {{"state", "validated"},
                                 {"validated_species", dog},
                                 {"breed", "pug"},
                                 {"breed_manual", true},
                                 {"breed_alts", R"([{"label":"beagle","p":0.62},{"label":"pug","p":0.1}])"}});
    ids.written = add_detection(conn, photo,
                                {{"state", "overridden"},
                                 {"validated_species", dog},
                                 {"keywords_written", true}});
    return ids;
}

class Breeds : public testing::Test {
protected:
    Breeds() : store_([this](db::Connection& conn) { ids_ = fill_store(conn); }) {}

    server::Response breed(std::int64_t id, const json& body) {
        return store_.post("/detections/" + std::to_string(id) + "/breed", body.dump());
    }

    // Declared before store_, whose lambda fills it; initialised later, it would be reset to
    // zeros.
    Ids ids_;
    Store store_;
};

TEST_F(Breeds, StoresKnownBreedOrRestoresTheGuess) {
    struct Case {
        // A pointer to member picks the row, and it is resolved against ids_ inside the loop.
        std::int64_t Ids::*id;
        json body;
        json breed;
        json prob;
        bool manual;
    };
    // A chosen breed is trimmed, lowercased and stored as manual with probability 1. A missing,
    // blank or null breed restores the guess instead, or null when there is none.
    // 0.6200000047683716 is 0.62 after passing through single precision. The null case for
    // validated_dog also clears the golden retriever set by the first case.
    const Case cases[] = {
        {&Ids::validated_dog, json{{"breed", " GOLDEN RETRIEVER "}}, "golden retriever", 1.0, true},
        {&Ids::candidate_dog, json{{"breed", "Beagle"}}, "beagle", 1.0, true},
        {&Ids::guessed, json::object(), "beagle", 0.6200000047683716, false},
        {&Ids::guessed, json{{"breed", "  "}}, "beagle", 0.6200000047683716, false},
        {&Ids::validated_dog, json{{"breed", nullptr}}, nullptr, nullptr, false},
        {&Ids::written, json::object(), nullptr, nullptr, false},
    };
    for (const Case& c : cases) {
        const std::int64_t id = ids_.*c.id;
        auto res = breed(id, c.body);
        ASSERT_EQ(res.status, 200) << c.body << ": " << res.body;
        json body = json::parse(res.body);
        EXPECT_EQ(body["breed"], c.breed) << c.body;
        EXPECT_EQ(body["breedProb"], c.prob) << c.body;
        EXPECT_EQ(body["breedManual"], c.manual) << c.body;
        EXPECT_EQ(body["fileSync"], json({{"status", "sent"}, {"target", "lightroom"}}));
        EXPECT_EQ(body["ok"], true);
        EXPECT_EQ(column(store_, id, "breed"), c.breed) << c.body;
        EXPECT_EQ(column(store_, id, "breed_prob"), c.prob) << c.body;
        EXPECT_EQ(column(store_, id, "breed_manual"), c.manual) << c.body;
    }
    EXPECT_EQ(column(store_, ids_.written, "keywords_written"), true) << "a true stays true";
    // This row was validated but never had its keywords written, and a breed edit must not claim
    // that they were.
    EXPECT_EQ(column(store_, ids_.guessed, "keywords_written"), false);
}

// The checks run in a fixed order. The unknown id and the row that is not a dog both send an
// unknown breed too, yet answer 404 and 409; only a real dog reaches the 400. Asking for the guess
// is refused for the non-dog as well.
TEST_F(Breeds, RefusalsInOrderStoreNothing) {
    struct Case {
        std::int64_t id;
        json body;
        int status;
        std::string error;
    };
    // The message quotes the breed trimmed but in the letter case that was sent.
    const Case cases[] = {
        {777777, json{{"breed", "nope"}}, 404, "no such detection"},
        {ids_.not_dog, json{{"breed", "nope"}}, 409, "not a dog"},
        {ids_.not_dog, json::object(), 409, "not a dog"},
        {ids_.validated_dog, json{{"breed", "  Wolfhound of Mars "}}, 400,
         "Wolfhound of Mars is not a known breed"},
    };
    const auto before = changes(store_);
    for (const Case& c : cases) {
        auto res = breed(c.id, c.body);
        EXPECT_EQ(res.status, c.status) << c.body;
        EXPECT_EQ(res.body, json({{"error", c.error}}).dump());
    }
    EXPECT_TRUE(column(store_, ids_.validated_dog, "breed").is_null());
    EXPECT_EQ(changes(store_), before);
    // A breed that is neither text nor null is rejected as a malformed body.
    EXPECT_EQ(breed(ids_.validated_dog, json{{"breed", 3}}).status, 422);
}

} // namespace detection_breed_test
