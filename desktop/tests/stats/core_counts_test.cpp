// The headline counters (one catalog per case in one store) and the session rows.
#include "desktop/stats/core_counts.hpp"

#include "core/tests/support/detection_store.hpp"
#include "desktop/stats/session_rows.hpp"

#include "desktop/tests/stats/stats_store.hpp"
#include "core/tests/support/small_db.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using testing_support::add_detection;
using testing_support::add_photo;
using testing_support::Columns;

// A list that names an animal, as against "[]", JSON null and a null column, which name none. The
// expected counts in both suites rest on that difference.
const std::string CANDIDATES = testing_support::sample_candidates(1);

// The case name doubles as the catalog, so names must be unique: two cases with one name would
// pool their photos and both would miss their numbers.
TEST(CoreCounts, CountsOnlyIdentifiedDetectionsAtOrAboveTheFloor) {
    struct Case {
        const char* name;
        std::vector<Columns> detections; // all on one photo of the case's catalog
        // images, imagesToReview, detections, validated, validatedPhotos, analyzed, withoutAnimals,
        // waiting, waitingSpecies
        std::array<std::int64_t, 9> expected;
        // Kept last with a default, so a row can leave it out; the final row alone sets it to
        // false.
        bool analysed = true; // false: no detector has seen the photo (no analyzed_at)
    };
    // Two rows show how photos and detections part. One validated and one overridden detection
    // give 2 detections, 2 validated and 1 validated photo. One validated beside one still to
    // review gives 2 detections and 1 validated, but 0 validated photos and 1 photo to review: a
    // single open detection keeps the photo from counting as validated.
    const Case cases[] = {
        // A box no species model has named yet is no evidence of an animal, nor of none.
        {"empty candidates, to review",
         {{{"candidates", "[]"}, {"state", "to_review"}}},
         {0, 0, 0, 0, 0, 1, 0, 0, 1}},
        {"JSON null candidates, to review",
         {{{"candidates", "null"}, {"state", "to_review"}}},
         {0, 0, 0, 0, 0, 1, 0, 0, 1}},
        {"waiting box beside a rejected one",
         {{{"candidates", std::nullopt}, {"state", "to_review"}},
          {{"state", "rejected"}, {"candidates", CANDIDATES}}},
         {0, 0, 0, 0, 0, 1, 0, 0, 1}},
        {"waiting box beside an identified one",
         {{{"candidates", std::nullopt}, {"state", "to_review"}},
          {{"state", "to_review"}, {"candidates", CANDIDATES}}},
         {1, 1, 1, 0, 0, 1, 0, 0, 0}},
        {"waiting box below the floor",
         {{{"candidates", "[]"}, {"state", "to_review"}, {"rtdetr_confidence", 0.4}}},
         {0, 0, 0, 0, 0, 1, 1, 0, 0}},
        // Drawn by hand, held back by a gate, or given up on: no species model will name it.
        {"box drawn by hand",
         {{{"candidates", std::nullopt}, {"state", "to_review"}, {"manual", true}}},
         {0, 0, 0, 0, 0, 1, 1, 0, 0}},
        {"box held back by the blur gate",
         {{{"candidates", std::nullopt}, {"state", "to_review"}, {"blur_gated", true}}},
         {0, 0, 0, 0, 0, 1, 1, 0, 0}},
        {"box after three failed attempts",
         {{{"candidates", std::nullopt}, {"state", "to_review"}, {"bioclip_attempts", 3}}},
         {0, 0, 0, 0, 0, 1, 1, 0, 0}},
        {"empty candidates with a validated species",
         {{{"candidates", "[]"}, {"state", "to_review"}, {"validated_species", "Pica pica"}}},
         {1, 1, 1, 0, 0, 1, 0, 0, 0}},
        {"validated below the floor",
         {{{"state", "validated"}, {"rtdetr_confidence", 0.4}, {"candidates", CANDIDATES}}},
         {0, 0, 0, 0, 0, 1, 1, 0, 0}},
        {"validated without candidates or confidence",
         {{{"state", "validated"}, {"rtdetr_confidence", std::nullopt}}},
         {1, 0, 1, 1, 1, 1, 0, 0, 0}},
        {"rejected with candidates",
         {{{"state", "rejected"}, {"candidates", CANDIDATES}}},
         {0, 0, 0, 0, 0, 1, 1, 0, 0}},
        {"validated and overridden",
         {{{"state", "validated"}, {"candidates", CANDIDATES}},
          {{"state", "overridden"}, {"candidates", CANDIDATES}}},
         {1, 0, 2, 2, 1, 1, 0, 0, 0}},
        {"validated and one to review",
         {{{"state", "validated"}, {"candidates", CANDIDATES}},
          {{"state", "to_review"}, {"candidates", CANDIDATES}}},
         {1, 1, 2, 1, 0, 1, 0, 0, 0}},
        {"no detection", {}, {0, 0, 0, 0, 0, 1, 1, 0, 0}},
        {"waiting for the detector", {}, {0, 0, 0, 0, 0, 1, 0, 1, 0}, false},
    };
    db::Connection conn = stats_tests::migrated();
    // All cases are stored before the first count, so each query by catalog runs among the other
    // cases' rows and must keep them out.
    for (const Case& c : cases) {
        // Both arms are db::Param: with a bare nullptr the conditional would have the type of a
        // character pointer, and the missing time would not be passed as an explicit null
        // parameter.
        const auto photo =
            add_photo(conn, {{"lr_id", c.name},
                             {"catalog", c.name},
                             {"analyzed_at", c.analysed ? db::Param("2024-06-01 10:00:00")
                                                        : db::Param(nullptr)}});
        // Taken by value because a confidence may be appended, while the cases are const.
        for (Columns columns : c.detections) {
            // A case that says nothing of the confidence gets 0.9, well above the floor of 0.5. An
            // explicit null counts as said, so "validated without candidates or confidence" keeps
            // its null.
            if (std::none_of(columns.begin(), columns.end(),
                             [](const auto& col) { return col.first == "rtdetr_confidence"; }))
                columns.emplace_back("rtdetr_confidence", 0.9);
            add_detection(conn, photo, columns);
        }
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The floor of 0.5 lies between the 0.4 of the "below the floor" cases and the default of
        // 0.9.
        auto counts = server::core_counts(conn, std::string(c.name), 0.5f);
        // Fatal, since the next statement dereferences the result.
        ASSERT_TRUE(counts) << counts.error().message;
        // The order must be that of the list beside `expected`; two members swapped here would be
        // checked against each other's numbers.
        const std::array<std::int64_t, 9> got{
            counts->photos_with_animals,    counts->photos_to_review, counts->counted_detections,
            counts->validated_detections,   counts->validated_photos, counts->total_photos,
            counts->photos_without_animals, counts->waiting_photos,   counts->waiting_species_photos};
        EXPECT_EQ(got, c.expected);
    }
    // Without a catalog the counts run over all the cases together, so the totals below change
    // whenever a case is added or altered.
    auto all = server::core_counts(conn, std::nullopt, 0.5f);
    ASSERT_TRUE(all);
    // Each case adds exactly one photo, and the one no detector has seen is part of the total too.
    EXPECT_EQ(all->total_photos, static_cast<std::int64_t>(std::size(cases)));
    // The sum of the third column: 1 + 1 + 1 from three cases with one counted detection, and 2 +
    // 2 from the last two with detections.
    EXPECT_EQ(all->counted_detections, 7);
    EXPECT_EQ(all->waiting_photos, 1);
    // The first three cases. In the fourth the waiting box shares its photo with an identified
    // one, so that photo is not waiting.
    EXPECT_EQ(all->waiting_species_photos, 3);
}

