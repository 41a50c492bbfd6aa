// The re-acquire run over photo files: a clean run, each failure code with its skip record,
// pause, resume and cancel between photos, a batch taking over, and the .dop sidecar's stat.
#include "desktop/rerun/reacquire_files.hpp"

#include "core/applog/scan_log.hpp"
#include "core/tests/support/wait.hpp"
#include "desktop/batch/batch_state.hpp"
#include "desktop/batch/dispatcher.hpp"
#include "desktop/ingest/dop_stat.hpp"
#include "desktop/ingest/skip_log.hpp"
#include "desktop/sources/scan_run.hpp"
#include "desktop/tests/ingest/ingest_fixture.hpp"
#include "desktop/tests/server/server_test_support.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>

namespace reacquire_files_test {

using namespace server;

// Drives the re-acquire run against a real store, real files and a loaded detector, then reads the
// results from the database, the batch state, the scan log and the event queue. Simple cases call
// the run directly and look afterwards. The control cases start it on runner_ through run_held,
// which blocks database writes until the test has changed the batch state, and then follow it
// through the pause gate counter. Batch state is shared with the running thread, so it is read and
// changed under its mutex. Each test has its own catalog name, which keeps its lines in the common
// scan log apart.
class ReacquireFiles : public ::testing::Test {
protected:
    void SetUp() override {
        server_tests::test_home();
        auto detector =
            inference::load_rtdetr_from_file(model_fixtures::model_once("detector"), false);
        // A fatal failure in SetUp makes gtest skip the test body, so no run starts without a
        // detector.
        ASSERT_TRUE(detector.has_value()) << detector.error().message;
        store_.app().detector.set(*detector);
        // The process id and a counter make the tag unique among tests in one process and among
        // processes running at the same time. Searches of the scan log depend on that.
        static std::atomic<int> n{0};
        tag_ = fmt::format("{}-{}", ::getpid(), ++n);
        // The quotes in the name make every expected summary line check the escaping too.
        catalog_ = "Cat \"" + tag_ + "\"";
    }

    /// A stored photo of the catalog; its file is written unless `bytes` is absent.
    std::string photo(const std::string& lr_id, std::optional<std::string> bytes = "jpeg") {
        const auto path = dir_.path() / (lr_id + ".jpg");
        // The word "jpeg" stands for the fixture's real image; other contents are written as they
        // are. Without bytes the row still gets its path, which is how a vanished file is set up.
        if (bytes) testing_support::write_file(path, *bytes == "jpeg" ? jpeg_ : *bytes);
        store_.sql("INSERT INTO images (lr_id, catalog, lr_path, rel_dir) VALUES (?, ?, ?, '')",
                   {lr_id, catalog_, path.string()});
        return path.string();
    }

    // Returns a copy, so a test can compare several fields of one moment without holding the
    // mutex. Two calls may see two different states.
    BatchState batch() {
        std::lock_guard lock(store_.app().work.batch_mutex);
        return store_.app().work.batch;
    }
    // The callback runs with the batch mutex held, so it must not call batch(), which takes the
    // same mutex.
    template <class Fn> void with_batch(Fn&& fn) {
        std::lock_guard lock(store_.app().work.batch_mutex);
        fn(store_.app().work.batch);
    }

    // An absent log reads as empty text, so a search in it simply finds nothing.
    std::string scan_log_text() {
        const auto path = applog::scan_log_path();
        if (!path || !std::filesystem::exists(*path)) return {};
        return testing_support::read_file(*path);
    }
    std::string summary(std::uint64_t updated, std::uint64_t total, std::uint64_t skipped) {
        // The catalog name is written quoted, its own quotes escaped.
        return fmt::format("reacquire \"Cat \\\"{}\\\"\": {}/{} photo(s) updated from their file, "
                           "{} skipped",
                           tag_, updated, total, skipped);
    }

    // Draining empties the queue, so a second call counts just what came since. Tests drain once
    // before the run to drop the events of their own setup.
    int data_changed_events() {
        int n = 0;
        for (const auto& [name, payload] : store_.drain_events())
            if (name == "wrenlo://data-changed") ++n;
        return n;
    }

