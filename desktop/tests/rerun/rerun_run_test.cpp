// Re-run batches end to end over stored photos with the stand-in detector and species engine:
// what survives, resume, paused starts, halts, a failing write and a superseded run.
#include "core/db/transaction.hpp"
#include "core/tests/support/wait.hpp"
#include "desktop/batch/batch_resume.hpp"
#include "desktop/batch/batch_state.hpp"
#include "desktop/batch/dispatcher.hpp"
#include "desktop/rerun/rerun.hpp"

#include "desktop/tests/rerun/rerun_fixture.hpp"

#include <gtest/gtest.h>

namespace rerun_run_test {

using namespace server;
using testing_support::add_detection;

// Runs whole re-runs through the route and the background worker, then checks the boxes, resume
// rows, log lines and progress they leave. Every test starts from five photos: p0 carries five
// boxes of differing standing, p1 to p3 have none, and p4 has its whole frame refused. Tests steer
// a run by changing status and control in the batch record, and get a still point by making it
// start paused. The record can read as finished before the worker has written its last lines, so a
// test that needs those waits for the run's end or for the next job.
class RerunRun : public ::testing::Test {
protected:
    rerun_fixture::Rerun f;
    // Row ids of the boxes on p0. A plain re-run may replace `undecided` alone; the other four
    // carry a user's decision.
    std::int64_t validated = 0, manual = 0, bred = 0, named = 0, undecided = 0;
    // Runs ended before the test's own: its run has ended once the count passes this.
    std::uint64_t ends_before = server::rerun_ends_for_tests();

    void SetUp() override {
        f.load_detector();
        f.load_engine();
        const auto p0 = f.photo("p0");
        for (int i = 1; i < 5; ++i)
            f.photo("p" + std::to_string(i));
        // Taken after the photos are stored, because photo() locks the writer itself; the rows
        // below go in through this guard.
        auto guard = f.app().db.writer.lock();
        // Every box is 0.1 by 0.1, and the positions used below leave gaps between them, so no two
        // boxes on p0 overlap.
        auto box = [](double x, double y, testing_support::Columns more) {
            more.emplace_back("bbox_x", x);
            more.emplace_back("bbox_y", y);
            more.emplace_back("bbox_w", 0.1);
            more.emplace_back("bbox_h", 0.1);
            return more;
        };
        validated = add_detection(guard.conn(), p0, box(0.0, 0.0, {{"state", "validated"}}));
        // State "to_review" does not by itself mean undecided: this box and the next two share it,
        // and each is kept for one other column.
        manual = add_detection(guard.conn(), p0, box(0.2, 0.0, {{"state", "to_review"}, {"manual", true}}));
        bred = add_detection(guard.conn(), p0,
                             box(0.4, 0.0, {{"state", "to_review"}, {"breed_manual", true}}));
        named = add_detection(guard.conn(), p0, box(0.6, 0.0, {{"state", "to_review"},
                                                              {"validated_species", "Parus major"}}));
        undecided = add_detection(guard.conn(), p0, box(0.8, 0.8, {{"state", "to_review"}}));
        // The whole frame of p4 was deleted by the user: nothing may come back there.
        ASSERT_TRUE(guard->execute("INSERT INTO detection_refusals (lr_id, bbox_x, bbox_y, bbox_w, "
                                   "bbox_h) VALUES ('p4', 0.0, 0.0, 1.0, 1.0)"));
    }

    // The key of a re-run over everything, as a request with no scope, catalog or ids gets it. A
    // resume row or paused key stored under it is found by such a request.
    std::string key() { return server::rerun_key("all", std::nullopt, {}); }

