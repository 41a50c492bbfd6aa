// The worker's steps one by one: role variable, start-up lock, data folder, database, shell.
#include "core/database/database_migrations.hpp"
#include "core/database/index_repair.hpp"
#include "core/tests/support/scoped_env.hpp"
#include "core/tests/support/test_support.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/update_channel.hpp"
#include "desktop/startup/worker.hpp"

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
// One empty table serves every context built here, since none of these tests looks at an asset.
const app_assets::AssetTable no_assets;

TEST(WorkerStart, StepsKeepWhatTheyProduce) {
    testing_support::TempDir home;
    testing_support::ScopedEnv env;
    // The folders are redirected before the context is built and before any step runs, so nothing
    // is read from or written to the real home. The worker variable is set on purpose: the first
    // step has to have something to remove.
    env.set("HOME", home.path().string())
        .set("XDG_DATA_HOME", (home / "share").string())
        .set("XDG_STATE_HOME", (home / "state").string())
        .set("WRENLO_WORKER", "1")
        .unset("WRENLO_DEV");
    const auto context = startup::build_app_context(no_assets);
    // The application-support folder is fixed once per process, possibly by an earlier test of
    // this executable: run the steps in a fresh process (this test alone, started again).
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Checks made inside the child would not be counted by the parent, so the results are gathered
    // in one flag that becomes the exit code. The steps are separate statements, so they all run
    // in their order even when an earlier result was false. The lock is seen as held after it is
    // taken, with its file in the data home, and as free after the release. Of the two arguments
    // only the link is passed on as a deep link.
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
            // The fresh process made its own home; exiting skips its clean-up.
            std::error_code ec;
            fs::remove_all(home.path(), ec);
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// Records the successful start, and whether the start-up lock was still held at that moment.
struct RecordingQuestions : database::NoDisplayQuestions {
    // Both pointers are borrowed. The start owns this object after it is handed over, so the first
    // one points back at the owner; the list belongs to the test and is declared before the start,
    // so it outlives both.
    const startup::WorkerStart* start = nullptr;
    std::vector<std::string>* events = nullptr;
    void record_success(const fs::path& dir) override {
        // The state of the lock is put into the text at the moment of the call, because it could
        // no longer be found out once the steps have gone on.
        events->push_back("success " + dir.string() +
                          (start->holds_startup_lock() ? " locked" : " unlocked"));
    }
};

TEST(WorkerStart, DatabaseStepsOpenRecordThenReleaseAndRepair) {
    testing_support::TempDir home;
    testing_support::ScopedEnv env;
    env.set("HOME", home.path().string())
        .set("XDG_DATA_HOME", (home / "share").string())
        .set("XDG_STATE_HOME", (home / "state").string())
        .set("WRENLO_WORKER", "1")
        .unset("WRENLO_DEV");
    const auto data = home / "Pictures/Wrenlo";
    // The folder exists before the start, so the repair marker and the list of pending writes can
    // be placed in it for the steps to find.
    fs::create_directories(data);
    // The marker carries the name of the operation that failed, which comes back in brackets in
    // the log line checked at the end.
    testing_support::write_file(db::index_repair_marker(data), "prune_detections\n");
    // A photo write of the last run, killed before its rename, left its listed temporary.
    const auto leftover = home / "photos/.bird.jpg.abcdefghij.tmp";
    testing_support::write_file(leftover, "a whole copy of the photo");
    // An entry is a plus sign followed by the full path. The file lies outside the data folder, so
    // this list is what leads the start to it.
    testing_support::write_file(data / "pending-writes", "+" + leftover.string() + "\n");
    const auto context = startup::build_app_context(no_assets);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The order is the point here. Success is recorded once, while the lock is held, and the
    // repair marker is still there after the release. Building the server state then does the
    // repair and removes the marker. It also takes the database over: the start's own pointer
    // becomes null and the handles appear, with at least 4 read connections and exactly 4
    // interactive ones.
    EXPECT_EXIT(
        {
            std::vector<std::string> events;
            startup::WorkerStart start(context, {});
            auto questions = std::make_unique<RecordingQuestions>();
            questions->start = &start;
            questions->events = &events;
            start.set_startup_questions(std::move(questions));
            start.take_startup_lock();
            start.settle_data_folder();
            bool ok = !start.open_database() && start.database() != nullptr;
            start.release_startup_lock();
            ok = ok && events == std::vector<std::string>{"success " + data.string() + " locked"};
            ok = ok && fs::exists(db::index_repair_marker(data));
            start.build_server_state();
            ok = ok && !fs::exists(db::index_repair_marker(data)) && start.database() == nullptr &&
                 start.database_handles() && start.database_handles()->read_pool.size() >= 4 &&
                 start.database_handles()->interactive_pool.size() == 4 &&
                 fs::is_directory(data / "thumbnails") && start.server_state() &&
                 start.server_state()->app()->thumbs_dir == data / "thumbnails";
            ok = ok && !fs::exists(leftover);
            ok = ok && testing_support::read_file(home / "state/io.vuda.Wrenlo/logs/wrenlo.log")
                               .find("index refaits après une FATAL précédente "
                                     "(prune_detections) : detections:4, images:2 en ") !=
                           std::string::npos;
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(WorkerStart, OpenFailureWithoutAnswerEndsTheStartWithCode1) {
    testing_support::TempDir home;
    testing_support::ScopedEnv env;
    env.set("HOME", home.path().string())
        .set("XDG_DATA_HOME", (home / "share").string())
        .set("XDG_STATE_HOME", (home / "state").string())
        .unset("WRENLO_DEV");
    const auto context = startup::build_app_context(no_assets);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // An empty result from opening the database means that the start goes on, as the test before
    // shows; a value is the exit code to end with. Here it must hold 1, and no database may be
    // kept. The child exits with 0 when both are true, so the 0 expected below is the test's own
    // verdict and not the code of the failed start.
    EXPECT_EXIT(
        {
            startup::WorkerStart start(context, {});
            start.settle_data_folder(); // first run: the default folder is created
            // A file that is not a database: the open fails and nobody can be asked.
            testing_support::write_file(start.data_dir() / "wrenlo.duckdb", std::string(8192, 'x'));
            auto end = start.open_database();
            std::exit(end && *end == 1 && !start.database() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(WorkerStart, ReplacementTaxonomyIsCheckedAndNeverChanged) {
    testing_support::TempDir home;
    testing_support::ScopedEnv env;
    env.set("HOME", home.path().string())
        .set("XDG_DATA_HOME", (home / "share").string())
        .set("XDG_STATE_HOME", (home / "state").string());
    const auto data = home / "data";
    fs::create_directories(data);
    const auto file = data / "taxonomy.duckdb";
    const auto log = home / "state/io.vuda.Wrenlo/logs/wrenlo.log";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The first case must come first, since it checks that no log file exists yet. The database of
    // the second case is opened in its own block so that it is closed before the bytes are read;
    // otherwise the comparison could see a file still being written. Both refusals are looked for
    // in the log at the end, with only the fixed parts of their texts.
    EXPECT_EXIT(
        {
            // Absent: nothing, and no log line.
            bool ok = !startup::open_replacement_taxonomy(data);
            ok = ok && !fs::exists(log);
            // A database without the taxonomy's tables: refused, file untouched.
            {
                auto database = db::Database::open(file);
                auto conn = db::Connection::connect(*database);
                ok = ok && conn && conn->exec("CREATE TABLE other (x INTEGER)");
            }
            const auto before = testing_support::read_file(file);
            ok = ok && !startup::open_replacement_taxonomy(data);
            ok = ok && testing_support::read_file(file) == before;
            // Not a database at all: refused.
            testing_support::write_file(file, std::string(8192, 'x'));
            ok = ok && !startup::open_replacement_taxonomy(data);
            const std::string text = testing_support::read_file(log);
            for (const std::string line :
                 {"[taxonomy] ÉCARTÉE : " + file.string() + " ne porte pas ",
                  std::string("— repli sur la base livrée avec l'application. Ce fichier est "
                              "probablement antérieur à cette version ; il n'est pas modifié."),
                  "[taxonomy] ÉCARTÉE : " + file.string() + " illisible ("})
                if (text.find(line) == std::string::npos) {
                    // The parent sees only the exit code, so the missing text is printed to
                    // standard error, which the test framework shows when the check fails. The
                    // loop goes on afterwards, so every missing text is named.
                    std::fprintf(stderr, "not logged: %s\n", line.c_str());
                    ok = false;
                }
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(WorkerStart, ThumbnailsFolderCreatedOrPanic) {
    testing_support::TempDir data;
    // Neither "a" nor "b" exists yet, so the missing parents are created as well.
    EXPECT_EQ(startup::create_thumbnails_dir(data / "a/b"), data / "a/b/thumbnails");
    EXPECT_TRUE(fs::is_directory(data / "a/b/thumbnails"));
    // A second start accepts the existing folder.
    EXPECT_EQ(startup::create_thumbnails_dir(data / "a/b"), data / "a/b/thumbnails");
    // A plain file under the folder's name makes the creation fail, whatever rights the user
    // running the test has.
    testing_support::write_file(data / "thumbnails", "not a folder");
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // This failure ends the process with code 101 instead of returning an error, so it has to be
    // watched from outside. The searched text stops at the colon because the reason after it comes
    // from the system.
    EXPECT_EXIT(startup::create_thumbnails_dir(data.path()), ::testing::ExitedWithCode(101),
                "create ~/.wrenlo/thumbnails: ");
}

TEST(WorkerStart, StartNarrowsOnlyWhatTheProgramMade) {
    testing_support::TempDir dir;
    const fs::path data = dir / "data";
    const fs::path backups = data / "backups";
    fs::create_directories(backups);
    // A file and the mode it must have after the step; all of them begin with the same mode.
    struct Entry {
        fs::path path;
        fs::perms after;
    };
    // The name decides, not the extension or the folder. The database and the numbered backups
    // become private, and so does an unfinished ".partial" one. "holiday.duckdb" lies among the
    // backups and has the same extension, but it is the user's own file and keeps 0644.
    const Entry entries[] = {
        {data / "wrenlo.duckdb", fs::perms(0600)},
        {data / "notes.txt", fs::perms(0644)},
        {backups / "wrenlo-1000.duckdb", fs::perms(0600)},
        {backups / "wrenlo-1001.duckdb.partial", fs::perms(0600)},
        {backups / "holiday.duckdb", fs::perms(0644)},
    };
    for (const Entry& e : entries) {
        testing_support::write_file(e.path, "x");
        // The mode is set explicitly because the one given at creation depends on the umask. With
        // a strict umask the files would be private already, and the step would have nothing to
        // prove.
        fs::permissions(e.path, fs::perms(0644));
    }
    // The folder starts readable by others for the same reason; the step must bring it down to
    // 0700.
    fs::permissions(backups, fs::perms(0755));
    startup::narrow_private_folders(data);
    for (const Entry& e : entries)
        EXPECT_EQ(fs::status(e.path).permissions() & fs::perms::mask, e.after) << e.path;
    EXPECT_EQ(fs::status(backups).permissions() & fs::perms::mask, fs::perms(0700));
}

TEST(AppContext, UpdaterAndIdentity) {
    const auto context = startup::build_app_context(no_assets);
    EXPECT_EQ(context.identifier, "io.vuda.Wrenlo");
    EXPECT_EQ(context.version, "1.1.0");
    // A fatal check, because the next lines read both windows by index.
    ASSERT_EQ(context.windows.size(), 2u);
    EXPECT_EQ(context.windows[0].label, "main");
    EXPECT_FALSE(context.windows[0].decorations);
    EXPECT_EQ(context.windows[1].min_size, (std::pair{360, 480}));
    EXPECT_EQ(context.deep_link_schemes.front(), "wrenlo");

    // There are two ways to have no endpoint: no updater at all, and an updater whose list is
    // empty. Both must give an empty result, so the first element of an empty list is never read.
    startup::AppContext bare;
    EXPECT_EQ(startup::first_updater_endpoint(bare), std::nullopt);
    bare.updater = startup::UpdaterConfig{};
    EXPECT_EQ(startup::first_updater_endpoint(bare), std::nullopt) << "an empty endpoint list";
}

TEST(AppContext, UpdaterEndpointsFollowTheUpdateAddress) {
    struct Case {
        const char* name;
        std::optional<std::string> address; // WRENLO_UPDATE_URL
        std::optional<std::string> first;   // the first endpoint; none: no updater
        const char* channel;
    };
    // A blank address counts as none, so there is no updater. Otherwise a fixed path is appended
    // to the address, and a slash at its end does not lead to a double one, as the last case
    // shows. That case also expects the "beta" channel, worked out from the finished endpoint
    // alone.
    const Case cases[] = {
        {"unset", std::nullopt, std::nullopt, "prod"},
        {"blank", "  ", std::nullopt, "prod"},
        {"an address", "https://u.example/feed",
         "https://u.example/feed/maj_software/wrenlo/linux/latest.json", "prod"},
        {"a beta address", "https://u.example/beta.json/",
         "https://u.example/beta.json/maj_software/wrenlo/linux/latest.json", "beta"},
    };
    for (const Case& c : cases) {
        testing_support::ScopedEnv env;
        if (c.address)
            env.set("WRENLO_UPDATE_URL", *c.address);
        else
            env.unset("WRENLO_UPDATE_URL");
        // The context is built inside the loop, after the variable is set, because the endpoints
        // are worked out while it is built.
        const auto context = startup::build_app_context(no_assets);
        const auto endpoint = startup::first_updater_endpoint(context);
        EXPECT_EQ(endpoint, c.first) << c.name;
        EXPECT_EQ(server::channel_of_endpoint(endpoint.value_or("")), c.channel) << c.name;
    }
}

} // namespace
