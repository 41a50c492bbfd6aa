// Metadata batch: chunks and progress of a folder source, pause, cancel and a failing chunk
// between chunks, the refusal of other kinds, and a newer batch left alone.
#include "core/tests/support/wait.hpp"
#include "desktop/metadata/metadata_batch.hpp"

#include "core/applog/scan_log.hpp"
#include "desktop/batch/batch_state.hpp"
#include "desktop/tests/ingest/ingest_fixture.hpp"
#include "desktop/tests/server/server_test_support.hpp"
#include "desktop/tests/support/thrown_failures.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <thread>

namespace metadata_batch_test {

class MetadataBatch : public ::testing::Test {
protected:
    void SetUp() override { server_tests::test_home(); }

    std::string unique_catalog(std::string_view stem) {
        static std::atomic<int> n{0};
        return fmt::format("{}-{}-{}", stem, ::getpid(), ++n);
    }

    int data_changed_events() {
        int n = 0;
        for (const auto& [name, payload] : store_.drain_events())
            if (name == "wrenlo://data-changed") ++n;
        return n;
    }

    std::string scan_log_text() {
        const auto path = applog::scan_log_path();
        if (!path || !std::filesystem::exists(*path)) return {};
        return testing_support::read_file(*path);
    }

    /// p0.jpg ... p<count - 1>.jpg, one small JPEG each (only metadata is read), each with a
    /// sidecar holding `description`'s attributes.
    void write_photos(int count, const std::string& description) {
        const std::string jpeg = ingest_fixture::jpeg_of(16, 16);
        const std::string sidecar =
            "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
            "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description "
            "rdf:about=\"\" xmlns:exif=\"http://ns.adobe.com/exif/1.0/\" "
            "xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" " +
            description + "/></rdf:RDF></x:xmpmeta>";
        for (int i = 0; i < count; ++i) {
            testing_support::write_file(dir_ / fmt::format("p{}.jpg", i), jpeg);
            testing_support::write_file(dir_ / fmt::format("p{}.xmp", i), sidecar);
        }
    }

