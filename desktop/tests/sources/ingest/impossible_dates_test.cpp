// Folder ingest of photos whose capture date cannot exist: each photo is stored, dated or not,
// and every item of the batch is either stored or skipped.
#include "desktop/sources/scan_run.hpp"

#include "core/tests/tools/image_fixtures.hpp"
#include "desktop/batch/batch_state.hpp"
#include "desktop/tests/ingest/ingest_fixture.hpp"
#include "desktop/tests/server/server_test_support.hpp"

#include <gtest/gtest.h>

namespace impossible_dates_test {

/// An uncompressed 8-bit RGB TIFF whose only date is ModifyDate.
fixtures::Buf tiff_with_modify_date(const std::string& date, std::uint32_t w, std::uint32_t h) {
    fixtures::Tiff t = fixtures::rgb_tiff(w, h, fixtures::pattern_rgb(int(w), int(h)));
    // Tag 0x0132 in the root directory holds the date, so a reader that looks for an Exif capture
    // date alone would find none here.
    t.ascii(fixtures::Tiff::kRoot, 0x0132, date);
    return t.build();
}

/// Makes `run` a folder run of batch 11 into session 9 of source "src", the batch running.
void start_batch(ingest_fixture::Store& store, server::FolderScanRun& run) {
    // The session row has to be there first, because the run below refers to it by id 9.
    store.sql("INSERT INTO sessions (id, catalog, image_count) VALUES (9, 'src', 0)");
    {
        // The batch is shared with the workers and is touched only under its mutex; the inner
        // block releases it before the run is filled in.
        std::lock_guard lock(store.app().work.batch_mutex);
        store.app().work.batch.status = server::BatchStatus::running;
        store.app().work.batch.control = server::BatchControl::run;
        // Must equal the run's batch_id below, since workers whose batch is no longer the current
        // one stop without storing anything.
        store.app().work.batch.run_id = 11;
    }
    run.state = store.state();
    run.batch_id = 11;
    run.catalog = "src";
    run.session_id = 9;
}

// Writes the bytes to disk and describes them as an ingest item. The identifier comes from the
// file name alone, so names must differ within a test: "0.jpg" gives "fp:0.jpg" and "0.tif" gives
// "fp:0.tif". The item's rel_dir stays empty, which the failed-store test relies on.
source_scan::IngestItem item_of(const std::filesystem::path& path, const fixtures::Buf& bytes) {
    testing_support::write_file(path, std::string(bytes.begin(), bytes.end()));
    source_scan::IngestItem item;
    item.lr_id = "fp:" + path.filename().string();
    item.path = path.string();
    return item;
}

// Returns a copy taken under the lock, so callers can compare several fields from one moment
// without holding the mutex.
server::BatchState batch_of(ingest_fixture::Store& store) {
    std::lock_guard lock(store.app().work.batch_mutex);
    return store.app().work.batch;
}

TEST(ImpossibleDates, EveryPhotoIsStoredDatedOrUndatedAndTheBatchAddsUp) {
    struct Case {
        const char* exif;
        const char* stored; ///< captured_at as text; empty: no capture date
    };
    // Hour 24 with zero minutes and seconds counts as midnight of the next day, so 21 August
    // 24:00:00 is stored as 22 August 00:00:00. The 29th of February is valid in the leap year
    // 2016. Month 0 or 13, 30 February, hour 25 and second 70 leave the photo undated.
    static const Case cases[] = {
        {"2017:08:21 10:11:12", "2017-08-21 10:11:12"},
        {"2016:02:29 12:00:00", "2016-02-29 12:00:00"},
        {"2017:08:21 24:00:00", "2017-08-22 00:00:00"},
        {"", ""},
        {"0000:00:00 00:00:00", ""},
        {"2017:02:30 10:00:00", ""},
        {"2017:13:01 10:00:00", ""},
        {"2017:08:21 25:00:00", ""},
        {"2017:08:21 10:00:70", ""},
    };
    server_tests::test_home();
    ingest_fixture::Store store;
    server::FolderScanRun run;
    start_batch(store, run);
    testing_support::TempDir dir;
    std::vector<std::pair<std::string, std::string>> expected; // lr_id, stored date
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        // Each date is tried through two routes, as the JPEG's original date and as the TIFF's
        // ModifyDate, and both must give the same stored value.
        fixtures::ExifSpec exif;
        exif.date_time_original = cases[i].exif;
        const std::string n = std::to_string(i);
        run.items.push_back(
            item_of(dir.path() / (n + ".jpg"), fixtures::jpeg(900, 600, fixtures::exif_tiff(exif))));
        expected.emplace_back(run.items.back().lr_id, cases[i].stored);
        run.items.push_back(
            item_of(dir.path() / (n + ".tif"), tiff_with_modify_date(cases[i].exif, 900, 600)));
        expected.emplace_back(run.items.back().lr_id, cases[i].stored);
    }

