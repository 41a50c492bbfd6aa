// The generator of the outline texts over a tiny topology: border lines are the arcs two
// different countries share, outlines carry two-letter codes, land areas have no properties, and
// the layers without a source are empty.
#include "core/tests/support/test_support.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

namespace outline_data_tests {

using testing_support::TempDir;

// Countries A (France) and B (Germany) share arc 0; C (no id) is an island of its own; the land
// object is the outline of A and B together.
const char* topology = R"({"type":"Topology","transform":{"scale":[1,1],"translate":[0,0]},
  "bbox":[-10,0,21,21],
  "objects":{
    "countries":{"type":"GeometryCollection","geometries":[
      {"type":"Polygon","id":"250","properties":{"name":"France"},"arcs":[[0,1]]},
      {"type":"Polygon","id":"276","properties":{"name":"Germany"},"arcs":[[2,-1]]},
      {"type":"MultiPolygon","properties":{"name":"Nowhere"},"arcs":[[[3]]]}]},
    "land":{"type":"GeometryCollection","geometries":[{"type":"Polygon","arcs":[[2,1]]}]}},
  "arcs":[[[0,0],[0,10]],
          [[0,10],[-10,0],[0,-10],[10,0]],
          [[0,0],[10,0],[0,10],[-10,0]],
          [[20,20],[1,0],[0,1],[-1,-1]]]})";

TEST(OutlineData, GeneratorWritesTheTerrainLayers) {
    TempDir dir;
    // The directory layout matters: the script is given the temporary directory as its third-party
    // root and finds the atlas at geodata/world-atlas below it.
    const auto atlas = dir / "geodata/world-atlas";
    std::filesystem::create_directories(atlas);
    // One topology serves under all four names, since it holds both a "countries" and a "land"
    // object. The outputs therefore differ by what the script takes from it, not by scale.
    for (const char* name :
         {"land-10m.json", "countries-10m.json", "countries-50m.json", "countries-110m.json"})
        testing_support::write_file(atlas / name, topology);
    const auto out = dir / "out";
    const auto script = testing_support::source_dir() / "scripts/gen_geo_data.py";
    // Standard error is folded into the captured output, so the assertion on the exit code can
    // print the script's own error text.
    auto run = testing_support::run_command(testing_support::python() + " " + script.string() +
                                            " --terrain --out " + out.string() + " --third-party " +
                                            dir.path().string() + " 2>&1");
    ASSERT_EQ(run.exit_code, 0) << run.out;
    auto read = [&](const char* name) {
        return nlohmann::json::parse(testing_support::read_file(out / name));
    };

    auto borders = read("borders.geojson");
    // Only arc 0 is used by two countries, forwards by A and as -1 (arc 0 reversed) by B. Arcs 1,
    // 2 and 3 each belong to a single country and must not appear as borders.
    ASSERT_EQ(borders["features"].size(), 1u);
    EXPECT_EQ(borders["features"][0]["properties"]["FEATURECLA"],
              "International boundary (verify)");
    EXPECT_EQ(
        borders["features"][0]["geometry"],
        nlohmann::json::parse(R"({"type":"MultiLineString","coordinates":[[[0,0],[0,10]]]})"));

    auto outlines = read("outlines.geojson");
    EXPECT_EQ(outlines["name"], "ne_110m_admin_0_countries");
    ASSERT_EQ(outlines["features"].size(), 3u);
    struct Case {
        const char* iso;
        const char* admin;
        const char* type;
    };
    // Features are compared by position, so the output has to keep the order of the input
    // geometries. The country without an id gets -99, and its MultiPolygon of a single part is
    // expected as a plain Polygon.
    static const Case cases[] = {
        {"FR", "France", "Polygon"}, {"DE", "Germany", "Polygon"}, {"-99", "Nowhere", "Polygon"}};
    for (std::size_t i = 0; i < 3; ++i) {
        const auto& f = outlines["features"][i];
        EXPECT_EQ(f["properties"]["ISO_A2"], cases[i].iso) << i;
        EXPECT_EQ(f["properties"]["ISO_A2_EH"], cases[i].iso) << i;
        EXPECT_EQ(f["properties"]["ADMIN"], cases[i].admin) << i;
        EXPECT_EQ(f["geometry"]["type"], cases[i].type) << i;
    }
    // B joins arc 2 (0,0 10,0 10,10 0,10) to arc 0 reversed (0,10 0,0). The shared point 0,10 is
    // written once, and 4 + 2 - 1 = 5 points remain, the last equal to the first.
    EXPECT_EQ(outlines["features"][1]["geometry"]["coordinates"][0].size(), 5u); // closed ring

    auto areas = read("land_areas.geojson");
    ASSERT_EQ(areas["features"].size(), 3u);
    EXPECT_EQ(areas["features"][0]["properties"], nlohmann::json::object());
    EXPECT_FALSE(areas.contains("name"));

    auto land = read("land.geojson");
    EXPECT_EQ(land["name"], "ne_10m_land");
    ASSERT_EQ(land["features"].size(), 1u);
    // Arcs 2 and 1 have four points each and meet at 0,10, so the ring has 4 + 4 - 1 = 7. The
    // shared border, arc 0, is not part of it.
    EXPECT_EQ(land["features"][0]["geometry"]["coordinates"][0].size(), 7u);

    for (const char* empty : {"lakes.geojson", "playas.geojson", "ice.geojson"})
        EXPECT_TRUE(read(empty)["features"].empty()) << empty;
    EXPECT_EQ(read("lake_levels.json"), nlohmann::json::array());
    // The generated source is only searched for its accessor and namespace here, not compiled.
    const auto source = testing_support::read_file(out / "terrain_data.cpp");
    EXPECT_NE(source.find("std::string_view country_outlines_text()"), std::string::npos);
    EXPECT_NE(source.find("namespace terrain::outlines {"), std::string::npos);
}

} // namespace outline_data_tests
