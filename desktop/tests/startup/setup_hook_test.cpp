// The setup hook: the order of its steps, the shipped taxonomy, the plug-in version and the
// launch's deep links; and the quit flow from a refused exit to the confirmed one.
#include "core/tests/support/wait.hpp"
#include "desktop/startup/setup_hook.hpp"

#include "core/config/config.hpp"
#include "core/tests/support/taxonomy_fixture.hpp"
#include "core/tests/support/test_support.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/health.hpp"
#include "desktop/server/run_events.hpp"
#include "desktop/page/desktop_commands.hpp"
#include "desktop/shell/headless_shell.hpp"
#include "desktop/shell/launch_mode.hpp"
#include "desktop/tests/server/server_test_support.hpp"
#include "desktop/tests/server/state_fixture.hpp"

#include <gtest/gtest.h>

#include <future>
#include <mutex>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Records which tasks were started, in order; spawned tasks run at once on the hook's thread.
struct Recorder {
    // Guards the list of names only. The two fields below it are written without the lock, which
    // relies on the tasks running one after another on the hook's thread.
    std::mutex mutex;
    std::vector<std::string> started;
    std::vector<std::string> launch_urls;
    startup::OptionalPath resources_given;

    void add(std::string name) {
        std::lock_guard lock(mutex);
        started.push_back(std::move(name));
    }

    // Each recording task captures this recorder by pointer, so the recorder must outlive every
    // use of the returned tasks. That is why the tests declare it before they call the hook.
    startup::SetupTasks tasks() {
        startup::SetupTasks tasks;
        tasks.power_reconciler = [this](const server::ServerState&) { add("power"); };
        tasks.update_check = [this](shell::Shell&) { add("update-check"); };
        tasks.insect_index_preload = [this](const server::ServerState&) { add("insect-index"); };
        tasks.local_server = [this](shell::Shell&, const server::ServerState& state) {
            // The taxonomy decision is made before the server starts.
            std::lock_guard lock(state.app()->taxonomy_mutex);
            // The taxonomy state is folded into the recorded name, so a single comparison of the
            // list proves both the order and that the taxonomy was settled first. The recorder's
            // mutex is taken here while the taxonomy mutex is held; code that takes both must keep
            // that order.
            add(state.app()->taxonomy ? "server+taxonomy" : "server");
        };
        tasks.deep_link_launch = [this](shell::Shell&, const server::ServerState&,
                                        std::vector<std::string> urls) {
            add("deep-links");
            launch_urls = std::move(urls);
        };
        tasks.ui_event_forwarder = [this](shell::Shell&, server::UiEventReceiver) {
            add("ui-events");
        };
        tasks.detector_load = [this](shell::Shell&, const server::ServerState&, const fs::path&,
                                     const startup::OptionalPath& resources) {
            add("detector");
            resources_given = resources;
        };
        tasks.species_encoder_load = [this](shell::Shell&, const server::ServerState&,
                                            const fs::path&,
                                            const startup::OptionalPath&) { add("encoder"); };
        // Running the task in place makes the order repeatable. With a real thread, the names of
        // spawned tasks could land in the list in a different order on each run.
        tasks.spawn = [](std::function<void()> task) { task(); };
        return tasks;
    }
};

class SetupHook : public ::testing::Test {
protected:
    void SetUp() override {
        server_tests::test_home();
        // The launch mode is kept outside the fixture, so what one test recorded would otherwise
        // still be there for the next.
        launch_mode::reset_for_tests();
    }

    fs::path resources() const { return resources_dir.path(); }

    void write_shipped_taxonomy(const testing_support::TaxonomyFixtureOptions& options = {}) {
        // A failed ASSERT leaves only this helper, not the test that called it. The test is marked
        // as failed but goes on without a usable taxonomy, so later failures in it may just be
        // consequences.
        auto written = testing_support::write_taxonomy_fixture(resources(), options);
        ASSERT_TRUE(written) << written.error().message;
    }

    // Reads the optional under the same mutex that the server task above takes for it.
    bool has_taxonomy() {
        std::lock_guard lock(created.state.app()->taxonomy_mutex);
        return created.state.app()->taxonomy.has_value();
    }

