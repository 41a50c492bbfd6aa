// The program's own folders: the data folder's own entries that are folders, the backup,
// resources and log folders; and the home folder's trash.
#include "core/config/config.hpp"
#include "core/config/program_folders.hpp"
#include "core/tests/support/scoped_env.hpp"
#include "core/tests/support/test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

namespace fs = std::filesystem;

TEST(ProgramFolders, TheDataFoldersOwnFoldersAndTheOthers) {
    testing_support::TempDir home;
    testing_support::ScopedEnv env;
    env.set("HOME", home.path().string())
        .set("XDG_STATE_HOME", (home / "state").string())
        .set("XDG_DATA_HOME", (home / "share").string());
    const fs::path data = home / "Pictures/Wrenlo";
    for (const char* folder : {"thumbnails", "backups", "analysis_diag", "Mobile", "mine",
                               "wrenlo.duckdb.restore"})
        fs::create_directories(data / folder);
    testing_support::write_file(data / "wrenlo.duckdb", "x");
    testing_support::write_file(data / "detector-ep.json", "{}");

    std::vector<fs::path> folders = config::program_folders(data);
    ASSERT_GE(folders.size(), 3u);
    // The listed entries first, in listing order; then the backup, resources and log folders.
    std::vector<fs::path> listed(folders.begin(), folders.end() - 3);
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, (std::vector<fs::path>{data / "analysis_diag", data / "backups",
                                             data / "thumbnails", data / "wrenlo.duckdb.restore"}));
    EXPECT_EQ(folders[folders.size() - 3], data / "backups");
    EXPECT_EQ(folders[folders.size() - 2], config::resources_root());
    EXPECT_EQ(folders.back(), home / "state/io.vuda.Wrenlo/logs");

    // The holder and which of the program's folders it is; "-" where none holds the folder.
    const auto holder = [&](const fs::path& folder) {
        const auto own = config::program_folder_holding(folder, data);
        if (!own) return std::string("-");
        return std::string(config::program_folder_kind_text(own->kind)) + " " + own->path.string();
    };
    const std::pair<fs::path, std::string> held[] = {
        {data / "thumbnails/ab", "data " + (data / "thumbnails").string()},
        {data / "backups", "data " + (data / "backups").string()},
        {home / "state/io.vuda.Wrenlo/logs",
         "logs " + (home / "state/io.vuda.Wrenlo/logs").string()},
        {config::resources_root() / "models", "resources " + config::resources_root().string()},
        {data, "-"},
        {data / "Mobile", "-"},
        {data / "thumbnails2", "-"},
    };
    for (const auto& [folder, expected] : held)
        EXPECT_EQ(holder(folder), expected) << folder;

    EXPECT_EQ(config::home_trash_dir(), home / "share/Trash");
    env.unset("XDG_DATA_HOME");
    EXPECT_EQ(config::home_trash_dir(), home / ".local/share/Trash");
}

} // namespace
