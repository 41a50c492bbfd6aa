// The outline toolkit: GeoJSON polygons, bounds, the cell index, thinning, spans, distances and
// the outline field.
#include "terrain/vector/cell_index.hpp"
#include "terrain/vector/decimate.hpp"
#include "terrain/vector/distance_band.hpp"
#include "terrain/vector/geojson_polygons.hpp"
#include "terrain/vector/outline_field.hpp"
#include "terrain/vector/scanline.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <vector>

namespace vector_tests {

using namespace terrain::vector;

// Bounds start from this value and its negative, so the first real coordinate always replaces
// them.
constexpr double big = std::numeric_limits<double>::max();
constexpr float nan_f = std::numeric_limits<float>::quiet_NaN();

TEST(OutlineCellIndex, QueriesClampToTheGridAndReturnEachItemOnce) {
    CellIndex index;
    index.insert(7, {-180.5, -91, -179.5, -89.5}); // columns 0, rows 0
    index.insert(3, {179.2, 89.2, 200, 100});      // beyond the globe: column 359, row 179
    index.insert(5, {10.5, 20.5, 13.5, 22.5});     // 4 × 3 cells
    index.insert(9, {12, 21, 11, 22});             // maximum longitude below minimum: nothing
    // The minimum longitude reads as column 0, so this item fills row 111 from column 0 to column
    // 192.
    index.insert(2, {std::nan(""), 21, 12, 21});   // NaN reads as cell 0 on its side
    struct Case {
        Bounds query;
        std::vector<std::uint32_t> items;
    };
    // Matching is by cell and not by exact box. The query far to the south-west does not overlap
    // item 7, but clamps to the same cell and returns it, so results are candidates.
    static const Case cases[] = {
        {{185, 95, 190, 99}, {3}},          // beyond 180 / 90: the edge cells
        {{-500, -500, -200, -100}, {7}},    // negative cell coordinates: column and row 0
        {{10, 20, 14, 23}, {2, 5}},         // item 5 spans 12 cells, comes back once
        {{11.2, 21.2, 11.3, 21.3}, {2, 5}}, // one inner cell
        {{12.5, 21.5, 12.6, 21.6}, {2, 5}}, // item 9 was never inserted
        {{20, 21, 10, 21}, {}},             // maximum below minimum
        {{-10, -10, -9, -9}, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(index.query(c.query), c.items) << c.query.min_lon << "," << c.query.min_lat;
}

// Damaged input must lose only its damaged parts. A ring needs four usable positions, counted
// after the bad ones are skipped, and a polygon left without rings disappears; a missing, numeric
// or unsuitable type gives no polygons and no exception.
TEST(OutlineGeojson, ReadsPolygonsLeniently) {
    struct Case {
        const char* geometry;
        std::vector<std::vector<std::size_t>> ring_sizes; // per polygon
    };
    // In the list of bad positions, "x", [1] and [1,"a"] go, while [0,0,9] stays with its third
    // element ignored, which leaves exactly the four positions a ring needs.
    static const Case cases[] = {
        {R"({"type":"Polygon","coordinates":[[[0,0],[1,0],[1,1],[0,0]]]})", {{4}}},
        // a closed ring of three positions is dropped, and its polygon with it
        {R"({"type":"Polygon","coordinates":[[[0,0],[1,0],[0,0]]]})", {}},
        {R"({"type":"MultiPolygon","coordinates":[[[[0,0],[1,0],[0,0]]],
             [[[0,0],[2,0],[2,2],[0,0]],[[0,0],[1,1]]]]})",
         {{4}}},
        // bad positions are skipped; integers and extra elements are fine
        {R"({"type":"Polygon","coordinates":[[[0,0,9],"x",[1],[1,"a"],[1.5,0],[1,1],[0,0]]]})",
         {{4}}},
        {R"({"type":"Polygon","coordinates":[[[0,0],[1,0],[1,1],[0,0]],"ring",[[0,0],[0,0]]]})",
         {{4}}},
        {R"({"type":"Polygon","coordinates":"none"})", {}},
        {R"({"type":"LineString","coordinates":[[0,0],[1,0],[1,1],[0,0]]})", {}},
        {R"({"coordinates":[[[0,0],[1,0],[1,1],[0,0]]]})", {}},
        {R"({"type":7,"coordinates":[[[0,0],[1,0],[1,1],[0,0]]]})", {}},
        {R"(null)", {}},
    };
    for (const Case& c : cases) {
        std::vector<std::vector<std::size_t>> sizes;
        for (const Polygon& p : geojson_polygons(nlohmann::json::parse(c.geometry))) {
            sizes.emplace_back();
            for (const Ring& r : p)
                sizes.back().push_back(r.size());
        }
        EXPECT_EQ(sizes, c.ring_sizes) << c.geometry;
    }
    // Different values on each axis show that the first element is longitude and the second
    // latitude.
    auto read = geojson_polygons(nlohmann::json::parse(
        R"({"type":"Polygon","coordinates":[[[1,2],[3,-4],[5.5,6],[1,2]]]})"));
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0][0][1].lon, 3.0);
    EXPECT_EQ(read[0][0][1].lat, -4.0);
}

