// The job dispatcher: one job at a time, the Lightroom head-of-queue rule, unbuilt runners.
#include "desktop/batch/dispatcher.hpp"

#include "desktop/batch/batch_state.hpp"
#include "desktop/batch/runner_thread.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/tests/server/state_fixture.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <system_error>
#include <thread>

namespace dispatcher_test {

using namespace server;

/// A full state whose Lightroom steps are only counted.
struct Dispatch : ::testing::Test {
    // Members are built in this order and destroyed in reverse: created comes from db, and app
    // refers into created's state, so the order must stay.
    server_tests::MigratedDb db;
    CreatedState created = db.create();
    AppState& app = *created.state.app();
    // Atomic because the step starter runs on whichever thread dispatches, and the first test
    // dispatches from two.
    std::atomic<int> lr_steps{0};

    void SetUp() override {
        app.settings.with([](ServerSettings& s) { s.lr_direct_analysis = false; });
        // The replacement only counts, so a started Lightroom job never finishes by itself: its
        // batch stays running until a test changes the status.
        set_lr_step_starter([this](const ServerState&, const server::LightroomScope&,
                                   std::uint64_t) { ++lr_steps; });
    }
    // The starter is set for the whole process and its lambda holds this fixture's address, so it
    // must be removed before the fixture is destroyed.
    void TearDown() override { set_lr_step_starter({}); }

