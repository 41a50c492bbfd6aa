// Region outlines: GeoJSON reading, the point test with holes, rings and kilometre buffers,
// the shapes of the taxonomy file, and a form's range as runs of cells.
#include "core/taxonomy/taxonomy_db.hpp"

#include "core/tests/taxonomy/taxonomy_test_support.hpp"

#include <cmath>
#include <numbers>

using namespace taxonomy::regional_forms;
using taxonomy_test::ok;

namespace {

class FormRanges : public taxonomy_test::TaxonomyFixture {};
using Ids = std::vector<std::string>;

RegionShape shape_of(std::string_view geojson, double buffer_km) {
    auto polygons = parse_multipolygon(geojson);
    EXPECT_TRUE(polygons) << geojson;
    return make_region_shape("r", "XX", polygons.value_or(Multipolygon{}), buffer_km);
}

// Longitude `km` kilometres east of `longitude` at `latitude`, on the scale the test uses.
double east_of(double longitude, double latitude, double km) {
    return longitude + km / (111.32 * std::cos(latitude * std::numbers::pi / 180.0));
}

constexpr std::string_view kHoley =
    R"({"type":"Polygon","coordinates":[[[10,40],[20,40],[20,50],[10,50],[10,40]],)"
    R"([[14,44],[16,44],[16,46],[14,46],[14,44]]]})";

} // namespace