    // The order of these members matters: the state is created from the database, so the database
    // must be declared before it. Destruction runs in reverse, so the state goes first and the
    // folders it may still use go after it.
    testing_support::TempDir resources_dir;
    server_tests::MigratedDb db;
    server::CreatedState created = db.create();
};

TEST_F(SetupHook, StartsEverythingInOrderAndPresentsTheWindow) {
    write_shipped_taxonomy();
    shell::HeadlessShell app({.resource_dir = resources(),
                              .args = {"wrenlo://open?ids=A,B&focus=B", "wrenlo://home/x"},
                              .schemes = {"wrenlo"},
                              .windows = {"main", "reference"},
                              .program = "/opt/wrenlo/wrenlo"});
    Recorder recorder;
    // The log keeps growing over the tests of one process. Noting its size first and searching
    // only the text added afterwards keeps lines from earlier tests out of the checks.
    const auto log_before = server_tests::log_text().size();
    // The event receiver is moved into the hook, so the fixture's state can go through only one
    // start. A test that needs a second start has to create another state.
    startup::setup_hook(app, created.state, db.dir.path(), std::move(created.events),
                        recorder.tasks());
    // "server+taxonomy" shows that the shipped file was loaded before the server task ran.
    // "deep-links" is in the list because the program was given two links as arguments.
    EXPECT_EQ(recorder.started,
              (std::vector<std::string>{"power", "update-check", "insect-index", "server+taxonomy",
                                        "deep-links", "ui-events", "detector", "encoder"}));
    EXPECT_EQ(recorder.launch_urls,
              (std::vector<std::string>{"wrenlo://open?ids=A,B&focus=B", "wrenlo://home/x"}));
    EXPECT_EQ(recorder.resources_given, resources());
    const auto log = server_tests::log_text().substr(log_before);
    // One line is logged per launch link, hence two. Both addresses are classed as "other", and
    // the delay is 0 ms because they were there when the hook ran.
    EXPECT_EQ(server_tests::count_of(log, "launch: URL other at 0 ms after setup"), 2u) << log;
    // The searched text ends at the opening of the geo value, so the value itself is not pinned by
    // this test.
    EXPECT_NE(log.find("[taxonomy] chargée depuis la ressource livrée " +
                       (resources() / "taxonomy.duckdb").string() + " (géo="),
              std::string::npos)
        << log;
    EXPECT_EQ(server::handle_health(created.state)["taxonomyReady"], true);
    // The main window is shown at the end, and the windows' handlers are installed.
    const auto ops = app.headless_window("main")->operations();
    EXPECT_NE(std::find(ops.begin(), ops.end(), "show"), ops.end());
    // The two windows react differently to the same event. Closing "reference" is prevented, so
    // that window survives, while closing "main" turns into a request to exit the program. The
    // count of exactly 1 also shows that the first close did not ask for an exit.
    shell::WindowEvent close_reference(shell::WindowEventKind::close_requested);
    ASSERT_TRUE(app.headless_window("reference")->deliver(close_reference));
    EXPECT_TRUE(close_reference.close_prevented());
    shell::WindowEvent close_main(shell::WindowEventKind::close_requested);
    ASSERT_TRUE(app.headless_window("main")->deliver(close_main));
    EXPECT_EQ(app.exit_requests(), 1) << "closing the window with no analysis quits";
    // Run-time deep links are listened to.
    EXPECT_TRUE(app.deliver_deep_link({"wrenlo://home"}));
}