/// A store whose detections lack the confidence column, so every count statement fails.
db::Connection damaged() {
    auto database = db::Database::open_memory(testing_support::small_db_options());
    auto conn = db::Connection::connect(*database);
    // The detections table stays empty: naming an absent column fails the statement itself,
    // without a row to read. The throw keeps a failed set-up from passing for the failure the
    // tests expect.
    if (!conn || !conn->exec("CREATE TABLE sessions (id BIGINT, catalog TEXT, started_at "
                             "TIMESTAMP); CREATE TABLE images (id BIGINT, catalog TEXT, "
                             "session_id BIGINT); CREATE TABLE detections (id BIGINT, image_id "
                             "BIGINT, session_id BIGINT); INSERT INTO sessions VALUES (1, 'A', "
                             "NULL); INSERT INTO images VALUES (1, 'A', 1)"))
        throw std::runtime_error("damaged store");
    // The dereferenced wrapper is an lvalue, so the connection has to be moved out explicitly.
    return std::move(*conn);
}

TEST(CoreCounts, AStatementThatCannotRunIsAnError) {
    db::Connection conn = damaged();
    auto counts = server::core_counts(conn, std::nullopt, 0.5f);
    ASSERT_FALSE(counts);
    // Looking for the column's name ties the error to the absent confidence column and not to some
    // other failure.
    EXPECT_NE(counts.error().message.find("rtdetr_confidence"), std::string::npos)
        << counts.error().message;
}

