// Relief tile build: tile addresses, the sample grid and its pole reflection, the polar cap and
// its rings, the derivation of the mesh, and whole builds over generated packs.
#include "terrain/tiles/build_tile.hpp"

#include "core/tests/support/test_support.hpp"
#include "terrain/tests/support/outline_fixtures.hpp"
#include "terrain/tests/support/relief_folders.hpp"
#include "terrain/tiles/sample_grid.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace tile_build_test {

using relief_folders::Buf;
using relief_folders::PackTile;
using terrain::TerrainResult;
using terrain::source::TerrariumSource;
using terrain::tiles::GeoTile;
using terrain::tiles::GRID_SAMPLES;
using terrain::tiles::GRID_SIDE;
using terrain::tiles::MESH_SIDE;
using terrain::tiles::MESH_VERTICES;
using terrain::tiles::PolarRings;
using terrain::tiles::Ring;
using terrain::tiles::SharedRings;
using terrain::tiles::TileInputs;

/// A source over the packs written in `dir` (base first).
std::unique_ptr<TerrariumSource> open_source(const testing_support::TempDir& dir) {
    std::vector<terrain::source::SharedPack> packs;
    for (const char* name : {"terrain-base.pack", "terrain-detail.pack"}) {
        // A test may write only the base pack, so an absent file is skipped rather than reported.
        if (!std::filesystem::exists(dir / name)) continue;
        auto pack = terrain::pack::Pack::open(dir / name);
        // The function returns a value, which rules out the ASSERT macros. The expectation
        // therefore only records the failure, and the next line keeps an unopened pack out of the
        // list.
        EXPECT_TRUE(pack) << pack.error().text();
        if (pack) packs.push_back(*pack);
    }
    return std::make_unique<TerrariumSource>(std::move(packs));
}

/// Rings whose every height is `north` or `south`.
SharedRings flat_rings(float north, float south) {
    const std::vector<float> n(terrain::tiles::POLAR_RING_SAMPLES, north);
    const std::vector<float> s(terrain::tiles::POLAR_RING_SAMPLES, south);
    return std::make_shared<const PolarRings>(PolarRings{Ring(n), Ring(s)});
}

/// Layers without any outline, and rings that count their callers and give `rings`.
struct CountingInputs {
    // Only the ice and ring callbacks are counted. The counts add up over builds, so a test that
    // runs several builds on one object resets them or reads them after the first.
    int ice_calls = 0;
    int ring_calls = 0;
    terrain::ice::LayerIndex ice_layer;
    terrain::ice::LayerIndex land_layer;
    terrain::lakes::LakeIndex lakes = terrain::lakes::build_index("{}", "[]");
    SharedRings rings = flat_rings(0, 0);

    // The callbacks capture this object by pointer, so it must outlive the returned inputs and
    // stay where it is. They read its members when called: layers or rings replaced later are seen
    // by inputs made earlier.
    TileInputs inputs() {
        TileInputs in;
        // The return type is spelled out because a lambda would otherwise deduce a value and
        // return a copy instead of a reference to the member.
        in.ice = [this]() -> const terrain::ice::LayerIndex& {
            ++ice_calls;
            return ice_layer;
        };
        in.land = [this]() -> const terrain::ice::LayerIndex& { return land_layer; };
        in.lakes = [this]() -> const terrain::lakes::LakeIndex& { return lakes; };
        // The source is ignored, so a test can choose ring heights that have nothing to do with
        // its packs.
        in.rings = [this](TerrariumSource&) -> TerrainResult<SharedRings> {
            ++ring_calls;
            return rings;
        };
        return in;
    }
};

