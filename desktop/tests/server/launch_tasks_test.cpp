// Launch tasks: the insect-index preload by the user's interests, the silent update check, and
// the resume of interrupted batches waiting for the models.
#include "core/bioclip/engine.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/batch/batch_resume.hpp"
#include "desktop/models/insect_index.hpp"
#include "desktop/server/launch_tasks.hpp"
#include "desktop/shell/headless_shell.hpp"
#include "desktop/shell/interest.hpp"
#include "desktop/tests/server/server_test_support.hpp"
#include "desktop/tests/server/state_fixture.hpp"

#include <gtest/gtest.h>

namespace {

using namespace server;
using namespace std::chrono_literals;

TEST(Interest, ReadsKnownFamiliesInCanonicalOrder) {
    struct Case {
        std::optional<std::string> stored;
        std::optional<std::vector<std::string>> expected;
    };
    // An absent setting gives no list, while an empty one gives an empty list, and callers tell
    // the two apart. In " Insect , BIRD,owl,bird" the names are trimmed and lowercased, the
    // unknown "owl" is dropped, the second "bird" is merged, and the result follows the fixed
    // order of families, not the order of the text.
    const Case cases[] = {
        {std::nullopt, std::nullopt},
        {"", std::vector<std::string>{}},
        {" Insect , BIRD,owl,bird", std::vector<std::string>{"bird", "insect"}},
        {"aquatic,reptile,mammal", std::vector<std::string>{"mammal", "reptile", "aquatic"}},
    };
    for (const auto& c : cases) {
        server_tests::MigratedDb db;
        if (c.stored) db.set("interest_families", *c.stored);
        EXPECT_EQ(interest::read(*db.conn), c.expected) << c.stored.value_or("<absent>");
    }
    // Insects count as declined only once a choice is stored: no setting means not declined, but a
    // stored empty list means declined.
    EXPECT_FALSE(interest::insects_declined(std::nullopt));
    EXPECT_TRUE(interest::insects_declined(std::vector<std::string>{}));
    EXPECT_TRUE(interest::insects_declined(std::vector<std::string>{"bird"}));
    EXPECT_FALSE(interest::insects_declined(std::vector<std::string>{"bird", "insect"}));
}

TEST(LaunchTasks, InsectIndexPreloadFollowsTheInterests) {
    server_tests::test_home();
    // The failure line serves as the trace of a run: it is written when the preload starts and
    // finds no usable engine, so its absence shows that the interests held the preload back. The
    // text is matched literally, so a change of its wording in the program has to be made here
    // too.
    const std::string line =
        "[insectes] prechargement Windows au lancement echoue: bioclip_not_loaded";
    struct Case {
        std::optional<std::string> stored;
        bool runs;
    };
    const Case cases[] = {
        {std::nullopt, true}, {"bird,insect", true}, {"bird", false}, {"", false}};
    for (const auto& c : cases) {
        server_tests::MigratedDb db;
        if (c.stored) db.set("interest_families", *c.stored);
        auto created = db.create();
        // An engine without an insect shard and without a recorded index folder: a run fails
        // at once with "bioclip_not_loaded" instead of waiting for an engine.
        created.state.app()->encoder.set(std::make_shared<bioclip::BioclipEngine>(
            std::vector<bioclip::ModelSession>{}, std::vector<bioclip::CatalogRow>{},
            bioclip::LoadedIndex{}));
        // The log keeps the lines of earlier rows and tests, so the check is on the increase, 1 or
        // 0, and not on the total. It reads the log straight after the call and so relies on the
        // failed run having written its line by then.
        const auto before = server_tests::count_of(server_tests::log_text(), line);
        prefetch_insect_index_on_launch(created.state);
        EXPECT_EQ(server_tests::count_of(server_tests::log_text(), line), before + (c.runs ? 1 : 0))
            << c.stored.value_or("<absent>");
    }
}

TEST(LaunchTasks, InsectIndexRunsOnlyOnceAtATime) {
    server_tests::test_home();
    server_tests::MigratedDb db;
    auto created = db.create();
    const auto before = server_tests::log_text();
    // Setting the flag by hand plays the part of a run in progress. The call then has to return
    // without a trace, which the comparison of the whole log text shows.
    insect_install_running.store(true);
    ensure_insect_index(created.state, "test");
    // The flag is shared by the whole process; left set, it would keep later tests from starting a
    // run.
    insect_install_running.store(false);
    EXPECT_EQ(server_tests::log_text(), before);
}

TEST(LaunchTasks, SilentUpdateCheckReportsOnStandardErrorOnly) {
    shell::HeadlessShell app({});
    testing::internal::CaptureStderr();
    // The delay of 0 ms lets the check run at once; its message has to be out before the captured
    // text is fetched below.
    run_update_check_task(app, 0ms);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[wrenlo] silent update check failed: No update address in this build.\n");
    // Nothing may reach the shell as an event, since a failed silent check is not to be shown to
    // the user.
    EXPECT_TRUE(app.emitted().empty());
}

TEST(BatchResume, WaitsForBothModelsThenResumesOnce) {
    const ServerState state = server_tests::test_state();
    struct Case {
        int ready_at;         // first check (0-based) that finds the models ready; -1 never
        std::size_t requeued; // what the restore reports
        int checks, sleeps, restores, dispatches;
    };
    // The first check comes without a pause and there is one pause between two checks, so sleeps
    // are checks - 1: ready at index 6 means 7 checks and 6 sleeps. Index 449 is the last of the
    // 450 attempts and still counts; -1 uses them all up and restores nothing. In the second row
    // the restore reports 0 requeued, so nothing is dispatched.
    const Case cases[] = {
        {0, 2, 1, 0, 1, 1},
        {6, 0, 7, 6, 1, 0},
        {449, 1, 450, 449, 1, 1},
        {-1, 1, 450, 449, 0, 0},
    };
    for (const auto& c : cases) {
        int checks = 0, sleeps = 0, restores = 0, dispatches = 0;
        server::ResumePolling polling;
        polling.interval = 2000ms;
        // The counter moves on with each call, and the comparison uses its value before the step,
        // which makes ready_at 0-based.
        polling.ready = [&](const ServerState&) { return checks++ == c.ready_at; };
        polling.restore = [&](const ServerState&) {
            ++restores;
            return c.requeued;
        };
        polling.dispatch = [&](const ServerState&) { ++dispatches; };
        // The fake sleep only counts and checks the pause; real ones would take 449 x 2 s, about
        // 15 minutes, for a row that uses up its attempts.
        polling.sleep = [&](std::chrono::milliseconds pause) {
            EXPECT_EQ(pause, 2000ms);
            ++sleeps;
        };
        server::restore_interrupted_when_ready(state, polling);
        EXPECT_EQ(checks, c.checks) << c.ready_at;
        EXPECT_EQ(sleeps, c.sleeps) << c.ready_at;
        EXPECT_EQ(restores, c.restores) << c.ready_at;
        EXPECT_EQ(dispatches, c.dispatches) << c.ready_at;
    }
}

TEST(BatchResume, DefaultChecksNeedDetectorAndEncoder) {
    server_tests::test_home();
    server_tests::MigratedDb db;
    auto created = db.create();
    auto polling = server::default_polling();
    // The rows of the test above leave the attempts at their default and expect 450 checks, so a
    // change of this number has to be made there as well.
    EXPECT_EQ(polling.attempts, 450);
    EXPECT_EQ(polling.interval, 2000ms);
    EXPECT_FALSE(polling.ready(created.state)) << "no model is loaded in a fresh state";
}

} // namespace
