// Land and ice layers over small fixture texts: raised depressions along a coast and ice weights.
#include "terrain/ice/ice.hpp"
#include "terrain/land/land.hpp"
#include "terrain/tests/support/outline_fixtures.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace land_ice_tests {

using namespace outline_fixtures;
using terrain::tiles::GeoTile;
using terrain::tiles::height_transform;

constexpr std::size_t side = 145;
const GeoTile tile{0, 0, 0}; // the western half of the world, 180° per tile

// Land from x = 20 to 100.5 and y = 20 to 120 of the height grid.
const terrain::ice::LayerIndex& coast_layer() {
    static const auto layer = terrain::ice::build_layer(
        collection({polygon_feature({rectangle(height_transform(tile), 20, 20, 100.5, 120)})}));
    return layer;
}

TEST(LandDepressions, RaiseLowLandWithACoastRamp) {
    struct Case {
        const char* what;
        float base;   // every other sample (row 70: the edge projections are exact there)
        int c, r;     // the sample looked at
        float height; // its height before
        float after;
    };
    static const Case cases[] = {
        {"inland, five samples and more from the coast", -20, 60, 70, -20, 1.0f},
        {"the same in the sea", -20, 125, 70, -20, -20},
        {"1.5 samples inland: its own window qualifies it", -2, 99, 70, -2, 0.5f},
        {"0.5 samples inland beside low inland samples", -2, 100, 70, -2, -0.5f},
        {"0.5 samples inland beside high samples only", 5, 100, 70, -2, -2},
        {"exactly on the coast line", -2, 20, 70, -2, -2},
        {"at 1 m or above", -20, 60, 70, 1, 1},
        {"below -450 m", -20, 60, 70, -451, -451},
        {"at -450 m", 5, 60, 70, -450, 1.0f},
    };
    for (const Case& c : cases) {
        std::vector<float> heights(side * side, c.base);
        heights[c.r * side + c.c] = c.height;
        terrain::land::raise_depressions(tile, heights, coast_layer);
        EXPECT_NEAR(heights[c.r * side + c.c], c.after, 1e-4) << c.what;
    }
}

TEST(LandDepressions, NoLowSampleLeavesHeightsAndSkipsTheLayer) {
    int asked = 0;
    terrain::land::LayerSource counting = [&]() -> const terrain::ice::LayerIndex& {
        ++asked;
        return coast_layer();
    };
    for (float height : {1.0f, 250.0f, -450.5f, -3000.0f}) {
        std::vector<float> heights(side * side, height);
        heights[3] = height == 1.0f ? 12.0f : height;
        const auto before = heights;
        terrain::land::raise_depressions(tile, heights, counting);
        EXPECT_EQ(heights, before) << height;
    }
    EXPECT_EQ(asked, 0);
    std::vector<float> one_low(side * side, 3.0f);
    one_low[60 * side + 60] = -1.0f;
    terrain::land::raise_depressions(tile, one_low, counting);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(one_low[60 * side + 60], 1.0f);
}

TEST(IceWeights, CoverageBlurredAndSeenAcrossTheAntimeridian) {
    const auto t = height_transform(tile);
    // none: a polygon far from the tile
    auto far = terrain::ice::build_layer(
        collection({polygon_feature({degree_rectangle(60, 10, 70, 20)})}));
    EXPECT_FALSE(terrain::ice::surface_weights(tile, far));
    EXPECT_FALSE(terrain::ice::surface_weights(tile, terrain::ice::build_layer("not json")));

    // wholly inside a sheet: 1 everywhere
    auto sheet = terrain::ice::build_layer(
        collection({polygon_feature({rectangle(t, -40, -40, 200, 200)})}));
    auto inside = terrain::ice::surface_weights(tile, sheet);
    ASSERT_TRUE(inside);
    ASSERT_EQ(inside->size(), side * side);
    EXPECT_TRUE(std::all_of(inside->begin(), inside->end(), [](float w) { return w == 1.0f; }));

    // an edge at x = 72.5: a ramp over five samples
    auto half = terrain::ice::build_layer(
        collection({polygon_feature({rectangle(t, -40, -40, 72.5, 200)})}));
    auto ramp = terrain::ice::surface_weights(tile, half);
    ASSERT_TRUE(ramp);
    const float expected[] = {1.0f, 0.8f, 0.6f, 0.4f, 0.2f, 0.0f};
    for (int i = 0; i < 6; ++i)
        EXPECT_NEAR((*ramp)[70 * side + 70 + i], expected[i], 1e-5) << 70 + i;

    // just east of -180: in the eastern margin of the easternmost tile (level 1, x = 3)
    auto east_of = terrain::ice::build_layer(
        collection({polygon_feature({degree_rectangle(-180, 40, -175, 60)})}));
    const GeoTile eastern{3, 0, 1}, middle{2, 0, 1}, western{0, 0, 1};
    auto margin = terrain::ice::surface_weights(eastern, east_of);
    ASSERT_TRUE(margin);
    const std::size_t row = 60; // latitude 90 - 52 × 90 / 128 ≈ 53.4
    EXPECT_GT((*margin)[row * side + 140], 0.5f);
    EXPECT_EQ((*margin)[row * side + 120], 0.0f);
    EXPECT_FALSE(terrain::ice::surface_weights(middle, east_of));
    // and just west of 180 in the western margin of the westernmost tile
    auto west_of = terrain::ice::build_layer(
        collection({polygon_feature({degree_rectangle(175, 40, 180, 60)})}));
    auto western_margin = terrain::ice::surface_weights(western, west_of);
    ASSERT_TRUE(western_margin);
    EXPECT_GT((*western_margin)[row * side + 4], 0.5f);
    EXPECT_EQ((*western_margin)[row * side + 30], 0.0f);
}

TEST(IceWeights, BoxBlurRepeatsEdgeSamples) {
    std::vector<float> values(side * side, 0.0f);
    for (std::size_t r = 0; r < side; ++r)
        values[r * side] = 5.0f; // column 0
    auto rows = terrain::ice::box_blur(values, values.size(), 1, side);
    EXPECT_FLOAT_EQ(rows[0], 3.0f); // 5, 5, 5 (edge repeated), 0, 0
    EXPECT_FLOAT_EQ(rows[1], 2.0f); // 5, 5, 0, 0, 0
    EXPECT_FLOAT_EQ(rows[2], 1.0f);
    EXPECT_FLOAT_EQ(rows[3], 0.0f);
    auto columns = terrain::ice::box_blur(rows, rows.size(), side, 1);
    EXPECT_FLOAT_EQ(columns[0], 3.0f); // uniform down the columns
    EXPECT_FLOAT_EQ(columns[144 * side + 1], 2.0f);
}

} // namespace land_ice_tests