    static server::LightroomScope named(std::string catalog) {
        return server::LightroomScope{std::move(catalog), "all", {}, true};
    }
    // Returns a copy taken under batch_mutex, so the checks can read it without holding the lock.
    BatchState batch() {
        std::lock_guard lock(app.work.batch_mutex);
        return app.work.batch;
    }
};

TEST_F(Dispatch, TwoCallersTwoJobsExactlyOneStarts) {
    created.state.enqueue_batch("lr", "Main", named("Main"));
    created.state.enqueue_batch("lr", "Other", named("Other"));
    std::thread a([&] { try_dispatch_next(created.state); });
    std::thread b([&] { try_dispatch_next(created.state); });
    a.join();
    b.join();
    // Whichever thread comes first marks the batch as running; the other then finds an active
    // batch and leaves "Other" in the queue. The job started is "Main" because the queue is served
    // from the front.
    EXPECT_EQ(lr_steps.load(), 1);
    EXPECT_EQ(app.work.queue.size(), 1u);
    const BatchState started = batch();
    EXPECT_EQ(started.status, BatchStatus::running);
    EXPECT_EQ(started.kind, "lr");
    EXPECT_EQ(started.name, "Main");
    EXPECT_GT(started.started_at, 0u);
}

TEST_F(Dispatch, SilentPluginBlocksAnUnnamedLightroomJobAndEverythingBehind) {
    // With no catalog named, the job depends on the plugin being present. No heartbeat has been
    // seen, so it stays at the head, and the folder job behind it is not allowed to overtake.
    created.state.enqueue_batch("lr", "", server::LightroomScope{std::nullopt, "all", {}, true});
    created.state.enqueue_batch("folder", "/p", server::Folder{"/p", "", {}, false});
    try_dispatch_next(created.state);
    EXPECT_EQ(batch().status, BatchStatus::idle);
    EXPECT_EQ(app.work.queue.size(), 2u);
    EXPECT_EQ(lr_steps.load(), 0);
    // A heartbeat that just arrived lets it start.
    app.lr_last_seen.set(static_cast<std::int64_t>(unix_seconds_now()));
    try_dispatch_next(created.state);
    EXPECT_EQ(lr_steps.load(), 1);
    // Only the head left the queue (2 to 1); the folder job now waits for the running batch.
    EXPECT_EQ(app.work.queue.size(), 1u);
}

TEST_F(Dispatch, RefusedRunnerThreadEndsItsBatchAndTheNextStarts) {
    // Throws the error std::thread itself throws when the system cannot create a thread.
    set_runner_thread_starter([](std::function<void()>) {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    });
    created.state.enqueue_batch("folder", "/p", server::Folder{"/p", "", {}, false});
    try_dispatch_next(created.state);
    EXPECT_EQ(batch().status, BatchStatus::done) << "never shown as running with nobody behind";
    // Only the start is compared, because the text in the brackets comes from the system error and
    // differs between platforms.
    EXPECT_TRUE(batch().halted.starts_with("folder: the runner could not start ("))
        << batch().halted;

    created.state.enqueue_batch("folder", "/q", server::Folder{"/q", "", {}, false});
    created.state.enqueue_batch("lr", "Main", named("Main"));
    // One call has to pass over the folder job, whose thread is refused, and then start the
    // Lightroom job. Without that, "Main" would wait until something else triggered a dispatch.
    try_dispatch_next(created.state);
    set_runner_thread_starter({});
    // The second folder batch never ran either: the Lightroom job behind it took over.
    EXPECT_EQ(lr_steps.load(), 1);
    EXPECT_TRUE(app.work.queue.empty());
    EXPECT_EQ(batch().kind, "lr");
    EXPECT_EQ(batch().status, BatchStatus::running);
}

TEST_F(Dispatch, UnbuiltRunnerEndsAtOnceAndTheNextStarts) {
    created.state.enqueue_batch("apple", "Old", server::ApplePhotos{"Old", std::nullopt});
    created.state.enqueue_batch("lr", "Main", named("Main"));
    try_dispatch_next(created.state);
    EXPECT_EQ(lr_steps.load(), 1);
    EXPECT_TRUE(app.work.queue.empty());
    // The Lightroom batch has already replaced the apple one here, so the apple reason can only be
    // read in the second half, where nothing waits behind it.
    EXPECT_EQ(batch().kind, "lr");
    EXPECT_EQ(batch().status, BatchStatus::running);

    created.state.enqueue_batch("apple", "Lib", server::ApplePhotos{"Lib", std::nullopt});
    {
        // The counted step never ends the Lightroom batch, so it is closed by hand to let the
        // apple job start.
        std::lock_guard lock(app.work.batch_mutex);
        app.work.batch.status = BatchStatus::done;
    }
    try_dispatch_next(created.state);
    EXPECT_EQ(batch().status, BatchStatus::done);
    EXPECT_EQ(batch().kind, "apple");
    EXPECT_EQ(batch().halted, "apple: not available in this build");
}

TEST_F(Dispatch, ActiveBatchKeepsTheQueue) {
    for (BatchStatus s : {BatchStatus::running, BatchStatus::paused}) {
        {
            std::lock_guard lock(app.work.batch_mutex);
            app.work.batch.status = s;
        }
        // The second pass queues the same "Main" job again and the size is still 1, so an equal
        // waiting job is not added twice.
        created.state.enqueue_batch("lr", "Main", named("Main"));
        try_dispatch_next(created.state);
        EXPECT_EQ(app.work.queue.size(), 1u) << status_word(s);
        EXPECT_EQ(lr_steps.load(), 0);
    }
}

TEST_F(Dispatch, ChainShownWhileItsJobRunsAndClearedByTheNext) {
    created.state.enqueue_batch_in_chain("lr", "Main", named("Main"), BatchChain{"k", 1, 2});
    try_dispatch_next(created.state);
    {
        std::lock_guard lock(app.work.batch_mutex);
        EXPECT_EQ(batch_json(created.state, app.work.batch)["chain"].dump(),
                  R"({"id":"k","of":2,"step":1})");
        // Ending the batch by hand frees the dispatcher for the next job, while the chain of the
        // first one is still recorded.
        app.work.batch.status = BatchStatus::cancelled;
    }
    created.state.enqueue_batch("lr", "Other", named("Other"));
    try_dispatch_next(created.state);
    std::lock_guard lock(app.work.batch_mutex);
    // "Other" was queued without a chain, so starting it must clear 1 of 2 left by "Main".
    EXPECT_TRUE(batch_json(created.state, app.work.batch)["chain"].is_null());
    EXPECT_EQ(app.work.batch.name, "Other");
    // Two batches have started by now, and each start takes a new run id.
    EXPECT_GT(app.work.batch.run_id, 1u);
}

} // namespace dispatcher_test