TEST_F(SetupHook, NoLinksNoWindowsNoResources) {
    // An empty configuration gives no resource folder, no arguments and no windows, and the hook
    // must still run to its end. The list differs from the full start in two places: "server"
    // comes without a taxonomy, and "deep-links" is missing because there is nothing to pass on.
    shell::HeadlessShell app({});
    Recorder recorder;
    const auto log_before = server_tests::log_text().size();
    // Standard error is captured only around the hook, and the text is fetched before the first
    // check, so messages printed by failing checks do not end up in it.
    testing::internal::CaptureStderr();
    startup::setup_hook(app, created.state, db.dir.path(), std::move(created.events),
                        recorder.tasks());
    const auto err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(recorder.started,
              (std::vector<std::string>{"power", "update-check", "insect-index", "server",
                                        "ui-events", "detector", "encoder"}));
    EXPECT_EQ(recorder.resources_given, std::nullopt);
    EXPECT_TRUE(app.deliver_deep_link({"wrenlo://home"}))
        << "the listener is installed all the same";
    const auto log = server_tests::log_text().substr(log_before);
    EXPECT_NE(log.find("[taxonomy] dossier de ressources introuvable"), std::string::npos) << log;
    // With no install waiting, the hook must not report a count of zero.
    EXPECT_EQ(err.find("installation(s) de modèle"), std::string::npos) << err;
    EXPECT_FALSE(has_taxonomy());
}

TEST_F(SetupHook, ShippedPluginVersionIsStoredOrReported) {
    // A shipped plug-in in the resources folder.
    fs::create_directories(resources() / "Wrenlo.lrplugin");
    testing_support::write_file(resources() / "Wrenlo.lrplugin/PluginInit.lua",
                                "PLUGIN_VERSION = \"1.1.0\"\n");
    // The same shell serves both starts below, so the only thing that changes between them is the
    // content of the plug-in file, which is read again at each start.
    shell::HeadlessShell with_plugin({.resource_dir = resources()});
    Recorder recorder;
    startup::setup_hook(with_plugin, created.state, db.dir.path(), std::move(created.events),
                        recorder.tasks());
    EXPECT_EQ(created.state.app()->lr_plugin_version.get(), std::optional<std::string>("1.1.0"));

    // An unreadable version replaces the stored one with nothing and says so.
    testing_support::write_file(resources() / "Wrenlo.lrplugin/PluginInit.lua", "nothing here\n");
    // The receiver of the fixture's state was moved away by the first start, so the second one
    // gets its own database and state.
    server_tests::MigratedDb other;
    auto second = other.create();
    // Seeding an old version is what gives the last check its meaning: an empty value at the end
    // then proves that the hook cleared it, not that it was never set.
    second.state.app()->lr_plugin_version.set("0.9");
    testing::internal::CaptureStderr();
    startup::setup_hook(with_plugin, second.state, other.dir.path(), std::move(second.events),
                        recorder.tasks());
    EXPECT_NE(testing::internal::GetCapturedStderr().find(
                  "[wrenlo] version du plugin embarque illisible — le bandeau de mise a jour "
                  "restera muet\n"),
              std::string::npos);
    EXPECT_EQ(second.state.app()->lr_plugin_version.get(), std::nullopt);
}

