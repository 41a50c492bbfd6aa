// The cloud scan over the stand-in's catalog: what is queued, ingested, retired and logged, how
// sign-in failures, cancels and broken workers end it, and the worker count.
#include "desktop/batch/scan_workers.hpp"
#include "desktop/lrcloud/cloud_scan.hpp"
#include "desktop/lrcloud/connected_sources.hpp"
#include "desktop/tests/ingest/ingest_fixture.hpp"
#include "desktop/tests/lrcloud/scan_bed.hpp"
#include "desktop/thumbnails/thumb_files.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace lrcloud_scan_test {

using namespace lrcloud_tests;
using json = nlohmann::json;

// Each scan is judged by two figures that must agree: what the batch reports as its total and how
// many downloads the bed has counted so far.
TEST(LrCloudScan, AWholeCatalogScanIngestsTheImagesOnceAndAgainWhenDeveloped) {
    ScanBed bed;
    bed.scan();
    EXPECT_EQ(bed.photos(), json({{"lc:a1"}, {"lc:a2"}, {"lc:a3"}}));
    // The join ties every image to its session, so one distinct session with the source
    // lrcloud_scan shows that the three images were ingested under one shared session, not one
    // each.
    EXPECT_EQ(bed.link.sql("SELECT COUNT(DISTINCT session_id), MIN(s.source) FROM images i JOIN "
                           "sessions s ON s.id = i.session_id"),
              json({{1, "lrcloud_scan"}}));
    auto batch = bed.batch();
    EXPECT_EQ(batch.status, server::BatchStatus::done);
    EXPECT_EQ(batch.done, 3u);
    EXPECT_EQ(batch.total, 3u);
    // A batch that ran to its end leaves no resume rows. The paused batches in the tests below
    // keep one, which is the difference a later resume depends on.
    EXPECT_EQ(bed.resume_rows(), 0);
    const std::string log = server_tests::log_text();
    EXPECT_NE(log.find("BATCH STARTED (lrcloud) — \"Lightroom cloud\", 0 photo(s) already known"),
              std::string::npos);
    EXPECT_NE(log.find("BATCH DONE (lrcloud) — done 3/3, "), std::string::npos);

    // Nothing changed: nothing is downloaded again.
    const std::size_t before = bed.downloads();
    bed.scan();
    // The download count is cumulative, so it is compared with the value taken before the second
    // scan rather than with zero.
    EXPECT_EQ(bed.downloads(), before);
    EXPECT_EQ(bed.batch().total, 0u);

    // A photo developed again in the cloud, and one stored without signature, come back.
    bed.link.sql("UPDATE images SET develop_sig = NULL WHERE lr_id = 'lc:a3'");
    // The listing now gives a2 the develop signature d2, while a3 has lost its stored one. Of
    // three photos a1 alone is unchanged, which makes the expected total 3 - 1 = 2.
    bed.list({image("a2", "d2")}, SINCE);
    bed.serve();
    bed.scan();
    EXPECT_EQ(bed.batch().total, 2u);
    EXPECT_EQ(bed.batch().done, 2u);
}

// The deletion of a1 is announced first and stays unapplied through an album scan and a failed
// listing. Three photos must remain after each of them, so the last scan is the one that proves
// the retirement.
TEST(LrCloudScan, OnlyAWholeCatalogScanWithAReadMirrorRetiresVanishedPhotos) {
    ScanBed bed;
    bed.scan();
    const auto thumbs = bed.link.app().thumbs_dir;
    // The thumbnail is found under lc_a1, with an underscore where the photo's id lc:a1 has a
    // colon.
    const auto thumb = server::thumb_path_for(thumbs, "lc_a1", false);
    std::filesystem::create_directories(thumb.parent_path());
    // A one-byte file is enough here, because the test looks at whether the file exists and not at
    // what it holds.
    std::ofstream(thumb) << "t";
    // a1 is deleted in the cloud.
    bed.list({{{"id", "a1"}, {"subtype", "deleted_image"}, {"updated", "2024-05-01T10:00:00Z"}}}, SINCE);
    bed.serve();

    // An album scan retires nothing.
    bed.routes["/v2/catalogs/c/albums/al/assets?limit=500"] =
        answer(200, R"({"resources":[{"asset":{"id":"a2"}}]})");
    bed.serve();
    // The album lists a2 alone. If absence from an album counted as deletion, a1 and a3 would both
    // go, so the count of three covers more than the announced deletion.
    bed.scan(std::vector<std::string>{"al"});
    EXPECT_EQ(bed.photos().size(), 3u);

    // A failed listing retires nothing.
    bed.routes[SINCE] = answer(500);
    bed.serve();
    bed.scan();
    EXPECT_EQ(bed.photos().size(), 3u);
    EXPECT_NE(bed.batch().halted.find("lrcloud_unreachable: "), std::string::npos);
    // The waits double from 1000 to 8000 before the scan gives up. They are recorded by the bed,
    // and four entries also show that the earlier scans had not backed off.
    EXPECT_EQ(bed.back_off(), (std::vector<std::uint64_t>{1000, 2000, 4000, 8000}));

    // The failing answer replaced this route, so the deletion has to be listed again before a
    // successful scan can see it.
    bed.list({{{"id", "a1"}, {"subtype", "deleted_image"}, {"updated", "2024-05-01T10:00:00Z"}}}, SINCE);
    bed.serve();
    bed.scan();
    EXPECT_EQ(bed.photos(), json({{"lc:a2"}, {"lc:a3"}}));
    EXPECT_FALSE(std::filesystem::exists(thumb));
}

