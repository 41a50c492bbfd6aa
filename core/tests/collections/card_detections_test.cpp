// The boxes of a species card: binomial, breed rules and the 500-photo chunks.
#include "core/collections/card_detections.hpp"

#include "core/tests/database/database_test_support.hpp"
#include "core/tests/support/detection_store.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace card_detections_test {

using testing_support::add_detection;
using testing_support::add_photo;

// Walks through the rule for a single box: the binomial has to match first, then the card's breed
// decides. A validated name replaces the top candidate only in a decided state.
TEST(CardDetections, BoxInCard) {
    // Top candidate: Pica pica.
    const auto magpie = nlohmann::json::parse(testing_support::sample_candidates(1));
    struct Case {
        const char* name;
        std::string state;
        std::optional<std::string> validated;
        std::optional<std::string> box_breed;
        std::string card;
        std::optional<std::string> card_breed;
        bool in;
    };
    // A blank card breed sets no condition, whereas "none" in any case accepts boxes without a
    // breed or with "wolf". Other breeds are trimmed on both sides but compared with case, so
    // "Labrador " fits " Labrador" and "labrador" does not.
    const Case cases[] = {
        {"candidate binomial, no card breed", "to_review", {}, {}, "Pica pica", {}, true},
        {"blank card breed", "to_review", {}, {}, "Pica pica", "  ", true},
        {"other binomial", "to_review", {}, {}, "Pica hudsonia", {}, false},
        {"validated name wins", "validated", "Corvus corax (Raven)", {}, "Corvus corax", {}, true},
        {"validated name ignored outside decided states", "to_review", "Corvus corax", {},
         "Corvus corax", {}, false},
        {"no breed in card none", "to_review", {}, {}, "Pica pica", "None", true},
        {"Wolf in card none", "to_review", {}, " Wolf ", "Pica pica", "none", true},
        {"breed outside card none", "to_review", {}, "Labrador", "Pica pica", "none", false},
        {"no breed in Labrador card", "to_review", {}, {}, "Pica pica", "Labrador", false},
        {"breed compared with case", "to_review", {}, "labrador", "Pica pica", "Labrador", false},
        {"same breed", "to_review", {}, "Labrador ", "Pica pica", " Labrador", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(collections::box_in_card(c.state, c.validated, magpie, c.box_breed, c.card,
                                           c.card_breed),
                  c.in)
            << c.name;
    // With neither a validated name nor a candidate there is no binomial to compare, so the box
    // belongs to no card.
    EXPECT_FALSE(collections::box_in_card("to_review", {}, nlohmann::json::array(), {},
                                          "Pica pica", {}));
}

// The 1200 ids fall into chunks of 500, 500 and 200, and each chunk holds one of the stored
// photos. Losing a chunk or its last element would lose an expected id.
TEST(CardDetections, IdsAcrossChunks) {
    auto db = database_test::open_migrated_memory_db();
    std::vector<std::string> lr_ids;
    std::vector<std::int64_t> expected;
    // Most of these ids have no photo in the store, which must not disturb the lookup.
    for (int i = 0; i < 1200; ++i) lr_ids.push_back("p" + std::to_string(i));
    // Card boxes on the first photo, in the middle of the second chunk and on the last photo.
    for (int i : {0, 700, 1199}) {
        auto image = add_photo(db.conn, {{"lr_id", lr_ids[static_cast<std::size_t>(i)]}});
        expected.push_back(
            add_detection(db.conn, image, {{"candidates", testing_support::sample_candidates(1)}}));
        // Each photo also gets two boxes that must stay out: one with another sample list and one
        // whose candidates cannot be parsed. The latter is skipped without failing the whole call.
        add_detection(db.conn, image, {{"candidates", testing_support::sample_candidates(0)}});
        add_detection(db.conn, image, {{"candidates", "not json"}});
    }
    auto ids = collections::card_detection_ids(db.conn, lr_ids, "Pica pica", std::nullopt);
    ASSERT_TRUE(ids) << ids.error().message;
    EXPECT_EQ(*ids, std::unordered_set<std::int64_t>(expected.begin(), expected.end()));

    // An empty selection is a success with an empty set, not an error.
    auto none = collections::card_detection_ids(db.conn, {}, "Pica pica", std::nullopt);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
}

} // namespace card_detections_test
