// The catch-up passes over stored analyses: aesthetics from the thumbnails (also on request),
// the taxonomy of validated species, and the sliced rescale of stored confidences.
#include "desktop/models/analysis_backfills.hpp"

#include "core/inference/jpeg.hpp"
#include "core/lrcat/safe_lr_id.hpp"
#include "core/tests/support/detection_store.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/routes.hpp"
#include "desktop/thumbnails/thumb_files.hpp"
#include "desktop/tests/server/server_test_support.hpp"
#include "desktop/tests/server/state_fixture.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace analysis_backfills_test {

using testing_support::add_detection;
using testing_support::add_photo;

// A textured 96 x 64 JPEG thumbnail for `lr_id` in the state's thumbnails folder.
void write_thumbnail(const std::filesystem::path& thumbs, const std::string& lr_id) {
    // Three bytes per pixel, so 96 * 64 * 3 = 18432 bytes, the size the encoder is told through
    // the width and height below.
    std::vector<std::uint8_t> rgb(96 * 64 * 3);
    // The byte value steps by 37 and wraps at 251 (0, 37, 74 ... 222, 8), so neighbouring bytes
    // differ and the picture is not one flat colour.
    for (std::size_t i = 0; i < rgb.size(); ++i)
        rgb[i] = static_cast<std::uint8_t>((i * 37) % 251);
    auto jpeg = inference::encode_jpeg_rgb(rgb, 96, 64, 90);
    // ASSERT_ macros return from the enclosing void function, so a failure here ends this helper
    // while the calling test goes on.
    ASSERT_TRUE(jpeg);
    // The file name is built from safe_lr_id and not from the raw id: an id such as "a/1" holds a
    // slash, which a path would read as a folder.
    ASSERT_TRUE(server::write_thumb_file(
        server::thumb_path_for(thumbs, lrcat::safe_lr_id(lr_id), false),
        std::string(jpeg->begin(), jpeg->end())));
}

// Label "a" starts with confidence 0.2 and "b" has none. The rescale tests look for "a" to move to
// about 0.9929, or for this exact text to survive, so changing a cosine here changes the number
// expected there.
const char* kCandidates =
    R"([{"label":"a","cosineSimilarity":0.8,"confidence":0.2},{"label":"b","cosineSimilarity":0.7}])";

class Backfills : public ::testing::Test {
protected:
    // The members below are already constructed when this body runs, and it runs before any test
    // calls start().
    Backfills() { server_tests::test_home(); }

    // Tests put their rows in through db_.conn first and then call this. It has to come before
    // app(), state(), text_of() and setting(), which all dereference created_, an empty optional
    // until now.
    void start(std::optional<taxonomy::TaxonomyDb> taxonomy = std::nullopt) {
        created_.emplace(db_.create({}, {}, std::move(taxonomy)));
        // The router is built from the state, so created_ must be filled first.
        router_.emplace(server::build_router(created_->state));
    }
    server::AppState& app() { return *created_->state.app(); }
    const server::ServerState& state() { return created_->state; }

    // Gives the first cell of the first row. An empty result means no row, an SQL NULL or a failed
    // query; the failed query also marks the test as failed. It takes the writer lock itself, so
    // the tests call it while holding no guard on this database.
    std::optional<std::string> text_of(const std::string& sql) {
        auto writer = app().db.writer.lock();
        auto rows = writer->execute(sql);
        // The streamed message is evaluated only when the check fails, so error() is not asked of
        // a successful result.
        EXPECT_TRUE(rows) << rows.error().message;
        if (!rows || rows->row_count() == 0) return std::nullopt;
        return rows->get_text(0, 0);
    }
    // A missing row becomes the text "<unset>", which lets a test compare for "not written" as
    // plainly as for a value. The key is pasted into the SQL, so it must hold no quote.
    std::string setting(const std::string& key) {
        return text_of("SELECT value FROM settings WHERE key = '" + key + "'").value_or("<unset>");
    }

