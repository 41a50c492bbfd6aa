// Advanced focus of one photo's boxes with the tiny stand-in mask and eye models, over a store
// and a full state whose engine slot the test fills.
#include "desktop/ingest/focus_advanced_photo.hpp"

#include "core/focus_advanced/focus_advanced.hpp"
#include "core/tests/subject_mask/analysis_models.hpp"
#include "core/tests/support/detection_store.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/perf_metrics.hpp"
#include "desktop/tests/server/server_test_support.hpp"
#include "desktop/tests/server/state_fixture.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace focus_advanced_photo_test {

using testing_support::add_detection;
using testing_support::add_photo;
using testing_support::Columns;

constexpr std::uint32_t kWidth = 320, kHeight = 240;

// A dark background with a bright textured ellipse right of centre.
std::vector<std::uint8_t> photo_pixels() {
    // Four bytes per pixel, 307200 in all. The cast comes first so that the whole product is
    // computed in std::size_t.
    std::vector<std::uint8_t> px(std::size_t(kWidth) * kHeight * 4);
    for (std::uint32_t y = 0; y < kHeight; ++y)
        for (std::uint32_t x = 0; x < kWidth; ++x) {
            // Offsets are measured in half-axes, so a pixel is inside when the squares add up to
            // less than 1. The centre is (192, 120) with half-axes of 70.4 and 72 pixels, which
            // puts the whole ellipse inside the box (0.25, 0.1, 0.7, 0.85) that most tests use: x
            // from 80 to 304, y from 24 to 228.
            const double dx = (double(x) - 0.6 * kWidth) / (0.22 * kWidth);
            const double dy = (double(y) - 0.5 * kHeight) / (0.3 * kHeight);
            std::uint8_t* p = px.data() + (std::size_t(y) * kWidth + x) * 4;
            if (dx * dx + dy * dy < 1.0) {
                // A checkerboard of 2 by 2 pixel squares gives the subject hard edges all over.
                // With t at 150 or more, the subtractions below stay at 90 or above and cannot
                // wrap.
                const std::uint8_t t = ((x / 2 + y / 2) % 2) ? 255 : 150;
                p[0] = t, p[1] = std::uint8_t(t - 20), p[2] = std::uint8_t(t - 60);
            } else {
                // The background rises slowly, red from 20 to 39 and blue from 25 to 39, so it
                // stays darker than the darkest subject channel and has no sharp edge.
                p[0] = std::uint8_t(20 + x / 16), p[1] = 30, p[2] = std::uint8_t(25 + y / 16);
            }
            p[3] = 255;
        }
    return px;
}

// Samples recorded so far of the mask stage of the advanced focus.
std::uint64_t mask_samples() {
    // The metrics outlive a single test, so callers compare a count taken before the run with one
    // taken after it and never expect an absolute number. The lock covers both the lookup and the
    // read of the count. A stage with no entry yet counts as 0.
    auto& slot = server::perf_metrics();
    std::lock_guard lock(slot.mutex);
    auto it = slot.metrics.stages.find("wrenlo:focus_mask");
    return it == slot.metrics.stages.end() ? 0 : it->second.count;
}

// The extra columns are taken by value and the four coordinates are appended to that copy, so a
// caller can pass a temporary list or none at all.
Columns box(float x, float y, float w, float h, Columns more = {}) {
    more.emplace_back("bbox_x", double(x));
    more.emplace_back("bbox_y", double(y));
    more.emplace_back("bbox_w", double(w));
    more.emplace_back("bbox_h", double(h));
    return more;
}

// One detection row as read back; an empty field means the column is null. stored() fills this by
// position, so the order of the fields matters.
struct Stored {
    std::optional<double> score, p_flou, p_acceptable;
    std::optional<std::string> label, eye_info;
};

// SetUp loads one engine from two model files; a test then calls start() to write its rows and
// build the state, run() to score a photo, and stored() to read a row back. app(), run() and
// stored() dereference created_, which is empty until start() has run.
class FocusPhoto : public ::testing::Test {
protected:
    void SetUp() override {
        // An empty path means the model could not be made. The fatal assertions then end SetUp,
        // and the test body is not run.
        const auto mask = analysis_test::make_model(models_, "mask");
        ASSERT_FALSE(mask.empty());
        // The eye model is built to hold one box, 8 by 8 with corners at 76 and 84, and a score of
        // 0.9.
        const auto eyes = analysis_test::make_model(
            models_, "eyes", R"({"boxes": [[76, 76, 84, 84]], "scores": [0.9]})");
        ASSERT_FALSE(eyes.empty());
        auto engine = focus_advanced::FocusAdvancedEngine::load(mask, eyes, false, 1);
        ASSERT_TRUE(engine) << engine.error().message;
        // Shared ownership lets a test empty the engine slot and later fill it again with the same
        // engine.
        engine_ = std::make_shared<focus_advanced::FocusAdvancedEngine>(std::move(*engine));
    }

