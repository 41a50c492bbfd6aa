// GET "/geo/terrain/{z}/{x}/{y}" through the application's router, over terrain folders of
// generated packs served through the terrain state's test seam.
#include "desktop/tests/server/server_test_support.hpp"
#include "terrain/terrain_state.hpp"
#include "terrain/tests/support/relief_folders.hpp"

#include <gtest/gtest.h>

namespace terrain_tile_route_tests {

using server_tests::app_router;
using server_tests::call;

/// Serves relief from `folder` for the life of the object.
class ServedFolder {
public:
    // The state is process-wide, so two of these objects must not overlap: the older one's
    // destructor would clear the state that the newer one had installed. The tests keep each in
    // its own block.
    explicit ServedFolder(const std::filesystem::path& folder) {
        terrain::set_state_for_tests(terrain::TerrainState::open(folder));
    }
    ~ServedFolder() { terrain::set_state_for_tests(nullptr); }
    ServedFolder(const ServedFolder&) = delete;
    ServedFolder& operator=(const ServedFolder&) = delete;
};

struct Case {
    const char* target;
    int status;
    const char* body; // null: a payload
};

// A failed ASSERT leaves only this function, so the remaining rows of a table still run.
void check(const Case& c, const char* setting) {
    auto res = call(app_router(), "GET", c.target);
    ASSERT_EQ(res.status, c.status) << setting << " " << c.target << ": " << res.body;
    if (c.body) {
        EXPECT_EQ(res.body, c.body) << setting << " " << c.target;
        return;
    }
    EXPECT_EQ(res.header("content-type").value_or(""), "application/octet-stream") << c.target;
    EXPECT_FALSE(res.header("cache-control")) << c.target;
    EXPECT_EQ(res.body.size(), 347'425u) << c.target; // the stored layers hold no lakes
}

TEST(TerrainTileRoute, InstalledLevelsAndTheTileGridDecideTheAnswer) {
    // One flat image fills every generated pack; the answers checked here depend on level and
    // position, not on the relief.
    const relief_folders::Buf flat = relief_fixtures::flat_tile_png(120);
    testing_support::TempDir nothing;
    testing_support::TempDir base_only;
    relief_folders::write_base(base_only.path(), flat);
    testing_support::TempDir both;
    relief_folders::write_base(both.path(), flat);
    relief_folders::write_detail(both.path(), flat);

    {
        ServedFolder served(nothing.path());
        check({"/geo/terrain/0/0/0", 404, "niveau non installé"}, "nothing installed");
    }
    {
        ServedFolder served(both.path());
        // Level z has 2^(z+1) columns and 2^z rows. Level 3 is 16 by 8, so 3/15/7 is its last
        // tile, while column 16 or row 8 falls outside. Numbers that do not fit the path's types,
        // such as 256 for the level, are refused as a bad URL before installation is considered.
        static const Case cases[] = {
            {"/geo/terrain/8/0/0", 404, "niveau non installé"},
            {"/geo/terrain/15/0/0", 404, "niveau non installé"},
            {"/geo/terrain/3/16/0", 404, "tuile hors grille"},
            {"/geo/terrain/3/0/8", 404, "tuile hors grille"},
            {"/geo/terrain/3/15/7", 200, nullptr},
            {"/geo/terrain/7/100/30", 200, nullptr},
            {"/geo/terrain/256/0/0", 400, "Invalid URL: Cannot parse `256` to a `u8`"},
            {"/geo/terrain/0/-1/0", 400, "Invalid URL: Cannot parse `-1` to a `u32`"},
            {"/geo/terrain/0/0/4294967296", 400,
             "Invalid URL: Cannot parse `4294967296` to a `u32`"},
            {"/geo/terrain/a/0/0", 400, "Invalid URL: Cannot parse `a` to a `u8`"},
        };
        for (const Case& c : cases)
            check(c, "levels 0 to 7");
        // HEAD is answered by the same route, although only GET requests are tried above.
        EXPECT_EQ(call(app_router(), "HEAD", "/geo/terrain/3/15/7").status, 200);
    }
    {
        ServedFolder served(base_only.path());
        // The base part ends at level 5, so level 6 is missing here although it was covered with
        // the detail part installed.
        check({"/geo/terrain/6/0/0", 404, "niveau non installé"}, "base only");
        check({"/geo/terrain/5/20/9", 200, nullptr}, "base only");
    }
}

TEST(TerrainTileRoute, FailedBuildAnswers502WithASentenceAndTheErrorOnStderr) {
    testing_support::TempDir dir;
    // Tile 3/8/3 (0° to 22.5° E, 0° to 22.5° N) needs Mercator level-3 tile (4, 3): empty.
    relief_folders::write_base(dir.path(), relief_fixtures::flat_tile_png(0), {{3, 4, 3, {}}});
    ServedFolder served(dir.path());
    testing::internal::CaptureStderr();
    auto res = call(app_router(), "GET", "/geo/terrain/3/8/3");
    // The capture ends before the first assertion that can leave the test, so stderr is restored
    // in every case.
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(res.status, 502) << res.body;
    EXPECT_EQ(res.body, "this relief tile could not be built; install the relief data again");
    // The decoder's reason belongs in the log only; the client gets a sentence it can act on.
    EXPECT_EQ(res.body.find("png"), std::string::npos) << res.body;
    EXPECT_EQ(res.header("content-type").value_or(""), "text/plain; charset=utf-8");
    // The request log writes its own lines around it; the relief writes exactly this one.
    EXPECT_NE(err.find("[terrain] 3/8/3: png: "), std::string::npos) << err;
    // Equal first and last positions mean a single occurrence. The check before it is needed,
    // because two failed searches would also compare equal.
    EXPECT_EQ(err.find("[terrain]"), err.rfind("[terrain]")) << err;
}

} // namespace terrain_tile_route_tests
