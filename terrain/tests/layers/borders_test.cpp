// Border lines over small fixture texts: the segment index and the two-channel distance raster.
#include "terrain/borders/borders.hpp"
#include "terrain/tests/support/outline_fixtures.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace borders_tests {

using namespace outline_fixtures;
using terrain::tiles::GeoTile;

const GeoTile tile{0, 0, 0};

nlohmann::json line(const GridTransform& t, double x0, double y0, double x1, double y1) {
    return nlohmann::json::array({position(t, x0, y0), position(t, x1, y1)});
}

nlohmann::json with_class(const char* cla) {
    return {{"FEATURECLA", cla}};
}

TEST(BorderIndex, SegmentsOfLinesWithTheirClass) {
    const std::string text = collection({
        feature("LineString", {{0, 0}, {1, 0}, {1, 1}},
                with_class("International boundary (verify)")),
        feature("MultiLineString", {{{5, 5}, "x", {6, 5}}, {{7, 7}}, {{8, 8}, {9, 9}}},
                with_class("Disputed (please verify)")),
        feature("LineString", {{2, 2}, {3, 3}}),                       // no class: other
        feature("LineString", {{2, 2}, {3, 3}}, with_class("Intern")), // shorter text: other
        feature("LineString", {{2, 2}, {3, 3}}, {{"FEATURECLA", 4}}),  // not text: other
        feature("Polygon", {{{0, 0}, {1, 0}, {1, 1}, {0, 0}}}, with_class("International")),
    });
    auto index = terrain::borders::build_index(text);
    struct Expect {
        double a_lon, b_lat;
        bool other;
    };
    const std::vector<Expect> expected{{0, 0, false}, {1, 1, false}, {5, 5, true}, {8, 9, true},
                                       {2, 3, true},  {2, 3, true},  {2, 3, true}};
    ASSERT_EQ(index.segments.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(index.segments[i].a.lon, expected[i].a_lon) << i;
        EXPECT_EQ(index.segments[i].b.lat, expected[i].b_lat) << i;
        EXPECT_EQ(index.segments[i].other, expected[i].other) << i;
    }
    EXPECT_EQ(index.cells.query({8.5, 8.5, 8.5, 8.5}), std::vector<std::uint32_t>{3});
    EXPECT_TRUE(terrain::borders::build_index("[").segments.empty());
}

TEST(BorderRaster, DistanceBytesPerChannel) {
    const auto r = terrain::tiles::raster_transform(tile);
    const std::string text = collection({
        feature("LineString", line(r, 20, 100, 200, 100),
                with_class("International boundary (verify)")),
        feature("LineString", line(r, 100, 180, 200, 180), with_class("Disputed (please verify)")),
        feature("LineString", line(r, 20, 230, 60, 230)), // missing class: other
        feature("LineString", line(r, 30, -4, 90, -4), with_class("International")),   // 4 px north
        feature("LineString", line(r, 150, -9, 220, -9), with_class("International")), // 9 px north
        feature("Polygon", {rectangle(r, 10, 10, 40, 40)}, with_class("International")),
    });
    const auto index = terrain::borders::build_index(text);
    auto raster = terrain::borders::rasterize(tile, index);
    ASSERT_EQ(raster.size(), terrain::borders::raster_bytes);
    struct Case {
        int c, r;
        int first, second;
    };
    static const Case cases[] = {
        {100, 100, 0, 255},                      // on the international line
        {100, 104, 128, 255},                    // 4 px away: 127.5 rounds up
        {100, 102, 64, 255},                     // 2 px: 63.75
        {150, 180, 255, 0},                      // on the disputed line: only the second byte
        {150, 176, 255, 128}, {40, 230, 255, 0}, // a line without a class counts as other
        {60, 0, 128, 255},  // a line 4 px beyond the north edge marks the edge pixels
        {180, 0, 255, 255}, // one 9 px beyond changes nothing
        {25, 25, 255, 255}, // a Polygon geometry adds nothing
    };
    for (const Case& c : cases) {
        const std::size_t at = (std::size_t(c.r) * 256 + c.c) * 2;
        EXPECT_EQ(raster[at], c.first) << c.c << "," << c.r;
        EXPECT_EQ(raster[at + 1], c.second) << c.c << "," << c.r;
    }
    auto far = terrain::borders::rasterize(GeoTile{3, 1, 1}, index);
    EXPECT_EQ(far, std::vector<std::uint8_t>(terrain::borders::raster_bytes, 255));
}

} // namespace borders_tests
