// Exit prevention while an analysis runs, the confirmation, and the shutdown's checkpoint.
#include "core/tests/support/wait.hpp"
#include "desktop/server/run_events.hpp"

#include "core/tests/support/scoped_env.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/shell/headless_shell.hpp"
#include "desktop/shell/launch_mode.hpp"
#include "desktop/tests/server/server_test_support.hpp"
#include "desktop/tests/server/state_fixture.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <future>
#include <thread>

namespace {

using namespace server;
using namespace std::chrono_literals;

class RunEvents : public ::testing::Test {
protected:
    void SetUp() override {
        server_tests::test_home();
        // These flags are global to the process. One left set by an earlier test would let a quit
        // through that should be refused, or turn a shutdown into a restart.
        FORCE_QUIT = false;
        UPDATE_RESTART = false;
        launch_mode::reset_for_tests();
    }
    void TearDown() override {
        FORCE_QUIT = false;
        launch_mode::reset_for_tests();
    }

    void set_status(BatchStatus status) {
        // The status is written under the batch mutex, since this state is shared with other
        // threads in the application.
        std::lock_guard lock(created.state.app()->work.batch_mutex);
        created.state.app()->work.batch.status = status;
    }

    server_tests::MigratedDb db;
    // Must stay below db: members are initialised in order of declaration, and this one is built
    // from the database. Destruction runs in reverse, so the state goes before the database does.
    CreatedState created = db.create();
};

TEST_F(RunEvents, OnlyARunningBatchRefusesTheQuit) {
    struct Case {
        BatchStatus status;
        bool forced;
        bool refused;
    };
    // Running is the only status that refuses, and even then the force flag wins. A paused batch
    // does not hold the program open.
    const Case cases[] = {
        {BatchStatus::running, false, true}, {BatchStatus::running, true, false},
        {BatchStatus::paused, false, false}, {BatchStatus::cancelled, false, false},
        {BatchStatus::done, false, false},   {BatchStatus::idle, false, false},
    };
    for (const Case& c : cases) {
        set_status(c.status);
        FORCE_QUIT = c.forced;
        // A new shell for each row, because it collects window operations and events, and the
        // checks below expect only those of this row.
        shell::HeadlessShell shell({.schemes = {"wrenlo"}, .windows = {"main"}});
        shell::RunEvent event(shell::RunEventKind::exit_requested, 0);
        on_exit_requested(created.state, shell, event);
        const int status = static_cast<int>(c.status);
        EXPECT_EQ(event.exit_prevented(), c.refused) << status;
        // A refused quit brings a hidden or minimised window forward with the question.
        const std::vector<std::string> forward = {"unminimize", "show", "set_focus"};
        EXPECT_EQ(shell.headless_window("main")->operations(),
                  c.refused ? forward : std::vector<std::string>{})
            << status;
        // Stops the test if the count is wrong, because the lines below read the first event.
        ASSERT_EQ(shell.emitted().size(), c.refused ? 1u : 0u) << status;
        if (c.refused) {
            EXPECT_EQ(shell.emitted()[0].event, "close-requested-during-analysis");
            EXPECT_EQ(shell.emitted()[0].payload, "null");
        }
    }
}

TEST_F(RunEvents, RepeatedQuitsAskTwiceUntilConfirmed) {
    set_status(BatchStatus::running);
    shell::HeadlessShell shell({{}, {}, {"wrenlo"}, {"main"}});
    for (int i = 0; i < 2; ++i) {
        shell::RunEvent event(shell::RunEventKind::exit_requested, 0);
        on_exit_requested(created.state, shell, event);
        EXPECT_TRUE(event.exit_prevented());
    }
    // Each refused attempt asks again; an unanswered question does not silence the next one.
    EXPECT_EQ(shell.emitted().size(), 2u);

    // Confirming sets the flag and asks the shell to exit. The headless shell only counts that
    // request, so the test sends the exit event itself. The event then passes, and the count stays
    // at 2 because no third question is sent.
    confirm_quit(shell);
    EXPECT_TRUE(FORCE_QUIT);
    EXPECT_EQ(shell.exit_requests(), 1);
    shell::RunEvent event(shell::RunEventKind::exit_requested, 0);
    on_exit_requested(created.state, shell, event);
    EXPECT_FALSE(event.exit_prevented());
    EXPECT_EQ(shell.emitted().size(), 2u);
}

TEST_F(RunEvents, TermForcesTheQuitInterruptAsks) {
    set_status(BatchStatus::running);
    shell::HeadlessShell shell({{}, {}, {"wrenlo"}, {"main"}});
    // SIGINT only requests an exit, so a running batch can still refuse it. SIGTERM also forces
    // the quit, so the same event passes without a question. Both go through the shell's exit
    // request, hence the counts of 1 and 2.
    on_stop_signal(SIGINT, shell);
    EXPECT_EQ(shell.exit_requests(), 1);
    shell::RunEvent asked(shell::RunEventKind::exit_requested, 0);
    on_exit_requested(created.state, shell, asked);
    EXPECT_TRUE(asked.exit_prevented());

    on_stop_signal(SIGTERM, shell);
    EXPECT_EQ(shell.exit_requests(), 2);
    shell::RunEvent forced(shell::RunEventKind::exit_requested, 0);
    on_exit_requested(created.state, shell, forced);
    EXPECT_FALSE(forced.exit_prevented());
}

TEST_F(RunEvents, NoMainWindowStillRefusesButSendsNothing) {
    set_status(BatchStatus::running);
    shell::HeadlessShell shell({{}, {}, {"wrenlo"}, {}});
    shell::RunEvent event(shell::RunEventKind::exit_requested, 0);
    on_exit_requested(created.state, shell, event);
    // Refusing does not depend on having a window to ask in, so the analysis is kept running even
    // when nobody can be shown the question.
    EXPECT_TRUE(event.exit_prevented());
    EXPECT_TRUE(shell.emitted().empty());
}

TEST_F(RunEvents, CheckpointWhenTheWriterIsFree) {
    EXPECT_TRUE(checkpoint_for_shutdown(created.state, 100ms));
}

TEST_F(RunEvents, BusyWriterSkipsTheCheckpointAfterTheWait) {
    std::promise<void> held;
    std::promise<void> release;
    // Another thread holds the writer until it is released. The first promise makes sure that the
    // lock is taken before the checkpoint is tried; without it the checkpoint could win the race
    // and succeed.
    std::thread writer([&] {
        auto guard = created.state.app()->db.writer.try_lock();
        held.set_value();
        release.get_future().wait();
    });
    held.get_future().wait();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(checkpoint_for_shutdown(created.state, 100ms));
    // The whole wait must be used before giving up, so a writer that finishes within it would
    // still allow the checkpoint.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);
    // Has to come before the join, because the thread waits for this promise and joining first
    // would never return. The checks above are EXPECTs so that a failure still gets here; leaving
    // with an unjoined thread would terminate the program.
    release.set_value();
    writer.join();
    EXPECT_NE(server_tests::log_text().find("shutdown: base occupée, CHECKPOINT sauté (le WAL "
                                            "sera rejoué au prochain lancement)"),
              std::string::npos);
}

TEST_F(RunEvents, ShutdownExitsWithCodeZero) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The call ends the process, so it runs in a death test's child. The threadsafe style starts
    // the test binary afresh for that child instead of continuing from a fork. The last argument
    // is matched against the child's stderr.
    EXPECT_EXIT(shutdown_now(created.state, ProcessEnvironment{}, 100ms),
                ::testing::ExitedWithCode(0), "shutdown: sortie imm");
}