    /// A job that ends at once when dispatched, to see whether the run dispatched.
    void queue_next_job() {
        // Its dispatch shows in two places: the queue becomes empty and the batch kind turns to
        // "apple".
        store_.state().enqueue_batch("apple", "Next", server::ApplePhotos{"Next", std::nullopt});
    }

    /// Runs the job on its own thread while the test holds the writer, so the run cannot finish
    /// its first photo before `while_held` has run.
    void run_held(std::vector<std::string> ids, const std::function<void()>& while_held) {
        {
            // The inner block sets how long the writer is held: it is released after while_held
            // returns, and the run can then write its first photo.
            auto writer = store_.app().db.writer.lock();
            // The lambda is mutable because it moves its ids on into the run. It uses the fixture
            // through this, so the thread has to be joined before the fixture goes.
            runner_ = std::thread([this, ids = std::move(ids)]() mutable {
                server::run_reacquire_files(store_.state(), catalog_, std::move(ids));
            });
            // Waits until the run has announced itself; a batch state changed earlier could be
            // overwritten when the run starts. If the wait fails, while_held is not called and
            // TearDown joins the thread.
            ASSERT_TRUE(testing_support::wait_until(
                [&] { return store_.app().processing_progress.get().server_run; }));
            while_held();
        }
    }

    /// Waits until the run has waited `steps` more times at its pause gate.
    static bool wait_at_gate(std::uint64_t steps) {
        // The counter is not reset between tests, so the wait is measured from its present value.
        // With steps = 3 and a counter at 7, it ends at 10.
        const std::uint64_t from = server::scan_pause_waits();
        return testing_support::wait_until(
            [&] { return server::scan_pause_waits() >= from + steps; }, std::chrono::seconds(60));
    }

    void TearDown() override {
        // Needed when a test stops early: destroying a std::thread that is still joinable ends the
        // process, and the run still uses the store.
        if (runner_.joinable()) runner_.join();
    }

