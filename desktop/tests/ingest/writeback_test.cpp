// What a photo's classification stores: candidates text, kept embeddings with the stacks
// switch, the photo vote over stored candidates, breeds with a hand-set breed, aesthetics.
#include "desktop/ingest/aesthetics_store.hpp"
#include "desktop/ingest/breed_writeback.hpp"
#include "desktop/ingest/classify_writeback.hpp"
#include "desktop/ingest/photo_vote_apply.hpp"

#include "core/tests/support/detection_store.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/tests/server/state_fixture.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace writeback_test {

using bioclip::SpeciesResult;

// Taxonomy and catalogue id are the same for every candidate, as the tests tell candidates apart
// by label and scores. An empty `embedding` leaves the pointer null instead of pointing at an
// empty vector.
SpeciesResult candidate(std::string label, float confidence, float cosine,
                        std::vector<float> embedding = {}) {
    SpeciesResult r;
    r.label = std::move(label);
    r.taxonomy = R"({"kingdom":"Animalia"})";
    r.confidence = confidence;
    r.cosine = cosine;
    r.catalog_id = 1;
    if (!embedding.empty()) r.embedding = std::make_shared<const std::vector<float>>(std::move(embedding));
    return r;
}

// A failed query, which also fails the test, and a result without rows both give nullopt. Numbers
// are cast to VARCHAR in the SQL because the value is read as text.
std::optional<std::string> text_at(db::Connection& conn, const std::string& sql) {
    auto rows = conn.query(sql);
    EXPECT_TRUE(rows) << rows.error().message;
    if (!rows || rows->row_count() == 0) return std::nullopt;
    return rows->get_text(0, 0);
}

/// Three look-alike birds: the first uncertain between X and Y, the others sure of Y.
std::vector<server::VoteAnimal> bird_flock(const std::vector<std::int64_t>& ids) {
    // The top candidates share one vector, so their similarity is the highest possible. The first
    // box is nearly tied, 0.50 against 0.47, which leaves room for a move. Its second label is "Y
    // (Why)" while the others say plain "Y", so the votes count for it only if the part in
    // brackets is ignored.
    const std::vector<float> e = {1.0f, 0.0f};
    return {
        {"bird", ids[0], {candidate("X (Ex)", 0.50f, 0.60f, e), candidate("Y (Why)", 0.47f, 0.59f),
                          candidate("Z", 0.03f, 0.2f)}},
        {"bird", ids[1], {candidate("Y", 0.9f, 0.9f, e), candidate("Z", 0.1f, 0.1f)}},
        {"bird", ids[2], {candidate("Y", 0.8f, 0.9f, e), candidate("Z", 0.1f, 0.1f)}},
    };
}

/// A photo with three boxes; their ids.
std::vector<std::int64_t> three_boxes(db::Connection& conn, const testing_support::Columns& photo) {
    const auto image = testing_support::add_photo(conn, photo);
    // A braced list is evaluated from left to right, so the ids come in order of insertion and
    // ids[0] is the uncertain bird of bird_flock.
    return {testing_support::add_detection(conn, image, {}),
            testing_support::add_detection(conn, image, {}),
            testing_support::add_detection(conn, image, {})};
}

} // namespace writeback_test

using namespace writeback_test;
using testing_support::add_detection;
using testing_support::add_photo;

TEST(ClassifyWriteback, CandidatesText) {
    // No candidates give the JSON text "null" here, but classify_writeback answers nullopt, so the
    // two must not be swapped for an empty result.
    EXPECT_EQ(server::candidates_to_store({}), "null");
    EXPECT_EQ(server::classify_writeback({}), std::nullopt);
    const std::vector<SpeciesResult> one = {candidate("A", 0.5f, 0.75f, {1.0f})};
    const std::string text = server::candidates_to_store(one);
    // The taxonomy is held as JSON text in the candidate and must be nested as an object; stored
    // as a string, it would appear here with escaped quotes. The search for a space shows that the
    // text is compact, which the LIKE pattern in the photo vote test also relies on.
    EXPECT_TRUE(text.starts_with(R"([{"label":"A","taxonomy":{"kingdom":"Animalia"})")) << text;
    EXPECT_EQ(text.find(' '), std::string::npos);
    EXPECT_EQ(server::classify_writeback(one), text);
}

