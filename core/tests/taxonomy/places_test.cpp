// Place queries of the geographic database: boxes around points, the antimeridian, batches of
// points, the place search and the range cells of the globe.
#include "core/taxonomy/taxonomy_db.hpp"

#include "core/tests/taxonomy/taxonomy_test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

namespace {

using taxonomy_test::ok;
using taxonomy_test::TaxonomyFixture;

// Sorting makes the comparison independent of the order in which the boxes are read. Duplicates
// are kept, so a place returned by two boxes would show up as a failure.
std::vector<std::string> names_of(const std::vector<geo::City>& places) {
    std::vector<std::string> out;
    for (const auto& place : places)
        out.push_back(place.name);
    std::sort(out.begin(), out.end());
    return out;
}

using PlaceQueries = TaxonomyFixture;

// A box that passes 180 degrees is cut in two, because a single longitude range can't hold both
// sides. The part around the point comes first and the wrapped rest second, whichever side the
// point lies on. One degree of latitude counts as 110 km, so 40 km reach about 0.36 degrees south
// of -16.5, to about -16.86.
TEST(PlaceBoxes, SplitAtTheAntimeridian) {
    EXPECT_EQ(taxonomy::places_near_boxes(0, 0, 110).size(), 1u);
    const auto east = taxonomy::places_near_boxes(-16.5, 179.9, 40);
    ASSERT_EQ(east.size(), 2u);
    EXPECT_EQ(east[0].max_lon, 180.0f);
    EXPECT_EQ(east[1].min_lon, -180.0f);
    EXPECT_LT(east[1].max_lon, -179.5f);
    const auto west = taxonomy::places_near_boxes(10, -179.9, 40);
    ASSERT_EQ(west.size(), 2u);
    EXPECT_EQ(west[1].max_lon, 180.0f);
    EXPECT_FLOAT_EQ(east[0].min_lat, static_cast<float>(-16.5 - 40.0 / 110));
}

// The two places lie on either side of the antimeridian, so finding both needs both boxes.
TEST_F(PlaceQueries, NearAPointAcrossTheAntimeridian) {
    const std::size_t before = db().statements_run();
    const auto places = ok(db().places_near(-16.5, 179.9, 40));
    EXPECT_EQ(db().statements_run() - before, 3u); // one prepare, two boxes
    EXPECT_EQ(names_of(places), (std::vector<std::string>{"Savusavu", "Vanua East"}));
    // A latitude outside the valid range gives an empty list, not an error.
    EXPECT_TRUE(ok(db().places_near(91, 0, 40)).empty());

    const auto arles = ok(db().places_near(43.68, 4.63, 5));
    EXPECT_EQ(names_of(arles), (std::vector<std::string>{"Arles", "Arles-Trinquetaille"}));
    for (const auto& place : arles)
        EXPECT_EQ(place.is_section, place.name != "Arles");
}

// The result has one list per point, in the order of the input. A point that can't be used, such
// as one with a NaN coordinate, keeps its place with an empty list, so callers can match lists to
// points by index.
TEST_F(PlaceQueries, NearManyPoints) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::size_t before = db().statements_run();
    auto lists = ok(db().places_near_many({{43.68, 4.63}, {50.29, 2.78}, {nan, 0}}, 5));
    ASSERT_EQ(lists.size(), 3u);
    EXPECT_LE(db().statements_run() - before, 2u); // one query over the union box
    EXPECT_EQ(names_of(lists[0]), (std::vector<std::string>{"Arles", "Arles-Trinquetaille"}));
    EXPECT_EQ(names_of(lists[1]), (std::vector<std::string>{"Arras"}));
    EXPECT_TRUE(lists[2].empty());

    // The statement counter keeps running, so it is read again before each call that is measured.
    before = db().statements_run();
    lists = ok(db().places_near_many({{43.68, 4.63}, {-16.5, 179.9}}, 40));
    ASSERT_EQ(lists.size(), 2u);
    EXPECT_EQ(db().statements_run() - before, 3u); // one query, then two for the crossing point
    EXPECT_EQ(names_of(lists[1]), (std::vector<std::string>{"Savusavu", "Vanua East"}));