// Level z has 2^(z + 1) columns and 2^z rows, up to level 14. Level 0 is therefore two tiles side
// by side, and the last tile of level 14 is 32767/16383.
TEST(GeoTile, AddressesOfTheGridAndTheirSourceLevel) {
    struct Case {
        std::uint8_t z;
        std::uint32_t x, y;
        bool valid;
    };
    static const Case cases[] = {
        {0, 1, 0, true},          {0, 2, 0, false},      {0, 0, 1, false},
        {14, 32767, 16383, true}, {14, 32768, 0, false}, {15, 0, 0, false},
    };
    for (const Case& c : cases) {
        auto tile = GeoTile::create(c.z, c.x, c.y);
        ASSERT_EQ(bool(tile), c.valid) << int(c.z) << "/" << c.x << "/" << c.y;
        if (tile) {
            EXPECT_EQ(tile->z, c.z);
            EXPECT_EQ(tile->x, c.x);
            EXPECT_EQ(tile->y, c.y);
        } else {
            // The level is a one-byte integer, and to_string prints it as a number where a stream
            // would print a character.
            EXPECT_EQ(tile.error().text(), "tile " + std::to_string(c.z) + "/" +
                                               std::to_string(c.x) + "/" + std::to_string(c.y) +
                                               " out of range");
        }
    }

    // The source level is the tile's own level, held to the highest one available and then raised
    // to at least 1. The lower limit wins: {3, 0, 1} gives 1 although the maximum is 0.
    struct Zoom {
        std::uint8_t z, max, expected;
    };
    static const Zoom zooms[] = {
        {0, 7, 1},  {1, 7, 1}, {5, 7, 5}, {7, 7, 7}, {8, 7, 7},
        {14, 7, 7}, {0, 0, 1}, {3, 0, 1}, {6, 5, 5},
    };
    // The aggregate order is x, y, z, unlike create(), which takes the level first. The extra
    // parentheses keep the macro from splitting its arguments at the commas inside the braces.
    for (const Zoom& c : zooms)
        EXPECT_EQ((GeoTile{0, 0, c.z}.source_zoom(c.max)), c.expected)
            << int(c.z) << " " << int(c.max);
}

// The grid has 145 samples a side: 129 for the mesh and a margin of 8 around it, so mesh row 0 is
// grid row 8. Row 0 would lie at 90 + 8 · 1.40625 = 101.25°, which folds back to 78.75° on the
// opposite meridian: column 8 moves from -180 to 0.
TEST(SampleGrid, MarginsPastThePolesAreReflectedAndTurnedHalfAround) {
    const GeoTile west{0, 0, 0}; // 180° W to 0°, pole to pole; 1.40625° per sample
    struct Case {
        std::size_t row, column;
        double lon, lat;
    };
    static const Case cases[] = {
        {8, 8, -180, 90},                             // the North Pole itself is not reflected
        {0, 8, 0, 78.75},                             // 11.25° past the North Pole
        {0, 0, -11.25, 78.75},                        // longitude moved by 180°, not wrapped
        {7, 136, 180, 88.59375},    {72, 72, -90, 0}, // the middle of the tile
        {136, 8, -180, -90},                          // the South Pole
        {144, 144, 191.25, -78.75},                   // 11.25° past the South Pole
    };
    for (const Case& c : cases) {
        auto p = terrain::tiles::sample_position(west, c.row, c.column);
        EXPECT_NEAR(p.lon, c.lon, 1e-9) << c.row << "," << c.column;
        EXPECT_NEAR(p.lat, c.lat, 1e-9) << c.row << "," << c.column;
    }
    auto all = terrain::tiles::sample_positions(west);
    ASSERT_EQ(all.size(), GRID_SAMPLES);
    // Positions are listed row by row, so the last one is row 144, column 144, the same corner as
    // the last case above.
    EXPECT_NEAR(all[GRID_SIDE * 144 + 144].lon, 191.25, 1e-9);

    // Rows mirrored over a pole have the same column spacing; rows on a pole have almost none.
    auto spacing = terrain::tiles::ground_spacing(west);
    EXPECT_NEAR(spacing.dy, 1.40625 * 111195.08023353292, 0.01);
    // Row 0 is reflected to 78.75° and row 16 lies there directly, so both have the same width.
    EXPECT_FLOAT_EQ(spacing.dx[0], spacing.dx[16]);
    EXPECT_LE(spacing.dx[8], 1.0f);
    EXPECT_LE(spacing.dx[136], 1.0f);
    // Row 72 is the equator, where a step in longitude is as long as a step in latitude.
    EXPECT_FLOAT_EQ(spacing.dx[72], spacing.dy);
}

