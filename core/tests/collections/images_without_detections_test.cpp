// The photos without a detection that counts, with and without the animal rule and the floor.
#include "core/collections/images_without_detections.hpp"

#include "core/tests/database/database_test_support.hpp"
#include "core/tests/support/detection_store.hpp"

#include <gtest/gtest.h>

#include <set>

namespace {

using testing_support::add_detection;
using testing_support::add_photo;

TEST(ImagesWithoutDetections, AnimalRuleAndFloor) {
    auto db = database_test::open_migrated_memory_db();
    const std::string proposal = testing_support::sample_candidates(0);
    // add_photo yields the photo's id, which add_detection needs, so the photo is stored before
    // its box.
    add_detection(db.conn, add_photo(db.conn, {{"lr_id", "rejected"}}),
                  {{"state", "rejected"}, {"candidates", proposal}, {"rtdetr_confidence", 0.9}});
    add_detection(db.conn, add_photo(db.conn, {{"lr_id", "low"}}),
                  {{"candidates", proposal}, {"rtdetr_confidence", 0.2}});
    // The confidence is stored as NULL. This photo is in none of the expected sets, so a missing
    // confidence passes the 0.5 floor.
    add_detection(db.conn, add_photo(db.conn, {{"lr_id", "null-conf"}}),
                  {{"candidates", proposal}, {"rtdetr_confidence", std::nullopt}});
    add_photo(db.conn, {{"lr_id", "none"}});
    // No photo is stored for "ghost". An unknown id is left out of the result, not reported as a
    // photo without detections.
    const std::vector<std::string> ids = {"rejected", "low", "null-conf", "none", "ghost"};
    struct Case {
        std::optional<float> floor;
        bool animals_only;
        std::set<std::string> expected;
    };
    // With neither rule nor floor, a rejected box still counts, so only "none" is listed. The
    // animal rule stops rejected boxes from counting, and the floor does the same for 0.2 < 0.5.
    // The rejected box has 0.9 and passes the floor, so its photo is listed only under the rule.
    const Case cases[] = {
        {std::nullopt, false, {"none"}},
        {std::nullopt, true, {"rejected", "none"}},
        {0.5f, false, {"low", "none"}},
        {0.5f, true, {"rejected", "low", "none"}},
    };
    for (const Case& c : cases) {
        auto rows = collections::images_without_detections(db.conn, ids, c.floor, c.animals_only);
        ASSERT_TRUE(rows) << rows.error().message;
        // A set makes the comparison independent of the order of the rows.
        std::set<std::string> got;
        for (const auto& row : *rows) got.insert(row.lr_id);
        EXPECT_EQ(got, c.expected) << c.animals_only << " " << c.floor.value_or(-1);
    }
    // An empty id list is a success with no rows, although the store holds photos that would
    // qualify.
    auto empty = collections::images_without_detections(db.conn, {}, 0.5f, true);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
}

TEST(ImagesWithoutDetections, FailureIsTheDatabaseError) {
    auto db = database_test::open_memory_db(); // no schema
    // The query fails because the images table does not exist, and the error must carry the
    // database's own text naming it.
    auto rows = collections::images_without_detections(db.conn, {"a"}, 0.5f, true);
    ASSERT_FALSE(rows);
    EXPECT_EQ(rows.error().code, Errc::database);
    EXPECT_NE(rows.error().message.find("images"), std::string::npos) << rows.error().message;
}

} // namespace