    before = db().statements_run();
    // With no usable point at all no statement runs, yet there are still two lists for the two
    // points.
    lists = ok(db().places_near_many({{nan, 1}, {95, 0}}, 40));
    EXPECT_EQ(lists.size(), 2u);
    EXPECT_EQ(db().statements_run(), before);
}

// The text is trimmed and folded before its length is checked, and fewer than two letters find
// nothing without a query. The accented letter takes two bytes in UTF-8 but still counts as one.
TEST_F(PlaceQueries, SearchByFoldedPrefix) {
    const std::size_t before = db().statements_run();
    EXPECT_TRUE(ok(db().search_places("a", 8)).empty());
    EXPECT_TRUE(ok(db().search_places("  Â  ", 8)).empty());
    EXPECT_EQ(db().statements_run(), before);

    const auto found = ok(db().search_places(" ar ", 8));
    std::vector<std::string> names;
    for (const auto& place : found)
        names.push_back(place.name);
    // These names are not sorted first, so the order of the search itself is checked, with the
    // place of population 0 last.
    EXPECT_EQ(names, (std::vector<std::string>{"Ar", "Arles", "Arras", "Ârbois"}));
    EXPECT_EQ(found.back().population, 0u);
    // Accents and case in the query are folded as well. The limit cuts the four matches to two.
    EXPECT_EQ(ok(db().search_places("ÂR", 2)).size(), 2u);
    EXPECT_EQ(ok(db().search_places("arbo", 8)).front().name, "Ârbois");
}

testing_support::TaxonomyFixtureOptions globe_options() {
    testing_support::TaxonomyFixtureOptions options;
    // The doubled quotes are SQL escapes for the name O'Brien's x, which checks that names with
    // apostrophes reach the query intact. Node 9104 has no class on purpose.
    options.extra_taxonomy_sql.push_back(
        "INSERT INTO nodes (id, rank, scientific_name, \"class\") VALUES "
        "(9101, 'species', 'O''Brien''s x', 'Aves'), (9102, 'species', 'Avis secunda', 'Aves'), "
        "(9103, 'species', 'Mammalia prima', 'Mammalia'), (9104, 'species', 'Sine classe', NULL)");
    // A cell number is (latitude + 90) * 361 + (longitude + 180), with 361 columns because both
    // -180 and 180 have one. Latitude 10 and longitude 20 give 100 * 361 + 200 = 36300. The bare
    // 32670 is 90 * 361 + 180, the cell at (0, 0).
    options.extra_geo_sql.push_back(
        "INSERT INTO geo_cells VALUES (9101, (10 + 90) * 361 + (20 + 180), 1), "
        "(9102, (10 + 90) * 361 + (20 + 180), 1), (9103, (10 + 90) * 361 + (20 + 180), 1), "
        "(9103, (11 + 90) * 361 + (20 + 180), 1), (9101, 32670, 5), "
        "(9104, (-5 + 90) * 361 + (-170 + 180), 1)");
    return options;
}
using GlobeCells = taxonomy_test::TaxonomyFixtureOf<globe_options>;

// The cell at (0, 0) never appears, although the first species has a row there. In cell (10, 20)
// two birds outweigh one mammal, so the class is Aves. A cell whose species have no class gets an
// empty string.
TEST_F(GlobeCells, MajorityClassPerCell) {
    using Cell = taxonomy::GlobeCell;
    EXPECT_EQ(ok(db().globe_cells({"O'Brien's x"})), (std::vector<Cell>{{10, 20, "Aves"}}));
    EXPECT_EQ(
        ok(db().globe_cells({"O'Brien's x", "Avis secunda", "Mammalia prima", "Sine classe"})),
        (std::vector<Cell>{{-5, -170, ""}, {10, 20, "Aves"}, {11, 20, "Mammalia"}}));
    // An empty list of names is answered without touching the database.
    const std::size_t before = db().statements_run();
    EXPECT_TRUE(ok(db().globe_cells({})).empty());
    EXPECT_EQ(db().statements_run(), before);
}

} // namespace