TEST(OutlineBounds, IgnoreNanAndKeepStartValuesWhenEmpty) {
    const double nan = std::nan("");
    // Each coordinate is judged alone: {nan, -3} still supplies the lowest latitude and {4, nan}
    // the highest longitude.
    std::vector<Ring> rings{{{1, 2}, {nan, -3}, {4, nan}}, {{-5, 6}}};
    Bounds b = ring_bounds(rings);
    EXPECT_EQ(b.min_lon, -5);
    EXPECT_EQ(b.min_lat, -3);
    EXPECT_EQ(b.max_lon, 4);
    EXPECT_EQ(b.max_lat, 6);
    // Without points the box stays inverted, its minimum above its maximum, which tells it apart
    // from a box around a single point.
    Bounds empty = ring_bounds({});
    EXPECT_EQ(empty.min_lon, big);
    EXPECT_EQ(empty.max_lat, -big);
}

// A point is kept when it is at least the tolerance away from the last kept one, measured in grid
// units after projection. The last point is kept even when it is closer, unless it equals the one
// already there.
TEST(OutlineDecimate, KeepsFirstPointsApartAndAlwaysTheLast) {
    // x = (lon - 10) · 4 + 8 and y = (50 - lat) · 4 + 8, so y grows southward: latitude 49.9
    // becomes 8.4.
    const GridTransform t{10, 50, 4, 8}; // 4 grid units per degree
    struct Case {
        Ring ring;
        float tolerance;
        double shift;
        std::vector<GridPoint> expected;
    };
    // In the third case 10.0625° is 0.25 units east, exactly the tolerance; the point at 10.07° is
    // a mere 0.03 units further and survives only as the last. In the fourth, -170 + 360 = 190
    // lies 180° east of the origin, so x is 728.
    static const Case cases[] = {
        // all within tolerance of the first: first and last
        {{{10, 50}, {10.01, 50}, {10.02, 50.01}, {10.03, 50}}, 0.25f, 0, {{8, 8}, {8.12f, 8}}},
        // closing point equal to the first: one point
        {{{10, 50}, {10.01, 50}, {10, 50}}, 0.25f, 0, {{8, 8}}},
        // steps of exactly the tolerance are kept; the y distance alone may decide
        {{{10, 50}, {10.0625, 50}, {10.0625, 49.9}, {10.07, 49.9}},
         0.25f,
         0,
         {{8, 8}, {8.25f, 8}, {8.25f, 8.4f}, {8.28f, 8.4f}}},
        // the shifting form adds the shift before projecting
        {{{-170, 50}, {-169, 50}}, 0.25f, 360, {{8 + 4 * 180.f, 8}, {8 + 4 * 181.f, 8}}},
    };
    for (const Case& c : cases) {
        auto out = decimate(c.ring, t, c.tolerance, c.shift);
        // The sizes must agree before the loop indexes both lists.
        ASSERT_EQ(out.size(), c.expected.size()) << c.ring.size();
        for (std::size_t i = 0; i < out.size(); ++i) {
            EXPECT_NEAR(out[i].x, c.expected[i].x, 1e-3) << i;
            EXPECT_NEAR(out[i].y, c.expected[i].y, 1e-3) << i;
        }
    }
    EXPECT_TRUE(decimate(Ring{}, t, 0.25f).empty());
}