TEST(SessionRows, ListsSessionsNewestFirstWithTheirCounts) {
    db::Connection conn = stats_tests::migrated();
    // Returns the id the database gave, so no expectation relies on fixed ids. A null start passes
    // through the cast as null.
    auto session = [&](const db::Param& catalog, const db::Param& started) {
        auto rows = conn.execute(
            "INSERT INTO sessions (catalog, started_at) VALUES (?, CAST(? AS TIMESTAMP)) "
            "RETURNING id",
            {catalog, started});
        return *rows->get_int64(0, 0);
    };
    // Inserted oldest first, so the expected order is not the order of insertion.
    const auto a_old = session("A", "2024-01-01 08:00:00");
    const auto a_new = session("A", "2024-02-01 08:00:00");
    const auto b = session("B", "2024-03-01 08:00:00");
    const auto bare = session(std::nullopt, std::nullopt);
    const auto p1 = add_photo(conn, {{"lr_id", "p1"}, {"catalog", "A"}, {"session_id", a_new}});
    const auto p2 = add_photo(conn, {{"lr_id", "p2"}, {"catalog", "A"}, {"session_id", a_new}});
    // Without a detection this photo raises "analyzed" to 3, while "photos" stays at 2.
    add_photo(conn, {{"lr_id", "p3"}, {"catalog", "A"}, {"session_id", a_new}});
    // Of these five the first two count, as a null confidence does not fall below the floor. With
    // the one on p2 that makes 3 detections on 2 photos.
    for (const Columns& d : std::vector<Columns>{
             {{"candidates", CANDIDATES}, {"rtdetr_confidence", 0.9}},
             {{"candidates", CANDIDATES}, {"rtdetr_confidence", std::nullopt}},
             {{"candidates", CANDIDATES}, {"rtdetr_confidence", 0.2}}, // below the floor
             {{"candidates", "[]"}, {"rtdetr_confidence", 0.9}},       // not identified
             {{"candidates", CANDIDATES}, {"state", "rejected"}}}) {
        Columns columns = d;
        columns.emplace_back("session_id", a_new);
        add_detection(conn, p1, columns);
    }
    add_detection(conn, p2, {{"candidates", CANDIDATES}, {"session_id", a_new}});

    const nlohmann::json of_a = server::session_rows(conn, std::string("A"), 0.5f);
    // The older session has no photo and still gets a row, with zeros. Comparing parsed values
    // leaves the order of keys out of the matter.
    EXPECT_EQ(of_a,
              nlohmann::json::parse(R"([
        {"analyzed": 3, "catalog": "A", "detections": 3, "id": )" +
                                    std::to_string(a_new) +
                                    R"(, "photos": 2, "startedAt": "2024-02-01 08:00:00"},
        {"analyzed": 0, "catalog": "A", "detections": 0, "id": )" +
                                    std::to_string(a_old) +
                                    R"(, "photos": 0, "startedAt": "2024-01-01 08:00:00"}])"));

    const nlohmann::json all = server::session_rows(conn, std::nullopt, 0.5f);
    // Fatal, because indexing a const array past its end is undefined.
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[0]["id"], b);
    // Found by id, so the test does not fix where a session without a start is sorted.
    const auto bare_row = std::find_if(
        all.begin(), all.end(), [&](const nlohmann::json& row) { return row["id"] == bare; });
    ASSERT_NE(bare_row, all.end());
    // The two nulls come out differently: the catalog as an empty text, the start as JSON null.
    EXPECT_EQ((*bare_row)["catalog"], "");
    EXPECT_TRUE((*bare_row)["startedAt"].is_null());

    EXPECT_EQ(server::session_rows(conn, std::string("none"), 0.5f), nlohmann::json::array());
}

// The damaged store does hold a session, so the empty array stems from the failed statement.
// Callers get the same answer for a failure as for a catalog without sessions.
TEST(SessionRows, AStatementThatCannotRunGivesNoRows) {
    db::Connection conn = damaged();
    EXPECT_EQ(server::session_rows(conn, std::nullopt, 0.5f), nlohmann::json::array());
}

} // namespace