    /// Holds the batch busy so the next POST waits in the queue.
    void hold_batch() {
        // No worker stands behind this record, so it stays running until release_batch() ends it.
        f.batch([](BatchState& b) {
            b.status = BatchStatus::running;
            b.kind = "folder";
        });
    }
    // With no worker to finish the held batch, nothing would start the queued job, so the dispatch
    // is called by hand once the slot reads as done.
    void release_batch() {
        f.batch([](BatchState& b) { b.status = BatchStatus::done; });
        try_dispatch_next(f.state());
    }
    // Both fields change under one lock, so the worker can't see the new control with the old
    // status.
    void cancel() {
        f.batch([](BatchState& b) {
            b.control = BatchControl::cancel;
            b.status = BatchStatus::cancelled;
        });
    }
    // The progress turns inactive first; the run's line, resume row and next dispatch follow.
    bool wait_progress_inactive() {
        return testing_support::wait_until(
            [&] {
                // Inactive progress alone could also mean that the run has not begun. The count
                // must therefore have passed the value taken when the fixture was built, which
                // fits one run per test.
                return !f.app().rerun_progress.get().active &&
                       server::rerun_ends_for_tests() > ends_before;
            },
            std::chrono::seconds(60));
    }
    std::int64_t boxes_of(const std::string& lr_id) {
        return f.count("SELECT COUNT(*) FROM detections d JOIN images i ON i.id = d.image_id "
                       "WHERE i.lr_id = ?",
                       {lr_id});
    }
};

TEST_F(RerunRun, ReplacesUndecidedBoxesAndKeepsTheUsersWork) {
    hold_batch();
    ASSERT_EQ(f.body_of(f.post("/rerun", "{}"))["ok"], true);
    // A second job behind the re-run serves as the end marker: once it fills the batch record, the
    // re-run has written its closing line, settled its resume row and dispatched.
    f.state().enqueue_batch("metadata", "next", server::Metadata{"src", "all", {}});
    release_batch();
    ASSERT_TRUE(f.wait_for_batch([](const BatchState& b) { return b.kind == "metadata"; }))
        << "the next job was not dispatched after the re-run";

    // Looking up the original ids shows that the same rows survived, not equal boxes written anew.
    for (auto id : {validated, manual, bred, named})
        EXPECT_EQ(f.count("SELECT COUNT(*) FROM detections WHERE id = ?", {id}), 1) << id;
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM detections WHERE id = ?", {undecided}), 0);
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM detections WHERE state = 'validated'"), 1);
    // These photos had no boxes before, so any found now come from this run, and a detector
    // confidence confirms it. p0 is left out because its kept boxes would blur the check.
    for (const char* lr_id : {"p1", "p2", "p3"}) {
        EXPECT_GT(f.count("SELECT COUNT(*) FROM detections d JOIN images i ON i.id = d.image_id "
                          "WHERE i.lr_id = ? AND d.state = 'to_review' AND "
                          "d.rtdetr_confidence IS NOT NULL",
                          {lr_id}),
                  0)
            << lr_id;
    }
    // The refused zone runs from 0,0 to 1,1 and so covers any box the detector finds. The refusal
    // row itself must outlive the run, or the next one would bring the boxes back.
    EXPECT_EQ(boxes_of("p4"), 0);
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM detection_refusals WHERE lr_id = 'p4'"), 1);
    // A run that reaches its end clears its resume row and its list of finished photos, so the
    // next request starts from the first photo.
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM batch_resume"), 0);
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM batch_resume_done"), 0);
    const std::string log = server_tests::log_text();
    EXPECT_NE(log.find("BATCH STARTED (rerun, reason=none) — Re-analysis, scope=all, 5 photo(s)\n"),
              std::string::npos);
    EXPECT_NE(log.find("BATCH DONE (rerun, reason=none) — done 5/5"), std::string::npos);
    EXPECT_FALSE(f.app().rerun_progress.get().active);
}

TEST_F(RerunRun, ResumesWhereTheLastRunStopped) {
    {
        // Writes what an interrupted run leaves behind: a row for 5 photos under the current model
        // key, with p1 and p2 done. The block frees the writer before the request is sent.
        auto guard = f.app().db.writer.lock();
        server::begin(guard.conn(), key(), "rerun", nlohmann::json::object(),
                            server::model_key(f.state()), 5,
                            std::int64_t(unix_seconds_now()));
        server::mark_done(guard.conn(), key(), "p1");
        server::mark_done(guard.conn(), key(), "p2");
    }
    ASSERT_EQ(f.body_of(f.post("/rerun", R"({"reason":"resume"})"))["ok"], true);
    ASSERT_TRUE(f.wait_for_batch([](const BatchState& b) {
        return b.kind == "rerun" && b.status == BatchStatus::done;
    }));
    // The two recorded photos count as progress from the start, so the closing line reads 5/5
    // although three were analysed now.
    EXPECT_EQ(f.batch([](BatchState& b) { return b.resumed_from; }), 2u);
    // The batch reads "done" a moment before its closing line reaches the log.
    const std::string done_line = "BATCH DONE (rerun, reason=resume) — done 5/5";
    EXPECT_TRUE(testing_support::wait_until(
        [&] { return server_tests::log_text().find(done_line) != std::string::npos; }));
    const std::string log = server_tests::log_text();
    EXPECT_NE(log.find("BATCH STARTED (rerun, reason=resume) — Re-analysis, scope=all, 5 "
                       "photo(s), resumed at 2\n"),
              std::string::npos);
    // The photos done before were not analysed again.
    EXPECT_EQ(boxes_of("p1"), 0);
    // p1 was recorded as done without ever being given a box, so its zero shows that it was
    // skipped, while p3 shows that the remaining photos did run.
    EXPECT_GT(boxes_of("p3"), 0);
}

TEST_F(RerunRun, RestoredKeyStartsPausedAndACancelKeepsTheRow) {
    // Puts the key where a paused run restored at startup would have left it; a request with the
    // same key then starts paused instead of running.
    f.app().paused_resume_keys.with([&](auto& keys) { keys.insert(key()); });
    ASSERT_EQ(f.body_of(f.post("/rerun", R"({"reason":"held"})"))["ok"], true);
    ASSERT_TRUE(f.wait_for_batch([](const BatchState& b) {
        return b.kind == "rerun" && b.status == BatchStatus::paused &&
               b.control == BatchControl::pause;
    }));
    EXPECT_NE(server_tests::log_text().find(
                  "BATCH STARTED (rerun, reason=held) — Re-analysis, scope=all, 5 photo(s), paused\n"),
              std::string::npos);
    // The pause is stored in the resume row as well as in the batch record.
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM batch_resume WHERE control = 'pause'"), 1);
    // Starting the run uses up the key, so it holds back one start and not later ones.
    EXPECT_TRUE(f.app().paused_resume_keys.get().empty());
    cancel();
    ASSERT_TRUE(wait_progress_inactive());
    EXPECT_NE(server_tests::log_text().find("BATCH DONE (rerun, reason=held) — cancelled 0/5"),
              std::string::npos);
    // A cancel keeps the row, marked "cancel", whereas a run that finishes deletes it.
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM batch_resume WHERE control = 'cancel'"), 1);
}

TEST_F(RerunRun, DetectorGoneHaltsWithoutTouchingBoxes) {
    // Starting paused leaves time to count the boxes and take the detector away before the first
    // photo is processed.
    f.app().paused_resume_keys.with([&](auto& keys) { keys.insert(key()); });
    ASSERT_EQ(f.body_of(f.post("/rerun", "{}"))["ok"], true);
    ASSERT_TRUE(f.wait_for_batch([](const BatchState& b) { return b.status == BatchStatus::paused; }));
    const std::int64_t before = f.count("SELECT COUNT(*) FROM detections");
    f.app().detector.set(nullptr);
    // Status and control go back together, as a resume does; the worker then meets the missing
    // detector.
    f.batch([](BatchState& b) {
        b.status = BatchStatus::running;
        b.control = BatchControl::run;
    });
    // A missing detector stops the run with a reason and puts it back to paused; it does not go
    // through the photos failing each one.
    ASSERT_TRUE(f.wait_for_batch([](const BatchState& b) { return b.halted == "detector_off"; }));
    EXPECT_EQ(f.batch([](BatchState& b) { return b.status; }), BatchStatus::paused);
    EXPECT_NE(server_tests::log_text().find("BATCH PAUSED (detector_off) — "), std::string::npos);
    // Old boxes are not removed before a detector is there to replace them, and no photo is
    // recorded as done, so each is still due when the run goes on.
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM detections"), before);
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM batch_resume_done"), 0);
    // A paused run keeps waiting, so it is cancelled and seen to end before the fixture goes away.
    cancel();
    ASSERT_TRUE(wait_progress_inactive());
}

TEST_F(RerunRun, AFailingWriteLeavesNothingPartial) {
    // The hook outlives this statement and is called during the run, so it captures its own copy
    // of the state.
    const server::ServerState state = f.state();
    // The hook runs inside the classification write and its error makes that write fail. Selecting
    // from a table that does not exist yields a genuine database error for it to return.
    set_rerun_write_hook([state](db::Connection& conn) -> Result<void> {
        // Pause so the single worker stops after this photo.
        {
            std::lock_guard lock(state.app()->work.batch_mutex);
            state.app()->work.batch.control = BatchControl::pause;
            state.app()->work.batch.status = BatchStatus::paused;
        }
        auto failed = conn.execute("SELECT * FROM no_such_table");
        if (!failed) return std::unexpected(failed.error());
        return {};
    });
    ASSERT_EQ(f.body_of(f.post("/rerun", R"({"concurrency":1,"lr_ids":["p1"]})"))["ok"], true);
    // The photo counts as processed even though its classification failed: `done` is 1 once it has
    // been handled, whatever the outcome.
    ASSERT_TRUE(f.wait_for_batch([](const BatchState& b) {
        return b.status == BatchStatus::paused && b.done == 1;
    }));
    set_rerun_write_hook({});
    EXPECT_NE(server_tests::log_text().find("p1: classification rolled back"), std::string::npos);
    // The fresh boxes are there, none of them classified; the writer works.
    EXPECT_GT(boxes_of("p1"), 0);
    // The boxes are stored before the classification and in a separate write, so the rollback
    // takes back the candidates and the "analysis_done" change but leaves the boxes.
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM detections WHERE candidates <> '[]'"), 0);
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM changes WHERE kind = 'analysis_done'"), 0);
    // BEGIN fails while a transaction is still open on the connection, so this pair shows that the
    // failed write closed its own.
    f.sql("BEGIN TRANSACTION");
    f.sql("ROLLBACK");
    cancel();
    ASSERT_TRUE(wait_progress_inactive());
}

TEST_F(RerunRun, AFailingWriteIsNotRecordedDone) {
    const server::ServerState state = f.state();
    // Only text logged from here on is searched, so a rollback line written earlier for the same
    // photo id can't be counted.
    const std::size_t log_from = server_tests::log_text().size();
    // Atomic because the hook raises it during the run while the test thread polls it.
    std::atomic<int> calls{0};
    set_rerun_write_hook([state, &calls](db::Connection& conn) -> Result<void> {
        // The first failure pauses the run; later ones must not undo the cancel that ends it.
        if (calls++ == 0) {
            std::lock_guard lock(state.app()->work.batch_mutex);
            state.app()->work.batch.control = BatchControl::pause;
            state.app()->work.batch.status = BatchStatus::paused;
        }
        auto failed = conn.execute("SELECT * FROM no_such_table");
        if (!failed) return std::unexpected(failed.error());
        return {};
    });
    ASSERT_EQ(f.body_of(f.post("/rerun", R"({"concurrency":1})"))["ok"], true);
    ASSERT_TRUE(testing_support::wait_until([&] { return calls.load() >= 1; },
                                            std::chrono::seconds(60)));
    // The worker may have taken more photos before it saw the pause, and a failing write may run
    // again alone after its group rolled back: judge once the run has ended, every posted write
    // settled.
    cancel();
    ASSERT_TRUE(wait_progress_inactive());
    // Cleared after the run has ended, so no write of this run slips past the hook and succeeds.
    set_rerun_write_hook({});
    const std::string log = server_tests::log_text().substr(log_from);
    const std::uint64_t processed = f.app().rerun_progress.get().done;
    // With nothing processed, the sums below would hold as 0 = 0 and prove nothing.
    ASSERT_GE(processed, 1u);
    // Every photo finished is recorded done unless its classification was rolled back; the
    // rolled-back ones never are.
    std::uint64_t recorded = 0, rolled_back = 0;
    for (int i = 0; i < 5; ++i) {
        const std::string lr_id = "p" + std::to_string(i);
        // Two independent sources are compared for each photo: the stored list of finished photos
        // and the log. The id is part of the log text searched for, so one photo's line can't
        // stand for another's.
        const bool done = f.count("SELECT COUNT(*) FROM batch_resume_done WHERE lr_id = ?",
                                  {lr_id}) > 0;
        const bool rolled =
            log.find("rerun " + lr_id + ": classification rolled back") != std::string::npos;
        EXPECT_FALSE(done && rolled) << lr_id;
        recorded += done ? 1 : 0;
        rolled_back += rolled ? 1 : 0;
    }
    EXPECT_GE(rolled_back, 1u);
    // Each processed photo falls on exactly one side: with 3 processed and 2 rolled back, 1 must
    // be recorded. A photo missing from both, or found in both, would break the sum.
    EXPECT_EQ(recorded + rolled_back, processed);
    // Compares with the whole table, so a row for any photo outside p0 to p4 would show up here.
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM batch_resume_done"), std::int64_t(recorded));
}

TEST_F(RerunRun, ACancelledRunNeverWritesTheNextBatch) {
    // The paused start keeps the old run alive while its place in the batch record is given to
    // another job.
    f.app().paused_resume_keys.with([&](auto& keys) { keys.insert(key()); });
    ASSERT_EQ(f.body_of(f.post("/rerun", R"({"reason":"superseded"})"))["ok"], true);
    ASSERT_TRUE(f.wait_for_batch([](const BatchState& b) { return b.status == BatchStatus::paused; }));
    cancel();
    f.state().enqueue_batch("metadata", "next", server::Metadata{"src", "all", {}});
    // The cancelled status frees the slot, and the metadata job takes over the shared record
    // before the old run is known to have ended.
    try_dispatch_next(f.state());
    ASSERT_TRUE(wait_progress_inactive());
    EXPECT_EQ(f.batch([](BatchState& b) { return b.kind; }), "metadata");
    // A plain cancel logs a closing line, but a run whose record now belongs to another job must
    // stay silent, or it would report on that job's state. The reason "superseded" ties the search
    // to this run.
    EXPECT_EQ(server_tests::log_text().find("BATCH DONE (rerun, reason=superseded)"),
              std::string::npos);
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM changes WHERE kind = 'detections_changed'"), 0);
}

TEST_F(RerunRun, ResetForgetsEverythingOfThePhoto) {
    // A reset must name its photos. p0 has the boxes that a plain re-run keeps and p4 the refused
    // zone, so the two cover both things a reset forgets.
    ASSERT_EQ(f.body_of(f.post("/rerun", R"({"reset":true,"lr_ids":["p0","p4"]})"))["ok"], true);
    ASSERT_TRUE(f.wait_for_batch([](const BatchState& b) {
        return b.kind == "rerun" && b.status == BatchStatus::done;
    }));
    // Even the validated and hand-made boxes go, which sets a reset apart from a plain re-run.
    for (auto id : {validated, manual, bred, named, undecided})
        EXPECT_EQ(f.count("SELECT COUNT(*) FROM detections WHERE id = ?", {id}), 0) << id;
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM detection_refusals"), 0);
    EXPECT_GT(boxes_of("p4"), 0) << "with the deleted zones forgotten, fresh boxes come back";
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM batch_resume"), 0) << "photo ids keep no resume row";
    // The five boxes are those that SetUp put on p0, counted before fresh ones are added.
    EXPECT_NE(server_tests::log_text().find(
                  "RESET (re-analyse from scratch) — p0: 5 box(es) and every deleted zone forgotten\n"),
              std::string::npos);
}

} // namespace rerun_run_test
