// How a cloud scan ends when something happens to it on the way: a download refused twice for
// the sign-in, a cancel while the library is still being listed, and a batch that another run
// has taken over.
#include "desktop/batch/batch_start.hpp"
#include "desktop/lrcloud/cloud_scan.hpp"
#include "desktop/tests/lrcloud/scan_bed.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace lrcloud_scan_end_test {

using namespace lrcloud_tests;
using json = nlohmann::json;

const std::string A1 = "/v2/catalogs/c/assets/a1/renditions/";

/// Clears the worker hook however the test ends.
struct WorkerHook {
    explicit WorkerHook(std::function<void()> hook) {
        server::lrcloud_worker_fault_for_tests = std::move(hook);
    }
    ~WorkerHook() { server::lrcloud_worker_fault_for_tests = {}; }
};

bool cancelled(ScanBed& bed) {
    return bed.batch().control == server::BatchControl::cancel;
}

TEST(LrCloudScanEnd, ADownloadRefusedTwiceIsSkippedUncountedAndHaltsTheBatch) {
    ScanBed bed;
    // One worker takes the assets in listing order: a1 first.
    bed.link.cloud.env().set("WRENLO_LRCLOUD_WORKERS", "1");
    bed.link.cloud_state().tokens->set_in_memory(
        {"at", "rt", server::unix_seconds_now() + 86400});
    bed.routes["POST /ims/token/v3"] = answer(200, R"({"access_token":"at-2","expires_in":3600})");
    bed.routes[A1 + "1280"] = answer(401);
    bed.serve();

    std::jthread scan([&] { bed.scan(); });
    ASSERT_TRUE(testing_support::wait_until([&] { return !bed.batch().halted.empty(); }));
    auto batch = bed.batch();
    EXPECT_EQ(batch.halted, "lrcloud_reauth_required");
    EXPECT_EQ(batch.status, server::BatchStatus::paused);
    EXPECT_EQ(batch.done, 0u) << "the refused asset is not counted";
    EXPECT_EQ(batch.total, 3u);
    EXPECT_EQ(batch.skipped, 1u);
    EXPECT_EQ(bed.link.setting("lrcloud_connected"), "0");
    // The token was renewed once in between; the larger rendition was never asked for.
    EXPECT_EQ(bed.link.cloud.requests_to(A1 + "1280").size(), 2u);
    EXPECT_EQ(bed.link.cloud.requests_to("/ims/token/v3").size(), 1u);
    EXPECT_TRUE(bed.link.cloud.requests_to(A1 + "2048").empty());
    EXPECT_EQ(bed.link.sql("SELECT reason FROM analysis_skips WHERE lr_id = 'lc:a1'"),
              json({{"lrcloud_reauth_required"}}));

    // The workers idle with the paused batch; a cancel ends the run, which keeps the halt.
    bed.link.end_scans();
    scan.join();
    batch = bed.batch();
    EXPECT_EQ(batch.status, server::BatchStatus::paused);
    EXPECT_EQ(batch.halted, "lrcloud_reauth_required");
    EXPECT_EQ(bed.resume_rows(), 1);
    EXPECT_TRUE(bed.photos().empty());
}

TEST(LrCloudScanEnd, ACancelDuringTheListingEndsCancelledWithWhatWasDone) {
    ScanBed bed;
    // Three assets mirrored by an earlier listing and one photo whose asset is gone.
    bed.link.sql("INSERT INTO lrcloud_assets (catalog_id, asset_id, deleted, renditions) VALUES "
                 "('c', 'a1', FALSE, ''), ('c', 'a2', FALSE, ''), ('c', 'a3', FALSE, '')");
    bed.link.sql("INSERT INTO images (lr_id, catalog) VALUES ('lc:gone', ?)", {NAME});
    bed.routes[FULL] = answer(500);
    bed.serve();
    // The listing fails once; during its back-off the user cancels, once one photo is done.
    bed.link.cloud_state().waiter = [&](const server::CancelCheck& cancel, std::uint64_t) {
        EXPECT_TRUE(testing_support::wait_until([&] { return bed.batch().done >= 1; }));
        std::lock_guard lock(bed.link.app().work.batch_mutex);
        bed.link.app().work.batch.control = server::BatchControl::cancel;
        return server::ApiResult<void>{};
    };
    // Past the first asset, the workers hold on until the cancel.
    std::atomic<int> taken{0};
    WorkerHook hook([&] {
        if (++taken > 1) {
            EXPECT_TRUE(testing_support::wait_until([&] { return cancelled(bed); }));
        }
    });
    bed.scan();

    const auto batch = bed.batch();
    EXPECT_EQ(batch.status, server::BatchStatus::cancelled);
    EXPECT_EQ(batch.done, 1u);
    EXPECT_EQ(batch.total, 3u);
    EXPECT_EQ(batch.control, server::BatchControl::run);
    EXPECT_TRUE(batch.halted.empty());
    EXPECT_EQ(bed.resume_rows(), 0);
    EXPECT_EQ(bed.link.sql("SELECT COUNT(*) FROM images WHERE lr_id LIKE 'lc:a%'"), json({{1}}));
    EXPECT_EQ(bed.link.sql("SELECT COUNT(*) FROM images WHERE lr_id = 'lc:gone'"), json({{1}}))
        << "a cancelled listing retires nothing";
    EXPECT_NE(server_tests::log_text().find("BATCH DONE (lrcloud) — cancelled 1/3, "),
              std::string::npos);
}

TEST(LrCloudScanEnd, ABatchTakenByAnotherRunIsLeftAsItIs) {
    ScanBed bed;
    std::uint64_t other = 0;
    std::atomic<int> taken{0};
    WorkerHook hook([&] {
        if (++taken == 1) other = server::start_batch(bed.link.app().work, "folder", "Elsewhere");
    });
    const std::size_t logged = server_tests::log_text().size();
    bed.scan();

    const auto batch = bed.batch();
    EXPECT_EQ(batch.run_id, other);
    EXPECT_EQ(batch.kind, "folder");
    EXPECT_EQ(batch.status, server::BatchStatus::running);
    EXPECT_EQ(batch.done, 0u);
    EXPECT_EQ(batch.total, 0u);
    EXPECT_TRUE(batch.halted.empty());
    EXPECT_EQ(bed.resume_rows(), 1) << "the rows stay for the run that owned them";
    const auto progress = bed.link.app().processing_progress.get();
    EXPECT_EQ(progress.at, 0u);
    EXPECT_FALSE(progress.server_run);
    EXPECT_EQ(server_tests::log_text().substr(logged).find("BATCH DONE (lrcloud)"),
              std::string::npos);
}

} // namespace lrcloud_scan_end_test
