// Scan workers: progress, folders excluded during a run, pause and cancel, RAW companions and
// independent files without boxes.
#include "desktop/sources/scan_run.hpp"

#include "core/tests/support/wait.hpp"
#include "desktop/batch/batch_state.hpp"
#include "desktop/tests/ingest/ingest_fixture.hpp"
#include "desktop/tests/server/server_test_support.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace scan_run_test {

// Drives the scan workers on real files in a temporary folder. SetUp creates session 9 and marks
// batch 11 as running; each test then builds its own run, starts the workers and checks three
// places that must agree: the run's counters, the shared batch and progress state, and the
// database rows. Batch fields are read and written under batch_mutex because workers may be using
// them on other threads.
class ScanRun : public ::testing::Test {
protected:
    void SetUp() override {
        server_tests::test_home();
        store_.sql("INSERT INTO sessions (id, catalog, image_count) VALUES (9, 'src', 0)");
        std::lock_guard lock(store_.app().work.batch_mutex);
        store_.app().work.batch.status = server::BatchStatus::running;
        store_.app().work.batch.control = server::BatchControl::run;
        store_.app().work.batch.run_id = 11;
    }

    // Writes a real 900 by 600 JPEG and returns its item without adding it to a run. The
    // identifier joins folder and name, so photo("a", "1.jpg") gives "fp:a/1.jpg" and equal names
    // in different folders stay apart.
    source_scan::IngestItem photo(const std::string& rel_dir, const std::string& name) {
        std::filesystem::create_directories(dir_ / rel_dir);
        const auto path = dir_ / rel_dir / name;
        testing_support::write_file(path, ingest_fixture::jpeg_of(900, 600));
        source_scan::IngestItem item;
        item.lr_id = "fp:" + rel_dir + "/" + name;
        item.path = path.string();
        item.rel_dir = rel_dir;
        return item;
    }

    void set_control(server::BatchControl control) {
        std::lock_guard lock(store_.app().work.batch_mutex);
        store_.app().work.batch.control = control;
    }
    std::uint64_t batch_done() {
        std::lock_guard lock(store_.app().work.batch_mutex);
        return store_.app().work.batch.done;
    }
    std::int64_t stored(const std::string& lr_id) {
        return store_.count("SELECT COUNT(*) FROM images WHERE lr_id = ?", {lr_id});
    }

    testing_support::TempDir dir_;
    ingest_fixture::Store store_;
};

TEST_F(ScanRun, FolderExcludedDuringTheRunIsSkippedAfterTheNextRefreshAndCounted) {
    server::FolderScanRun run;
    run.state = store_.state();
    run.batch_id = 11;
    run.catalog = "src";
    run.session_id = 9;
    // Five items count as finished before this run starts, so two more bring both the batch and
    // the progress to 7.
    run.base_count = 5;
    run.items = {photo("a", "1.jpg"), photo("a", "2.jpg")};
    const auto t0 = std::chrono::steady_clock::now();
    // Marks the still empty exclusion list as freshly loaded at t0. The first item, taken at t0,
    // therefore uses it as it is; the second sees it 4 s old, which is enough to make the worker
    // read the table again.
    run.exclusions.refreshed = t0;
    int calls = 0;
    // First item at the seeding time, the second one 4 s later.
    run.clock = [&] { return calls++ == 0 ? t0 : t0 + std::chrono::seconds(4); };
    store_.sql("INSERT INTO source_exclusions (catalog, rel_dir) VALUES ('src', 'a')");

    server::folder_scan_worker(run);

    // The folder is already excluded in the table, but the worker has not yet looked again.
    EXPECT_EQ(stored(run.items[0].lr_id), 1);
    EXPECT_EQ(stored(run.items[1].lr_id), 0);
    // The excluded photo still counts as done; otherwise the progress would never reach its total.
    EXPECT_EQ(run.done.load(), 2u);
    EXPECT_EQ(batch_done(), 7u);
    const auto progress = store_.app().processing_progress.get();
    EXPECT_EQ(progress.index, 7u);
    EXPECT_EQ(progress.total, 7u);
    EXPECT_EQ(progress.current, run.items[1].path);
}