// A span is a row, its first column and the column after its last. Crossings are rounded up at
// both ends: 0.5 and 3.5 give columns 1 to 3, written {1, 4}. The half-open rule counts a vertex
// shared by a rising and a following edge once, which keeps crossings in pairs.
TEST(OutlineSpans, CountEdgesOnHalfOpenRowsAndPairCrossings) {
    struct Case {
        const char* what;
        std::vector<ProjectedRing> rings;
        std::uint32_t n;
        std::vector<Span> expected;
    };
    // The diamond has no span in row 0, where both crossings meet at x = 2, nor in row 4, its
    // maximum y. The open ring has a single crossing per row because the closing edge is not
    // added, so callers must repeat the first point.
    static const Case cases[] = {
        {"rows through vertices: [min y, max y) counts",
         {{{2, 0}, {4, 2}, {2, 4}, {0, 2}, {2, 0}}},
         5,
         {{1, 1, 3}, {2, 0, 4}, {3, 1, 3}}},
        {"horizontal edges add no crossing",
         {{{0.5f, 0.5f}, {3.5f, 0.5f}, {3.5f, 2.5f}, {0.5f, 2.5f}, {0.5f, 0.5f}}},
         4,
         {{1, 1, 4}, {2, 1, 4}}},
        {"an odd crossing count ignores the last",
         {{{0.5f, 0}, {0.5f, 3}}, {{2.5f, 0}, {2.5f, 3}}, {{3.5f, 0}, {3.5f, 3}}},
         5,
         {{0, 1, 3}, {1, 1, 3}, {2, 1, 3}}},
        {"columns and rows clamp to the grid",
         {{{-3, -2}, {9, -2}, {9, 9}, {-3, 9}, {-3, -2}}},
         2,
         {{0, 0, 2}, {1, 0, 2}}},
        {"no edge from the last point back to the first",
         {{{0.5f, 0}, {0.5f, 3}, {2.5f, 3}}},
         4,
         {}},
        {"even-odd: a hole is outside",
         {{{0, 0}, {6, 0}, {6, 2}, {0, 2}, {0, 0}}, {{2, 0}, {4, 0}, {4, 2}, {2, 2}, {2, 0}}},
         7,
         {{0, 0, 2}, {0, 4, 6}, {1, 0, 2}, {1, 4, 6}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(spans(c.rings, c.n), c.expected) << c.what;
}

// The square from 10 to 12 fills rows and columns 10 and 11 only, four cells, by the same
// half-open rule as the spans.
TEST(OutlineScanline, FillsRowsOf145AndReportsTouch) {
    std::vector<float> grid(145 * 145, -1.0f);
    ScanTarget target{grid, 7.5f, false};
    std::vector<ProjectedRing> square{{{10, 10}, {12, 10}, {12, 12}, {10, 12}, {10, 10}}};
    scanline(square, 145, target);
    EXPECT_TRUE(target.touched);
    EXPECT_EQ(grid[10 * 145 + 10], 7.5f);
    EXPECT_EQ(grid[11 * 145 + 11], 7.5f);
    EXPECT_EQ(grid[12 * 145 + 11], -1.0f); // row 12 is the max y: not counted
    EXPECT_EQ(grid[11 * 145 + 12], -1.0f);
    EXPECT_EQ(std::count(grid.begin(), grid.end(), 7.5f), 4);

    // The flag reports whether a cell was written, so a shape beyond the grid leaves it false.
    ScanTarget outside{grid, 1.0f, false};
    std::vector<ProjectedRing> far{{{300, 300}, {310, 300}, {310, 310}, {300, 300}}};
    scanline(far, 145, outside);
    EXPECT_FALSE(outside.touched);
}

// Each cell keeps the smaller of its value and its distance to the segment, so repeated calls
// build up the distance to a whole outline. Beyond the ends the distance is to the end point: cell
// (15, 5) is 3 from (12, 5).
TEST(OutlineDistanceBand, LowersCellsNearTheSegmentOnly) {
    struct Case {
        const char* what;
        GridPoint a, b;
        unsigned channel;
        // expected channel values at (c, r) after the call, starting from 8 everywhere
        std::vector<std::tuple<int, int, unsigned, float>> checks;
    };
    // The point (4, 4) gives cell (7, 8) the distance √(3² + 4²) = 5, while (13, 4) is 9 away,
    // outside the band of 8. A segment off the grid still counts when its band reaches in: x = -7
    // gives column 0 the value 7.
    static const Case cases[] = {
        {"horizontal segment, channel 0",
         {2, 5},
         {12, 5},
         0,
         {{5, 5, 0, 0}, {5, 8, 0, 3}, {0, 5, 0, 2}, {5, 5, 1, 8}, {15, 5, 0, 3}, {5, 15, 0, 8}}},
        {"zero-length segment: distance from its point",
         {4, 4},
         {4, 4},
         1,
         {{4, 4, 1, 0}, {7, 8, 1, 5}, {4, 4, 0, 8}, {13, 4, 1, 8}}},
        {"farther than the band outside the grid: unchanged", {-20, 3}, {-9, 3}, 0, {{0, 3, 0, 8}}},
        {"just inside the band outside the grid",
         {-7, 3},
         {-7, 6},
         0,
         {{0, 3, 0, 7}, {0, 6, 0, 7}}},
    };
    for (const Case& c : cases) {
        std::vector<float> grid(16 * 16 * 2, 8.0f);
        distance_band(16, c.a, c.b, 8.0f, grid, c.channel);
        for (auto [col, row, channel, value] : c.checks)
            EXPECT_NEAR(grid[(row * 16 + col) * 2 + channel], value, 1e-5)
                << c.what << " at " << col << "," << row << " ch " << channel;
        // This check is chosen by the start of the case's name; renaming the case would silently
        // switch it off.
        if (std::string_view(c.what).starts_with("farther")) {
            EXPECT_TRUE(std::all_of(grid.begin(), grid.end(), [](float v) { return v == 8.0f; }));
        }
    }
    // A comparison with NaN is false, so a plain "smaller than" test would leave the cell as it
    // was. Cell (4, 3) must become 5.
    std::vector<float> with_nan(16 * 16 * 2, nan_f);
    distance_band(16, {0, 0}, {0, 0}, 8.0f, with_nan, 0);
    EXPECT_EQ(with_nan[(3 * 16 + 4) * 2], 5.0f); // a NaN cell takes the distance
}

// A byte is 128 + 16 · d for a band of 8, with d positive inside the mask and negative outside.
// Cell (6, 6) is 4 from the nearest edge, so 128 + 64 = 192; cell (15, 15) gives 14.9, rounded to
// 15.
TEST(OutlineField, SignedDistanceBytesAndNone) {
    const std::vector<ProjectedPolygon> square{{{{2, 2}, {10, 2}, {10, 10}, {2, 10}, {2, 2}}}};
    auto field = outline_field(square, 16, 8.0f);
    ASSERT_TRUE(field);
    ASSERT_EQ(field->size(), 256u);
    struct Case {
        int c, r;
        int byte;
    };
    static const Case cases[] = {
        {2, 5, 128},  // on an edge inside the mask
        {6, 6, 192},  // 4 inside: 128 + 64
        {12, 5, 96},  // 2 outside
        {11, 5, 112}, // 1 outside
        {10, 5, 128}, // on the east edge, outside the mask (c < 10)
        {15, 15, 15}, // √(5² + 5²) ≈ 7.07 outside → 128 − 113.1
    };
    for (const Case& c : cases)
        EXPECT_EQ((*field)[c.r * 16 + c.c], c.byte) << c.c << "," << c.r;

    // No cell is inside this square and its edges are far beyond the band, so there is no field at
    // all.
    const std::vector<ProjectedPolygon> far{{{{40, 40}, {50, 40}, {50, 50}, {40, 50}, {40, 40}}}};
    EXPECT_FALSE(outline_field(far, 16, 8.0f));
    // Here too no edge comes near the grid, but every cell is inside. The field must exist, with
    // 128 + 128 held to 255.
    const std::vector<ProjectedPolygon> covering{
        {{{-50, -50}, {90, -50}, {90, 90}, {-50, 90}, {-50, -50}}}};
    auto full = outline_field(covering, 16, 8.0f);
    ASSERT_TRUE(full);
    EXPECT_TRUE(std::all_of(full->begin(), full->end(), [](std::uint8_t b) { return b == 255; }));
    EXPECT_FALSE(outline_field({}, 16, 8.0f));
}

} // namespace vector_tests