    // Called directly on the test's thread, so all items have been handled when it returns and no
    // waiting is needed.
    server::folder_scan_worker(run);

    for (const auto& [lr_id, date] : expected) {
        // COALESCE turns a NULL date into an empty string, which is how the table above writes "no
        // capture date".
        const db::QueryResult row = store.sql(
            "SELECT COALESCE(CAST(captured_at AS VARCHAR), '') FROM images WHERE lr_id = ?",
            {lr_id});
        ASSERT_EQ(row.row_count(), 1u) << lr_id << " is not stored";
        EXPECT_EQ(row.get_text(0, 0).value_or("?"), date) << lr_id;
    }
    const server::BatchState batch = batch_of(store);
    // Nine dates in two formats make 18 items.
    EXPECT_EQ(batch.done, 18u);
    // The loop has found all 18 photos stored, so the sum holds only if skipped is 0.
    EXPECT_EQ(store.count("SELECT COUNT(*) FROM images") + std::int64_t(batch.skipped),
              std::int64_t(batch.done));
}

TEST(ImpossibleDates, AFailedStoreIsASkipNamingTheFileAndTheFirstError) {
    server_tests::test_home();
    ingest_fixture::Store store;
    server::FolderScanRun run;
    start_batch(store, run);
    testing_support::TempDir dir;
    run.items.push_back(item_of(dir.path() / "kept.jpg", fixtures::jpeg(900, 600)));
    // The photo's file facts break a rule only this test lays down: one photo a folder.
    store.sql("INSERT INTO images (lr_id, session_id, catalog, rel_dir) VALUES ('other', 9, 'src', '')");
    // The row 'other' already holds the empty rel_dir, and the item's rel_dir is empty too, so
    // storing the photo violates this index.
    store.sql("CREATE UNIQUE INDEX one_photo_a_folder ON images (rel_dir)");

    testing::internal::CaptureStderr();
    server::folder_scan_worker(run);
    const std::string log = testing::internal::GetCapturedStderr();

    // A failed store leaves no half-written image row behind.
    EXPECT_EQ(store.count("SELECT COUNT(*) FROM images WHERE lr_id = 'fp:kept.jpg'"), 0);
    const db::QueryResult skip = store.sql(
        "SELECT reason, label, detail FROM analysis_skips WHERE lr_id = 'fp:kept.jpg'");
    ASSERT_EQ(skip.row_count(), 1u);
    EXPECT_EQ(skip.get_text(0, 0), "store_error");
    EXPECT_EQ(skip.get_text(0, 1), run.items[0].path);
    // The detail keeps the database's own error text, which DuckDB begins with "Constraint Error"
    // for a broken unique index.
    EXPECT_NE(skip.get_text(0, 2).value_or("").find("Constraint Error"), std::string::npos);
    const server::BatchState batch = batch_of(store);
    EXPECT_EQ(batch.done, 1u);
    // A failed item counts as done and as skipped, so the batch still adds up.
    EXPECT_EQ(batch.skipped, 1u);
    EXPECT_NE(log.find("source persist " + run.items[0].path + ": "), std::string::npos) << log;
    // Once a statement fails inside a transaction, later ones are refused as "transaction is
    // aborted". Finding that text would mean a follow-on error had been logged in place of the
    // real cause.
    EXPECT_EQ(log.find("transaction is aborted"), std::string::npos) << log;
}

} // namespace impossible_dates_test
