// Terrain state: installed parts and levels from the terrain folder, the relief status object,
// the download transitions, the terrain folder's resolution and the process-wide state.
#include "terrain/terrain_state.hpp"

#include "core/config/config.hpp"
#include "core/tests/support/scoped_env.hpp"
#include "core/tests/support/test_support.hpp"
#include "terrain/tests/support/relief_folders.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>

namespace terrain_state_test {

using terrain::TerrainState;
namespace download = terrain::download;

// Each test opens a TerrainState on a temporary folder and judges it mostly by its status JSON.
// Pack files have to be in place before open, which is when installed parts are found;
// set_download afterwards changes the download object but installs nothing. This text is the
// status with no part installed and no download, and it is reused wherever a bad file or a stray
// cancel must leave no trace. The last two tests turn to the choice of folder and to the object
// shared by the whole process.
const std::string EMPTY_STATUS =
    R"({"download":{"bytes":0,"done":0,"part":null,"state":"idle","total":0},"maxLevel":0,)"
    R"("parts":[{"bytes":90000000,"installed":false,"maxZoom":5,"minZoom":0,"name":"base"},)"
    R"({"bytes":910000000,"installed":false,"maxZoom":7,"minZoom":6,"name":"detail"}],)"
    R"("ready":false})";

TEST(TerrainState, EmptyOrMissingFolderHasNothingInstalled) {
    testing_support::TempDir dir;
    // Both folders must give the same status, so a missing folder is an ordinary empty start and
    // not an error.
    for (const auto& folder : {dir.path(), dir.path() / "missing"}) {
        auto state = TerrainState::open(folder);
        EXPECT_EQ(state->status_json(), EMPTY_STATUS) << folder;
        EXPECT_FALSE(state->ready());
        // 0 also stands for no level at all, so it has to be read together with ready.
        EXPECT_EQ(state->max_level(), 0);
        EXPECT_FALSE(state->is_installed("base"));
    }
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "missing")); // never created
}

TEST(TerrainState, InstalledPartsGiveTheLevelsServed) {
    const relief_folders::Buf flat = relief_fixtures::flat_tile_png(10);
    struct Case {
        const char* name;
        bool base, detail;
        bool ready;
        int max_level;
    };
    // Being installed and being ready are separate: detail alone counts as installed, but its
    // levels 6 and 7 cannot be reached from level 0, so nothing is served and max_level stays 0.
    static const Case cases[] = {
        {"base only", true, false, true, 5},
        {"base and detail", true, true, true, 7},
        {"detail only: no level 0", false, true, false, 0},
    };
    for (const Case& c : cases) {
        // A new folder for each case, so packs written for one case are not found by the next.
        testing_support::TempDir dir;
        if (c.base) relief_folders::write_base(dir.path(), flat);
        if (c.detail) relief_folders::write_detail(dir.path(), flat);
        auto state = TerrainState::open(dir.path());
        EXPECT_EQ(state->ready(), c.ready) << c.name;
        EXPECT_EQ(state->max_level(), c.max_level) << c.name;
        EXPECT_EQ(state->is_installed("base"), c.base) << c.name;
        EXPECT_EQ(state->is_installed("detail"), c.detail) << c.name;

        auto status = nlohmann::json::parse(state->status_json());
        EXPECT_EQ(status["ready"], c.ready) << c.name;
        EXPECT_EQ(status["maxLevel"], c.max_level) << c.name;
        // These three arrays follow the order of "parts" in the status, base first and then
        // detail; the loop relies on the shared index.
        const bool installed[] = {c.base, c.detail};
        const char* files[] = {"terrain-base.pack", "terrain-detail.pack"};
        const std::uint64_t approx[] = {90'000'000, 910'000'000};
        for (std::size_t i = 0; i < 2; ++i) {
            const auto& part = status["parts"][i];
            EXPECT_EQ(part["installed"], installed[i]) << c.name << " " << i;
            // An installed part reports the real size of its file, a missing one the approximate
            // size of the download. The small packs written here make the two easy to tell apart.
            EXPECT_EQ(part["bytes"],
                      installed[i] ? std::filesystem::file_size(dir / files[i]) : approx[i])
                << c.name << " " << i;
        }
    }
    auto state = TerrainState::open(testing_support::TempDir().path());
    // Names that match no part get a plain false, not an error.
    EXPECT_FALSE(state->is_installed("Base"));
    EXPECT_FALSE(state->is_installed("other"));
}

