// Metadata batch: chunks and progress of a folder source, the refusal of other kinds, and a
// newer batch left alone.
#include "desktop/metadata/metadata_batch.hpp"

#include "core/applog/scan_log.hpp"
#include "desktop/batch/batch_state.hpp"
#include "desktop/tests/ingest/ingest_fixture.hpp"
#include "desktop/tests/server/server_test_support.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace metadata_batch_test {

// Runs server::run_metadata_batch on a test store and checks what it leaves behind: the shared
// batch state, the queued events, the settings mark named "meta_rev:" plus the catalog, and the
// lines of the scan log. The tests insert their rows with store_.sql, call the batch and look at
// the results once it has returned. Batch state is read and written under work.batch_mutex. The
// last test calls finish_metadata_batch directly, with an older run id than the one in the state.
class MetadataBatch : public ::testing::Test {
protected:
    void SetUp() override { server_tests::test_home(); }

    // The scan log is searched as one text, so a name must not match a line from another test or
    // process. Stem, process id and counter give for example "meta-4711-1", then "lr-4711-2".
    std::string unique_catalog(std::string_view stem) {
        static std::atomic<int> n{0};
        return fmt::format("{}-{}-{}", stem, ::getpid(), ++n);
    }

    // Draining empties the queue, so the result covers what was sent since the last drain, and a
    // second call starts from zero.
    int data_changed_events() {
        int n = 0;
        for (const auto& [name, payload] : store_.drain_events())
            if (name == "wrenlo://data-changed") ++n;
        return n;
    }

    // A log that has no path or does not exist yet reads as empty text, so searches in it find
    // nothing instead of failing.
    std::string scan_log_text() {
        const auto path = applog::scan_log_path();
        if (!path || !std::filesystem::exists(*path)) return {};
        return testing_support::read_file(*path);
    }

    testing_support::TempDir dir_;
    ingest_fixture::Store store_;
};

TEST_F(MetadataBatch, FolderSourceRunsInChunksOfAThousand) {
    const std::string catalog = unique_catalog("meta");
    store_.sql("INSERT INTO catalogs (name, path, kind) VALUES (?, ?, 'folder')",
               {catalog, dir_.path().string()});
    // One small JPEG serves as the file of every photo: only metadata is read.
    const std::string jpeg = ingest_fixture::jpeg_of(16, 16);
    // range(2500) yields 0 to 2499, the same numbers the loop below uses for its file names, so
    // row 'fp:7' points at p7.jpg.
    store_.sql("CREATE TEMP TABLE n AS SELECT range AS i FROM range(2500)");
    for (int i = 0; i < 2500; ++i)
        testing_support::write_file(dir_ / fmt::format("p{}.jpg", i), jpeg);
    store_.sql("INSERT INTO images (lr_id, catalog, lr_path, rating) SELECT 'fp:' || i, ?, ? || "
               "'/p' || i || '.jpg', 3 FROM n",
               {catalog, dir_.path().string()});
    // Clears the events caused by the setup, so that the count below belongs to the batch alone.
    store_.drain_events();

    // 2500 photos in chunks of a thousand make 1000 + 1000 + 500, hence three chunk events.
    server::run_metadata_batch(store_.state(), catalog, source::SourceKind::folder, {});

    {
        // The lock lives in its own block and is released before the store and the log are
        // queried.
        std::lock_guard lock(store_.app().work.batch_mutex);
        const auto& batch = store_.app().work.batch;
        EXPECT_EQ(batch.kind, "metadata");
        EXPECT_EQ(batch.status, server::BatchStatus::done);
        EXPECT_EQ(batch.total, 2500u);
        EXPECT_EQ(batch.done, 2500u);
        EXPECT_TRUE(batch.halted.empty());
    }
    // Three chunk events and the finishing step's.
    EXPECT_EQ(data_changed_events(), 4);
    EXPECT_EQ(store_.count("SELECT COUNT(*) FROM settings WHERE key = ? AND value = '2'",
                           {"meta_rev:" + catalog}),
              1);
    // The searched text stops after the second comma: both counts must be 2500, while the figures
    // that follow are left open.
    EXPECT_NE(scan_log_text().find(fmt::format(
                  "metadata refresh \"{}\": 2500 photo(s) visées, 2500 lues à la source, ",
                  catalog)),
              std::string::npos);
    const auto progress = store_.app().processing_progress.get();
    EXPECT_EQ(progress.index, 2500u);
    EXPECT_EQ(progress.at, 0u);
}

TEST_F(MetadataBatch, OtherKindsHaltWithoutReading) {
    const std::string catalog = unique_catalog("lr");
    store_.sql("INSERT INTO images (lr_id, catalog, lr_path) VALUES ('x1', ?, '/nowhere.jpg')",
               {catalog});
    // A refused kind still ends as done; the reason is carried by halted, which stays empty after
    // a normal run.
    server::run_metadata_batch(store_.state(), catalog, source::SourceKind::lightroom, {});
    {
        std::lock_guard lock(store_.app().work.batch_mutex);
        const auto& batch = store_.app().work.batch;
        EXPECT_EQ(batch.status, server::BatchStatus::done);
        EXPECT_EQ(batch.halted, "not_a_local_source");
    }
    const std::string log = scan_log_text();
    EXPECT_NE(log.find(fmt::format("metadata refresh \"{}\" : lecture impossible "
                                   "(not_a_local_source)",
                                   catalog)),
              std::string::npos);
    // The two log lines differ by one space: the refusal has `" :` after the name, the normal
    // summary `":`. Finding no match here shows that no summary was written beside the refusal.
    EXPECT_EQ(log.find(fmt::format("metadata refresh \"{}\": ", catalog)), std::string::npos);
    EXPECT_EQ(store_.count("SELECT COUNT(*) FROM settings WHERE key = ?", {"meta_rev:" + catalog}),
              0);
}

TEST_F(MetadataBatch, ScopedSelectionWithoutMatchWritesNoMark) {
    const std::string catalog = unique_catalog("scoped");
    store_.sql("INSERT INTO catalogs (name, path, kind) VALUES (?, ?, 'folder')",
               {catalog, dir_.path().string()});
    // The catalog is registered but has no images row, so the selection targets nothing. The
    // summary is still logged, with zeros, and the mark stays unset.
    lrcat::LrSelection selection{{"d:nowhere"}};
    server::run_metadata_batch(store_.state(), catalog, source::SourceKind::folder, selection);
    EXPECT_NE(scan_log_text().find(fmt::format("metadata refresh \"{}\": 0 photo(s) visées, 0 "
                                               "lues à la source, 0 mises à jour, 0 position(s)",
                                               catalog)),
              std::string::npos);
    EXPECT_EQ(store_.count("SELECT COUNT(*) FROM settings WHERE key = ?", {"meta_rev:" + catalog}),
              0);
}

TEST_F(MetadataBatch, FinishLeavesANewerBatchAlone) {
    {
        std::lock_guard lock(store_.app().work.batch_mutex);
        store_.app().work.batch.run_id = 50;
        store_.app().work.batch.status = server::BatchStatus::running;
        store_.app().work.batch.control = server::BatchControl::cancel;
    }
    store_.drain_events();
    // Run 49 finishes while the state belongs to run 50, so neither the running status nor the
    // pending cancel may change.
    server::finish_metadata_batch(49, store_.state());
    std::lock_guard lock(store_.app().work.batch_mutex);
    EXPECT_EQ(store_.app().work.batch.status, server::BatchStatus::running);
    EXPECT_EQ(store_.app().work.batch.control, server::BatchControl::cancel);
}

} // namespace metadata_batch_test