TEST_F(ScanRun, PauseHoldsTheIndexAndCancelEndsTheWorkers) {
    server::FolderScanRun run;
    run.state = store_.state();
    run.batch_id = 11;
    run.catalog = "src";
    run.session_id = 9;
    run.items = {photo("b", "1.jpg"), photo("b", "2.jpg"), photo("b", "3.jpg")};
    // Set before the workers start, so none can take a photo ahead of the pause.
    set_control(server::BatchControl::pause);
    std::atomic<bool> ended{false};
    // The counter takes no run as argument and may already hold waits from elsewhere, so the test
    // measures growth from this value: starting at 10, it waits for 14.
    const std::uint64_t waits = server::scan_pause_waits();
    // Declared after run and ended, so it is destroyed, and thereby joined, before the objects its
    // lambda refers to.
    std::jthread worker([&] {
        server::run_folder_workers(run);
        ended = true;
    });
    // The workers are seen waiting at the pause gate, again and again, without taking a photo.
    ASSERT_TRUE(testing_support::wait_until([&] { return server::scan_pause_waits() >= waits + 4; },
                                            std::chrono::seconds(60)));
    EXPECT_FALSE(ended.load());
    // The pause gate comes before an item is claimed, so the index has not moved and a resumed run
    // would miss no photo.
    EXPECT_EQ(run.next.load(), 0u);
    EXPECT_EQ(store_.app().processing_progress.get().index, 0u);
    // Cancel arrives while the workers are still paused, so the gate itself has to notice it.
    set_control(server::BatchControl::cancel);
    ASSERT_TRUE(testing_support::wait_until([&] { return ended.load(); }, std::chrono::seconds(30)))
        << "the workers did not end after the cancel";
    EXPECT_EQ(run.done.load(), 0u);
    EXPECT_EQ(stored(run.items[0].lr_id), 0);
}

TEST_F(ScanRun, ANewerBatchStopsTheWorkers) {
    server::FolderScanRun run;
    run.state = store_.state();
    // SetUp made 11 the current run_id; the mismatch alone ends the workers, although the batch's
    // status is running.
    run.batch_id = 10; // not the current batch
    run.catalog = "src";
    run.items = {photo("c", "1.jpg")};
    server::run_folder_workers(run);
    EXPECT_EQ(run.done.load(), 0u);
    EXPECT_EQ(stored(run.items[0].lr_id), 0);
}

TEST_F(ScanRun, UndecodableRawFallsBackToItsJpegCompanion) {
    server::FolderScanRun run;
    run.state = store_.state();
    run.batch_id = 11;
    run.catalog = "src";
    run.session_id = 9;
    std::filesystem::create_directories(dir_ / "d");
    // The file exists and can be read, so the failure is a decode error and not a read error.
    testing_support::write_file(dir_ / "d" / "shot.nef", "not a raw file at all");
    source_scan::IngestItem raw;
    raw.lr_id = "fp:raw";
    raw.path = (dir_ / "d" / "shot.nef").string();
    raw.rel_dir = "d";
    run.items = {raw};
    // Written to disk but kept out of run.items: the worker can reach this JPEG only through the
    // companion entry, which is keyed by the RAW file's path.
    const auto jpeg = photo("d", "shot.jpg");
    source_scan::ScannedFile companion;
    companion.path = jpeg.path;
    companion.rel_dir = "d";
    run.companions.emplace(raw.path, companion);

    server::run_folder_workers(run);

    // The RAW's failure is recorded under its own identifier even though its companion is stored
    // in its place.
    EXPECT_EQ(store_.count("SELECT COUNT(*) FROM analysis_skips WHERE lr_id = 'fp:raw' AND reason "
                           "= 'decode_error'"),
              1);
    EXPECT_EQ(store_.count("SELECT COUNT(*) FROM images WHERE lr_path = ?", {jpeg.path}), 1);
    // The RAW and its companion are one item, so done rises by one.
    EXPECT_EQ(run.done.load(), 1u);
}

TEST_F(ScanRun, IndependentFileWithoutBoxIsRecordedAndCreatesTheCatalog) {
    server::IndependentScanRun run;
    run.state = store_.state();
    run.batch_id = 11;
    run.session_id = 9;
    run.items = {photo("loose", "1.jpg"), photo("loose", "2.jpg")};
    // Points the second item at a file that does not exist, which gives the run one readable photo
    // and one read error.
    run.items[1].path = (dir_ / "loose" / "gone.jpg").string(); // never stored

    server::run_independent_workers(run);

    EXPECT_EQ(store_.count("SELECT COUNT(*) FROM analysis_skips WHERE reason = 'no_detection'"), 1);
    EXPECT_EQ(store_.count("SELECT COUNT(*) FROM analysis_skips WHERE reason = 'no_detection' AND "
                           "lr_id = ?",
                           {run.items[0].lr_id}),
              1);
    EXPECT_EQ(store_.count("SELECT COUNT(*) FROM analysis_skips WHERE reason = 'read_error'"), 1);
    // SetUp inserts no catalog row, so this one comes from the run itself.
    EXPECT_EQ(store_.count("SELECT COUNT(*) FROM catalogs WHERE name = '__independent_files__' "
                           "AND kind = 'independent' AND path = ''"),
              1);
    EXPECT_EQ(store_.app().processing_progress.get().index, 2u);
    // The unreadable file counts towards the batch like the stored one.
    EXPECT_EQ(batch_done(), 2u);
}

} // namespace scan_run_test