    // Destruction runs from the bottom up: the router goes before the state it was built from, and
    // the state before the database fixture that created it.
    server_tests::MigratedDb db_;
    testing_support::TempDir taxonomy_dir_;
    std::optional<server::CreatedState> created_;
    std::optional<server::Router> router_;
};

// Four boxes cover the choices: no score, a score of 0.0, a real score, and no score on a photo
// without a thumbnail file. Only the first two may be scored.
TEST_F(Backfills, AestheticsOnRequestScoresMissingAndZeroScores) {
    auto photo = add_photo(*db_.conn, {{"lr_id", "a/1"}});
    auto no_thumb = add_photo(*db_.conn, {{"lr_id", "b:2"}});
    // Takes the columns by value and returns them with a box added, starting at 0.1 and 0.6 wide
    // and high. Taken as fractions of the 96 x 64 thumbnail that is roughly 58 x 38 pixels.
    const auto box = [](testing_support::Columns more) {
        more.insert(more.end(), {{"bbox_x", 0.1}, {"bbox_y", 0.1}, {"bbox_w", 0.6}, {"bbox_h", 0.6}});
        return more;
    };
    const auto missing = add_detection(*db_.conn, photo, box({}));
    const auto zero = add_detection(*db_.conn, photo, box({{"aesthetics_score", 0.0}}));
    const auto kept = add_detection(*db_.conn, photo, box({{"aesthetics_score", 0.42}}));
    const auto skipped = add_detection(*db_.conn, no_thumb, box({}));
    // The rows are in place by now, and the thumbnail has to wait until after this call because
    // its folder is read from the running state.
    start();
    write_thumbnail(app().thumbs_dir, "a/1");

    auto answer = server_tests::call(*router_, "POST", "/aesthetics/recompute",
                                     {{"authorization", server_tests::bearer()}});
    EXPECT_EQ(answer.status, 200);
    // The two detections are `missing` and `zero`, both on photo "a/1", hence one image. Neither
    // `kept` nor the box on "b:2" adds to the counts.
    EXPECT_EQ(answer.body, R"({"detections":2,"images":1,"ok":true})");
    EXPECT_EQ(setting("aesthetics_backfilled"), "1");
    for (auto id : {missing, zero}) {
        auto score = text_of("SELECT aesthetics_score::VARCHAR FROM detections WHERE id = " +
                             std::to_string(id));
        ASSERT_TRUE(score) << id;
        // A stored 0.0 counts as not yet scored, so a new score must differ from it; otherwise the
        // second request below would pick the box up again.
        EXPECT_NE(std::stod(*score), 0.0);
    }
    EXPECT_EQ(text_of("SELECT aesthetics_score::VARCHAR FROM detections WHERE id = " +
                      std::to_string(kept)),
              "0.42");
    EXPECT_EQ(text_of("SELECT aesthetics_score::VARCHAR FROM detections WHERE id = " +
                      std::to_string(skipped)),
              std::nullopt);

    // Nothing left to score: still answered and marked.
    answer = server_tests::call(*router_, "POST", "/aesthetics/recompute",
                                {{"authorization", server_tests::bearer()}});
    // The box on "b:2" still has no score, yet both counts are 0: a photo without a thumbnail file
    // is left out and does not turn the answer into an error.
    EXPECT_EQ(answer.body, R"({"detections":0,"images":0,"ok":true})");
}

