// Direct catalog scan: selection rules of each mode, and the end of a scan.
#include "desktop/lightroom/lrcat_scan_workers.hpp"

#include "desktop/batch/batch_state.hpp"
#include "desktop/batch/dispatcher.hpp"
#include "desktop/server/perf_metrics.hpp"
#include "desktop/sources/scan_log.hpp"
#include "desktop/tests/ingest/ingest_fixture.hpp"
#include "desktop/tests/server/server_test_support.hpp"
#include "core/tests/support/wait.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

namespace lrcat_scan_workers_test {

// Path, city and rating keep their defaults; a test that needs them sets them on the returned row.
lrcat::LrcatPhoto row(std::int64_t local, std::string global, bool rejected = false) {
    lrcat::LrcatPhoto p;
    p.id_local = local;
    p.id_global = std::move(global);
    p.rejected = rejected;
    return p;
}

// Sorting lets the expected lists ignore the selection order. The order itself is checked by
// comparing the copied and moved results directly.
std::vector<std::string> ids(const std::vector<lrcat::LrcatPhoto>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.id_global);
    std::sort(out.begin(), out.end());
    return out;
}

TEST(LrcatSelection, ModesPickTheirRows) {
    // new: not stored; plugin: stored by the plug-in (no develop signature); same: "d:" with the
    // current digest; older: "d:" with an older digest; nopreview: "d:" without a preview entry;
    // digest: no "d:" signature, stored digest differs; rej: new but rejected.
    const std::vector<lrcat::LrcatPhoto> rows{row(1, "new"),       row(2, "plugin"),
                                              row(3, "same"),      row(4, "older"),
                                              row(5, "nopreview"), row(6, "digest"),
                                              row(7, "rej", true)};
    // Each value holds the develop signature first and the stored digest second. "plugin" has
    // digest p2, the same as its preview below, while "digest" has "stale" against p6.
    server::KnownLrcatPhotos known{
        {"plugin", {std::nullopt, std::string("p2")}},
        {"same", {std::string("d:p3"), std::nullopt}},
        {"older", {std::string("d:old"), std::nullopt}},
        {"nopreview", {std::string("d:x"), std::nullopt}},
        {"digest", {std::nullopt, std::string("stale")}},
    };
    // The key is the local id of the row. Rows 1, 5 and 7 have no entry, and "new" is still
    // acquired in the default mode, so a photo that is not stored needs no preview to be picked.
    lrcat::PreviewIndex previews{{2, {"u2", "p2", {}}}, {3, {"u3", "p3", {}}},
                                 {4, {"u4", "p4", {}}}, {6, {"u6", "p6", {}}}};
    using V = std::vector<std::string>;
    struct Case {
        const char* mode;
        bool skip_rejected;
        V acquire;
        V refresh;
    };
    // The expected names are in alphabetical order because ids() sorts. "older" (d:old against p4)
    // is read again in the default mode, but "digest" only in "refresh" and "all". "nopreview" has
    // nothing to compare with, so "refresh" renews just its metadata. "metadata" leaves out "new",
    // which has no stored record to update.
    const Case cases[] = {
        {"", true, V{"new", "older"}, V{}},
        {"", false, V{"new", "older", "rej"}, V{}},
        {"all", true, V{"digest", "new", "nopreview", "older", "plugin", "same"}, V{}},
        {"metadata", true, V{}, V{"digest", "nopreview", "older", "plugin", "same"}},
        {"refresh", true, V{"digest", "new", "older"}, V{"nopreview", "plugin", "same"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        auto selected = server::select_lrcat_rows(rows, c.mode, known, previews, c.skip_rejected);
        EXPECT_EQ(ids(selected.acquire), c.acquire);
        EXPECT_EQ(ids(selected.refresh_meta), c.refresh);
        // Moving the rows in gives the same lists, in the same order.
        auto copy = rows;
        auto moved =
            server::select_lrcat_rows(std::move(copy), c.mode, known, previews, c.skip_rejected);
        EXPECT_TRUE(moved.acquire == selected.acquire);
        EXPECT_TRUE(moved.refresh_meta == selected.refresh_meta);
    }
}

// Every test gets its own store and sets the shared batch record by hand, so the scan functions
// can be called directly without starting a batch.
class LrcatScanEnd : public ::testing::Test {
protected:
    void SetUp() override { server_tests::test_home(); }

    // Starts at 4 of 10 done, so an untouched count (4) can be told from a completed one (10). The
    // lock ends with this method, leaving the mutex free for the code under test.
    void set_batch(std::uint64_t run_id, server::BatchControl control) {
        std::lock_guard lock(store_.app().work.batch_mutex);
        auto& batch = store_.app().work.batch;
        batch.run_id = run_id;
        batch.status = server::BatchStatus::running;
        batch.control = control;
        batch.total = 10;
        batch.done = 4;
    }

    ingest_fixture::Store store_;
};

TEST_F(LrcatScanEnd, CancelKeepsTheCountAndDoneCompletesIt) {
    set_batch(3, server::BatchControl::cancel);
    // The cancel request is used up here: control goes back to run, so it cannot carry over to the
    // next batch, and done stays at the 4 photos really handled.
    server::finish_lrcat_scan(3, "", store_.state());
    {
        // The inner block frees the mutex before set_batch locks it again below.
        std::lock_guard lock(store_.app().work.batch_mutex);
        const auto& batch = store_.app().work.batch;
        EXPECT_EQ(batch.status, server::BatchStatus::cancelled);
        EXPECT_EQ(batch.control, server::BatchControl::run);
        EXPECT_EQ(batch.done, 4u);
    }
    set_batch(4, server::BatchControl::run);
    // With no cancel pending, the end of the scan lifts done from 4 to the total of 10.
    server::finish_lrcat_scan(4, "", store_.state());
    std::lock_guard lock(store_.app().work.batch_mutex);
    EXPECT_EQ(store_.app().work.batch.status, server::BatchStatus::done);
    EXPECT_EQ(store_.app().work.batch.done, 10u);
}

TEST_F(LrcatScanEnd, NewerBatchIsLeftUntouched) {
    set_batch(8, server::BatchControl::pause);
    // Scan 7 ends late, when batch 8 already owns the record. Without the run id check it would
    // mark the newer batch as done and lose its pause.
    server::finish_lrcat_scan(7, "", store_.state());
    std::lock_guard lock(store_.app().work.batch_mutex);
    EXPECT_EQ(store_.app().work.batch.status, server::BatchStatus::running);
    EXPECT_EQ(store_.app().work.batch.control, server::BatchControl::pause);
    EXPECT_EQ(store_.app().work.batch.done, 4u);
}

TEST_F(LrcatScanEnd, WorkersStopOnAnotherBatch) {
    set_batch(20, server::BatchControl::run);
    server::LrcatScanContext ctx;
    ctx.state = store_.state();
    // The generation is compared with the run id of the batch. 19 against 20 means the scan has
    // been replaced, so neither row is taken and the count of the other batch stays at 4.
    ctx.generation = 19;
    ctx.selection = {row(1, "a"), row(2, "b")};
    ctx.catalog = "cat";
    server::run_lrcat_workers(ctx);
    EXPECT_EQ(ctx.done.load(), 0u);
    std::lock_guard lock(store_.app().work.batch_mutex);
    EXPECT_EQ(store_.app().work.batch.done, 4u);
}

TEST_F(LrcatScanEnd, PhotoWithoutPixelsIsSkippedAndCounted) {
    set_batch(21, server::BatchControl::run);
    server::LrcatScanContext ctx;
    ctx.state = store_.state();
    ctx.generation = 21;
    // The row has no file path and no preview is supplied, so there is nothing to read pixels
    // from.
    ctx.selection = {row(1, "nopix")};
    ctx.catalog = "cat";
    ctx.total = 3;
    // The counter starts as if two photos were already handled. The batch then shows 2 + 1 = 3
    // rather than 4 + 1, so its count is set from the context and not added to the old value.
    ctx.done = 2;
    server::run_lrcat_workers(ctx);
    EXPECT_EQ(ctx.skipped.load(), 1u);
    // The skip is also stored per photo with its reason. The label is the id itself for this row,
    // which has no file name.
    EXPECT_EQ(store_.count("SELECT COUNT(*) FROM analysis_skips WHERE lr_id = 'nopix' AND reason "
                           "= 'no_pixels' AND label = 'nopix'"),
              1);
    std::lock_guard lock(store_.app().work.batch_mutex);
    const auto& batch = store_.app().work.batch;
    // The counts agree with each other: 3 done are 1 skipped and 2 sent.
    EXPECT_EQ(batch.done, 3u);
    EXPECT_EQ(batch.skipped, 1u);
    EXPECT_EQ(batch.sent, 2u);
}

TEST_F(LrcatScanEnd, MasterFileIsReadIngestedAndCounted) {
    testing_support::TempDir dir;
    const auto master = dir / "IMG_1.jpg";
    testing_support::write_file(master, ingest_fixture::jpeg_of(1200, 800));
    // The session starts with no images, so the count of 1 read back later can only come from this
    // run.
    store_.sql("INSERT INTO sessions (id, catalog, image_count) VALUES (12, 'cat', 0)");
    std::mutex lines_mutex;
    std::vector<std::string> lines;
    // The observer may be called from a worker thread, so the list has its own mutex.
    server::set_perf_line_observer([&](std::string_view line) {
        std::lock_guard lock(lines_mutex);
        lines.emplace_back(line);
    });
    set_batch(22, server::BatchControl::run);
    server::LrcatScanContext ctx;
    ctx.state = store_.state();
    ctx.generation = 22;
    auto photo = row(5, "LR-MASTER");
    // The path is what makes the original file readable; the row in the skip test lacks it.
    photo.path = master.string();
    photo.city = "Annecy";
    photo.rating = 4;
    ctx.selection = {photo};
    ctx.catalog = "cat";
    ctx.session_id = 12;
    ctx.total = 1;
    server::run_lrcat_workers(ctx);
    // The observer is global and refers to locals of this test, so it has to be removed before
    // they go out of scope.
    server::set_perf_line_observer({});

    EXPECT_EQ(ctx.master_reads.load(), 1u);
    EXPECT_EQ(ctx.done.load(), 1u);
    // Path and rating come from the catalog row, while the develop signature and file size stay
    // NULL for a photo read from its master file.
    EXPECT_EQ(store_.count("SELECT COUNT(*) FROM images WHERE lr_id = 'LR-MASTER' AND catalog = "
                           "'cat' AND lr_path = ? AND rating = 4 AND develop_sig IS NULL AND "
                           "file_size IS NULL",
                           {master.string()}),
              1);
    EXPECT_EQ(store_.count("SELECT image_count FROM sessions WHERE id = 12"), 1);
    {
        std::lock_guard lock(lines_mutex);
        // Only the start and end of the line are compared, since the measured time changes from
        // run to run.
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
            return l.starts_with("stage=lr_export_master ms=") && l.ends_with(" lr_id=LR-MASTER");
        }));
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
            return l.starts_with("stage=source_acq_file ms=");
        }));
    }
    std::lock_guard lock(store_.app().work.batch_mutex);
    EXPECT_EQ(store_.app().work.batch.master_reads, 1u);
    EXPECT_EQ(store_.app().work.batch.sent, 1u);
}

