// The installed plug-in: content digest, outdated test, tree copy, the swapping replacement with
// a failure at each step, the installer's order of refusals, and the shipped folder itself.
#include "desktop/lightroom/plugin_files.hpp"

#include "core/tests/support/scoped_env.hpp"
#include "core/tests/support/test_support.hpp"
#include "desktop/platform/child_process.hpp"
#include "desktop/server/server_state.hpp"
#include "desktop/page/desktop_commands.hpp"
#include "desktop/shell/headless_shell.hpp"
#include "desktop/tests/support/fake_lightroom_host.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>

// Named after the file: the test files of a folder may be compiled together.
namespace plugin_install_tests {

namespace fs = std::filesystem;
using testing_support::FakeLightroomHost;
using testing_support::TempDir;

// Creates missing parent folders first, so tests can name nested files directly.
void write(const fs::path& path, std::string_view bytes) {
    fs::create_directories(path.parent_path());
    testing_support::write_file(path, std::string(bytes));
}

/// A small plug-in: its init file with `version`, a script in a subfolder.
void make_plugin(const fs::path& folder, std::string_view version) {
    write(folder / "PluginInit.lua", "PLUGIN_VERSION = \"" + std::string(version) + "\"\n");
    write(folder / "lib/Bridge.lua", "return {}\n");
}

/// Every file of a tree with its bytes, for comparing whole folders.
std::map<std::string, std::string> tree_of(const fs::path& folder) {
    // The map is ordered by relative path, so two trees compare equal whatever order the file
    // system lists them in. Empty folders leave no entry.
    std::map<std::string, std::string> out;
    // The directory iterator would throw on a missing folder. An empty map lets a comparison fail
    // with readable output instead.
    if (!fs::exists(folder)) return out;
    // Linked folders are not entered, but a link to a file does pass is_regular_file, so a copy
    // that wrongly carried such a link over would show up here.
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file())
            out[entry.path().lexically_relative(folder).string()] =
                testing_support::read_file(entry.path());
    return out;
}

/// XDG_DATA_HOME in a temporary folder for one test, put back afterwards.
class DataHome : public ::testing::Test {
protected:
    void SetUp() override { env.set("XDG_DATA_HOME", data.path().string()); }
    // Where the plug-in is expected under the temporary data home. The tests compare the
    // installer's returned path with this one.
    fs::path modules() const { return data.path() / "Adobe/Lightroom/Modules"; }

    TempDir data;
    TempDir work;
    FakeLightroomHost host;
    // Declared last and so destroyed first: the variable is put back before the folder it points
    // to is removed.
    testing_support::ScopedEnv env;
};