    /// A folder source over the photo folder, storing "fp:0" ... with their files and `rating`.
    void store_photos(ingest_fixture::Store& store, const std::string& catalog, int count,
                      int rating) {
        store.sql("INSERT INTO catalogs (name, path, kind) VALUES (?, ?, 'folder')",
                  {catalog, dir_.path().string()});
        store.sql("INSERT INTO images (lr_id, catalog, lr_path, rating) SELECT 'fp:' || i, ?, ? "
                  "|| '/p' || i || '.jpg', ? FROM range(?) t(i)",
                  {catalog, dir_.path().string(), std::int64_t(rating), std::int64_t(count)});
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
    store_.sql("CREATE TEMP TABLE n AS SELECT range AS i FROM range(2500)");
    for (int i = 0; i < 2500; ++i)
        testing_support::write_file(dir_ / fmt::format("p{}.jpg", i), jpeg);
    store_.sql("INSERT INTO images (lr_id, catalog, lr_path, rating) SELECT 'fp:' || i, ?, ? || "
               "'/p' || i || '.jpg', 3 FROM n",
               {catalog, dir_.path().string()});
    store_.drain_events();

    server::run_metadata_batch(store_.state(), catalog, source::SourceKind::folder, {});

    {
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
    EXPECT_NE(scan_log_text().find(fmt::format(
                  "metadata refresh \"{}\": 2500 photo(s) visées, 2500 lues à la source, ",
                  catalog)),
              std::string::npos);
    const auto progress = store_.app().processing_progress.get();
    EXPECT_EQ(progress.index, 2500u);
    EXPECT_EQ(progress.at, 0u);
}

/// Waits until the run waits for the gate before a chunk: the gate prefers writers, so while
/// the run waits it refuses new readers.
void wait_until_run_waits(rt::WriterFirstMutex& gate) {
    EXPECT_TRUE(testing_support::wait_until([&] {
        if (!gate.try_lock_shared()) return true;
        gate.unlock_shared();
        return false;
    })) << "the run never waited for the gate";
}

/// With the gate held shared and the run waiting for it: lets that chunk through and holds the
/// gate again once the chunk released it (the run may take it first for its next chunk unless
/// it was told to pause or cancel).
void let_one_chunk_through(rt::WriterFirstMutex& gate) {
    gate.unlock_shared();
    gate.lock_shared(); // queued behind the waiting run
}

/// Waits for the next "wrenlo://data-changed" page event.
void wait_data_changed(ingest_fixture::Store& store) {
    for (;;) {
        auto got = store.created->events.recv_for(std::chrono::seconds(60));
        if (got.kind == rt::Received<server::UIEvent>::Kind::lagged) continue;
        ASSERT_TRUE(got.value.has_value()) << "no page event";
        if (server::page_event(*got.value).first == "wrenlo://data-changed") return;
    }
}

TEST_F(MetadataBatch, PausedCancelledAndFailingChunks) {
    enum class Step { pause, cancel, fail };
    static const struct Case {
        const char* name;
        Step step;
        server::BatchStatus status;
        std::uint64_t done;
        std::int64_t applied; // photos given their sidecar's position
        bool summary;         // the summary line and the catalog's metadata mark
    } cases[] = {
        {"paused after the first chunk, then resumed", Step::pause, server::BatchStatus::done, 2001,
         2001, true},
        {"cancelled after the first chunk", Step::cancel, server::BatchStatus::cancelled, 1000,
         1000, false},
        {"the first chunk fails, the others go on", Step::fail, server::BatchStatus::done, 2001,
         1001, true},
    };
    // One small JPEG serves as the file of every photo; each has a sidecar placing it.
    const std::string jpeg = ingest_fixture::jpeg_of(16, 16);
    const std::string sidecar =
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
        "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description rdf:about=\"\" "
        "xmlns:exif=\"http://ns.adobe.com/exif/1.0/\" exif:GPSLatitude=\"48,51.396000N\" "
        "exif:GPSLongitude=\"2,21.120000E\"/></rdf:RDF></x:xmpmeta>";
    for (int i = 0; i < 2001; ++i) {
        testing_support::write_file(dir_ / fmt::format("p{}.jpg", i), jpeg);
        testing_support::write_file(dir_ / fmt::format("p{}.xmp", i), sidecar);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ingest_fixture::Store store;
        server::AppState& app = store.app();
        const std::string catalog = unique_catalog("steps");
        store.sql("INSERT INTO catalogs (name, path, kind) VALUES (?, ?, 'folder')",
                  {catalog, dir_.path().string()});
        store.sql("INSERT INTO images (lr_id, catalog, lr_path, rating) SELECT 'fp:' || i, ?, ? "
                  "|| '/p' || i || '.jpg', 3 FROM range(2001) t(i)",
                  {catalog, dir_.path().string()});
        // A view under the name of the chunk's work table makes the chunk's write fail.
        if (c.step == Step::fail) store.sql("CREATE VIEW meta_upd AS SELECT 1 AS x");
        store.drain_events();

        testing::internal::CaptureStderr();
        app.removal_gate.lock_shared();
        std::jthread run([&] {
            server::run_metadata_batch(store.state(), catalog, source::SourceKind::folder, {});
        });
        wait_until_run_waits(app.removal_gate); // before the first chunk
        auto set_control = [&](server::BatchControl control) {
            std::lock_guard lock(app.work.batch_mutex);
            app.work.batch.control = control;
        };
        // The failing chunk is followed by a pause, so the view goes before the next chunk.
        if (c.step != Step::cancel) set_control(server::BatchControl::pause);
        if (c.step == Step::cancel) set_control(server::BatchControl::cancel);
        let_one_chunk_through(app.removal_gate);
        if (c.step == Step::fail) {
            store.sql("DROP VIEW meta_upd");
            set_control(server::BatchControl::run);
        }
        if (c.step == Step::pause) {
            wait_data_changed(store);
            // From here on only the pause loop stamps the progress: the next chunk would need
            // the gate this test holds.
            app.processing_progress.with([](server::ProcessingProgress& p) { p.at = 0; });
            EXPECT_TRUE(
                testing_support::wait_until([&] { return app.processing_progress.get().at != 0; }));
            {
                std::lock_guard lock(app.work.batch_mutex);
                EXPECT_EQ(app.work.batch.status, server::BatchStatus::running);
                EXPECT_EQ(app.work.batch.done, 1000u);
            }
            EXPECT_EQ(app.processing_progress.get().index, 1000u);
            set_control(server::BatchControl::run);
        }
        app.removal_gate.unlock_shared();
        run.join();
        const std::string err = testing::internal::GetCapturedStderr();
        {
            std::lock_guard lock(app.work.batch_mutex);
            EXPECT_EQ(app.work.batch.status, c.status);
            EXPECT_EQ(app.work.batch.control, server::BatchControl::run);
            EXPECT_EQ(app.work.batch.done, c.done);
        }
        EXPECT_EQ(store.count("SELECT COUNT(*) FROM images WHERE lat IS NOT NULL"), c.applied)
            << scan_log_text();
        EXPECT_EQ(scan_log_text().find(fmt::format("metadata refresh \"{}\": 2001 photo(s) "
                                                   "visées, 2001 lues à la source, ",
                                                   catalog)) != std::string::npos,
                  c.summary);
        // A failed chunk leaves the catalog unmarked, to be read again.
        EXPECT_EQ(store.count("SELECT COUNT(*) FROM settings WHERE key = ? AND value = '2'",
                              {"meta_rev:" + catalog}),
                  c.summary && c.step != Step::fail ? 1 : 0);
        EXPECT_EQ(err.find(fmt::format("[wrenlo] metadata refresh \"{}\" : tranche en échec",
                                       catalog)) != std::string::npos,
                  c.step == Step::fail)
            << err;
    }
}

// What reading one photo throws, an allocation that failed included, ends that photo's read
// alone: it is counted with its reason and the other photos get their metadata.
TEST_F(MetadataBatch, AFailureOfOnePhotoIsCountedAndTheOthersGoOn) {
    write_photos(3, "xmp:Rating=\"5\"");
    for (const test_support::ThrownFailure& c : test_support::kThrownFailures) {
        SCOPED_TRACE(c.name);
        ingest_fixture::Store store;
        const std::string catalog = unique_catalog("throws");
        store_photos(store, catalog, 3, 1);
        server::metadata_read_for_tests = [&](const server::MetaWorkItem& item) {
            if (item.lr_id == "fp:1") c.fail();
        };
        server::run_metadata_batch(store.state(), catalog, source::SourceKind::folder, {});
        server::metadata_read_for_tests = {};

        EXPECT_EQ(store.count("SELECT COUNT(*) FROM images WHERE rating = 5 AND lr_id IN "
                              "('fp:0', 'fp:2')"),
                  2);
        EXPECT_EQ(store.count("SELECT rating FROM images WHERE lr_id = 'fp:1'"), 1);
        auto skip =
            store.sql("SELECT reason, detail, label FROM analysis_skips WHERE lr_id = 'fp:1'");
        ASSERT_EQ(skip.row_count(), 1u);
        EXPECT_EQ(skip.get_text(0, 0), c.reason);
        EXPECT_EQ(skip.get_text(0, 1), c.detail);
        EXPECT_EQ(skip.get_text(0, 2), (dir_ / "p1.jpg").string());
        std::lock_guard lock(store.app().work.batch_mutex);
        const auto& batch = store.app().work.batch;
        EXPECT_EQ(batch.status, server::BatchStatus::done);
        EXPECT_EQ(batch.done, 2u);
        EXPECT_EQ(batch.skipped, 1u);
    }
}

TEST_F(MetadataBatch, OtherKindsHaltWithoutReading) {
    const std::string catalog = unique_catalog("lr");
    store_.sql("INSERT INTO images (lr_id, catalog, lr_path) VALUES ('x1', ?, '/nowhere.jpg')",
               {catalog});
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
    EXPECT_EQ(log.find(fmt::format("metadata refresh \"{}\": ", catalog)), std::string::npos);
    EXPECT_EQ(store_.count("SELECT COUNT(*) FROM settings WHERE key = ?", {"meta_rev:" + catalog}),
              0);
}

TEST_F(MetadataBatch, ScopedSelectionWithoutMatchWritesNoMark) {
    const std::string catalog = unique_catalog("scoped");
    store_.sql("INSERT INTO catalogs (name, path, kind) VALUES (?, ?, 'folder')",
               {catalog, dir_.path().string()});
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
    server::finish_metadata_batch(49, store_.state());
    std::lock_guard lock(store_.app().work.batch_mutex);
    EXPECT_EQ(store_.app().work.batch.status, server::BatchStatus::running);
    EXPECT_EQ(store_.app().work.batch.control, server::BatchControl::cancel);
}

} // namespace metadata_batch_test