// The weight of the data falls linearly from 1 at 85.0511° to 0 at the pole, and the fixed pole
// height takes the rest. At 89° N it is 1 / 4.94887, about 0.202, so a ring mean of 100 gives
// 0.202 · 4361 - 4261, about -3380.
TEST(PolarCap, KeepsMercatorHeightsAndFadesToThePoleHeights) {
    const SharedRings rings = flat_rings(100, -50);
    const double f89 = 1.0 / 4.948871220193411; // one degree from the pole
    struct Case {
        const char* name;
        double lat, lon;
        float h;
        bool with_rings;
        float expected;
    };
    // The ring cases use an h of 500 that differs from both ring heights, so any trace of it at
    // 89° would show. Without rings, h itself takes the place of the mean.
    const Case cases[] = {
        {"equator", 0, 10, 123.5f, true, 123.5f},
        {"north edge of the data", 85.05112877980659, 10, 123.5f, true, 123.5f},
        {"south edge of the data", -85.05112877980659, -170, -7.25f, false, -7.25f},
        {"North Pole", 90, 0, 500, true, -4261},
        {"North Pole without rings", 90, 33, 500, false, -4261},
        {"South Pole", -90, 0, 500, true, 2835},
        {"South Pole without rings", -90, 0, -10, false, 2835},
        {"89° N: the ring mean alone", 89, 0, 500, true, float(f89 * (100 + 4261) - 4261)},
        {"89° N without rings", 89, 0, 500, false, float(f89 * (500 + 4261) - 4261)},
        {"89° S: the ring mean alone", -89, 0, 500, true, float(f89 * (-50 - 2835) + 2835)},
    };
    for (const Case& c : cases) {
        const float out =
            terrain::tiles::polar_cap(c.lat, c.lon, c.h, c.with_rings ? rings.get() : nullptr);
        EXPECT_NEAR(out, c.expected, 1e-2) << c.name;
    }
}

// One cell is asked three times: a failure must leave it empty, a success must fill it, and a
// filled cell must answer without reading its source.
TEST(PolarRings, ReadFromTheLevel3EdgeRowsAndRetriedAfterAFailure) {
    testing_support::TempDir good_dir;
    testing_support::TempDir broken_dir;
    const Buf flat = relief_fixtures::flat_tile_png(-50);
    std::vector<PackTile> edges;
    // Rows other than 0 hold 9999 m, so reading the wrong row would spoil the sums below. Eight
    // tiles of 256 pixels make a ring of 2048 samples that rises from 0 to 2047.
    for (std::uint32_t i = 0; i < 8; ++i) // row 0 of the northern tiles: 256 · i + px metres
        edges.push_back({3, i, 0, relief_fixtures::tile_png([i](int px, int py) {
                             return py == 0 ? 256.0 * i + px : 9999.0;
                         })});
    relief_folders::write_base(good_dir.path(), flat, edges);
    // The empty entry is in row 7, the southern edge, so the failure comes from the south ring
    // while the northern tiles are readable.
    relief_folders::write_base(broken_dir.path(), flat, {{3, 5, 7, Buf{}}}); // an empty entry
    auto good = open_source(good_dir);
    auto broken = open_source(broken_dir);

    terrain::tiles::PolarRingsCell cell;
    auto failed = cell.get(*broken);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().text().starts_with("png: ")) << failed.error().text();

    auto rings = cell.get(*good); // nothing was kept from the failure
    ASSERT_TRUE(rings) << rings.error().text();
    EXPECT_EQ((*rings)->north.period(), 2048u);
    // The sum of 0 to 2047 is 2096128. The next check isolates sample 1000 as a difference of
    // integrals, which proves the order of the tiles and not just their total.
    EXPECT_DOUBLE_EQ((*rings)->north.cumulative(2048), 2047.0 * 2048.0 / 2.0);
    EXPECT_DOUBLE_EQ((*rings)->north.cumulative(1001) - (*rings)->north.cumulative(1000), 1000);
    EXPECT_DOUBLE_EQ((*rings)->south.cumulative(2048), -50.0 * 2048);

    auto again = cell.get(*broken); // kept: the broken source is not read again
    ASSERT_TRUE(again);
    // The same pointer, not merely equal rings: callers share one object.
    EXPECT_EQ(again->get(), rings->get());
}

// Every sample, margin included, has the same height, so slopes must be exactly zero and nothing
// hides the sky, which is stored as 255.
TEST(Derive, FlatTileHasNoSlopesAndOpenSky) {
    const std::vector<float> heights(GRID_SAMPLES, 812.5f);
    auto tile = terrain::tiles::derive(GeoTile{5, 3, 4}, heights);
    ASSERT_EQ(tile.heights.size(), MESH_VERTICES);
    ASSERT_EQ(tile.occlusion.size(), MESH_VERTICES);
    EXPECT_EQ(tile.lowest, 812.5f);
    EXPECT_EQ(tile.highest, 812.5f);
    EXPECT_TRUE(std::all_of(tile.east_slopes.begin(), tile.east_slopes.end(),
                            [](float s) { return s == 0.0f; }));
    EXPECT_TRUE(std::all_of(tile.north_slopes.begin(), tile.north_slopes.end(),
                            [](float s) { return s == 0.0f; }));
    EXPECT_TRUE(std::all_of(tile.occlusion.begin(), tile.occlusion.end(),
                            [](std::uint8_t o) { return o == 255; }));
}