TEST(ClassifyWriteback, TakesThesaurus) {
    struct Case {
        const char* kind;
        bool takes;
    };
    static const Case cases[] = {{"lightroom", true}, {"independent", true}, {"folder", true},
                                 {"havrel", true},    {"apple", false},      {"lrcloud", false},
                                 {"google", false}};
    // EXPECT lets the loop go on after a mismatch, and the streamed kind says which one failed.
    for (const auto& c : cases) EXPECT_EQ(server::takes_thesaurus(c.kind), c.takes) << c.kind;
}

TEST(ClassifyWriteback, KeptEmbeddingsFollowTheStacksSetting) {
    for (const bool stacks_on : {true, false}) {
        server_tests::MigratedDb fixture;
        // Stored before create(), because the state takes the switch from the database when it is
        // built.
        fixture.set("stacks_enabled", stacks_on ? "1" : "0");
        auto created = fixture.create();
        auto* app = created.state.app();
        ASSERT_NE(app, nullptr);
        EXPECT_EQ(app->stack_settings.enabled(), stacks_on);
        auto guard = app->db.writer.lock();
        // Only 5 is in both lists. 6 has candidates but no embedding, and 7 has an embedding but
        // no candidates, so one row is expected with the switch on and none with it off.
        const std::vector<std::pair<std::int64_t, std::string>> stored = {{5, "[]"}, {6, "[]"}};
        std::vector<std::pair<std::int64_t, std::vector<float>>> embeddings = {
            {5, {1.0f, 2.0f}}, {7, {3.0f}}};
        ASSERT_TRUE(server::keep_embeddings(created.state, guard.conn(), stored, embeddings));
        auto rows = guard.conn().query("SELECT detection_id, model FROM detection_embeddings");
        ASSERT_TRUE(rows);
        if (stacks_on) {
            ASSERT_EQ(rows->row_count(), 1u); // 7 has no stored candidates
            EXPECT_EQ(rows->get_int64(0, 0), 5);
            EXPECT_EQ(rows->get_text(0, 1), "bioclip-2.5-vith14");
        } else {
            EXPECT_EQ(rows->row_count(), 0u);
        }
    }
}

TEST(ClassifyWriteback, FailedEmbeddingStoreIsReturned) {
    server_tests::MigratedDb fixture;
    ASSERT_TRUE(fixture.conn->query("DROP TABLE detection_embeddings"));
    const std::vector<std::pair<std::int64_t, std::string>> stored = {{5, "[]"}};
    // This variant takes the switch as an argument and needs no server state. It must be true
    // here: switched off, nothing would be written and the dropped table would not be noticed.
    auto done = server::keep_embeddings_if(true, *fixture.conn, stored, {{5, {1.0f}}});
    EXPECT_FALSE(done);
}

TEST(PhotoVoteApply, WritesTheMovedCandidateFirst) {
    server_tests::MigratedDb fixture;
    auto& conn = *fixture.conn;
    fixture.set("photo_vote_enabled", "1");
    const auto ids = three_boxes(conn, {{"lr_id", "p1"}});
    auto written = server::photo_vote_apply(conn, "p1", bird_flock(ids), ids);
    ASSERT_TRUE(written) << written.error().message;
    // One box is written: the other two already have Y in front and need no move.
    EXPECT_EQ(*written, 1u);
    auto geo = text_at(conn, "SELECT candidates_geo FROM detections WHERE id = " + std::to_string(ids[0]));
    ASSERT_TRUE(geo);
    const auto array = nlohmann::json::parse(*geo);
    ASSERT_EQ(array.size(), 3u);
    EXPECT_EQ(array[0]["label"], "Y (Why)");
    // The moved box doesn't vote for itself, so three animals give 2 votes of 2. "was" and
    // "wasConfidence" keep the label and confidence that stood first before the move.
    EXPECT_EQ(array[0]["photoVote"],
              (nlohmann::json{{"of", 2}, {"votes", 2}, {"was", "X (Ex)"}, {"wasConfidence", 0.5}}));
    // The displaced candidates keep their order behind the moved one: X, Y, Z becomes Y, X, Z.
    EXPECT_EQ(array[1]["label"], "X (Ex)");
    EXPECT_EQ(array[2]["label"], "Z");
    // Comparing parsed JSON ignores key order and spacing, so the stored text is checked too.
    // 0.50f is exact in binary and prints as 0.5 after widening to double.
    EXPECT_TRUE(geo->find(R"j("photoVote":{"of":2,"votes":2,"was":"X (Ex)","wasConfidence":0.5})j") !=
                std::string::npos)
        << *geo;

    // The count is that of the changed rows, here the single box that carried a vote. The pattern
    // that follows has no space after the colon, as in the stored text.
    auto cleared = server::photo_vote_clear(conn);
    ASSERT_TRUE(cleared);
    EXPECT_EQ(*cleared, 1u);
    EXPECT_EQ(text_at(conn, "SELECT count(*)::VARCHAR FROM detections WHERE candidates_geo LIKE "
                            "'%\"photoVote\":{%'"),
              "0");
}

