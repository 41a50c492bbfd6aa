// The share selection over a small store: one detection per photo, ranking and ties, the
// session filter, the limit, unscored rows and species names.
#include "core/share/top_shareable.hpp"

#include "core/db/duckdb_connection.hpp"
#include "core/tests/support/detection_store.hpp"
#include "core/tests/support/migrated_template.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace top_shareable_test {

using testing_support::add_detection;
using testing_support::add_photo;

// A failed setup throws, which ends the test before it queries a missing schema.
db::Connection migrated() {
    auto conn = testing_support::connect_migrated_memory();
    if (!conn) throw std::runtime_error(conn.error().message);
    return std::move(*conn);
}

// Keeps the order of the shots, so one comparison checks both the selection and the ranking.
std::vector<std::string> ids_of(const std::vector<share::ShareShot>& shots) {
    std::vector<std::string> out;
    for (const auto& shot : shots)
        out.push_back(shot.lr_id);
    return out;
}

TEST(TopShareable, AnEmptyLibraryGivesNothing) {
    db::Connection conn = migrated();
    auto shots = share::top_shareable(conn, std::nullopt, 12);
    // No rows is a successful, empty list; the last test of the file shows the error path.
    ASSERT_TRUE(shots) << shots.error().message;
    EXPECT_TRUE(shots->empty());
}

TEST(TopShareable, BestDetectionPerPhotoRankedWithTiesByPhotoId) {
    db::Connection conn = migrated();
    const std::string fox = testing_support::sample_candidates(2);
    // "b": a validated box and an unreviewed one that is otherwise equal.
    const auto b = add_photo(conn, {{"lr_id", "b"},
                                    {"country", "Kenya"},
                                    {"shot_type", "full"},
                                    {"captured_at", "2024-05-01 10:00:00"}});
    add_detection(conn, b, {{"state", "to_review"}, {"candidates", fox}, {"focus_score", 80.0}});
    // Differs from the box above in its state and validated name. The review term of 0.1 lifts it
    // from 0.5 to 0.6, so it is the one that represents the photo.
    add_detection(conn, b,
                  {{"state", "validated"},
                   {"candidates", fox},
                   {"focus_score", 80.0},
                   {"validated_species", "Pica pica (Eurasian Magpie)"}});
    // "c" and "a": equal scores, listed by photo id.
    for (const char* id : {"c", "a"})
        add_detection(conn, add_photo(conn, {{"lr_id", id}}),
                      {{"state", "to_review"}, {"candidates", std::nullopt}});
    // "d": its only detection has no state and is not scored.
    add_detection(conn, add_photo(conn, {{"lr_id", "d"}}),
                  {{"state", std::nullopt}, {"focus_score", 100.0}});
    // "e": rejected, scored without the review term; its rarity lifts it above "a" and "c".
    add_detection(conn, add_photo(conn, {{"lr_id", "e"}}),
                  {{"state", "rejected"}, {"iucn_rarity_score", 0.5}});

    auto shots = share::top_shareable(conn, std::nullopt, 12);
    ASSERT_TRUE(shots) << shots.error().message;
    // Photo "e" gains 0.5 x 0.25 = 0.125 from its rarity, which "a" and "c" lack. Those two tie
    // and come out by identifier although "c" was inserted first. Photo "d" is absent despite a
    // focus of 100.
    EXPECT_EQ(ids_of(*shots), (std::vector<std::string>{"b", "e", "a", "c"}));
    const share::ShareShot& best = shots->front();
    // Both names come from the validated text, not from the fox candidates stored with the same
    // box.
    EXPECT_EQ(best.sci, "Pica pica");
    EXPECT_EQ(best.species, "Eurasian Magpie");
    EXPECT_EQ(best.country, "Kenya");
    EXPECT_EQ(best.captured_at, "2024-05-01 10:00:00");
    // 0.8 x 0.45 + 0.14 + 0.1, in single precision.
    EXPECT_FLOAT_EQ(best.share_score, 0.6f);
    // Index 2 is photo "a", which has neither candidates nor a validated name. It is still listed,
    // with its names empty.
    EXPECT_EQ((*shots)[2].sci, std::nullopt);
    EXPECT_EQ((*shots)[2].species, std::nullopt);

    // The limit applies after ranking, so a shorter list is the front of the longer one.
    auto two = share::top_shareable(conn, std::nullopt, 2);
    ASSERT_TRUE(two);
    EXPECT_EQ(ids_of(*two), (std::vector<std::string>{"b", "e"}));
}

TEST(TopShareable, ASessionKeepsItsOwnDetections) {
    db::Connection conn = migrated();
    auto session = conn.query("INSERT INTO sessions (catalog) VALUES ('A') RETURNING id");
    ASSERT_TRUE(session) << session.error().message;
    // The database assigns the id, so it is read back from the first row and column of the
    // insert's result.
    const std::int64_t id = *session->get_int64(0, 0);
    add_detection(conn, add_photo(conn, {{"lr_id", "in"}}),
                  {{"state", "to_review"}, {"session_id", id}});
    // Stored without a session, so filtering by one must leave it out.
    add_detection(conn, add_photo(conn, {{"lr_id", "out"}}), {{"state", "to_review"}});
    auto kept = share::top_shareable(conn, id, 12);
    ASSERT_TRUE(kept) << kept.error().message;
    EXPECT_EQ(ids_of(*kept), (std::vector<std::string>{"in"}));
    // An id that matches no session gives an empty list. It is neither an error nor a request for
    // every session, which is what the empty optional stands for.
    auto none = share::top_shareable(conn, -4, 12);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
}

TEST(TopShareable, AMissingTableIsTheDatabaseError) {
    db::Connection conn = migrated();
    // Removing the table makes the query itself fail, which must reach the caller as an error and
    // not as an empty selection.
    ASSERT_TRUE(conn.exec("DROP TABLE detections"));
    auto shots = share::top_shareable(conn, std::nullopt, 12);
    ASSERT_FALSE(shots);
    // Looks for the table name alone, so the rest of the database's wording may change.
    EXPECT_NE(shots.error().message.find("detections"), std::string::npos);
}

} // namespace top_shareable_test