    // Builds the state over a store that `fill` wrote, with the engine slot filled or not.
    void start(const std::function<void(db::Connection&)>& fill, bool with_engine = true) {
        // The rows go in through the fixture's own connection before the state is created over the
        // same store.
        fill(*db_.conn);
        server::ServerOptions options;
        options.app_support_dir = server_tests::test_home() / "app-support";
        created_.emplace(db_.create({}, options));
        if (with_engine) app().focus_engine.set(engine_);
        // Each test starts with the add-on switched on; a test that needs it off changes the
        // setting after start().
        app().settings.with([](server::ServerSettings& s) { s.focus_advanced_enabled = true; });
    }

    server::AppState& app() { return *created_->state.app(); }

    // Every run hands over the same pixels, whatever photo is named, so results differ only
    // through the stored boxes, the settings and the rescore flag.
    void run(const char* lr_id, bool rescore = false) {
        server::compute_advanced_focus_for_image_with(created_->state, lr_id, pixels_, kWidth,
                                                      kHeight, rescore);
    }

    // Takes the writer lock until it returns, so a test should not hold that lock itself while
    // calling this.
    Stored stored(std::int64_t id) {
        auto writer = app().db.writer.lock();
        auto row = writer->execute("SELECT focus_score_advanced, focus_label_advanced, "
                                   "focus_p_flou, focus_p_acceptable, eye_info FROM detections "
                                   "WHERE id = ?",
                                   {id});
        // A fatal assertion cannot be used in a function that returns a value. The failure is
        // recorded here, and the check below returns an empty Stored instead of reading a row that
        // is not there.
        EXPECT_TRUE(row && row->row_count() == 1);
        if (!row || row->row_count() != 1) return {};
        // The arguments follow the fields of Stored, not the SELECT: the label is column 1 but
        // comes fourth.
        return {row->get_double(0, 0), row->get_double(0, 2), row->get_double(0, 3),
                row->get_text(0, 1), row->get_text(0, 4)};
    }

    testing_support::TempDir models_;
    std::shared_ptr<focus_advanced::FocusAdvancedEngine> engine_;
    std::vector<std::uint8_t> pixels_ = photo_pixels();
    server_tests::MigratedDb db_;
    std::optional<server::CreatedState> created_;
};

TEST_F(FocusPhoto, ScoresTheBoxesStillWithoutVerdict) {
    // Ids are kept in the order of the rows, and the checks below use that index: 0 and 1 get
    // scored, 2 and 3 are refused, 4 already has a score and 5 belongs to the other photo.
    std::vector<std::int64_t> ids;
    start([&](db::Connection& conn) {
        const auto photo = add_photo(conn, {{"lr_id", "IMG:1"}});
        const auto other = add_photo(conn, {{"lr_id", "IMG:2"}});
        // Row 1 has a null confidence, which does not count as a low one: it is scored just like
        // row 0 with 0.9.
        const std::vector<std::pair<std::int64_t, Columns>> rows = {
            {photo, box(0.25f, 0.1f, 0.7f, 0.85f, {{"rtdetr_confidence", 0.9}})},
            {photo, box(0.25f, 0.1f, 0.7f, 0.85f, {{"rtdetr_confidence", std::nullopt}})},
            {photo, box(0.25f, 0.1f, 0.7f, 0.85f, {{"rtdetr_confidence", 0.3}})}, // below floor
            {photo, box(0.0f, 0.0f, 0.1f, 0.1f, {{"rtdetr_confidence", 0.9}})},   // 32 px wide
            {photo, box(0.25f, 0.1f, 0.7f, 0.85f,
                        {{"focus_score_advanced", 0.5}, {"focus_label_advanced", "soft"}})},
            {other, box(0.25f, 0.1f, 0.7f, 0.85f)},
        };
        for (const auto& [image, columns] : rows)
            ids.push_back(add_detection(conn, image, columns));
    });
    const auto samples = mask_samples();
    run("IMG:1");
    EXPECT_EQ(mask_samples(), samples + 1); // one timing line for the photo

    for (std::size_t i : {0, 1}) {
        const Stored s = stored(ids[i]);
        // Fatal, because the next lines dereference these values.
        ASSERT_TRUE(s.score && s.p_flou && s.p_acceptable && s.label) << i;
        EXPECT_TRUE(*s.label == "sharp" || *s.label == "soft" || *s.label == "blurry") << *s.label;
        // The score and the two probabilities share out a total of 1, so the score acts as the
        // probability of the remaining class. The tolerance absorbs floating-point rounding.
        EXPECT_NEAR(*s.score + *s.p_flou + *s.p_acceptable, 1.0, 1e-5);
        ASSERT_TRUE(s.eye_info) << i;
        EXPECT_TRUE(focus_advanced::eye_info_from_json(*s.eye_info)) << *s.eye_info;
    }
    // A box that is passed over keeps all five columns null, with no partial result.
    for (std::size_t i : {2, 3, 5}) {
        const Stored s = stored(ids[i]);
        EXPECT_FALSE(s.score || s.label || s.p_flou || s.p_acceptable || s.eye_info) << i;
    }
    // Already scored: left as it was.
    EXPECT_EQ(stored(ids[4]).score, 0.5);
    EXPECT_EQ(stored(ids[4]).label, "soft");
}