TEST(PhotoVoteApply, MoveToTheThirdCandidate) {
    server_tests::MigratedDb fixture;
    auto& conn = *fixture.conn;
    fixture.set("photo_vote_enabled", "1");
    const auto ids = three_boxes(conn, {{"lr_id", "p1"}});
    auto animals = bird_flock(ids);
    // Both sure birds now say Z, which the first box holds in third place with a confidence of
    // 0.03. The low confidence doesn't stop the move; Z goes to the front and the other two slide
    // down one place, X before Y.
    for (std::size_t i = 1; i < 3; ++i) animals[i].candidates[0].label = "Z";
    ASSERT_TRUE(server::photo_vote_apply(conn, "p1", animals, ids));
    const auto array = nlohmann::json::parse(
        *text_at(conn, "SELECT candidates_geo FROM detections WHERE id = " + std::to_string(ids[0])));
    ASSERT_EQ(array.size(), 3u);
    EXPECT_EQ(array[0]["label"], "Z");
    EXPECT_TRUE(array[0].contains("photoVote"));
    EXPECT_EQ(array[1]["label"], "X (Ex)");
    EXPECT_EQ(array[2]["label"], "Y (Why)");
}

TEST(PhotoVoteApply, Refusals) {
    struct Case {
        const char* name;
        std::optional<std::string> setting;
        testing_support::Columns photo;
        std::size_t animals;
    };
    // Each row breaks one condition and keeps the others as in the tests that do move a candidate.
    // The setting must be the text "1", and three animals are the fewest that voted in these
    // tests. In the last row the store holds photo "other" while the call asks for "p1".
    const Case cases[] = {
        {"setting absent", std::nullopt, {{"lr_id", "p1"}}, 3},
        {"setting not exactly 1", "true", {{"lr_id", "p1"}}, 3},
        {"two animals", "1", {{"lr_id", "p1"}}, 2},
        {"a placed photo", "1", {{"lr_id", "p1"}, {"lat", 48.0}, {"lon", 2.0}}, 3},
        {"a photo with a country", "1", {{"lr_id", "p1"}, {"country", "France"}}, 3},
        {"unknown photo", "1", {{"lr_id", "other"}}, 3},
    };
    for (const auto& c : cases) {
        server_tests::MigratedDb fixture;
        auto& conn = *fixture.conn;
        if (c.setting) fixture.set("photo_vote_enabled", *c.setting);
        const auto ids = three_boxes(conn, c.photo);
        auto animals = bird_flock(ids);
        animals.resize(c.animals);
        auto written = server::photo_vote_apply(conn, "p1", animals, ids);
        // A refusal is a successful call that writes 0 rows, not an error. The boxes start without
        // candidates_geo, so a value in that column would be a write that shouldn't have happened.
        ASSERT_TRUE(written) << c.name;
        EXPECT_EQ(*written, 0u) << c.name;
        EXPECT_EQ(text_at(conn, "SELECT count(*)::VARCHAR FROM detections WHERE candidates_geo IS "
                                "NOT NULL"),
                  "0")
            << c.name;
    }
}

