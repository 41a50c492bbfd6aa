// Lakes and salt flats over small fixture texts: levels, the lake list, flattening, the lake
// and salt rasters, and the Australian alkaline lakes that count as salt flats.
#include "terrain/lakes/lakes.hpp"
#include "terrain/salt/salt.hpp"
#include "terrain/tests/support/outline_fixtures.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lakes_salt_tests {

using namespace outline_fixtures;
using terrain::tiles::GeoTile;

constexpr std::size_t side = 145;
const GeoTile tile{0, 0, 0};

nlohmann::json lake_feature(nlohmann::json ring, const char* cla, std::int64_t id,
                            const char* name = "Lake") {
    return polygon_feature({std::move(ring)}, {{"featurecla", cla}, {"ne_id", id}, {"name", name}});
}

TEST(LakeLevels, ParseIgnoresEntriesWithoutAWholeIdOrNumericLevel) {
    auto levels = terrain::lakes::parse_levels(R"([
        {"id": 1, "level": 250, "name": "a"}, {"id": 2, "level": 12.5}, {"id": -1, "level": 3},
        {"id": 2.5, "level": 4}, {"id": 4, "level": "100"}, {"id": 5}, {"level": 9}, 7,
        {"id": 2, "level": 13}, {"id": 18446744073709551615, "level": -409}])");
    const std::unordered_map<std::uint64_t, float> expected{
        {1, 250.0f}, {2, 13.0f}, {18446744073709551615ull, -409.0f}};
    EXPECT_EQ(levels, expected);
    EXPECT_TRUE(terrain::lakes::parse_levels("{\"id\": 1}").empty());
    EXPECT_TRUE(terrain::lakes::parse_levels("[{").empty());
}

TEST(LakeList, KeepsLakesReservoirsAndAlkalineLakesOutsideAustralia) {
    const std::string text = collection({
        lake_feature(degree_rectangle(10, 10, 11, 11), "Lake", 1, "Alpha"),
        lake_feature(degree_rectangle(20, 10, 21, 11), "Reservoir", 2),
        lake_feature(degree_rectangle(130, -30, 131, -29), "Alkaline Lake", 3), // Australia
        lake_feature(degree_rectangle(80, 40, 81, 41), "Alkaline Lake", 4),
        lake_feature(degree_rectangle(30, 10, 31, 11), "Playa", 5),
        polygon_feature({degree_rectangle(40, 10, 41, 11)},
                        {{"featurecla", "Lake"}, {"ne_id", -3}}),
        feature("Point", {1, 2}, {{"featurecla", "Lake"}}),
        polygon_feature({degree_rectangle(50, 10, 51, 11)}),
    });
    auto lakes = terrain::lakes::parse(text);
    struct Expect {
        std::string name;
        std::uint64_t ne_id;
    };
    const std::vector<Expect> expected{{"Alpha", 1}, {"Lake", 2}, {"Lake", 4}, {"", 0}};
    ASSERT_EQ(lakes.size(), expected.size());
    for (std::size_t i = 0; i < lakes.size(); ++i) {
        EXPECT_EQ(lakes[i].name, expected[i].name) << i;
        EXPECT_EQ(lakes[i].ne_id, expected[i].ne_id) << i;
        EXPECT_FALSE(lakes[i].level);
    }
    EXPECT_EQ(lakes[0].bounds.min_lon, 10);
    EXPECT_EQ(lakes[0].bounds.max_lat, 11);
    EXPECT_TRUE(terrain::lakes::parse("no json").empty());

    struct Pan {
        const char* cla;
        double lon, lat;
        bool salt;
    };
    static const Pan pans[] = {
        {"Alkaline Lake", 112, -45, true},    {"Alkaline Lake", 154.9, -10.1, true},
        {"Alkaline Lake", 155, -20, false},   {"Alkaline Lake", 130, -10, false},
        {"Alkaline Lake", 111.9, -20, false}, {"Lake", 130, -20, false},
    };
    for (const Pan& p : pans)
        EXPECT_EQ(terrain::lakes::is_salt_pan(p.cla, p.lon, p.lat), p.salt)
            << p.lon << "," << p.lat;

    auto flats = terrain::salt::build_index(
        collection({polygon_feature({degree_rectangle(60, 10, 61, 11)}, {{"name", nullptr}}),
                    feature("LineString", {{1, 2}, {3, 4}})}),
        text);
    ASSERT_EQ(flats.flats.size(), 2u); // the playa, then the Australian alkaline lake
    EXPECT_EQ(flats.flats[0].name, "");
    EXPECT_EQ(flats.flats[0].bounds.min_lon, 60);
    EXPECT_EQ(flats.flats[1].bounds.min_lon, 130);
    EXPECT_EQ(flats.cells.query({130.5, -29.5, 130.5, -29.5}), std::vector<std::uint32_t>{1});
}