TEST(TerrainState, FileThatIsNoPackIsReportedOnceAndOfferedAgain) {
    testing_support::TempDir dir;
    relief_fixtures::write_file(dir / "terrain-base.pack", relief_fixtures::Buf(64, 'x'));
    // Capturing has to start before open, because the message is written while the folder is being
    // read.
    testing::internal::CaptureStderr();
    auto state = TerrainState::open(dir.path());
    const std::string err = testing::internal::GetCapturedStderr();
    // The message must name the full path of the file; the reason after it is left open.
    const std::string prefix = "[terrain] " + (dir / "terrain-base.pack").string() + ": ";
    EXPECT_TRUE(err.starts_with(prefix)) << err;
    // One line break means one line, so the file is reported a single time.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_FALSE(state->is_installed("base"));
    // The unreadable file leaves no mark in the status: the part is listed as not installed, with
    // its approximate size instead of the 64 bytes on disk.
    EXPECT_EQ(state->status_json(), EMPTY_STATUS);
}

TEST(TerrainState, DownloadTransitionsAndTheirStatus) {
    testing_support::TempDir dir;
    auto state = TerrainState::open(dir.path());
    struct Step {
        terrain::DownloadChange change;
        const char* download; // the "download" object afterwards
    };
    // The steps build on each other in a single state, so their order matters. Progress{10, 0}
    // stays running although 10 exceeds the total of 0, and only 100 of 100 moves on to
    // installing. A failure keeps the part and its counts, and a cancel after it keeps the error
    // text as well. The next Start clears both. Finished{1234} puts its size into bytes, done and
    // total, and returns to idle with the part still named.
    const Step steps[] = {
        {download::Start{"base"},
         R"({"bytes":0,"done":0,"part":"base","state":"running","total":0})"},
        {download::Progress{10, 0},
         R"({"bytes":10,"done":10,"part":"base","state":"running","total":0})"},
        {download::Progress{10, 100},
         R"({"bytes":10,"done":10,"part":"base","state":"running","total":100})"},
        {download::Progress{100, 100},
         R"({"bytes":100,"done":100,"part":"base","state":"installing","total":100})"},
        {download::Failed{"somme de contrôle différente"},
         R"({"bytes":100,"done":100,"error":"somme de contrôle différente","part":"base","state":"error","total":100})"},
        {download::Cancelled{},
         R"({"bytes":100,"done":100,"error":"somme de contrôle différente","part":"base","state":"cancelled","total":100})"},
        {download::Start{"detail"},
         R"({"bytes":0,"done":0,"part":"detail","state":"running","total":0})"},
        {download::Progress{7, 9},
         R"({"bytes":7,"done":7,"part":"detail","state":"running","total":9})"},
        {download::Finished{1234},
         R"({"bytes":1234,"done":1234,"part":"detail","state":"idle","total":1234})"},
    };
    for (const Step& step : steps) {
        state->set_download(step.change);
        auto status = nlohmann::json::parse(state->status_json());
        // Parsing and dumping again gives compact text with sorted names, so the expected strings
        // have to be written in that form.
        EXPECT_EQ(status["download"].dump(), step.download);
    }
    EXPECT_FALSE(state->is_installed("detail")); // only the download itself installs a part
}

TEST(TerrainState, CancelWithoutADownloadChangesNothingVisible) {
    testing_support::TempDir dir;
    auto state = TerrainState::open(dir.path());
    EXPECT_FALSE(state->cancel_requested());
    // The request is remembered even with no download running, but it can be seen only through
    // cancel_requested: the state stays "idle" and does not become "cancelled".
    state->cancel();
    EXPECT_TRUE(state->cancel_requested());
    EXPECT_EQ(state->status_json(), EMPTY_STATUS);
}

TEST(TerrainState, FolderFromTheEnvironmentUnlessEmpty) {
    struct Case {
        const char* name;
        // An optional, because a variable set to empty text and one that is not set are two
        // different inputs, even though both lead to the default folder.
        std::optional<std::string> value;
        std::filesystem::path expected;
    };
    // The default folder is computed here, before the loop changes the variable.
    const Case cases[] = {
        {"set", "/srv/relief", "/srv/relief"},
        {"empty", "", config::terrain_cache_dir()},
        {"unset", std::nullopt, config::terrain_cache_dir()},
    };
    for (const Case& c : cases) {
        // Declared inside the loop so that it lives for one case only.
        testing_support::ScopedEnv env;
        if (c.value)
            env.set("WRENLO_TERRAIN_DIR", *c.value);
        else
            env.unset("WRENLO_TERRAIN_DIR");
        EXPECT_EQ(terrain::terrain_dir(), c.expected) << c.name;
    }
}

TEST(TerrainState, ProcessStateIsOneObjectAndTestsMayReplaceIt) {
    auto first = terrain::state();
    // Two calls give the same object, so callers in different places share one state.
    EXPECT_EQ(terrain::state(), first);
    testing_support::TempDir dir;
    auto replacement = TerrainState::open(dir.path());
    terrain::set_state_for_tests(replacement);
    EXPECT_EQ(terrain::state(), replacement);
    // A null pointer removes the replacement and brings back the first object, not a new one. It
    // also keeps later tests in this process from using a state whose temporary folder belongs to
    // this test.
    terrain::set_state_for_tests(nullptr);
    EXPECT_EQ(terrain::state(), first);
}

} // namespace terrain_state_test
