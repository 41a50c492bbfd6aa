// Species classification of a stored photo: candidates, deletions, gates, crop verdicts,
// embeddings, the journal, and what a failure leaves behind.
#include "desktop/ingest/classify_photo.hpp"

#include "core/tests/support/test_support.hpp"
#include "desktop/ingest/hang_breaker.hpp"
#include "desktop/tests/ingest/ingest_fixture.hpp"
#include "desktop/tests/ingest/species_engine_fixture.hpp"

#include <gtest/gtest.h>

namespace classify_photo_test {

using ingest_fixture::box;
using ingest_fixture::Store;
using ingest_fixture::work_for;

constexpr std::uint32_t kW = 640;
constexpr std::uint32_t kH = 480;

/// A stored photo of 640 x 480 with `boxes`, and an engine answering at `cosines`.
struct Classified {
    // Declared before the store, so it is destroyed after it: the directory given to the engine
    // fixture outlasts the store that uses the engine.
    testing_support::TempDir dir;
    Store store;
    std::string lr_id = "photo-1";
    common::PixelBytes pixels = ingest_fixture::rgba_of(kW, kH);

    // The boxes are stored before the engine is installed, so they start without an aesthetics
    // score, which the first test checks. The settings go into the store's constructor and are
    // therefore in place before either step.
    Classified(std::vector<inference::Detection> boxes, const std::vector<float>& cosines,
               const std::vector<std::pair<std::string, std::string>>& settings = {})
        : store(settings) {
        EXPECT_TRUE(server::persist_identify_work(store.state(),
                                                  work_for(lr_id, kW, kH, std::move(boxes))));
        species_engine_fixture::install_engine(store, dir.path(), cosines);
    }

    server::PhotoClassification classify() {
        return server::classify_image_rgba(store.state(), lr_id, pixels, kW, kH, std::nullopt, 0.0,
                                           std::nullopt);
    }

