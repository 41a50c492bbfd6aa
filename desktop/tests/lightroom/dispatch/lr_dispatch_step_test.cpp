// The Lightroom dispatch step over a scripted Lightroom host whose clock moves when it sleeps.
#include "desktop/lightroom/lr_dispatch_step.hpp"

#include "core/tests/support/requirements.hpp"
#include "core/tests/support/wait.hpp"
#include "desktop/batch/batch_state.hpp"
#include "desktop/batch/runner_thread.hpp"
#include "desktop/platform/lightroom_host.hpp"
#include "desktop/tests/batch/batch_fixture.hpp"
#include "desktop/tests/support/fake_lightroom_host.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

namespace lr_dispatch_step_test {

using namespace server;
using batch_fixture::Server;

// The members are initialised in the order they are declared, and that order counts: main_path
// needs dir, and the server's set-up function uses main_path and is handed host. The host is
// shared, so a test can script it and count its calls while the server uses it.
struct Step : ::testing::Test {
    testing_support::TempDir dir;
    std::string main_path = (dir.path() / "Main.lrcat").string();
    std::shared_ptr<testing_support::FakeLightroomHost> host =
        std::make_shared<testing_support::FakeLightroomHost>();
    Server server{[this](db::Connection& conn) {
                      std::ofstream(main_path) << "catalog";
                      ASSERT_TRUE(conn.execute("INSERT INTO catalogs (name, path) VALUES (?, ?)",
                                               {std::string("Main"), main_path}));
                  },
                  host};

    // With direct analysis off, a started batch shows up as an analyze_catalog action queued for
    // the plug-in, which is what actions() reads.
    void SetUp() override {
        server.app().settings.with([](ServerSettings& s) { s.lr_direct_analysis = false; });
    }
    // Plays the plug-in's report: the open catalog's name, its path and a fresh time of last
    // contact. The time matters as much as the other two, since a matching name and path without
    // it do not start a batch.
    void plugin_reports(const std::string& name, const std::string& path) {
        server.app().lr_open_catalog.set(name);
        server.app().lr_catalog_path.set(path);
        server.app().lr_last_seen.set(static_cast<std::int64_t>(unix_seconds_now()));
    }
    // Adds the job without starting it; try_dispatch_next does that. The catalog name is copied
    // twice and not moved, so the order in which the arguments are evaluated does not matter.
    void queue(std::string catalog, std::string scope = "all") {
        server.state().enqueue_batch("lr", catalog,
                                     server::LightroomScope{catalog, std::move(scope), {}, false});
    }
    // Copies the queue as JSON under its lock, so a test can look at the result after the lock is
    // released.
    std::vector<nlohmann::json> actions() {
        std::lock_guard lock(server.app().pending_mutex);
        std::vector<nlohmann::json> out;
        for (const PendingAction& action : server.app().pending_actions)
            out.push_back(pending_action_json(action));
        return out;
    }
};

TEST_F(Step, CatalogWithoutARowHaltsAndTheNextJobStarts) {
    queue("Archive");
    try_dispatch_next(server.state());
    EXPECT_TRUE(server.wait_for_batch([](const BatchState& b) {
        return b.status == BatchStatus::done && b.halted == "source_not_found: Archive";
    }));

    // Both jobs are queued before the one dispatch call, so the second can start just because the
    // halted first job made way for it.
    queue("Archive");
    server.state().enqueue_batch("apple", "Lib", server::ApplePhotos{"Lib", std::nullopt});
    try_dispatch_next(server.state());
    EXPECT_TRUE(server.wait_for_batch([](const BatchState& b) { return b.kind == "apple"; }));
    EXPECT_TRUE(server.app().work.queue.empty());
}

TEST_F(Step, CatalogAlreadyOpenStartsAtOnceWithMetadataAsRefresh) {
    plugin_reports("Main", main_path);
    queue("Main", "metadata");
    try_dispatch_next(server.state());
    // The step works on another thread, so the test waits for the scope to change. A "metadata"
    // job for an open catalog runs as "refresh", both in the batch and in the action sent to the
    // plug-in.
    ASSERT_TRUE(server.wait_for_batch([](const BatchState& b) { return b.scope == "refresh"; }));
    server.batch([](BatchState& b) {
        EXPECT_EQ(b.kind, "lr");
        EXPECT_EQ(b.name, "Main");
        EXPECT_EQ(b.status, BatchStatus::running);
    });
    const auto sent = actions();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["type"], "analyze_catalog");
    EXPECT_EQ(sent[0]["scope"], "refresh");
    EXPECT_EQ(host->count("switch"), 0);
}

TEST_F(Step, OpensTheCatalogAndStartsOnceThePluginReportsIt) {
    // Set before the dispatch, because the step may begin polling as soon as it starts. The report
    // arrives during the third wait, hence the count of 3 below.
    host->on_poll_wait = [this](int n) {
        if (n == 3) plugin_reports("Main", main_path);
    };
    plugin_reports("Other", "/elsewhere/Other.lrcat");
    queue("Main");
    try_dispatch_next(server.state());
    ASSERT_TRUE(server.wait_for_batch([](const BatchState& b) {
        return b.kind == "lr" && b.name == "Main" && b.analyzed_at_start == 0 &&
               b.lr_progress_at == 0 && b.scope == "all";
    }));
    // The switch is asked for once, however many polls follow it.
    EXPECT_EQ(host->count("switch " + main_path), 1);
    EXPECT_EQ(host->poll_waits(), 3);
    EXPECT_EQ(actions().size(), 1u);
}