    testing_support::TempDir dir_;
    ingest_fixture::Store store_;
    std::string tag_;
    std::string catalog_;
    // Photos share this one image, so a single file size fits all their rows.
    std::string jpeg_ = ingest_fixture::jpeg_of(96, 64);
    std::thread runner_;
};

TEST_F(ReacquireFiles, AllPresentPhotosAreUpdated) {
    const std::vector<std::string> ids{"fp:a", "fp:b", "fp:c"};
    for (const auto& id : ids)
        photo(id);
    queue_next_job();
    // Drops the events of the setup, so that the one counted below comes from the run.
    store_.drain_events();

    server::run_reacquire_files(store_.state(), catalog_, ids);

    EXPECT_NE(scan_log_text().find(summary(3, 3, 0)), std::string::npos) << scan_log_text();
    EXPECT_EQ(data_changed_events(), 1);
    // The stored identity now is the file's.
    EXPECT_EQ(store_.count("SELECT COUNT(*) FROM images WHERE catalog = ? AND file_size = ? AND "
                           "file_ino > 0 AND sidecar_sig = 'absent' AND dop_sig = 'absent'",
                           {catalog_, static_cast<std::int64_t>(jpeg_.size())}),
              3);
    // The end of the run clears the activity flag and the current position but leaves index and
    // total at their last values.
    const auto progress = store_.app().processing_progress.get();
    EXPECT_EQ(progress.index, 3u);
    EXPECT_EQ(progress.total, 3u);
    EXPECT_EQ(progress.at, 0u);
    EXPECT_FALSE(progress.server_run);
    // The run ended done with done = total, then dispatched the next job, which ends at once.
    const BatchState after = batch();
    // The run's own batch state has already been replaced by that of the next job, so its counts
    // are checked in a separate test.
    EXPECT_EQ(after.kind, "apple");
    std::lock_guard lock(store_.app().work.queue_mutex);
    EXPECT_TRUE(store_.app().work.queue.empty());
}

TEST_F(ReacquireFiles, StatusAndCountsOfAFinishedRun) {
    photo("fp:a");
    photo("fp:b");
    // Nothing is queued here, so no later job replaces the state and the run's final values can be
    // read.
    server::run_reacquire_files(store_.state(), catalog_, {"fp:a", "fp:b"});
    const BatchState after = batch();
    EXPECT_EQ(after.kind, "reacquire");
    EXPECT_EQ(after.name, catalog_);
    EXPECT_EQ(after.status, BatchStatus::done);
    EXPECT_EQ(after.control, BatchControl::run);
    EXPECT_EQ(after.total, 2u);
    EXPECT_EQ(after.done, 2u);
    EXPECT_EQ(after.skipped, 0u);
    EXPECT_GT(after.started_at, 0u);
}

TEST_F(ReacquireFiles, EachFailureIsRecordedWithItsStoredPath) {
    photo("fp:good");
    // A row without a path is reported like a vanished file, but with an empty label, as there is
    // no path to show.
    store_.sql("INSERT INTO images (lr_id, catalog, lr_path) VALUES ('fp:empty', ?, NULL)",
               {catalog_});
    const std::string gone = photo("fp:gone", std::nullopt);
    // The bytes begin like a JPEG, so it takes decoding, not a look at the header, to find the
    // error.
    const std::string corrupt = photo("fp:corrupt", std::string("\xFF\xD8\xFF\xE0 not a photo"));
    // A socket stands where the photo was: it can be examined but not opened.
    const std::string socket_path = photo("fp:socket", std::nullopt);
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path is a short fixed array. The copy below takes size + 1 bytes to include the final
    // zero, so the path must be strictly shorter.
    ASSERT_LT(socket_path.size(), sizeof(address.sun_path));
    std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
    // Binding alone creates the socket's entry in the file system; nothing has to listen on it.
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    // A named pipe would block a plain open until a writer came: it must not hold the run.
    const std::string fifo = photo("fp:fifo", std::nullopt);
    // Mode 0600 lets the owner read, so the expected read_error does not come from missing
    // permissions.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Removed after planning: no row any more.
    const std::vector<std::string> ids{"fp:good", "fp:empty",   "fp:gone",   "fp:socket",
                                       "fp:fifo", "fp:corrupt", "fp:removed"};

    server::run_reacquire_files(store_.state(), catalog_, ids);
    ::close(sock);

    struct Expected {
        std::string lr_id;
        std::string reason;
        std::string label;
    };
    // Listed by lr_id, since the rows are compared one by one with a query sorted that way. A new
    // case has to go in its sorted place.
    const Expected expected[] = {
        {"fp:corrupt", "decode_error", corrupt}, {"fp:empty", "source_missing", ""},
        {"fp:fifo", "read_error", fifo},         {"fp:gone", "source_missing", gone},
        {"fp:removed", "unknown_photo", ""},     {"fp:socket", "read_error", socket_path}};
    auto rows = store_.sql("SELECT lr_id, reason, COALESCE(label, '') FROM analysis_skips WHERE "
                           "catalog = ? ORDER BY lr_id",
                           {catalog_});
    // Fatal, because the loop indexes expected by row number and extra rows would read past its
    // end.
    ASSERT_EQ(rows.row_count(), std::size(expected));
    for (std::size_t r = 0; r < rows.row_count(); ++r) {
        EXPECT_EQ(rows.get_text(r, 0), expected[r].lr_id);
        EXPECT_EQ(rows.get_text(r, 1), expected[r].reason) << expected[r].lr_id;
        EXPECT_EQ(rows.get_text(r, 2), expected[r].label) << expected[r].lr_id;
    }
    {
        std::lock_guard lock(skip_log().mutex);
        std::size_t from_run = 0;
        // The skip log in memory outlives a single test, so entries are filtered by source and id
        // prefix before counting.
        for (const SkipEntry& entry : skip_log().entries)
            if (entry.source == "reacquire" && entry.lr_id.starts_with("fp:")) ++from_run;
        EXPECT_EQ(from_run, std::size(expected));
    }
    // Of 7 requested photos 1 is updated and 6 are skipped, and the removed one still counts in
    // the total.
    EXPECT_NE(scan_log_text().find(summary(1, 7, 6)), std::string::npos);
    const BatchState after = batch();
    EXPECT_EQ(after.status, BatchStatus::done);
    // Failed photos count as done, so the batch reaches its total. The batch's own skipped counter
    // stays at 0; the failures stand in the skip records and the summary line.
    EXPECT_EQ(after.done, 7u);
    EXPECT_EQ(after.skipped, 0u);
}

TEST_F(ReacquireFiles, PauseFreezesAndResumeGoesOn) {
    for (const char* id : {"fp:a", "fp:b", "fp:c"})
        photo(id);
    // The pause is set while the writer is held, so no photo has been stored by then.
    run_held({"fp:a", "fp:b", "fp:c"}, [&] {
        with_batch([](BatchState& b) {
            b.control = BatchControl::pause;
            b.status = BatchStatus::paused;
        });
    });
    // At most the photo in progress finishes; then the run waits at its gate, and goes on
    // waiting there without taking another photo.
    ASSERT_TRUE(wait_at_gate(1));
    // Read after the run has reached its gate, so the count can no longer move. It is 0 or 1,
    // depending on whether the photo in progress was finished.
    const std::uint64_t frozen = batch().done;
    EXPECT_LE(frozen, 1u);
    // Three more waits at the gate show that the run keeps checking without taking a photo.
    ASSERT_TRUE(wait_at_gate(3));
    EXPECT_EQ(batch().done, frozen);
    EXPECT_EQ(batch().status, BatchStatus::paused);

    with_batch([](BatchState& b) {
        b.control = BatchControl::run;
        b.status = BatchStatus::running;
    });
    ASSERT_TRUE(testing_support::wait_until([&] { return batch().status == BatchStatus::done; },
                                            std::chrono::seconds(60)));
    EXPECT_EQ(batch().done, 3u);
    // Joining first makes sure the run is over before the log is searched for its summary.
    runner_.join();
    EXPECT_NE(scan_log_text().find(summary(3, 3, 0)), std::string::npos);
}

TEST_F(ReacquireFiles, CancelWhilePausedEndsWithTheCountsSoFar) {
    for (const char* id : {"fp:a", "fp:b", "fp:c"})
        photo(id);
    store_.drain_events();
    run_held({"fp:a", "fp:b", "fp:c"}, [&] {
        with_batch([](BatchState& b) {
            b.control = BatchControl::pause;
            b.status = BatchStatus::paused;
        });
    });
    ASSERT_TRUE(wait_at_gate(1));
    const std::uint64_t done = batch().done;
    // Just the control changes while the status still says paused, so the run has to notice the
    // cancel at its gate.
    with_batch([](BatchState& b) { b.control = BatchControl::cancel; });
    runner_.join();
    const BatchState after = batch();
    EXPECT_EQ(after.status, BatchStatus::cancelled);
    // The control goes back to run, so the cancel is not left standing for a later batch.
    EXPECT_EQ(after.control, BatchControl::run);
    EXPECT_EQ(after.done, done);
    // The summary carries the partial count, for example 1/3, and a cancelled run still announces
    // its changes once.
    EXPECT_NE(scan_log_text().find(summary(done, 3, 0)), std::string::npos);
    EXPECT_EQ(data_changed_events(), 1);
    EXPECT_FALSE(store_.app().processing_progress.get().server_run);
}

TEST_F(ReacquireFiles, AnotherBatchTakingOverStopsTheRunQuietly) {
    for (const char* id : {"fp:a", "fp:b", "fp:c"})
        photo(id);
    queue_next_job();
    store_.drain_events();
    run_held({"fp:a", "fp:b", "fp:c"}, [&] {
        // The state is replaced as a whole, with a new run_id from the shared counter. That is
        // what another batch does when it takes over, and the run has to see that the state is no
        // longer its own.
        with_batch([&](BatchState& b) {
            b = BatchState{};
            b.run_id = store_.app().work.batch_run_counter.fetch_add(1);
            b.kind = "folder";
            b.status = BatchStatus::done;
        });
    });
    runner_.join();
    // The new batch's count must stay at 0: the old run may not write its progress into a state it
    // has lost.
    const BatchState after = batch();
    EXPECT_EQ(after.kind, "folder");
    EXPECT_EQ(after.done, 0u);
    // The tag is unique, so finding it nowhere means that the run wrote no summary.
    EXPECT_EQ(scan_log_text().find(tag_), std::string::npos);
    EXPECT_EQ(data_changed_events(), 0);
    std::lock_guard lock(store_.app().work.queue_mutex);
    EXPECT_EQ(store_.app().work.queue.size(), 1u) << "no dispatch";
}

TEST_F(ReacquireFiles, JobWithoutPhotos) {
    // An empty list is a valid job: it ends as done and still writes its 0/0 summary.
    server::run_reacquire_files(store_.state(), catalog_, {});
    EXPECT_EQ(batch().status, BatchStatus::done);
    EXPECT_EQ(batch().total, 0u);
    EXPECT_NE(scan_log_text().find(summary(0, 0, 0)), std::string::npos);
}

TEST_F(ReacquireFiles, DispatcherRunsAQueuedFilesJob) {
    photo("fp:a");
    store_.state().enqueue_batch("reacquire", catalog_, server::ReacquireFiles{catalog_, {"fp:a"}});
    try_dispatch_next(store_.state());
    // The dispatcher may return before the job has finished, so the end is waited for.
    ASSERT_TRUE(testing_support::wait_until(
        [&] {
            // One copy serves both conditions, so kind and status come from the same moment.
            const BatchState b = batch();
            return b.kind == "reacquire" && b.status == BatchStatus::done;
        },
        std::chrono::seconds(60)));
    EXPECT_EQ(batch().done, 1u);
    // The status may turn to done before the summary is written, so the log gets a wait of its
    // own.
    EXPECT_TRUE(testing_support::wait_until(
        [&] { return scan_log_text().find(summary(1, 1, 0)) != std::string::npos; }));
}

TEST(ReacquireLightroomJob, PluginGoneEndsTheJobAndDispatchesTheNext) {
    // No plugin has reported to this new store, so the Lightroom job finds no open catalog.
    ingest_fixture::Store store;
    store.state().enqueue_batch("lr", "Cat", server::ReacquireLightroom{"Cat", {"l1", "l2"}});
    store.state().enqueue_batch("apple", "Next", server::ApplePhotos{"Next", std::nullopt});
    try_dispatch_next(store.state());
    // The 2 is the number of ids in the job, l1 and l2.
    EXPECT_NE(server_tests::log_text().find(
                  "reacquire: Lightroom is no longer open on \"Cat\" — 2 photo(s) not re-exported"),
              std::string::npos);
    // Checked without waiting: both jobs are over by the time the dispatch call returns, the first
    // having passed control on to the second.
    std::lock_guard lock(store.app().work.batch_mutex);
    EXPECT_EQ(store.app().work.batch.kind, "apple");
    std::lock_guard queue_lock(store.app().work.queue_mutex);
    EXPECT_TRUE(store.app().work.queue.empty());
}

TEST(DopStat, FindsTheSidecarBesideThePhoto) {
    testing_support::TempDir dir;
    const auto photo = dir.path() / "bird.nef";
    testing_support::write_file(photo, "raw");
    EXPECT_FALSE(dop_stat(photo).has_value());
    EXPECT_EQ(source_scan::sidecar_sig_of(dop_stat(photo)), "absent");

    // The sidecar's name is the photo's full name plus ".dop", so the photo's own extension stays
    // in it.
    testing_support::write_file(dir.path() / "bird.nef.dop", "12345");
    // The file clock may have another epoch than the system clock, so the time is converted with
    // from_sys before it is set.
    std::filesystem::last_write_time(
        dir.path() / "bird.nef.dop",
        std::filesystem::file_time_type::clock::from_sys(
            std::chrono::sys_seconds(std::chrono::seconds(1700000000))));
    const auto stat = dop_stat(photo);
    ASSERT_TRUE(stat.has_value());
    EXPECT_EQ(stat->mtime, 1700000000);
    EXPECT_EQ(stat->size, 5u);
    // The signature is the modification time in seconds, a colon and the size in bytes: "12345"
    // gives 5.
    EXPECT_EQ(source_scan::sidecar_sig_of(stat), "1700000000:5");
}

} // namespace reacquire_files_test