TEST(PluginDigest, DependsOnNamesAndBytesOnly) {
    TempDir a;
    write(a / "a.txt", "hi");
    write(a / "sub/b.lua", "x = 1\n");
    // The known digest of these two files: path, zero byte, 64-bit little-endian size, bytes.
    EXPECT_EQ(server::plugin_dir_digest(a.path()),
              "6715ff8fdf5c5831c7655c03981a75524c71ffa52433ee14a7bb8f4ef161aafd");

    TempDir b;
    // The same two files written in the opposite order: the order of creation must not reach the
    // digest.
    write(b / "sub/b.lua", "x = 1\n");
    write(b / "a.txt", "hi");
    fs::create_directories(b / "empty/folder");
    fs::last_write_time(b / "a.txt", fs::file_time_type::clock::now() - std::chrono::hours(48));
    fs::create_symlink(b / "a.txt", b / "link.txt");
    fs::create_directory_symlink(b / "sub", b / "linked-sub");
    EXPECT_EQ(server::plugin_dir_digest(b.path()), server::plugin_dir_digest(a.path()))
        << "times, empty folders and links do not count";

    // The new content has the same length as the old, so the size cannot give the change away and
    // the bytes themselves must be hashed.
    write(b / "sub/b.lua", "x = 2\n");
    EXPECT_NE(server::plugin_dir_digest(b.path()), server::plugin_dir_digest(a.path()));

    TempDir empty;
    // A folder without files still has a digest, while a missing folder has none, so the two
    // cannot be taken for each other.
    EXPECT_EQ(server::plugin_dir_digest(empty.path()),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(server::plugin_dir_digest(empty / "missing"), std::nullopt);
}

TEST(PluginCopy, CopiesTheTreeAndSkipsLinks) {
    TempDir source, outside, target;
    make_plugin(source.path(), "1.0");
    write(outside / "secret.txt", "not part of the plug-in");
    // One link to a file and one to a folder, both leading out of the tree. Following either would
    // bring secret.txt into the copy.
    fs::create_symlink(outside / "secret.txt", source / "secret.txt");
    fs::create_directory_symlink(outside.path(), source / "outside");

    // The parent "deep" does not exist yet, so the copy has to create the folders above its target
    // as well.
    ASSERT_TRUE(server::copy_dir(source.path(), target / "deep/copy"));
    EXPECT_EQ(tree_of(target / "deep/copy"),
              (std::map<std::string, std::string>{{"PluginInit.lua", "PLUGIN_VERSION = \"1.0\"\n"},
                                                  {"lib/Bridge.lua", "return {}\n"}}));
    // This holds because copy and digest skip the same entries. If the digest counted links, the
    // copy would differ from its source after every installation.
    EXPECT_EQ(server::plugin_dir_digest(target / "deep/copy"),
              server::plugin_dir_digest(source.path()))
        << "a copy made with links in the source is not outdated for ever";

    // A missing source is an error, not an empty copy reported as success.
    EXPECT_FALSE(server::copy_dir(source / "missing", target / "other"));
}

TEST(PluginReplace, EveryStepLeavesACompleteTarget) {
    // The steps in the order they run: restore renames .old back to the target if a former run
    // left no target, copy fills .new, aside renames the target to .old, place renames .new to the
    // target.
    enum class Step { none, restore, copy, aside, place };
    struct Case {
        const char* name;
        Step failing;
        bool leftover_old; ///< a previous copy left aside with no target beside it
        std::string message;
        std::string target_version; ///< the version the target holds afterwards; "" = absent
    };
    // In the failing cases the target ends as "old", except when the restore itself fails: then
    // there is no target and the previous copy stays under .old.
    static const Case cases[] = {
        {"success", Step::none, false, "", "new"},
        {"leftover restored, then replaced", Step::none, true, "", "new"},
        {"restore fails", Step::restore, true, "Cannot restore the previous plugin: ", ""},
        {"copy fails", Step::copy, false, "Copy failed (existing plugin left untouched): ", "old"},
        {"setting aside fails", Step::aside, false,
         "Cannot replace existing plugin (left untouched): ", "old"},
        {"putting in place fails", Step::place, false,
         "Cannot put the new plugin in place (previous one restored): ", "old"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir source, modules;
        make_plugin(source.path(), "new");
        const fs::path target = modules / "Wrenlo.lrplugin";
        const fs::path old_dir = modules / "Wrenlo.lrplugin.old";
        const fs::path new_dir = modules / "Wrenlo.lrplugin.new";
        // With leftover_old the target is absent and its content lies in .old, the state of a run
        // that stopped between setting aside and putting in place.
        make_plugin(c.leftover_old ? old_dir : target, "old");
        // The extra file would show in the final tree comparison if the new copy were merged into
        // this one.
        write(new_dir / "half.lua", "-- an interrupted copy"); // always cleared first

        server::SwapOps ops;
        const auto denied = std::make_error_code(std::errc::permission_denied);
        ops.copy = [&](const fs::path& from, const fs::path& to) -> Result<void> {
            if (c.failing == Step::copy) {
                (void)server::copy_dir(from, to); // a partial copy is removed
                // The copy has already been written when the failure is reported, so the
                // replacement has a filled .new folder to clean up.
                return fail(Errc::io, "disk full");
            }
            return server::copy_dir(from, to);
        };
        ops.rename = [&](const fs::path& from, const fs::path& to) -> std::error_code {
            // Restore is matched on both ends. In the place case the previous copy must travel
            // from .old back to the target, and that rename is let through because the step being
            // failed is another one.
            const bool fails = (c.failing == Step::restore && from == old_dir && to == target) ||
                               (c.failing == Step::aside && from == target) ||
                               (c.failing == Step::place && from == new_dir);
            // The refusal comes before the disk is touched, as with a rename that fails outright.
            if (fails) return denied;
            std::error_code ec;
            fs::rename(from, to, ec);
            return ec;
        };

        auto replaced = server::replace_dir_swapping(source.path(), target, ops);
        if (c.message.empty()) {
            EXPECT_TRUE(replaced) << replaced.error().message;
        } else {
            ASSERT_FALSE(replaced);
            EXPECT_TRUE(replaced.error().message.starts_with(c.message))
                << replaced.error().message;
            // Equality would mean that the message ends after its prefix and the reason was lost.
            EXPECT_NE(replaced.error().message, c.message) << "the cause follows";
        }
        if (c.target_version.empty()) {
            EXPECT_FALSE(fs::exists(target));
            EXPECT_EQ(server::plugin_version_in(old_dir), "old") << "the previous copy is kept";
        } else {
            // The whole tree is compared, not just the version, so a half-filled target or a stray
            // half.lua fails too.
            EXPECT_EQ(tree_of(target),
                      (std::map<std::string, std::string>{
                          {"PluginInit.lua", "PLUGIN_VERSION = \"" + c.target_version + "\"\n"},
                          {"lib/Bridge.lua", "return {}\n"}}));
            // On success .old is deleted, after a failed placement it has moved back, and after
            // the other two failures it was not created.
            EXPECT_FALSE(fs::exists(old_dir));
        }
        // A failed restore stops before anything else; the next run clears the stale copy.
        EXPECT_EQ(fs::exists(new_dir), c.failing == Step::restore);
    }
}

// Here a target exists, so .old is stale and must not be restored over it. It also has to go
// before the swap, because a folder cannot be renamed onto one that is not empty.
TEST(PluginReplace, ALeftoverBesideATargetIsRemoved) {
    TempDir source, modules;
    make_plugin(source.path(), "new");
    make_plugin(modules / "Wrenlo.lrplugin", "current");
    make_plugin(modules / "Wrenlo.lrplugin.old", "stale");
    ASSERT_TRUE(server::replace_dir_swapping(source.path(), modules / "Wrenlo.lrplugin"));
    EXPECT_EQ(server::plugin_version_in(modules / "Wrenlo.lrplugin"), "new");
    EXPECT_FALSE(fs::exists(modules / "Wrenlo.lrplugin.old"));
}

TEST_F(DataHome, InstallRefusesInItsOrder) {
    // Just a path at first: the folder is created later, so each refusal below is reached by
    // removing the cause of the one before.
    const fs::path shipped = work / "Wrenlo.lrplugin";
    // No shipped folder comes first, even without a Modules folder or a trace.
    host.has_modules_dir = false;
    auto missing = server::install_lr_plugin_from(shipped, host);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "Plugin source not found at " + shipped.string());

    make_plugin(shipped, "2.0.0");
    // The source is now there, so the missing Modules location is the next thing to stop the
    // installer.
    auto unsupported = server::install_lr_plugin_from(shipped, host);
    ASSERT_FALSE(unsupported);
    EXPECT_EQ(unsupported.error().message, "Unsupported platform");

    host.has_modules_dir = true;
    // The location is known, but the host still reports no trace of Lightroom, which is the last
    // refusal.
    auto absent = server::install_lr_plugin_from(shipped, host);
    ASSERT_FALSE(absent);
    EXPECT_EQ(absent.error().message,
              "Adobe Lightroom Classic does not appear to be installed on this machine.");
    EXPECT_FALSE(fs::exists(modules())) << "nothing is created before the checks pass";

    // The real host of this system finds no trace either.
    auto real = server::install_lr_plugin_from(shipped, *platform::system_lightroom_host());
    ASSERT_FALSE(real);
    EXPECT_EQ(real.error().message, absent.error().message);
}

TEST_F(DataHome, InstallCopiesIntoTheModulesFolderAndTracksChanges) {
    const fs::path shipped = work / "Wrenlo.lrplugin";
    make_plugin(shipped, "2.0.0");
    // A single trace is enough to let the installer go on.
    host.traces.roaming_settings_folder = true;

    // A trace of Lightroom says nothing about the plug-in: before the installation it is not
    // installed and has no path.
    EXPECT_FALSE(server::lr_plugin_installed(host));
    EXPECT_EQ(server::lr_plugin_path(host), std::nullopt);

    auto installed = server::install_lr_plugin_from(shipped, host);
    ASSERT_TRUE(installed) << installed.error().message;
    EXPECT_EQ(*installed, (modules() / "Wrenlo.lrplugin").string());
    EXPECT_EQ(tree_of(modules() / "Wrenlo.lrplugin"), tree_of(shipped));
    EXPECT_TRUE(server::lr_plugin_installed(host));
    EXPECT_EQ(server::lr_plugin_path(host), *installed);
    EXPECT_FALSE(fs::exists(modules() / "Wrenlo.lrplugin.old"));

    // Installing again replaces the copy in place.
    write(shipped / "lib/Bridge.lua", "return { v = 2 }\n");
    ASSERT_TRUE(server::install_lr_plugin_from(shipped, host));
    EXPECT_EQ(tree_of(modules() / "Wrenlo.lrplugin"), tree_of(shipped));
}

TEST_F(DataHome, OutdatedComparesContentsThenVersions) {
    TempDir resources;
    make_plugin(resources / "Wrenlo.lrplugin", "2.0.0");
    shell::HeadlessShell app({.resource_dir = resources.path()});
    // The tests below write this copy by hand rather than through the installer, which lets them
    // change one file at a time.
    const fs::path installed = modules() / "Wrenlo.lrplugin";

    EXPECT_FALSE(server::installed_plugin_outdated(app, host)) << "nothing installed";

    make_plugin(installed, "2.0.0");
    // Installed files normally carry other times than the shipped ones, so times must not make a
    // copy outdated.
    fs::last_write_time(installed / "PluginInit.lua",
                        fs::file_time_type::clock::now() - std::chrono::hours(100));
    EXPECT_FALSE(server::installed_plugin_outdated(app, host)) << "identical, other times";

    // Both sides still declare 2.0.0, so the difference can be found from the contents alone.
    write(installed / "extra.lua", "-- left by an older version\n");
    EXPECT_TRUE(server::installed_plugin_outdated(app, host)) << "one extra file";

    // Without its init file the plug-in is neither installed nor outdated.
    fs::remove(installed / "PluginInit.lua");
    EXPECT_FALSE(server::installed_plugin_outdated(app, host));
    EXPECT_FALSE(server::lr_plugin_installed(host));
    EXPECT_EQ(server::lr_plugin_path(host), std::nullopt);

    // Brings the copy back to the shipped contents, so that the next change is again the one
    // difference.
    write(installed / "PluginInit.lua", "PLUGIN_VERSION = \"2.0.0\"\n");
    fs::remove(installed / "extra.lua");
    EXPECT_FALSE(server::installed_plugin_outdated(app, host));
    write(installed / "PluginInit.lua", "PLUGIN_VERSION = \"1.0.0\"\n");
    EXPECT_TRUE(server::installed_plugin_outdated(app, host)) << "an older copy";

    host.has_modules_dir = false;
    EXPECT_FALSE(server::installed_plugin_outdated(app, host)) << "no Modules folder";
}

TEST_F(DataHome, CommandsAnswerThePage) {
    TempDir resources;
    make_plugin(resources / "Wrenlo.lrplugin", "2.0.0");
    shell::HeadlessShell app({.resource_dir = resources.path()});
    // Kept as a shared pointer so that the test can change the traces after the state has taken
    // the host.
    auto shared = std::make_shared<FakeLightroomHost>();
    shared->traces.app_paths_registration = true;
    server::ServerOptions options;
    options.lightroom_host = shared;
    const server::ServerState state(options);
    // Runs one page command by name and returns its answer. The last callback carries out the work
    // at once on this thread, so the answer has arrived when dispatch returns.
    auto run = [&](std::string_view name) {
        // A list rather than a single slot, so that a command that answers twice is noticed as
        // well as one that does not answer.
        std::vector<shell::CommandAnswer> got;
        EXPECT_TRUE(server::dispatch(
            server::commands(), app, state, name, nlohmann::json::object(),
            [&got](shell::CommandAnswer answer) { got.push_back(std::move(answer)); },
            [](std::function<void()> work) -> Result<void> {
                work();
                return {};
            }));
        EXPECT_EQ(got.size(), 1u);
        // The size check above does not end the function, so an empty list must not be indexed
        // here.
        return got.empty() ? shell::CommandAnswer(std::unexpected("no answer")) : got[0];
    };
    const std::string installed = (modules() / "Wrenlo.lrplugin").string();

    EXPECT_EQ(run("bundled_plugin_version_cmd"), shell::CommandAnswer("2.0.0"));
    EXPECT_EQ(run("lr_plugin_installed"), shell::CommandAnswer(false));
    // A missing path reaches the page as JSON null, not as an error or an empty string.
    EXPECT_EQ(run("lr_plugin_path"), shell::CommandAnswer(nullptr));
    EXPECT_EQ(run("install_lr_plugin"), shell::CommandAnswer(installed));
    EXPECT_EQ(run("lr_plugin_installed"), shell::CommandAnswer(true));
    EXPECT_EQ(run("lr_plugin_path"), shell::CommandAnswer(installed));
    EXPECT_EQ(run("installed_plugin_outdated"), shell::CommandAnswer(false));
    // This changes the shipped side, as an update of the application would: the installed copy
    // still declares 2.0.0 and becomes outdated.
    write(resources / "Wrenlo.lrplugin/PluginInit.lua", "PLUGIN_VERSION = \"2.0.1\"\n");
    EXPECT_EQ(run("installed_plugin_outdated"), shell::CommandAnswer(true));

    // The state holds this same host, so the next command sees the traces gone. The refusal
    // arrives as an error with the installer's text unchanged, even though a copy is still
    // installed.
    shared->traces = {};
    EXPECT_EQ(run("install_lr_plugin"),
              shell::CommandAnswer(std::unexpected(
                  "Adobe Lightroom Classic does not appear to be installed on this machine.")));
}

TEST(ShippedPlugin, CompilesAndDeclaresItsVersion) {
    const fs::path shipped = testing_support::source_dir() / "lightroom-plugin/Wrenlo.lrplugin";
    for (const char* file : {"Info.lua", "PluginInit.lua"}) {
        SCOPED_TRACE(file);
        // With -p luac parses the script and writes no output, so syntax errors are found without
        // running code that expects Lightroom around it.
        auto checked = platform::run_capture("luac5.1", {"-p", (shipped / file).string()});
        ASSERT_TRUE(checked) << "luac5.1 (Debian lua5.1) is needed: " << checked.error().message;
        EXPECT_EQ(checked->exit_code, 0);
    }
    // Info.lua has to name the init file in double quotes. This is a plain text search and does
    // not look at where the name stands.
    EXPECT_NE(testing_support::read_file(shipped / "Info.lua").find("\"PluginInit.lua\""),
              std::string::npos);

    // A development run takes the source tree's folder, as the setup hook does.
    shell::HeadlessShell development({});
    const auto version = server::bundled_plugin_version(development);
    // Two absent versions would also compare equal, so the next check is needed before the value
    // is read.
    EXPECT_EQ(version, server::plugin_version_in(shipped));
    ASSERT_TRUE(version);
    // The number is pinned: raising PLUGIN_VERSION in the shipped init file means changing it here
    // too.
    EXPECT_EQ(*version, "1.1.0");
}

} // namespace plugin_install_tests
