// The worker's steps one by one: role variable, start-up lock, data folder, shell.
#include "desktop/startup/worker.hpp"
#include "core/tests/support/scoped_env.hpp"
#include "core/tests/support/test_support.hpp"

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

TEST(WorkerStart, StepsKeepWhatTheyProduce) {
    testing_support::TempDir home;
    testing_support::ScopedEnv env;
    env.set("HOME", home.path().string())
        .set("XDG_DATA_HOME", (home / "share").string())
        .set("XDG_STATE_HOME", (home / "state").string())
        .set("WRENLO_WORKER", "1")
        .unset("WRENLO_DEV");
    const auto context = startup::build_app_context();
    // The application-support folder is fixed once per process: run the steps in a child.
    GTEST_FLAG_SET(death_test_style, "fast");
    EXPECT_EXIT(
        {
            startup::WorkerStart start(context, {"--background", "wrenlo://open?ids=a"});
            start.leave_worker_role();
            bool ok = std::getenv("WRENLO_WORKER") == nullptr;
            start.take_startup_lock();
            ok = ok && start.holds_startup_lock() &&
                 fs::exists(home / "share/io.vuda.Wrenlo/startup.lock");
            start.settle_data_folder();
            ok = ok && start.data_dir() == home / "Pictures/Wrenlo";
            start.release_startup_lock();
            ok = ok && !start.holds_startup_lock();
            start.build_shell();
            ok = ok && start.shell() &&
                 start.shell()->launch_deep_links() ==
                     std::vector<std::string>{"wrenlo://open?ids=a"} &&
                 start.shell()->resource_dir() == fs::canonical("/proc/self/exe").parent_path();
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(AppContext, UpdaterAndIdentity) {
    const auto context = startup::build_app_context();
    EXPECT_EQ(context.identifier, "io.vuda.Wrenlo");
    EXPECT_EQ(context.version, "1.1.0");
    ASSERT_EQ(context.windows.size(), 2u);
    EXPECT_EQ(context.windows[0].label, "main");
    EXPECT_FALSE(context.windows[0].decorations);
    EXPECT_EQ(context.windows[1].min_size, (std::pair{360, 480}));
    EXPECT_EQ(context.deep_link_schemes.front(), "wrenlo");
    auto endpoint = startup::first_updater_endpoint(context);
    ASSERT_TRUE(endpoint);
    EXPECT_TRUE(endpoint->ends_with("/maj_software/wrenlo/win/latest.json")) << *endpoint;

    startup::AppContext bare;
    EXPECT_EQ(startup::first_updater_endpoint(bare), std::nullopt);
    bare.updater = startup::UpdaterConfig{};
    EXPECT_EQ(startup::first_updater_endpoint(bare), std::nullopt) << "an empty endpoint list";
}

} // namespace