// The catalog is of kind "lightroom" with an empty path, so the job has no local source to read.
// It still ends as done, and the cause is found only in halted.
TEST_F(LrcatScanEnd, DispatcherRunsAQueuedMetadataJob) {
    store_.sql("INSERT INTO catalogs (name, path, kind) VALUES ('lrsrc', '', 'lightroom')");
    server::work::Metadata job{"lrsrc", "lightroom", {}};
    store_.state().enqueue_batch("metadata", "lrsrc", job);
    server::try_dispatch_next(store_.state());
    // The job runs on its own, so the test polls. Each poll takes and frees the mutex, which lets
    // the job update the batch in between. Checking the kind as well avoids accepting the state of
    // some other batch.
    ASSERT_TRUE(testing_support::wait_until([&] {
        std::lock_guard lock(store_.app().work.batch_mutex);
        const auto& batch = store_.app().work.batch;
        return batch.kind == "metadata" && batch.status == server::BatchStatus::done;
    })) << "the metadata job did not end";
    std::lock_guard lock(store_.app().work.batch_mutex);
    EXPECT_EQ(store_.app().work.batch.halted, "not_a_local_source");
}

TEST(SourceCoverage, SecondWriteReplacesEveryCount) {
    server_tests::test_home();
    ingest_fixture::Store store;
    server::upsert_source_coverage(store.state(), "c", 10, 1, 2, 3, 4);
    // Every number differs from the first write, so a column missing from the update would keep
    // its old value and fail below. The single row shows that the catalog name identifies the
    // record.
    server::upsert_source_coverage(store.state(), "c", 20, 5, 6, 7, 8);
    auto r = store.sql("SELECT total, rejected, out_of_scope, parse_failed, not_reached, "
                       "scanned_at FROM source_coverage WHERE catalog = 'c'");
    ASSERT_EQ(r.row_count(), 1u);
    EXPECT_EQ(r.get_int64(0, 0), 20);
    EXPECT_EQ(r.get_int64(0, 1), 5);
    EXPECT_EQ(r.get_int64(0, 2), 6);
    EXPECT_EQ(r.get_int64(0, 3), 7);
    EXPECT_EQ(r.get_int64(0, 4), 8);
    // The time is not an argument, so the function sets it itself. A NULL becomes 0 here and fails
    // the check.
    EXPECT_GT(r.get_int64(0, 5).value_or(0), 0);
}

} // namespace lrcat_scan_workers_test