// East slopes divide by the distance between columns, which shrinks towards the pole. Rows at most
// 1 m wide get 0 instead of a quotient that would grow without limit.
TEST(Derive, SlopesRangeAndTheRowsTooNarrowForEastSlopes) {
    // Level 14 across 83.985° N: dy is about 9.54 m, and rows poleward of that latitude are at
    // most 1 m wide between columns.
    const GeoTile tile{100, 547, 14};
    std::vector<float> heights(GRID_SAMPLES);
    for (std::size_t r = 0; r < GRID_SIDE; ++r)
        for (std::size_t c = 0; c < GRID_SIDE; ++c)
            heights[r * GRID_SIDE + c] = 3.0f * float(c) - 2.0f * float(r);
    // Grid sample (20, 20) is mesh vertex (12, 12), far from mesh column 64 where the slopes are
    // read.
    heights[GRID_SIDE * 20 + 20] = std::nanf(""); // ignored by the range
    auto out = terrain::tiles::derive(tile, heights);
    const auto spacing = terrain::tiles::ground_spacing(tile);
    int narrow = 0;
    int wide = 0;
    for (std::size_t i = 0; i < MESH_SIDE; ++i) {
        const std::size_t row = i + 8;
        const double lat = terrain::tiles::sample_position(tile, row, 8).lat;
        const float east = out.east_slopes[i * MESH_SIDE + 64];
        // Rows between 83.9850° and 83.9860° are about 1 m wide and could fall on either side
        // through rounding, so their east slope is not checked.
        if (lat > 83.9860) {
            EXPECT_EQ(east, 0.0f) << lat;
            ++narrow;
        } else if (lat < 83.9850) {
            EXPECT_NEAR(east, 3.0f / spacing.dx[row], 1e-3f) << lat;
            ++wide;
        }
        EXPECT_NEAR(out.north_slopes[i * MESH_SIDE + 64], 2.0f / spacing.dy, 1e-5f);
    }
    // Both kinds of row must really occur, otherwise the loop could pass without testing one of
    // the branches.
    EXPECT_GT(narrow, 10);
    EXPECT_GT(wide, 10);
    // Mesh vertex 0 is grid sample (8, 8), so 24 - 16 = 8. The range covers the mesh alone, -248
    // to 392; with the margins it would reach from -288 to 432.
    EXPECT_EQ(out.heights[0], 3.0f * 8 - 2.0f * 8);
    EXPECT_EQ(out.lowest, 3.0f * 8 - 2.0f * 136);
    EXPECT_EQ(out.highest, 3.0f * 136 - 2.0f * 8);
}

// The tile spans 22.5° to 45° N and its margin adds only about 1.4°, well short of the polar cap,
// so the rings must not be requested at all.
TEST(BuildTile, FlatTileWithinTheMercatorLatitudesPassesUnchanged) {
    testing_support::TempDir dir;
    relief_folders::write_base(dir.path(), relief_fixtures::flat_tile_png(500));
    auto source = open_source(dir);
    CountingInputs counting;
    auto tile = terrain::tiles::build_tile(*source, GeoTile{8, 2, 3}, counting.inputs());
    ASSERT_TRUE(tile) << tile.error().text();
    EXPECT_EQ(counting.ring_calls, 0);
    EXPECT_EQ(counting.ice_calls, 0); // source level 3: no ice smoothing
    EXPECT_NEAR(tile->lowest, 500.0f, 1e-3f);
    EXPECT_NEAR(tile->highest, 500.0f, 1e-3f);
    EXPECT_TRUE(std::all_of(tile->heights.begin(), tile->heights.end(),
                            [](float h) { return std::fabs(h - 500.0f) < 1e-3f; }));
    EXPECT_TRUE(std::all_of(tile->occlusion.begin(), tile->occlusion.end(),
                            [](std::uint8_t o) { return o == 255; }));
}