TEST_F(Backfills, ValidatedTaxonomyFillsMissingSpeciesRanks) {
    auto photo = add_photo(*db_.conn, {{"lr_id", "p1"}});
    // Both decided states, validated and overridden, are filled; a box still to review is not,
    // even with the same species name.
    const auto known = add_detection(*db_.conn, photo,
                                     {{"state", "validated"}, {"validated_species", "Parus major"}});
    // A taxonomy holding only the genus counts as incomplete and is replaced by the full set of
    // ranks.
    const auto partial = add_detection(*db_.conn, photo,
                                       {{"state", "overridden"},
                                        {"validated_species", "Parus major"},
                                        {"validated_taxonomy", R"({"genus":"Parus"})"}});
    const auto unknown = add_detection(
        *db_.conn, photo, {{"state", "validated"}, {"validated_species", "Nobody knows"}});
    const auto review = add_detection(
        *db_.conn, photo, {{"state", "to_review"}, {"validated_species", "Parus major"}});

    {
        // No taxonomy open: nothing done, the start-up run leaves the mark unwritten.
        server_tests::MigratedDb other;
        auto created = other.create();
        // An empty optional says that no taxonomy was there to ask, which differs from 0, the
        // answer when it was asked and nothing changed.
        EXPECT_EQ(server::run_validated_taxonomy_backfill(created.state), std::nullopt);
        // The callable turns the empty optional into an error. The task still returns true, but
        // the error keeps it from writing its mark, as the count of 0 below shows.
        EXPECT_TRUE(server::run_validated_taxonomy_backfill_task(created.state, [&]() -> Result<std::uint64_t> {
            auto count = server::run_validated_taxonomy_backfill(created.state);
            if (!count) return fail(Errc::unavailable, "no taxonomy");
            return *count;
        }));
        auto writer = created.state.app()->db.writer.lock();
        auto mark = writer->execute(
            "SELECT count(*) FROM settings WHERE key = 'validated_taxonomy_backfilled_v2'");
        ASSERT_TRUE(mark);
        EXPECT_EQ(mark->get_int64(0, 0), 0);
    }

    start(server_tests::open_fixture_taxonomy(taxonomy_dir_.path()));
    EXPECT_EQ(server::run_validated_taxonomy_backfill(state()), 2u);
    // The stored text is compared byte for byte, so the ranks stand here in alphabetical key order
    // and without spaces.
    const std::string parus =
        R"({"class":"Aves","family":"Paridae","genus":"Parus","kingdom":"Animalia",)"
        R"("order":"Passeriformes","phylum":"Chordata","species":"Parus major"})";
    const auto taxonomy_of = [&](std::int64_t id) {
        return text_of("SELECT validated_taxonomy FROM detections WHERE id = " + std::to_string(id));
    };
    EXPECT_EQ(taxonomy_of(known), parus);
    EXPECT_EQ(taxonomy_of(partial), parus);
    EXPECT_EQ(taxonomy_of(unknown), std::nullopt);
    EXPECT_EQ(taxonomy_of(review), std::nullopt);
    // The unknown species is asked again, but nothing changes.
    EXPECT_EQ(server::run_validated_taxonomy_backfill(state()), 0u);
}

// With no boxes the first slice is also the last: it writes the mark and the log line, and the
// second call must not log again.
TEST_F(Backfills, RescaleOfAnEmptyDatabaseMarksOnce) {
    start();
    const std::string line = "[bioclip] stored confidences now at softmax temperature 0.5";
    // The count is taken before the first slice so that lines already in the log do not matter;
    // only the growth by one is checked.
    const auto before = server_tests::count_of(server_tests::log_text(), line);
    auto slice = server::rescale_stored_confidences_slice(state(), INT64_MIN, 2000);
    ASSERT_TRUE(slice);
    // The outer result carries an error, the inner optional the id to continue from. Empty inside
    // a success means that the end is reached.
    EXPECT_EQ(*slice, std::nullopt);
    EXPECT_EQ(setting("species_softmax_temperature"), "0.5");
    slice = server::rescale_stored_confidences_slice(state(), INT64_MIN, 2000);
    ASSERT_TRUE(slice);
    EXPECT_EQ(server_tests::count_of(server_tests::log_text(), line), before + 1);
}