TEST(LrCloudScan, AnUnreadableMirrorRetiresNothingAndSaysSo) {
    ScanBed bed;
    bed.scan();
    // The table is swapped for one with a single column. It still exists under its name, so the
    // failure comes from reading its columns and not from a missing table.
    bed.link.sql("ALTER TABLE lrcloud_assets RENAME TO lrcloud_assets_away");
    bed.link.sql("CREATE TABLE lrcloud_assets (catalog_id VARCHAR)");
    bed.scan();
    EXPECT_EQ(bed.photos().size(), 3u);
    EXPECT_NE(server_tests::log_text().find(
                  "lrcloud retire skipped: the asset mirror could not be read ("),
              std::string::npos);
}

// Both cases must end in the same paused state. They differ in where the sign-in fails, and the
// number of listing requests is what tells them apart.
TEST(LrCloudScan, ASignInFailureOfTheListingHaltsTheBatchAndKeepsItsResumeRows) {
    struct Case {
        const char* name;
        bool token_expired; ///< refused before the listing: the catalog cannot be read
    };
    for (const Case c : {Case{"expired token", true}, Case{"listing refused", false}}) {
        SCOPED_TRACE(c.name);
        // A new bed for each case keeps the connected setting, the resume rows and the request log
        // of one case out of the other.
        ScanBed bed;
        bed.routes[FULL] = answer(401);
        bed.serve();
        if (c.token_expired) bed.link.cloud_state().tokens->set_in_memory({"at", std::nullopt, 0});
        bed.scan();
        EXPECT_EQ(bed.batch().status, server::BatchStatus::paused);
        EXPECT_EQ(bed.batch().halted, "lrcloud_reauth_required");
        EXPECT_EQ(bed.link.setting("lrcloud_connected"), "0");
        EXPECT_EQ(bed.resume_rows(), 1);
        // With an expired token the run stops before the listing is asked for, giving 0 requests.
        // Otherwise the 401 is received once and is not retried, unlike the 500 in the test above.
        EXPECT_EQ(bed.link.cloud.requests_to(FULL).size(), c.token_expired ? 0u : 1u);
    }
}

TEST(LrCloudScan, AWorkerThatThrowsEndsTheRunPausedWithItsRows) {
    ScanBed bed;
    // The hook is a global of the server, not part of the bed. It has to be cleared after the
    // scan, or workers started by later tests in this process would throw as well.
    server::lrcloud_worker_fault_for_tests = [] { throw std::runtime_error("boom"); };
    bed.scan();
    server::lrcloud_worker_fault_for_tests = {};
    EXPECT_EQ(bed.batch().status, server::BatchStatus::paused);
    EXPECT_EQ(bed.batch().halted, "lrcloud_internal_error: boom");
    // The run flag must drop after an exception too, otherwise the progress would go on showing a
    // run that has ended.
    EXPECT_FALSE(bed.link.app().processing_progress.get().server_run);
    EXPECT_EQ(bed.resume_rows(), 1);
}

TEST(LrCloudScan, RescanQueuesAndTheDispatcherRunsIt) {
    ScanBed bed;
    const json answer = server::rescan(bed.link.state(), NAME, true, {}, std::nullopt);
    EXPECT_EQ(answer, json({{"name", NAME}, {"ok", true}, {"queued", false}}));
    // The rescan returns before the work is done. Waiting for the running scans as well as the
    // batch keeps the bed from being destroyed while a scan still uses it.
    ASSERT_TRUE(testing_support::wait_until(
        [&] { return !bed.batch().active() && server::scans_running() == 0; }));
    EXPECT_EQ(bed.photos().size(), 3u);
}

TEST(LrCloudScan, WorkerCountFromTheEnvironment) {
    // The default is read from the server instead of being written down here, so the table holds
    // whatever default applies on the machine.
    const std::uint32_t fallback = server::scan_workers();
    // Values outside the range are refused, not clamped: 17 gives the default rather than 16, and
    // 0 gives the default rather than 1. A leading plus sign is accepted.
    const std::pair<std::optional<std::string_view>, std::uint32_t> cases[] = {
        {std::nullopt, fallback}, {"0", fallback}, {"17", fallback}, {"-1", fallback},
        {"abc", fallback},        {"+4", 4},       {"16", 16}};
    for (const auto& [text, count] : cases)
        EXPECT_EQ(server::lrcloud_worker_count(text), count) << text.value_or("unset");
}

TEST(LrCloudScan, PhotoMetaPrefersTheAssetButNeedsBothCoordinates) {
    server::CloudAsset asset;
    // With a latitude and no longitude the pair is incomplete, so the latitude is dropped while
    // the other asset fields are still used.
    asset.latitude = 47.5;
    asset.camera_make = "Make";
    asset.rating = 4;
    const std::string jpeg = ingest_fixture::jpeg_of(32, 32);
    const auto meta = server::photo_meta(asset, jpeg);
    EXPECT_FALSE(meta.lat);
    EXPECT_FALSE(meta.captured_at);
    EXPECT_FALSE(meta.orientation);
    EXPECT_EQ(meta.camera_make, "Make");
    EXPECT_EQ(meta.rating, 4);
    asset.longitude = 8.25;
    asset.capture_date = "2024-01-02T03:04:05";
    const auto both = server::photo_meta(asset, jpeg);
    // Both 47.5 and 8.25 have exact float values, so plain equality is enough and no tolerance is
    // needed.
    EXPECT_EQ(both.lat, 47.5f);
    EXPECT_EQ(both.lon, 8.25f);
    EXPECT_EQ(both.captured_at, "2024-01-02T03:04:05");
}

} // namespace lrcloud_scan_test