TEST(LakeFlatten, LevelsFillLakesAndLiftTheirShores) {
    const auto t = terrain::tiles::height_transform(tile);
    const std::string lakes = collection({
        lake_feature(rectangle(t, 40, 40, 60, 60), "Lake", 1),
        lake_feature(rectangle(t, 55, 40, 80, 60), "Reservoir", 2), // overlaps the first
        lake_feature(rectangle(t, 100, 100, 120, 120), "Lake", 3),  // no level
    });
    const auto index =
        terrain::lakes::build_index(lakes, R"([{"id":1,"level":100},{"id":2,"level":120}])");
    ASSERT_EQ(index.lakes.size(), 3u);
    EXPECT_FALSE(index.lakes[2].level);
    std::vector<float> heights(side * side, 50.0f);
    heights[50 * side + 39] = 300.0f; // a high shore sample keeps its height
    terrain::lakes::flatten(tile, heights, index);
    struct Case {
        int c, r;
        float height;
    };
    static const Case cases[] = {
        {45, 50, 100},  // inside the first lake
        {57, 50, 120},  // where both overlap: the later one
        {70, 50, 120},  // the second lake only
        {39, 50, 300},  // higher shore keeps its height
        {39, 45, 100},  // shore lifted to the neighbouring level
        {54, 60, 120},  // below the first lake, next to the second: the highest level
        {81, 50, 50},   // two samples from the second lake
        {110, 110, 50}, // the lake without a level is not flattened
        {99, 110, 50},
    };
    for (const Case& c : cases)
        EXPECT_EQ(heights[c.r * side + c.c], c.height) << c.c << "," << c.r;

    std::vector<float> untouched(side * side, 50.0f);
    const auto no_levels = terrain::lakes::build_index(lakes, "[]");
    terrain::lakes::flatten(tile, untouched, no_levels);
    EXPECT_TRUE(
        std::all_of(untouched.begin(), untouched.end(), [](float h) { return h == 50.0f; }));
}

TEST(LakeRaster, OutlineFieldOfLakesAndSaltFlats) {
    const auto r = terrain::tiles::raster_transform(tile);
    // a lake wholly inside the tile, without a level: drawn all the same
    const std::string lakes = collection({lake_feature(rectangle(r, 50, 50, 150, 150), "Lake", 9)});
    const auto index = terrain::lakes::build_index(lakes, "[]");
    auto raster = terrain::lakes::rasterize(tile, index);
    ASSERT_TRUE(raster);
    ASSERT_EQ(raster->size(), 256u * 256u);
    struct Case {
        int c, r;
        int byte;
    };
    static const Case cases[] = {{100, 100, 255}, {50, 100, 128}, {100, 50, 128},
                                 {200, 200, 0},   {54, 100, 192}, {46, 100, 64}};
    for (const Case& c : cases)
        EXPECT_EQ((*raster)[c.r * 256 + c.c], c.byte) << c.c << "," << c.r;
    EXPECT_FALSE(terrain::lakes::rasterize(GeoTile{3, 0, 1}, index)); // far away

    // an Australian alkaline lake is no lake but a salt flat
    const std::string australian =
        collection({lake_feature(degree_rectangle(130, -30, 140, -20), "Alkaline Lake", 5)});
    const GeoTile over_australia{3, 1, 1}; // 90..180 E, 0..90 S
    EXPECT_FALSE(
        terrain::lakes::rasterize(over_australia, terrain::lakes::build_index(australian, "[]")));
    const auto flats = terrain::salt::build_index(empty_collection(), australian);
    auto salt = terrain::salt::rasterize(over_australia, flats);
    ASSERT_TRUE(salt);
    EXPECT_EQ((*salt)[70 * 256 + 127], 255); // 135 E, 25 S
    EXPECT_EQ((*salt)[200 * 256 + 20], 0);
    EXPECT_FALSE(terrain::salt::rasterize(GeoTile{2, 1, 1}, flats));
}

} // namespace lakes_salt_tests