TEST_F(Step, BusyLightroomOnTheSameCatalogIsWaitedFor) {
    host->running_answers = {true};
    // The name and path match, but with no time of last contact the step cannot take the catalog
    // as open. It asks for no switch and polls 60 times before it halts, naming the catalog and
    // not its path.
    server.app().lr_open_catalog.set("Main");
    server.app().lr_catalog_path.set(main_path); // no heartbeat: the plug-in is silent
    queue("Main");
    try_dispatch_next(server.state());
    EXPECT_TRUE(server.wait_for_batch([](const BatchState& b) {
        return b.status == BatchStatus::done && b.halted == "source_not_found: Main";
    }));
    EXPECT_EQ(host->count("switch"), 0);
    EXPECT_EQ(host->poll_waits(), 60);
}

TEST_F(Step, RefusedOpenHaltsWithTheRefusalsReason) {
    // The build's refusal names itself; a refusal of the path keeps naming the path.
    host->fail_switch_as_unsupported();
    queue("Main");
    try_dispatch_next(server.state());
    EXPECT_TRUE(server.wait_for_batch([](const BatchState& b) {
        return b.status == BatchStatus::done &&
               b.halted == "not_available_in_this_build: no Lightroom on this system";
    })) << server.batch([](BatchState& b) { return b.halted; });

    // The row is still there but its file is gone, so this halt carries the full path. Its text
    // differs from the first halt's, so the wait below cannot be met by the state the first job
    // left.
    std::filesystem::remove(main_path);
    queue("Main");
    try_dispatch_next(server.state());
    EXPECT_TRUE(server.wait_for_batch([this](const BatchState& b) {
        return b.status == BatchStatus::done && b.halted == "source_not_found: " + main_path;
    })) << server.batch([](BatchState& b) { return b.halted; });
}

/// The real catalog (no previews.db beside it) and a truncated copy, each opened through this
/// build's Lightroom host with direct analysis on.
TEST(StepOnThisBuild, CatalogWithoutPreviewsHaltsAsNotAvailableInThisBuild) {
    WRENLO_REQUIRE(testing_support::missing_testdata("lightroom/lr5-four-images.lrcat"));
    const std::filesystem::path real =
        testing_support::testdata_dir() / "lightroom/lr5-four-images.lrcat";
    testing_support::TempDir dir;
    const std::string whole = (dir.path() / "Whole.lrcat").string();
    const std::string truncated = (dir.path() / "Truncated.lrcat").string();
    // The test works on copies because one of them is cut to a third of its length, and the real
    // file must stay whole for other tests.
    std::filesystem::copy_file(real, whole);
    std::filesystem::copy_file(real, truncated);
    std::filesystem::resize_file(truncated, std::filesystem::file_size(real) / 3);
    Server server{[&](db::Connection& conn) {
                      for (const auto& [name, path] :
                           {std::pair{"Whole", whole}, std::pair{"Truncated", truncated}})
                          ASSERT_TRUE(
                              conn.execute("INSERT INTO catalogs (name, path) VALUES (?, ?)",
                                           {std::string(name), path}));
                  },
                  platform::system_lightroom_host()};
    server.app().settings.with([](ServerSettings& s) { s.lr_direct_analysis = true; });
    // The two catalogs halt with the same text, so the wait also compares the name. Without that,
    // the state left by "Whole" would satisfy the wait for "Truncated" at once.
    for (const char* name : {"Whole", "Truncated"}) {
        SCOPED_TRACE(name);
        server.state().enqueue_batch("lr", name, server::LightroomScope{name, "all", {}, false});
        try_dispatch_next(server.state());
        EXPECT_TRUE(server.wait_for_batch([&](const BatchState& b) {
            return b.status == BatchStatus::done && b.name == name &&
                   b.halted == "not_available_in_this_build: switching Lightroom's catalog is "
                               "not available in this build";
        })) << server.batch([](BatchState& b) { return b.halted; });
    }
}

TEST_F(Step, AnotherBatchStartedMeanwhileEndsTheStepQuietly) {
    // The step's runner thread, watched: the test sees it end instead of giving it time.
    auto ended = std::make_shared<std::atomic<bool>>(false);
    // The body runs on a detached thread that may outlive this test if an assertion returns early.
    // That is why ended is a shared pointer captured by value and not a reference to a local.
    set_runner_thread_starter([ended](std::function<void()> body) {
        std::thread([ended, body = std::move(body)] {
            body();
            ended->store(true);
        }).detach();
    });
    // A destructor puts the default starter back on every way out, including the early return of a
    // failed ASSERT.
    struct RestoreStarter {
        ~RestoreStarter() { set_runner_thread_starter({}); }
    } restore;
    std::atomic<bool> took_over{false};
    // Plays a batch that takes over during the step's first wait. The state is reset and given
    // another run id, by which the step can tell that the batch is no longer its own.
    host->on_poll_wait = [this, &took_over](int n) {
        if (n != 1) return;
        server.batch([](BatchState& b) {
            b = BatchState{};
            b.status = BatchStatus::running;
            b.kind = "folder";
            b.run_id = 999'999;
        });
        took_over = true;
    };
    queue("Main");
    try_dispatch_next(server.state());
    ASSERT_TRUE(server.wait_for_batch([&](const BatchState&) { return took_over.load(); }));
    // Had the step not ended there it would wait again, halt or start.
    ASSERT_TRUE(testing_support::wait_until([&] { return ended->load(); }));
    // One wait means that the step did not poll again after the takeover. The checks below show
    // that it also left the new batch as it was and sent nothing to the plug-in.
    EXPECT_EQ(host->poll_waits(), 1);
    server.batch([](BatchState& b) {
        EXPECT_EQ(b.kind, "folder");
        EXPECT_EQ(b.status, BatchStatus::running);
        EXPECT_EQ(b.halted, "");
    });
    EXPECT_TRUE(actions().empty());
}

} // namespace lr_dispatch_step_test