// The four blocks share one state and one folder and depend on their order. The first two must
// leave the taxonomy empty, the third loads one, and the fourth relies on it being there. Moving a
// block changes what the next one tests.
TEST_F(SetupHook, ShippedTaxonomyCases) {
    // Absent from the resources.
    {
        const auto before = server_tests::log_text().size();
        // The step is called directly, without the rest of the hook, so the log text added since
        // the mark comes from this step.
        startup::install_shipped_taxonomy(created.state, resources());
        EXPECT_NE(server_tests::log_text().substr(before).find(
                      "[taxonomy] absente des ressources (" +
                      (resources() / "taxonomy.duckdb").string() + ")"),
                  std::string::npos);
        EXPECT_FALSE(has_taxonomy());
    }
    // Not a database.
    {
        // The file exists but its bytes are no database, which leads to the "illisible" message
        // instead of the "absente" one. The reason in brackets comes from the failed open, so the
        // checks cover the text on both sides of it and not the reason.
        testing_support::write_file(resources() / "taxonomy.duckdb", std::string(8192, 'x'));
        const auto before = server_tests::log_text().size();
        startup::install_shipped_taxonomy(created.state, resources());
        const auto log = server_tests::log_text().substr(before);
        EXPECT_NE(log.find("[taxonomy] la base livrée (" +
                           (resources() / "taxonomy.duckdb").string() + ") est illisible ("),
                  std::string::npos)
            << log;
        EXPECT_NE(log.find(") — aucune taxonomie ; noms communs et sélecteur de langues "
                           "indisponibles."),
                  std::string::npos);
        EXPECT_FALSE(has_taxonomy());
    }
    // Without "locales": reported as a packaging defect and still used.
    {
        write_shipped_taxonomy({.without = {"locales"}});
        const auto before = server_tests::log_text().size();
        startup::install_shipped_taxonomy(created.state, resources());
        EXPECT_NE(server_tests::log_text().substr(before).find(
                      "[taxonomy] la base LIVRÉE (" + (resources() / "taxonomy.duckdb").string() +
                      ") ne porte pas locales — le sélecteur de langues sera réduit à l'anglais. "
                      "C'est un défaut d'empaquetage, pas un état utilisateur."),
                  std::string::npos);
        // A missing table costs the language choice but not the rest, so the database is kept,
        // unlike the unreadable one above.
        EXPECT_TRUE(has_taxonomy());
    }
    // A taxonomy already present (the data folder's own) is kept, and nothing is logged.
    {
        const auto before = server_tests::log_text();
        // Without a resource folder this call would normally log that the folder was not found. An
        // unchanged log therefore shows that the check for a taxonomy already in place comes
        // before the look at the folder.
        startup::install_shipped_taxonomy(created.state, std::nullopt);
        EXPECT_EQ(server_tests::log_text(), before);
        EXPECT_TRUE(has_taxonomy());
    }
}

TEST_F(SetupHook, PendingModelInstallsAreCountedOnStandardError) {
    // This folder comes from the configuration and not from the fixture's temporary folders, so
    // the files written here are outside what the fixture's members clean up.
    const auto models = config::models_cache_dir();
    fs::create_directories(models);
    testing_support::write_file(models / "detector.onnx.pending", "new");
    testing::internal::CaptureStderr();
    EXPECT_EQ(startup::apply_pending_model_installs(), 1u);
    EXPECT_NE(testing::internal::GetCapturedStderr().find(
                  "[wrenlo] 1 installation(s) de modèle en attente posée(s) au lancement\n"),
              std::string::npos);
    // The waiting file took the name without ".pending" and kept its content. The count of 1 above
    // stands for this one file.
    EXPECT_EQ(testing_support::read_file(models / "detector.onnx"), "new");
}

// From a quit refused while an analysis runs to the confirmed quit that ends the process.
TEST_F(SetupHook, ConfirmedQuitDuringAnalysisExitsWithCodeZero) {
    {
        // A running batch is what makes the first exit request be refused. The block ends before
        // the test goes on, so the mutex is free again when the quit code looks at the status.
        std::lock_guard lock(created.state.app()->work.batch_mutex);
        created.state.app()->work.batch.status = server::BatchStatus::running;
    }
    // In this style the child process is a fresh start of the test program that runs this test
    // again from its beginning. The fixture and the running batch are therefore set up anew in the
    // child, and no thread of the parent is carried into it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            shell::HeadlessShell app({.windows = {"main"}});
            server::install(app, created.state);
            std::thread page([&app] {
                // This request comes first and is refused because of the batch, which makes the
                // program emit its question. The thread waits for that emission before it
                // confirms, since a confirmation sent earlier would not test the path from refusal
                // to quit.
                app.request_exit(0);
                // The page is asked; it confirms once it got the question.
                testing_support::wait_until([&app] { return !app.emitted().empty(); });
                app.invoke("confirm_quit", nlohmann::json::object(), [](shell::CommandAnswer) {});
            });
            page.detach();
            app.run([state = created.state](shell::Shell& shell, shell::RunEvent& event) {
                server::on_run_event(state, shell, event, server::ProcessEnvironment{});
            });
            std::exit(3); // not reached: the shutdown ends the process
        },
        ::testing::ExitedWithCode(0), "shutdown: sortie imm");
    EXPECT_FALSE(server::FORCE_QUIT) << "the confirmation happened in the child";
}

} // namespace
