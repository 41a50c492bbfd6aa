// Web Mercator mapping, mosaic samplers, stencils, the mosaic fetch and the latitude ring.
#include "terrain/tiles/mosaic.hpp"

#include "core/tests/support/test_support.hpp"
#include "terrain/tests/support/relief_fixtures.hpp"
#include "terrain/tiles/mercator.hpp"
#include "terrain/tiles/ring.hpp"

#include <gtest/gtest.h>

#include <set>

namespace mosaic_test {

using terrain::source::SourceTile;
using terrain::tiles::Mosaic;
using terrain::tiles::Texel;

/// A shared tile whose pixel (px, py) holds height(px, py).
terrain::source::SharedTile made_tile(const std::function<float(int, int)>& height) {
    // Heights are stored row by row, 256 to a row, so pixel (px, py) sits at px + 256 * py: pixel
    // (3, 2) is element 515.
    SourceTile tile{std::vector<float>(terrain::source::TILE_HEIGHTS)};
    for (int py = 0; py < 256; ++py) {
        for (int px = 0; px < 256; ++px)
            tile.heights[std::size_t(px + 256 * py)] = height(px, py);
    }
    return std::make_shared<const SourceTile>(std::move(tile));
}

// The world is 256 · 2^z pixels wide, so longitude 90 at level 2 gives 270 / 360 · 1024 = 768.
// Longitude 540 lands at 512 on a level that is only 256 wide: the mapping leaves wrapping to
// whoever reads the texels, while latitude is already clamped here.
TEST(Mercator, LongitudeAndLatitudeToGlobalPixels) {
    struct Case {
        double lon, lat;
        std::uint8_t z;
        double x, y;
    };
    static const Case cases[] = {
        {0, 0, 0, 128, 128},     {-180, 90, 0, 0, 0}, // latitude clamped to the Mercator edge
        {180, -90, 1, 512, 512}, {90, 0, 2, 768, 512}, {540, 0, 0, 512, 128}, // not wrapped
    };
    for (const Case& c : cases) {
        auto p = terrain::tiles::mercator_pixel(c.lon, c.lat, c.z);
        EXPECT_NEAR(p.x, c.x, 1e-9) << c.lon << "," << c.lat << " z" << int(c.z);
        EXPECT_NEAR(p.y, c.y, 1e-9) << c.lon << "," << c.lat << " z" << int(c.z);
    }
}

// Texel centres lie at half-integers, so a position loses 0.5 before it is split into a texel and
// a fraction. For x = 0.2 that gives -0.3: column -1, wrapped to 255, weighs 0.3 and column 0
// weighs 0.7, which makes 3 + 14 = 17 m. Rows have no neighbour past the edge and are clamped
// instead of wrapped.
TEST(Mosaic, BilinearWrapsColumnsAndClampsRows) {
    // Level 0: one tile, column 255 is 10 m, column 0 is 20 m, others 100 m + row.
    Mosaic mosaic(0, {{Mosaic::tile_key(0, 0), made_tile([](int px, int py) {
                           // The two odd columns differ from each other and from the rest, so a
                           // wrong wrap or swapped weights changes the result; the row term does
                           // the same for the clamping cases.
                           return px == 255 ? 10.0f : px == 0 ? 20.0f : 100.0f + float(py);
                       })}});
    struct Case {
        const char* name;
        double x, y;
        float expected;
    };
    static const Case cases[] = {
        {"x = 0.2 mixes column W-1 (0.3) and column 0 (0.7)", 0.2, 100.5, 0.3f * 10 + 0.7f * 20},
        {"beyond the east edge wraps the same way", 256.2, 100.5, 0.3f * 10 + 0.7f * 20},
        {"texel centre", 5.5, 7.5, 107.0f},
        {"y = 0.2 reads row 0 twice", 5.5, 0.2, 100.0f},
        {"below the south edge reads the last row", 5.5, 300.0, 355.0f},
        {"halfway between rows", 5.5, 8.0, 107.5f},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(mosaic.sample(c.x, c.y), c.expected, 1e-4) << c.name;

    // The four texels come in the order north-west, north-east, south-west, south-east. Clamping
    // makes the two rows equal here, and the repeated texels stay in the array so that each keeps
    // its own weight.
    auto texels = Mosaic::texels(0, 0.2, 0.2);
    EXPECT_EQ(texels,
              (std::array<Texel, 4>{Texel{255, 0}, Texel{0, 0}, Texel{255, 0}, Texel{0, 0}}));
    // A position that is not a number reads from texel (0, 0) rather than anywhere else.
    EXPECT_EQ(Mosaic::texels(0, std::nan(""), 1.0),
              (std::array<Texel, 4>{Texel{0, 0}, Texel{1, 0}, Texel{0, 1}, Texel{1, 1}}));
}

// At x = 256.0 the two texels are 255, in the first tile, and 256, in the second, each weighing
// one half, hence 255.5. Row 40.5 keeps even the four cubic rows (39 to 42) inside the northern
// tiles, the only ones this mosaic holds.
TEST(Mosaic, SamplesAreContinuousAcrossTileBorders) {
    // Level 1, a west-east ramp of 1 m per texel over the two northern tiles.
    Mosaic mosaic(
        1, {{Mosaic::tile_key(0, 0), made_tile([](int px, int) { return float(px); })},
            {Mosaic::tile_key(1, 0), made_tile([](int px, int) { return float(256 + px); })}});
    struct Case {
        double x;
        float expected;
    };
    static const Case cases[] = {
        {255.5, 255.0f}, {256.0, 255.5f}, {256.5, 256.0f}, {100.25, 99.75f}};
    for (const Case& c : cases) {
        EXPECT_NEAR(mosaic.sample(c.x, 40.5), c.expected, 1e-3) << c.x;
        // Catmull-Rom passes through the texels and reproduces a straight line.
        EXPECT_NEAR(mosaic.sample_cubic(c.x, 40.5), c.expected, 1e-3) << c.x;
    }
    // Texel coordinates are global to the level: column 256 is local column 0 of the second tile,
    // whose height is 256 + 0.
    EXPECT_EQ(mosaic.texel(256, 3), 256.0f);
}

// Position 0.6 falls at 0.1 past texel 0, so the stencil covers columns -1 to 2 and rows -1 to 2,
// four texels per row. Column -1 wraps to 255 and row -1 clamps to 0, which is why the first two
// stencil rows both read row 0.
TEST(Mosaic, BicubicStencilWrapsColumnsAndClampsRows) {
    auto stencil = terrain::tiles::bicubic_stencil(0, 0.6, 0.6);
    std::vector<Texel> first_row(stencil.begin(), stencil.begin() + 4);
    EXPECT_EQ(first_row, (std::vector<Texel>{{255, 0}, {0, 0}, {1, 0}, {2, 0}}));
    EXPECT_EQ(stencil[4].y, 0u); // row fy0 = 0
    EXPECT_EQ(stencil[15], (Texel{2, 2}));
    // A cubic over distinct texels overshoots nowhere at its own texel centres.
    Mosaic mosaic(0, {{Mosaic::tile_key(0, 0),
                       made_tile([](int px, int py) { return float(px * py % 17); })}});
    // At a texel centre the fraction is zero and only that texel has weight, so the comparison can
    // be exact: 2400 % 17 = 3.
    EXPECT_EQ(mosaic.sample_cubic(40.5, 60.5), float(40 * 60 % 17));
}

// Column 300 belongs to tile (1, 0), which the mosaic does not hold. The outcome depends on the
// build: with NDEBUG the read gives 0, without it the process dies with the message, so the two
// need separate checks.
TEST(Mosaic, ReadOutsideItsTilesIsCaught) {
    Mosaic mosaic(1, {{Mosaic::tile_key(0, 0), made_tile([](int, int) { return 5.0f; })}});
#ifdef NDEBUG
    EXPECT_EQ(mosaic.texel(300, 3), 0.0f);
#else
    EXPECT_DEATH(mosaic.texel(300, 3), "outside the tiles");
#endif
}

TEST(FetchMosaic, HoldsExactlyTheTilesItsStencilsTouch) {
    testing_support::TempDir dir;
    using relief_fixtures::PackTile;
    // Only the two northern tiles of level 1 are placed, at 10 m and 20 m; the southern row stays
    // without data for the failing case.
    relief_fixtures::PackLayout layout{1, 0, 1};
    for (std::uint32_t x = 0; x < 2; ++x) {
        layout.tiles.push_back(PackTile{1, x, 0, relief_fixtures::flat_tile_png(10.0 * (x + 1))});
    }
    relief_fixtures::write_file(dir / "base.pack", relief_fixtures::pack_bytes(layout));
    auto pack = terrain::pack::Pack::open(dir / "base.pack");
    ASSERT_TRUE(pack);
    terrain::source::TerrariumSource source({*pack});

    // Joins the four bilinear texels of every point and leaves duplicates in, so the fetch itself
    // has to reduce them to distinct tiles.
    auto stencils = [](std::initializer_list<std::pair<double, double>> points) {
        std::vector<Texel> texels;
        for (auto [x, y] : points) {
            auto s = Mosaic::texels(1, x, y);
            texels.insert(texels.end(), s.begin(), s.end());
        }
        return texels;
    };
    struct Case {
        const char* name;
        std::vector<Texel> texels;
        std::set<std::uint64_t> keys; ///< empty: the fetch fails
    };
    // At level 1 the world is 512 texels wide, so x = 0.2 needs columns 511 and 0 and therefore
    // both tiles. Row 300 of the last case lies in tile (0, 1), and that one tile is enough to
    // fail the whole fetch.
    const Case cases[] = {
        {"inside one tile", stencils({{10.5, 10.5}, {200.0, 100.0}}), {Mosaic::tile_key(0, 0)}},
        {"across the border",
         stencils({{255.8, 10.5}}),
         {Mosaic::tile_key(0, 0), Mosaic::tile_key(1, 0)}},
        {"across the antimeridian",
         stencils({{0.2, 10.5}}),
         {Mosaic::tile_key(0, 0), Mosaic::tile_key(1, 0)}},
        {"one tile has no data", stencils({{10.5, 10.5}, {10.5, 300.5}}), {}},
    };
    for (const Case& c : cases) {
        auto mosaic = terrain::tiles::fetch_mosaic(source, 1, c.texels);
        if (c.keys.empty()) {
            ASSERT_FALSE(mosaic) << c.name;
            EXPECT_TRUE(mosaic.error().text().starts_with("png: ")) << mosaic.error().text();
            // A failed fetch holds no mosaic, so the loop must move on before the tile keys are
            // read.
            continue;
        }
        ASSERT_TRUE(mosaic) << c.name << ": " << mosaic.error().text();
        std::set<std::uint64_t> keys;
        for (const auto& [key, tile] : mosaic->tiles())
            keys.insert(key);
        EXPECT_EQ(keys, c.keys) << c.name;
    }
    // Half of texel 255 (10 m) and half of texel 256 (20 m) give 15 m, which shows that each
    // fetched tile was stored under its own key.
    auto across = terrain::tiles::fetch_mosaic(source, 1, stencils({{256.0, 10.5}}));
    ASSERT_TRUE(across);
    EXPECT_FLOAT_EQ(across->sample(256.0, 10.5), 15.0f);
}

TEST(Ring, CumulativeIsThePeriodicIntegral) {
    const float heights[] = {1, 2, 3, 4};
    terrain::tiles::Ring ring(heights);
    struct Case {
        double x, expected;
    };
    static const Case cases[] = {{0, 0},     {4, 10},    {5.5, 12}, {-1, -4},
                                 {0.5, 0.5}, {-0.5, -2}, {8, 20},   {2.25, 3.75}};
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(ring.cumulative(c.x), c.expected) << c.x;
    // The difference of two integrals divided by the width is the mean over a window, here across
    // the seam: half a sample of 4 and half of 1 make 2.5.
    EXPECT_DOUBLE_EQ((ring.cumulative(0.5) - ring.cumulative(-0.5)) / 1.0, 2.5);
    // An empty ring has no period to wrap by and must still answer 0.
    EXPECT_EQ(terrain::tiles::Ring(std::span<const float>{}).cumulative(3), 0.0);
}

} // namespace mosaic_test