    // Counts the journal entries of the whole store, which is enough because each test stores a
    // single photo.
    std::int64_t analysis_done() const {
        return store.count("SELECT COUNT(*) FROM changes WHERE kind = 'analysis_done'");
    }
};

/// Drops a column of `table` (its secondary indexes first, which the store does not allow to
/// outlive an altered table), so that every statement writing it fails.
void break_column(const Store& store, const std::string& table, const std::string& column) {
    // The index names are read in full before the first drop. Table and column names are joined
    // into the SQL text as they are, so pass plain identifiers only.
    auto indexes = store.sql("SELECT index_name FROM duckdb_indexes() WHERE table_name = ?", {table});
    for (std::size_t r = 0; r < indexes.row_count(); ++r)
        store.sql("DROP INDEX " + *indexes.get_text(r, 0));
    store.sql("ALTER TABLE " + table + " DROP COLUMN " + column);
}

TEST(ClassifyPhoto, BoxesGetCandidatesEmbeddingsAndCropVerdicts) {
    // The left box is 0.4 x 640 = 256 pixels wide and 0.5 x 480 = 240 high, so its long side is
    // 256. The right box has a confidence of 0.3, under the minimum of 0.5, and gets a score but
    // no candidates, crop verdict or embedding.
    Classified c({box(0.1f, 0.1f, 0.5f, 0.6f), box(0.55f, 0.2f, 0.95f, 0.9f, 0.3f)},
                 {0.9f, 0.8f, 0.7f});
    const std::string unscored = "SELECT COUNT(*) FROM detections WHERE aesthetics_score IS NULL";
    ASSERT_EQ(c.store.count(unscored), 2) << "stored before the encoder came: no scores yet";
    EXPECT_EQ(c.classify(), server::PhotoClassification::written);
    EXPECT_EQ(c.store.count(unscored), 0) << "every box scored, the one under the minimum too";
    // Sorting by bbox_x makes row 0 the box at 0.1 and row 1 the one at 0.55.
    auto rows = c.store.sql("SELECT candidates, candidates_geo IS NULL, crop_long_px, "
                            "low_quality, bioclip_attempts FROM detections ORDER BY bbox_x");
    ASSERT_EQ(rows.row_count(), 2u);
    EXPECT_TRUE(rows.get_text(0, 0)->starts_with("[{")) << *rows.get_text(0, 0);
    EXPECT_NE(rows.get_text(0, 0)->find("Parus major"), std::string::npos);
    EXPECT_EQ(rows.get_bool(0, 1), true);
    EXPECT_EQ(rows.get_int64(0, 2), 256);
    EXPECT_EQ(rows.get_bool(0, 3), true) << "a uniform crop has no sharpness";
    EXPECT_EQ(rows.get_text(1, 0), "[]") << "the box under the 0.5 minimum is not classified";
    EXPECT_TRUE(rows.is_null(1, 2));
    EXPECT_EQ(c.store.count("SELECT COUNT(*) FROM detection_embeddings WHERE "
                            "octet_length(embedding) = 2048"),
              1);
    EXPECT_EQ(c.analysis_done(), 1);

    // Nothing left to classify: the wrapper journals "analysis_done" itself.
    server::reclassify_image_from_rgba(c.store.state(), c.lr_id, c.pixels, kW, kH, std::nullopt,
                                       0.0, std::nullopt);
    EXPECT_EQ(c.analysis_done(), 2);
}

TEST(ClassifyPhoto, AnEmptyAnswerDeletesOnlyABoxStillToReview) {
    // Cosines this low leave both boxes without candidates. The one at 0.55 is validated next, so
    // it must survive while the box still to review is deleted.
    Classified c({box(0.1f, 0.1f, 0.5f, 0.6f), box(0.55f, 0.2f, 0.95f, 0.9f)}, {0.3f, 0.2f, 0.1f});
    c.store.sql("UPDATE detections SET state = 'validated' WHERE bbox_x > 0.5");
    EXPECT_EQ(c.classify(), server::PhotoClassification::written);
    auto rows = c.store.sql("SELECT state, crop_long_px, bioclip_attempts FROM detections");
    ASSERT_EQ(rows.row_count(), 1u);
    EXPECT_EQ(rows.get_text(0, 0), "validated");
    // The kept box is 0.4 x 640 = 256 pixels wide and 0.7 x 480 = 336 high, so the long side is
    // its height.
    EXPECT_EQ(rows.get_int64(0, 1), 336) << "every selected box gets its crop verdict";
    EXPECT_EQ(rows.get_int64(0, 2), 1) << "the kept box pays one attempt";
}

TEST(ClassifyPhoto, LowQualityGateMarksASmallCropWithoutTheEncoder) {
    // 60 pixels on the long side of a 640-pixel-wide photo.
    Classified c({box(0.1f, 0.1f, 0.1f + 60.0f / kW, 0.1f + 40.0f / kH)}, {0.9f, 0.8f, 0.7f},
                 {{"low_quality_gate_enabled", "1"}});
    // An encoder call would fail at once and show on stderr.
    server::CLASSIFY_BREAKER_OPEN = true;
    testing::internal::CaptureStderr();
    EXPECT_EQ(c.classify(), server::PhotoClassification::written);
    const std::string err = testing::internal::GetCapturedStderr();
    server::CLASSIFY_BREAKER_OPEN = false;
    EXPECT_EQ(err.find("bioclip resume classify"), std::string::npos) << err;
    auto rows = c.store.sql("SELECT low_quality_gated, candidates, crop_long_px FROM detections");
    ASSERT_EQ(rows.row_count(), 1u);
    // The gated box stays in the store with an empty candidate list, and its crop size of 60 x 40
    // pixels is still recorded by its long side.
    EXPECT_EQ(rows.get_bool(0, 0), true);
    EXPECT_EQ(rows.get_text(0, 1), "[]");
    EXPECT_EQ(rows.get_int64(0, 2), 60);
}

TEST(ClassifyPhoto, AFailingStatementLeavesNothingPartial) {
    Classified c({box(0.1f, 0.1f, 0.5f, 0.6f), box(0.55f, 0.2f, 0.95f, 0.9f)}, {0.9f, 0.8f, 0.7f});
    // Without this column the crop verdict can't be written, which makes the photo's write fail as
    // a whole.
    break_column(c.store, "detections", "crop_sharpness");
    EXPECT_EQ(c.classify(), server::PhotoClassification::failed);
    auto rows = c.store.sql("SELECT candidates, bioclip_attempts FROM detections");
    ASSERT_EQ(rows.row_count(), 2u);
    for (std::size_t r = 0; r < 2; ++r) {
        EXPECT_EQ(rows.get_text(r, 0), "[]") << "no candidate of the rolled-back write stays";
        // The attempt is counted although the write was rolled back, so a photo that keeps failing
        // still uses up attempts.
        EXPECT_EQ(rows.get_int64(r, 1), 1);
    }
    EXPECT_EQ(c.analysis_done(), 0);
    EXPECT_EQ(c.store.count("SELECT COUNT(*) FROM detection_embeddings"), 0);
    // A connection stuck in an aborted transaction would refuse even this query.
    EXPECT_EQ(c.store.count("SELECT 1"), 1) << "the writer is usable afterwards";
}

TEST(ClassifyPhoto, OpenBreakerHaltsTheRunningBatch) {
    Classified c({box(0.1f, 0.1f, 0.5f, 0.6f), box(0.55f, 0.2f, 0.95f, 0.9f)}, {0.9f, 0.8f, 0.7f});
    {
        // The lock ends with this block, before classify runs, because classify changes the batch
        // status itself.
        std::lock_guard lock(c.store.app().work.batch_mutex);
        c.store.app().work.batch.status = server::BatchStatus::running;
    }
    server::CLASSIFY_BREAKER_OPEN = true;
    // Also a global, set here so that the result does not depend on what ran earlier.
    server::CLASSIFY_RECOVERING = false;
    testing::internal::CaptureStderr();
    c.classify();
    const std::string err = testing::internal::GetCapturedStderr();
    server::CLASSIFY_BREAKER_OPEN = false;
    const std::string line =
        "[wrenlo] bioclip resume classify photo-1: bioclip disabled after repeated hangs";
    std::size_t lines = 0;
    // Counts every occurrence. With two boxes, a run that went on after the first refusal would
    // print the line twice.
    for (auto at = err.find(line); at != std::string::npos; at = err.find(line, at + 1))
        ++lines;
    EXPECT_EQ(lines, 1u) << "the photo stops at its first box: " << err;
    std::lock_guard lock(c.store.app().work.batch_mutex);
    EXPECT_EQ(c.store.app().work.batch.status, server::BatchStatus::paused);
    EXPECT_EQ(c.store.app().work.batch.halted, "species_id_off");
}

} // namespace classify_photo_test