TEST_F(FocusPhoto, RescoreFillsMissingEyeInformation) {
    std::int64_t id = 0;
    start([&](db::Connection& conn) {
        const auto photo = add_photo(conn, {{"lr_id", "IMG:1"}});
        // The label "odd" is not one the scorer gives, so its disappearance proves that the row
        // was written again. The row has a score but no eye information.
        id = add_detection(conn, photo,
                           box(0.25f, 0.1f, 0.7f, 0.85f,
                               {{"focus_score_advanced", 0.5}, {"focus_label_advanced", "odd"}}));
    });
    // Without the rescore flag the existing score is enough to leave the row alone, even though
    // its eye information is missing.
    run("IMG:1");
    EXPECT_EQ(stored(id).label, "odd");
    run("IMG:1", true);
    const Stored s = stored(id);
    EXPECT_NE(s.label, "odd");
    EXPECT_TRUE(s.eye_info);
}

TEST_F(FocusPhoto, EyeDetectionOffStoresNoEyeInformation) {
    std::int64_t id = 0;
    start([&](db::Connection& conn) {
        id = add_detection(conn, add_photo(conn, {{"lr_id", "IMG:1"}}),
                           box(0.25f, 0.1f, 0.7f, 0.85f));
    });
    // Changed after the state was built and before the run, so the run has to pick up the current
    // setting.
    app().settings.with([](server::ServerSettings& s) { s.focus_advanced_eye_enabled = false; });
    run("IMG:1");
    const Stored s = stored(id);
    EXPECT_TRUE(s.score);
    EXPECT_FALSE(s.eye_info);
}

TEST_F(FocusPhoto, FailedWriteLeavesThePhotoUnscored) {
    std::vector<std::int64_t> ids;
    start([&](db::Connection& conn) {
        const auto photo = add_photo(conn, {{"lr_id", "IMG:1"}});
        for (int i = 0; i < 2; ++i)
            ids.push_back(add_detection(conn, photo, box(0.25f, 0.1f, 0.7f, 0.85f)));
        // Two equal boxes get equal labels: the second update breaks this index.
        ASSERT_TRUE(conn.execute("CREATE UNIQUE INDEX one_label ON detections "
                                 "(focus_label_advanced)"));
    });
    run("IMG:1");
    // The first box must lose its score too, although its own update broke nothing: the photo's
    // boxes are written together or not at all. stored() locks the writer for itself, so this loop
    // comes before the test takes that lock.
    for (auto id : ids)
        EXPECT_FALSE(stored(id).score) << id;
    // The writer is left usable, outside any transaction.
    auto writer = app().db.writer.lock();
    EXPECT_TRUE(
        writer->execute("UPDATE detections SET focus_score_advanced = 0.5 WHERE id = ?", {ids[0]}));
}

TEST_F(FocusPhoto, NothingWithoutTheAddOnOrThePhoto) {
    struct Case {
        const char* name;
        bool engine;
        bool enabled;
        const char* lr_id;
    };
    // Each case takes away one condition and leaves the other two in place, so a score in the
    // store would point to the condition that was ignored.
    static const Case cases[] = {
        {"add-on off", true, false, "IMG:1"},
        {"no engine loaded", false, true, "IMG:1"},
        {"unknown photo", true, true, "IMG:9"},
    };
    std::int64_t id = 0;
    start([&](db::Connection& conn) {
        id = add_detection(conn, add_photo(conn, {{"lr_id", "IMG:1"}}),
                           box(0.25f, 0.1f, 0.7f, 0.85f));
    });
    const auto samples = mask_samples();
    for (const auto& c : cases) {
        // The slot and the setting keep their values between cases, so both are set again each
        // time.
        app().focus_engine.set(c.engine ? engine_ : nullptr);
        app().settings.with(
            [&](server::ServerSettings& s) { s.focus_advanced_enabled = c.enabled; });
        run(c.lr_id);
        EXPECT_FALSE(stored(id).score) << c.name;
    }
    // The mask stage did not run in any case: the work itself is skipped, not just the writing of
    // its result.
    EXPECT_EQ(mask_samples(), samples);
}

} // namespace focus_advanced_photo_test