TEST(StoreBreeds, HandSetBreedKeepsItsValues) {
    server_tests::MigratedDb fixture;
    auto& conn = *fixture.conn;
    const auto image = add_photo(conn, {{"lr_id", "p1"}});
    const auto manual = add_detection(
        conn, image, {{"breed", "beagle"}, {"breed_prob", 1.0}, {"breed_manual", true}});
    const auto automatic = add_detection(conn, image, {});
    // Both boxes get a new result, but for the one marked breed_manual just the alternatives are
    // replaced: it stays "beagle" at 1.0 and its list becomes the akita one.
    const std::vector<server::BreedRow> rows = {
        {manual, {"akita", 0.7f, R"([{"label":"akita","p":0.7}])"}},
        {automatic, {"pug", 0.6f, R"([{"label":"pug","p":0.6}])"}}};
    ASSERT_TRUE(server::store_breeds(conn, rows));
    auto read = conn.query("SELECT breed, breed_prob, breed_alts FROM detections ORDER BY id");
    ASSERT_TRUE(read);
    EXPECT_EQ(read->get_text(0, 0), "beagle");
    EXPECT_EQ(read->get_double(0, 1), 1.0);
    EXPECT_EQ(read->get_text(0, 2), R"([{"label":"akita","p":0.7}])");
    EXPECT_EQ(read->get_text(1, 0), "pug");
    // 0.6f widened to double isn't exactly 0.6, hence the tolerance; the 1.0 above is exact and
    // can be compared directly.
    EXPECT_NEAR(*read->get_double(1, 1), 0.6, 1e-6);
    // An empty list is accepted and counts as success.
    ASSERT_TRUE(server::store_breeds(conn, {}));
}

TEST(Aesthetics, NullOnlyNeverOverwritesAScore) {
    server_tests::MigratedDb fixture;
    auto& conn = *fixture.conn;
    const auto image = add_photo(conn, {{"lr_id", "p1"}});
    const testing_support::Columns box = {{"bbox_x", 0.1}, {"bbox_y", 0.1}, {"bbox_w", 0.5},
                                          {"bbox_h", 0.5}};
    // Adds a box at the same place with some extra columns; without them the score stays NULL.
    auto with = [&](testing_support::Columns extra) {
        auto c = box;
        c.insert(c.end(), extra.begin(), extra.end());
        return add_detection(conn, image, c);
    };
    const auto unscored = with({});
    const auto zero = with({{"aesthetics_score", 0.0}});
    const auto scored = with({{"aesthetics_score", 0.7}, {"rtdetr_confidence", 0.9}});
    (void)scored;

    // With null_only, just the box without a score is chosen. Without it the box at 0.0 is chosen
    // as well, which makes two, and the one at 0.7 is left out both times.
    const auto null_rows = server::aesthetics_rows(conn, "p1", true);
    ASSERT_EQ(null_rows.size(), 1u);
    EXPECT_EQ(null_rows[0].id, unscored);
    // The box was stored without a detector confidence, and 1.0 stands in for it.
    EXPECT_FLOAT_EQ(null_rows[0].confidence, 1.0f);
    EXPECT_FLOAT_EQ(null_rows[0].box.w, 0.5f);
    EXPECT_EQ(server::aesthetics_rows(conn, "p1", false).size(), 2u);
    EXPECT_TRUE(server::aesthetics_rows(conn, "nope", false).empty());

    // With null_only the zero-scored box is left alone even when named.
    const std::vector<std::pair<std::int64_t, aesthetics::AestheticsScore>> scores = {
        {unscored, {"sharp", 0.4f, 250.0f}}, {zero, {"soft", 0.3f, 100.0f}}};
    auto n = server::write_aesthetics(conn, scores, true);
    ASSERT_TRUE(n) << n.error().message;
    EXPECT_EQ(*n, 1u);
    // Unlike the selection above, this write doesn't skip boxes that have a score: `unscored` got
    // 0.4 from the first call and is written again, which makes 2 with `zero`.
    n = server::write_aesthetics(conn, scores, false);
    ASSERT_TRUE(n);
    EXPECT_EQ(*n, 2u);
    EXPECT_EQ(text_at(conn, "SELECT focus_label FROM detections WHERE id = " + std::to_string(zero)),
              "soft");
    EXPECT_EQ(server::write_aesthetics(conn, {}, true), 0u);

    const auto pixels = std::vector<std::uint8_t>(32 * 32 * 4, 128);
    const auto fresh = with({});
    // By now the earlier boxes have scores of 0.4, 0.3 and 0.7, so null_only leaves just `fresh`
    // and the count is 1. The buffer holds four bytes per pixel, 32 * 32 * 4.
    EXPECT_EQ(server::store_aesthetics_for_image(conn, "p1", pixels, 32, 32, true), 1u);
    EXPECT_NE(text_at(conn, "SELECT aesthetics_score::VARCHAR FROM detections WHERE id = " +
                                std::to_string(fresh)),
              std::nullopt);
}