TEST_F(RunEvents, ShutdownAfterAnUpdateStartsTheProgramAgain) {
    // The death test's child runs this body again: it writes where the parent looks.
    testing_support::TempDir dir;
    const char* given = std::getenv("WRENLO_TEST_RESTART_MARKER");
    // The parent finds no variable, picks a file in its own directory and exports the path. The
    // child inherits it and uses that file rather than one in the directory it has just created
    // for itself.
    const std::filesystem::path marker = given ? given : (dir / "restarted").string();
    testing_support::ScopedEnv env;
    env.set("WRENLO_TEST_RESTART_MARKER", marker.string());
    // With "sh -c", the first argument after the script becomes $0, so the file receives "again"
    // only if the whole argument list was passed on in order.
    ProcessEnvironment environment{"/bin/sh", {"-c", "echo \"$0\" > " + marker.string(), "again"}};
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            UPDATE_RESTART = true;
            shutdown_now(created.state, environment, 100ms);
        },
        ::testing::ExitedWithCode(0),
        "shutdown: relance après mise à jour \\(destructeurs sautés\\)");
    // The new process was started with the recorded arguments.
    testing_support::wait_until([&] { return !testing_support::read_file(marker).empty(); });
    // The new process runs on its own after the child has exited, which is why the file is waited
    // for first. The newline comes from echo.
    EXPECT_EQ(testing_support::read_file(marker), "again\n");
}

} // namespace