TEST_F(Backfills, RescaleJournalsEachPhotoOnceAndRunsToTheEnd) {
    db_.set("species_softmax_temperature", "0.50"); // not exactly "0.5": runs
    // p2 is stored before p1 and owns the first boxes, so the journal order p1, p2 expected below
    // cannot come from insertion or box order.
    auto p2 = add_photo(*db_.conn, {{"lr_id", "p2"}});
    auto p1 = add_photo(*db_.conn, {{"lr_id", "p1"}});
    const auto a = add_detection(*db_.conn, p2, {{"candidates", kCandidates}});
    const auto b = add_detection(*db_.conn, p2, {{"candidates", kCandidates},
                                                 {"candidates_geo", kCandidates}});
    const auto c = add_detection(*db_.conn, p1, {{"candidates", kCandidates}});
    const auto odd = add_detection(*db_.conn, p1, {{"candidates", "not json"}});
    const auto empty = add_detection(*db_.conn, p1, {{"candidates", "[]"}});
    start();

    std::vector<std::int64_t> cursors;
    // The driver calls the function with a cursor until a slice reports the end. The limit it
    // offers is replaced by 3, so that five boxes need more than one slice. The pause between
    // slices is zero to keep the test quick.
    const auto slices = server::run_confidence_rescale_task(
        [&](std::int64_t cursor, std::size_t limit) -> Result<server::RescaleSlice> {
            cursors.push_back(cursor);
            auto last = server::rescale_stored_confidences_slice(state(), cursor, 3);
            (void)limit;
            if (!last) return std::unexpected(last.error());
            if (!*last) return server::RescaleSlice{};
            // True with an id asks for another slice from there; the default value above ends the
            // run.
            return server::RescaleSlice{true, **last};
        },
        std::chrono::milliseconds(0));
    EXPECT_EQ(slices, 3u); // a,b,c | odd | empty slice
    // The second slice is asked for with the last box id of the first, so the work goes on from c
    // and does not start over.
    EXPECT_EQ(cursors[1], c);
    EXPECT_EQ(setting("species_softmax_temperature"), "0.5");
    for (auto id : {a, b, c}) {
        auto text = text_of("SELECT candidates FROM detections WHERE id = " + std::to_string(id));
        ASSERT_TRUE(text);
        EXPECT_NEAR(nlohmann::json::parse(*text)[0]["confidence"].get<double>(), 0.9929189371, 1e-6);
    }
    // Only `candidates` is recomputed; the geo variant is cleared to NULL.
    EXPECT_EQ(text_of("SELECT candidates_geo FROM detections WHERE id = " + std::to_string(b)),
              std::nullopt);
    // Text that does not parse is left as it was, and it does not stop the run.
    EXPECT_EQ(text_of("SELECT candidates FROM detections WHERE id = " + std::to_string(odd)),
              "not json");
    EXPECT_EQ(text_of("SELECT candidates FROM detections WHERE id = " + std::to_string(empty)),
              "[]");
    // One journal row per photo, in photo-id order.
    auto writer = app().db.writer.lock();
    auto rows = writer->execute("SELECT lr_id, payload FROM changes WHERE kind = "
                                "'detections_changed' ORDER BY seq");
    ASSERT_TRUE(rows);
    // Three rescaled boxes give two rows: a and b share p2. The later slice with the unreadable
    // box adds no second row for p1.
    ASSERT_EQ(rows->row_count(), 2u);
    EXPECT_EQ(rows->get_text(0, 0), "p1");
    EXPECT_EQ(rows->get_text(1, 0), "p2");
    EXPECT_EQ(nlohmann::json::parse(*rows->get_text(0, 1)),
              nlohmann::json({{"reason", "softmax_temperature"}}));
}

TEST_F(Backfills, AFailingStatementLeavesTheSliceUnchangedAndUnmarked) {
    auto photo = add_photo(*db_.conn, {{"lr_id", "p1"}});
    const auto id = add_detection(*db_.conn, photo, {{"candidates", kCandidates}});
    // Without the journal table the slice's journal row cannot be written.
    ASSERT_TRUE(db_.conn->execute("DROP TABLE changes"));
    start();
    auto slice = server::rescale_stored_confidences_slice(state(), INT64_MIN, 2000);
    EXPECT_FALSE(slice);
    // The box keeps its old text, so a changed box is never stored without its journal row.
    EXPECT_EQ(text_of("SELECT candidates FROM detections WHERE id = " + std::to_string(id)),
              kCandidates);
    // With no mark written, a later run still finds the work to do.
    EXPECT_EQ(setting("species_softmax_temperature"), "<unset>");
}

} // namespace analysis_backfills_test