TEST(GeoJson, ReadsPolygonsAndSkipsWhatItCannotRead) {
    const Ring unit{{0, 0}, {1, 0}, {1, 1}, {0, 0}};
    struct Case {
        const char* text;
        std::optional<Multipolygon> expected;
    };
    static const Case cases[] = {
        {R"({"type":"Point","coordinates":[1,2]})", std::nullopt},
        {R"({"type":"LineString","coordinates":[[0,0],[1,1]]})", std::nullopt},
        {"not json", std::nullopt},
        {R"({"type":"Polygon"})", std::nullopt},
        {R"({"coordinates":[[[0,0],[1,0],[1,1]]]})", std::nullopt},
        {R"({"type":5,"coordinates":[[[0,0],[1,0],[1,1]]]})", std::nullopt},
        {R"([1,2])", std::nullopt},
        // A polygon without any ring, a multipolygon whose coordinates are no array.
        {R"({"type":"Polygon","coordinates":[5]})", std::nullopt},
        {R"({"type":"MultiPolygon","coordinates":{}})", std::nullopt},
        // An open ring is closed; altitudes are ignored; odd positions are skipped.
        {R"({"type":"Polygon","coordinates":[[[0,0],[1,0],[1,1]]]})", Multipolygon{{unit, {}}}},
        {R"({"type":"Polygon","coordinates":[[[0,0,7],[1,0,7],["x",3],[5],[1,1.0,7],[0,0,7]]]})",
         Multipolygon{{unit, {}}}},
        // The first array is the outline, the next ones holes; other elements are skipped.
        {R"({"type":"Polygon","coordinates":[5,[[0,0],[1,0],[1,1]],"x",[[0.5,0.2],[0.6,0.2],[0.6,0.3]]]})",
         Multipolygon{{unit, {Ring{{0.5, 0.2}, {0.6, 0.2}, {0.6, 0.3}, {0.5, 0.2}}}}}},
        // A ring of nothing readable stays empty.
        {R"({"type":"Polygon","coordinates":[[["a","b"]]]})", Multipolygon{{Ring{}, {}}}},
        // Unreadable polygons of a multipolygon are dropped, the others kept.
        {R"({"type":"MultiPolygon","coordinates":[[[[0,0],[1,0],[1,1],[0,0]]],5,[]]})",
         Multipolygon{{unit, {}}}},
        {R"({"type":"MultiPolygon","coordinates":[]})", Multipolygon{}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_multipolygon(c.text), c.expected) << c.text;
}

TEST(RegionPointTest, HolesRingsBuffersAndPoles) {
    const RegionShape holey = shape_of(kHoley, 0);
    const RegionShape holey_buffered = shape_of(kHoley, 20);
    const RegionShape square =
        shape_of(R"({"type":"Polygon","coordinates":[[[50,44],[52,44],[52,46],[50,46]]]})", 10);
    const RegionShape polar = shape_of(
        R"({"type":"Polygon","coordinates":[[[0,89.5],[1,89.5],[1,90],[0,90],[0,89.5]]]})", 10);
    const RegionShape empty = shape_of(R"({"type":"MultiPolygon","coordinates":[]})", 100);

    struct Case {
        const char* what;
        const RegionShape* shape;
        double latitude, longitude;
        bool held;
    };
    const Case cases[] = {
        {"inside, outside the hole", &holey, 42, 12, true},
        {"in the hole without buffer", &holey, 45, 15, false},
        {"in the hole with a buffer", &holey_buffered, 45, 15, true},
        {"on the hole's ring", &holey, 44, 15, false},
        {"on the outline without buffer", &holey, 40, 12, false},
        {"on the outline with a buffer", &holey_buffered, 40, 12, true},
        {"corner of the outline", &holey, 40, 10, false},
        {"far outside", &holey_buffered, 30, 12, false},
        {"5 km east of a 10 km buffer", &square, 45, east_of(52, 45, 5), true},
        {"15 km east of a 10 km buffer", &square, 45, east_of(52, 45, 15), false},
        {"5 km north", &square, 46 + 5 / 110.574, 51, true},
        {"15 km north", &square, 46 + 15 / 110.574, 51, false},
        // Near the pole a degree of longitude is still 1.1132 km: 8 degrees east is 8.9 km.
        {"8 degrees east near the pole", &polar, 89.9, 9.0, true},
        {"10 degrees east near the pole", &polar, 89.9, 11.0, false},
        {"no coordinates", &empty, 0, 0, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(shape_holds(*c.shape, c.latitude, c.longitude), c.held) << c.what;

    ASSERT_TRUE(holey.bbox);
    EXPECT_EQ(*holey.bbox, (std::array<double, 4>{10, 40, 20, 50}));
    EXPECT_FALSE(empty.bbox);
}

TEST_F(FormRanges, ShapesOfTheFileAndRegionsAtPoints) {
    auto shapes = db().region_shapes();
    Ids ids;
    for (const auto& shape : *shapes)
        ids.push_back(shape.id);
    // Rows that are no polygon, no JSON or have no coordinates are skipped.
    EXPECT_EQ(ids, (Ids{"buffered", "eu-north", "holey", "holey-buffered", "iberia", "overlap"}));
    EXPECT_EQ((*shapes)[3].cc, "AT");
    EXPECT_EQ((*shapes)[3].buffer_km, 20);
    EXPECT_EQ((*shapes)[3].polygons[0].exterior.size(), 5u); // the open outline was closed

    // Built once: later calls share the same list and run no statement.
    std::size_t before = db().statements_run();
    EXPECT_EQ(db().region_shapes().get(), shapes.get());
    EXPECT_EQ(db().statements_run(), before);

    struct Case {
        const char* what;
        double latitude, longitude;
        Ids ids;
    };
    const Case cases[] = {
        {"in a hole, no buffer", 45, 15, {}},
        {"in a hole, buffer", 45, 35, {"holey-buffered"}},
        {"5 km outside a 10 km buffer", 45, east_of(52, 45, 5), {"buffered"}},
        {"15 km outside a 10 km buffer", 45, east_of(52, 45, 15), {}},
        {"two regions", 11, 61, {"overlap"}},
        {"multipolygon", 60, 20, {"eu-north"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(db().regions_at(c.latitude, c.longitude), c.ids) << c.what;
    EXPECT_EQ(db().statements_run(), before);
}

TEST_F(FormRanges, RangeRunsSkipTheNullCell) {
    EXPECT_TRUE(db().has_form_cells());
    // Longitudes 10, 11, 12 and 15 at latitude 45 are two runs; around (0, 0) the cell itself
    // never counts, so -1 and 1 are two runs of one cell.
    EXPECT_EQ(
        ok(db().form_range(" cyanistes caeruleus ZETUS ")),
        (std::vector<FormRun>{{-30, 100, 1}, {0, -1, 1}, {0, 1, 1}, {45, 10, 3}, {45, 15, 1}}));
    EXPECT_EQ(ok(db().form_range("Parus major corsus")), (std::vector<FormRun>{{40, -4, 2}}));
    EXPECT_TRUE(ok(db().form_range("Nobody at all")).empty());
}

TEST(FormRangesVariants, WithoutCellsOrRegions) {
    testing_support::TempDir dir;
    struct Case {
        const char* what;
        testing_support::TaxonomyFixtureOptions options;
    };
    const Case cases[] = {
        {"no geographic file", {.write_geo = false}},
        {"geographic file of another version", {.geo_version = "1999.1"}},
        {"no cell table", {.without = {"geo.form_cells"}}},
    };
    int n = 0;
    for (const auto& c : cases) {
        auto db = taxonomy_test::open_fixture(dir.path() / std::to_string(n++), c.options);
        EXPECT_FALSE(db.has_form_cells()) << c.what;
        EXPECT_TRUE(ok(db.form_range("Cyanistes caeruleus zetus")).empty()) << c.what;
    }

    // Without the regions table no region ever holds a point.
    auto no_regions =
        taxonomy_test::open_fixture(dir.path() / "noregions", {.without = {"regions"}});
    EXPECT_TRUE(no_regions.region_shapes()->empty());
    EXPECT_TRUE(no_regions.regions_at(42, 12).empty());
}
