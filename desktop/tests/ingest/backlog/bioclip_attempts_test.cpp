// The attempt counter of boxes waiting for species candidates.
#include "desktop/ingest/bioclip_attempts.hpp"

#include "core/tests/support/detection_store.hpp"
#include "desktop/tests/server/state_fixture.hpp"

#include <gtest/gtest.h>

namespace bioclip_attempts_test {

using testing_support::add_detection;
using testing_support::add_photo;
using testing_support::Columns;

// Reads the stored counter. A NULL counter and a failed query both give nullopt, but the failure
// is also reported as a test failure here.
std::optional<std::int64_t> attempts(db::Connection& conn, std::int64_t id) {
    auto row = conn.execute("SELECT bioclip_attempts FROM detections WHERE id = ?", {id});
    EXPECT_TRUE(row) << row.error().message;
    return row ? row->get_int64(0, 0) : std::nullopt;
}

// One call for the photo must add exactly one attempt to each box still waiting for candidates and
// leave all others alone. Each case departs from a waiting box in one respect, so a failure names
// the condition that broke.
TEST(BioclipAttempts, WaitingBoxesOfThePhotoPayOneAttempt) {
    server_tests::MigratedDb db;
    auto& conn = *db.conn;
    const auto photo = add_photo(conn, {{"lr_id", "IMG:1/a"}});
    const auto other = add_photo(conn, {{"lr_id", "IMG:2"}});
    struct Case {
        const char* name;
        std::int64_t image;
        Columns columns;
        // The counter after the single call; a case that expects its starting value is one that
        // must be skipped.
        std::optional<std::int64_t> after;
    };
    const std::string listed = testing_support::sample_candidates(0);
    // Missing, empty and "[]" candidates all count as waiting, and a NULL counter counts as 0, so
    // it becomes 1. A gate blocks the attempt only when it is true; NULL gates do not. Neither a
    // high count (3 becomes 4) nor a low detector confidence exempts a box.
    const Case cases[] = {
        {"no candidates", photo, {{"candidates", std::nullopt}, {"bioclip_attempts", 0}}, 1},
        {"empty text", photo, {{"candidates", ""}, {"bioclip_attempts", 1}}, 2},
        {"empty list", photo, {{"candidates", "[]"}, {"bioclip_attempts", std::nullopt}}, 1},
        {"no cap", photo, {{"candidates", "[]"}, {"bioclip_attempts", 3}}, 4},
        {"no detector floor",
         photo,
         {{"candidates", "[]"}, {"rtdetr_confidence", 0.1}, {"bioclip_attempts", 0}},
         1},
        {"classified", photo, {{"candidates", listed}, {"bioclip_attempts", 0}}, 0},
        {"manual", photo, {{"candidates", "[]"}, {"manual", true}, {"bioclip_attempts", 0}}, 0},
        {"insect gate",
         photo,
         {{"candidates", "[]"}, {"insect_gated", true}, {"bioclip_attempts", 0}},
         0},
        {"blur gate",
         photo,
         {{"candidates", "[]"}, {"blur_gated", true}, {"bioclip_attempts", 0}},
         0},
        {"quality gate",
         photo,
         {{"candidates", "[]"}, {"low_quality_gated", true}, {"bioclip_attempts", 0}},
         0},
        {"gates NULL",
         photo,
         {{"candidates", "[]"},
          {"insect_gated", std::nullopt},
          {"blur_gated", std::nullopt},
          {"low_quality_gated", std::nullopt},
          {"bioclip_attempts", 0}},
         1},
        {"another photo", other, {{"candidates", "[]"}, {"bioclip_attempts", 0}}, 0},
    };
    // Kept parallel to `cases`, so that each id can be checked against the case it came from.
    std::vector<std::int64_t> ids;
    for (const auto& c : cases)
        ids.push_back(add_detection(conn, c.image, c.columns));

    // The id contains a colon and a slash and must match as a whole; the box on "IMG:2" shows that
    // other photos are not touched.
    auto done = server::bump_bioclip_attempts_for_image(conn, "IMG:1/a");
    ASSERT_TRUE(done) << done.error().message;
    for (std::size_t i = 0; i < ids.size(); ++i)
        EXPECT_EQ(attempts(conn, ids[i]), cases[i].after) << cases[i].name;

    // A photo that does not exist changes nothing and is no error.
    ASSERT_TRUE(server::bump_bioclip_attempts_for_image(conn, "IMG:9"));
    // Still 1 from the first call.
    EXPECT_EQ(attempts(conn, ids[0]), 1);
}

// Here the caller names the boxes, but being listed is not enough: a listed box pays only if it
// still has no candidates when the counter is written.
TEST(BioclipAttempts, ListedBoxesStillWithoutCandidatesPayOneAttempt) {
    server_tests::MigratedDb db;
    auto& conn = *db.conn;
    const auto photo = add_photo(conn, {{"lr_id", "IMG:1"}});
    const std::string listed = testing_support::sample_candidates(0);
    const auto waiting = add_detection(conn, photo, {{"candidates", "[]"}, {"bioclip_attempts", 2}});
    // Created without a counter value, so this also covers the first attempt of a box, which must
    // end at 1.
    const auto never = add_detection(conn, photo, {{"candidates", std::nullopt}});
    const auto named = add_detection(conn, photo, {{"candidates", listed}, {"bioclip_attempts", 0}});
    // Would qualify in every other way and lies on the same photo, so only its absence from the
    // list keeps it at 0.
    const auto unlisted = add_detection(conn, photo, {{"candidates", "[]"}, {"bioclip_attempts", 0}});

    // No box has the id 9999. It must neither fail the call nor stop the other ids from being
    // counted.
    const std::int64_t ids[] = {waiting, never, named, 9999};
    ASSERT_TRUE(server::bump_bioclip_attempts_for_boxes(conn, ids)) << "a gone id is no error";
    EXPECT_EQ(attempts(conn, waiting), 3);
    EXPECT_EQ(attempts(conn, never), 1);
    EXPECT_EQ(attempts(conn, named), 0) << "a box with candidates has nothing to pay for";
    EXPECT_EQ(attempts(conn, unlisted), 0);
}

// Without the table the statement itself fails, unlike an unknown photo or box id, which is a
// success that changes nothing. The caller must get the error with its database code.
TEST(BioclipAttempts, FailureIsReturned) {
    server_tests::MigratedDb db;
    ASSERT_TRUE(db.conn->execute("DROP TABLE detections"));
    auto done = server::bump_bioclip_attempts_for_image(*db.conn, "IMG:1");
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().code, Errc::database);
}

} // namespace bioclip_attempts_test