// Level 4 holds 100 m and every other level 500 m, so the height of the result tells which level
// it was taken from.
TEST(BuildTile, IceSurfacesSmoothedFromLevel4OnlyFromSourceLevel5) {
    testing_support::TempDir dir;
    const Buf ice_surface = relief_fixtures::flat_tile_png(100);
    std::vector<PackTile> level4;
    for (std::uint32_t y = 0; y < 16; ++y)
        for (std::uint32_t x = 0; x < 16; ++x)
            level4.push_back({4, x, y, ice_surface});
    relief_folders::write_base(dir.path(), relief_fixtures::flat_tile_png(500), level4);
    auto source = open_source(dir);
    CountingInputs counting;
    counting.ice_layer = terrain::ice::build_layer(outline_fixtures::collection(
        {outline_fixtures::polygon_feature({outline_fixtures::degree_rectangle(-20, 0, 40, 80)})}));

    struct Case {
        GeoTile tile;
        int ice_calls;
        float height;
    };
    const Case cases[] = {
        {{8, 1, 3}, 0, 500},  // level 3 over the ice: never smoothed
        {{16, 5, 4}, 0, 100}, // level 4 over the ice: its own data, never smoothed
        {{32, 5, 5}, 1, 100}, // level 5 inside the ice: the level-4 surface
        {{0, 5, 5}, 1, 500},  // level 5 far from the ice: no weights, the level-5 data
    };
    for (const Case& c : cases) {
        // The counter is shared by all cases, so it restarts before each build.
        counting.ice_calls = 0;
        auto tile = terrain::tiles::build_tile(*source, c.tile, counting.inputs());
        ASSERT_TRUE(tile) << tile.error().text();
        // The count and the height prove different things: the tile far from the ice still asks
        // for the layer once, but keeps its level-5 height.
        EXPECT_EQ(counting.ice_calls, c.ice_calls) << int(c.tile.z);
        EXPECT_NEAR(tile->lowest, c.height, 1e-3f) << int(c.tile.z) << "/" << c.tile.x;
        EXPECT_NEAR(tile->highest, c.height, 1e-3f) << int(c.tile.z) << "/" << c.tile.x;
    }
}

// Tile (1, 0) of level 2 spans 45° to 90° N, so its first row is on the pole and its last row far
// below the cap. The rings are requested once for the whole build, not once per sample.
TEST(BuildTile, PolarTileAsksForTheRingsAndReachesThePoleHeight) {
    testing_support::TempDir dir;
    relief_folders::write_base(dir.path(), relief_fixtures::flat_tile_png(500));
    auto source = open_source(dir);
    CountingInputs counting;
    counting.rings = flat_rings(200, 1000);
    auto north = terrain::tiles::build_tile(*source, GeoTile{1, 0, 2}, counting.inputs());
    ASSERT_TRUE(north) << north.error().text();
    EXPECT_EQ(counting.ring_calls, 1);
    // All 129 vertices of this row are the same point on the globe. The data weight is zero there,
    // so the pole height comes out exactly.
    for (std::size_t c = 0; c < MESH_SIDE; ++c) // the mesh's first row lies on the pole
        EXPECT_EQ(north->heights[c], -4261.0f) << c;
    EXPECT_EQ(north->lowest, -4261.0f);
    EXPECT_NEAR(north->highest, 500.0f, 1e-3f);
    EXPECT_NEAR(north->heights[MESH_VERTICES - 1], 500.0f, 1e-3f); // 45° N: the data

    auto south = terrain::tiles::build_tile(*source, GeoTile{3, 3, 2}, counting.inputs());
    ASSERT_TRUE(south) << south.error().text();
    EXPECT_EQ(south->heights[MESH_VERTICES - 1], 2835.0f);

    // A failure of the rings ends the build with their error.
    TileInputs failing = counting.inputs();
    // Only the ring callback is replaced; the others still refer to the shared fixture, so the
    // error can come from nowhere else.
    failing.rings = [](TerrariumSource&) -> TerrainResult<SharedRings> {
        return terrain::terrain_fail("anneau illisible");
    };
    auto failed = terrain::tiles::build_tile(*source, GeoTile{1, 0, 2}, failing);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().text(), "anneau illisible");
}

// An entry without bytes cannot be decoded as PNG, and the build must report that instead of
// filling in a height.
TEST(BuildTile, SourceTileThatCannotBeDecodedFailsTheBuild) {
    testing_support::TempDir dir;
    // Tile (3, 8, 3) covers 0° to 22.5° E and 0° to 22.5° N: Mercator level-3 tile (4, 3).
    relief_folders::write_base(dir.path(), relief_fixtures::flat_tile_png(500), {{3, 4, 3, Buf{}}});
    auto source = open_source(dir);
    CountingInputs counting;
    auto failed = terrain::tiles::build_tile(*source, GeoTile{8, 3, 3}, counting.inputs());
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().text().starts_with("png: ")) << failed.error().text();
    // The same source still serves a tile near the antimeridian, because its samples do not touch
    // the broken entry.
    EXPECT_TRUE(terrain::tiles::build_tile(*source, GeoTile{0, 1, 3}, counting.inputs()));
}

} // namespace tile_build_test
