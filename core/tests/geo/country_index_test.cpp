// The country index over small outline tables: containment, nearest country, territories,
// the antimeridian, representative points, the country list and the reader's errors.
#include "core/geo/country_index.hpp"

#include "core/geo/bundled_data.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

// Whole thousandths keep the differences between points exact, so adding them up again brings no
// drift.
struct Pt {
    long x, y; // thousandths of a degree
};

// One table line with the points delta-encoded as the table stores them.
std::string line(const std::string& name, const std::string& code, int polygon, int ring,
                 const std::vector<Pt>& points) {
    std::string out =
        name + "\t" + code + "\t" + std::to_string(polygon) + "\t" + std::to_string(ring) + "\t";
    Pt previous{0, 0};
    for (std::size_t i = 0; i < points.size(); ++i) {
        const Pt& p = points[i];
        if (i > 0) out += ";";
        // The first point is absolute and each later one is the step from the point before it. For
        // rect(44, 8, 46, 10) the field reads 44000,8000;2000,0;0,2000;-2000,0;0,-2000.
        out += i == 0 ? std::to_string(p.x) + "," + std::to_string(p.y)
                      : std::to_string(p.x - previous.x) + "," + std::to_string(p.y - previous.y);
        previous = p;
    }
    return out + "\n";
}

// A closed rectangle in whole degrees.
std::vector<Pt> rect(double lon0, double lat0, double lon1, double lat1) {
    // Rounding is needed because a product such as -12.3 * 1000 may land just beside the whole
    // number, and truncation could then lose a thousandth.
    auto t = [](double d) { return std::lround(d * 1000); };
    return {{t(lon0), t(lat0)},
            {t(lon1), t(lat0)},
            {t(lon1), t(lat1)},
            {t(lon0), t(lat1)},
            {t(lon0), t(lat0)}};
}

const std::string& fixture_table() {
    // The rows set up the special cases: a comment and a blank line, an area coded -99 that is to
    // be dropped, a second name under AU, three separate polygons for France with the last one
    // around Réunion, a hole as ring 1 of Lakeland, and a country ending just short of the
    // antimeridian.
    static const std::string table =
        "# a comment\n\n" + line("Somaliland", "-99", 0, 0, rect(44, 8, 46, 10)) +
        line("Australia", "AU", 0, 0, rect(115, -35, 150, -15)) +
        line("Ashmore Islands", "AU", 0, 0, rect(123, -12.3, 123.2, -12.1)) +
        line("France", "FR", 0, 0, rect(0, 45, 5, 50)) +
        line("France", "FR", 1, 0, rect(8, 41, 10, 43)) +
        line("France", "FR", 2, 0, rect(55, -21.6, 56, -20.7)) +
        line("Lakeland", "LL", 0, 0, rect(20, 0, 30, 10)) +
        line("Lakeland", "LL", 0, 1, rect(24, 4, 26, 6)) +
        line("Ethiopia", "ET", 0, 0, rect(38, 5, 43.9, 12)) +
        line("Rwanda", "RW", 0, 0, rect(29, -2.8, 30.8, -1)) +
        line("Westland", "WL", 0, 0, rect(170, -20, 179.9, -10));
    return table;
}

const geo::GeoIndex& fixture() {
    // Built on first use and shared by the tests, which only read it; the returned reference stays
    // valid until the program ends.
    static const geo::GeoIndex index = *geo::GeoIndex::from_tsv(fixture_table());
    return index;
}

TEST(CountryIndex, LookupByContainmentNearestAndTerritories) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* what;
        float lat, lon;
        const char* country;
        const char* code;
    };
    // Réunion wins although its points lie inside France's third polygon, so territories go before
    // ordinary outlines. The lake point is in no country and takes the nearest border. Westland
    // ends at 179.9, only 0.3 degrees from -179.8 once longitudes wrap. The point in the dropped
    // area goes to Ethiopia, 1.1 degrees to the west.
    const Case cases[] = {
        {"inside", 48.85f, 2.35f, "France", "FR"},
        {"second polygon (an island)", 42.0f, 9.0f, "France", "FR"},
        {"territory on land", -21.1f, 55.5f, "Réunion", "RE"},
        {"territory at sea", -21.35f, 55.8f, "Réunion", "RE"},
        {"lake hole gets the nearest country", 4.5f, 24.5f, "Lakeland", "LL"},
        {"open sea", 47.0f, -3.0f, "France", "FR"},
        {"just east of the antimeridian", -15.0f, -179.8f, "Westland", "WL"},
        {"inside a dropped area", 9.0f, 45.0f, "Ethiopia", "ET"},
        {"not a number", nan, 2.0f, "Unknown", "XX"},
    };
    for (const Case& c : cases) {
        const geo::GeoResult found = fixture().lookup(c.lat, c.lon);
        EXPECT_EQ(found.country, c.country) << c.what;
        EXPECT_EQ(found.code, c.code) << c.what;
    }
    // An index with no features still answers, with the same placeholder as for a coordinate that
    // is not a number.
    const geo::GeoResult nothing = geo::GeoIndex({}).lookup(1, 1);
    EXPECT_EQ(nothing.country, "Unknown");
    EXPECT_EQ(nothing.code, "XX");
}

TEST(CountryIndex, EmptyTableHoldsTheFiveTerritories) {
    auto index = geo::GeoIndex::from_tsv("# nothing\n  \n");
    ASSERT_TRUE(index);
    std::vector<std::string> codes;
    for (const auto& feature : index->features())
        codes.push_back(feature.code);
    // The territories are added even to an empty table, in this order and ahead of the table's own
    // rows. FromGeojsonKeepsUsableFeatures depends on this when it skips the first five features.
    EXPECT_EQ(codes, (std::vector<std::string>{"RE", "YT", "KM", "MU", "SC"}));
    const auto& reunion = index->features()[0];
    ASSERT_TRUE(reunion.bbox);
    // In the box x is longitude and y is latitude, the reverse of the argument order of lookup.
    EXPECT_DOUBLE_EQ(reunion.bbox->min_x, 55.2);
    EXPECT_DOUBLE_EQ(reunion.bbox->max_y, -20.85);
}

TEST(CountryIndex, ReaderErrors) {
    struct Case {
        std::string table;
        std::string message;
    };
    // After 59 letters the "é" fills bytes 60 and 61. The expected message stops before it, so
    // shortening a long line must not split a UTF-8 character.
    const std::string long_name(59, 'a');
    // A line needs exactly five tab-separated fields: four and six are both malformed. Later rows
    // fail on a point without a comma, then on the numbers, where a negative polygon index, an
    // empty ring index and an overflowing coordinate each have their own message.
    const Case cases[] = {
        {"A\tAA\t0\t0\n", "country index: malformed line \"A\\tAA\\t0\\t0\""},
        {long_name + "é\tAA\t0\t0\t1,2\textra\n",
         "country index: malformed line \"" + long_name + "\""},
        {"A\tAA\t0\t0\t1,2;3\n", "country index: bad point \"3\""},
        {"A\tAA\t-1\t0\t1,2\n", "invalid digit found in string"},
        {"A\tAA\t0\t\t1,2\n", "cannot parse integer from empty string"},
        {"A\tAA\t0\t0\t1,99999999999999999999\n", "number too large to fit in target type"},
    };
    for (const Case& c : cases) {
        auto index = geo::GeoIndex::from_tsv(c.table);
        ASSERT_FALSE(index) << c.table;
        EXPECT_EQ(index.error().message, c.message);
    }
    // "+" is accepted before numbers, and a CR before the LF is dropped.
    auto plus = geo::GeoIndex::from_tsv("A\tAA\t+0\t+0\t+1000,-1000;1000,0;0,1000;-1000,0\r\n");
    ASSERT_TRUE(plus);
    // The table's row is the last feature because the built-in territories precede it.
    EXPECT_EQ(plus->features().back().code, "AA");
    // The line lists four corners, (1, -1), (2, -1), (2, 0) and (1, 0) degrees, and does not
    // return to the first. The reader closes the ring, which makes five points.
    EXPECT_EQ(plus->features().back().polygons[0].exterior.size(), 5u);
}

TEST(CountryIndex, RepresentativePointsAndCountryList) {
    auto france = fixture().resolve_country("fr");
    ASSERT_TRUE(france);
    EXPECT_EQ(france->code, "FR");
    EXPECT_EQ(france->name, "France");
    // The largest polygon (the mainland rectangle) holds the point.
    EXPECT_GT(france->lat, 45);
    // The bounds are those of the mainland, 25 square degrees against 4 and 0.9 for the other two
    // polygons. An average over all three could fall outside any of them.
    EXPECT_LT(france->lat, 50);
    EXPECT_GT(france->lon, 0);
    EXPECT_LT(france->lon, 5);
    EXPECT_FALSE(fixture().resolve_country(""));
    EXPECT_FALSE(fixture().resolve_country("ZZ"));
    auto reunion = fixture().resolve_country("RE");
    ASSERT_TRUE(reunion);
    EXPECT_TRUE(reunion->lon > 55.2 && reunion->lon < 55.85);

    // With an empty code the name is used instead, ignoring case; with both empty there is nothing
    // to search for.
    auto by_name = fixture().centroid_for("", "france");
    ASSERT_TRUE(by_name);
    EXPECT_EQ(by_name->code, "FR");
    EXPECT_FALSE(fixture().centroid_for("", ""));

    std::vector<std::string> names;
    for (const auto& entry : fixture().countries())
        names.push_back(entry.name + "/" + entry.code);
    // Australia appears once although two features carry its code, and the area coded -99 is left
    // out. The order is by bytes, which puts "Réunion" after "Rwanda": the first UTF-8 byte of "é"
    // is greater than "w".
    EXPECT_EQ(names,
              (std::vector<std::string>{"Australia/AU", "Comoros/KM", "Ethiopia/ET", "France/FR",
                                        "Lakeland/LL", "Mauritius/MU", "Mayotte/YT", "Rwanda/RW",
                                        "Réunion/RE", "Seychelles/SC", "Westland/WL"}));
}

TEST(CountryIndex, LabelAndCountryForPoint) {
    struct Case {
        geo::GeoResult found;
        std::optional<std::string_view> typed;
        std::optional<std::string> label, country, code;
    };
    const Case cases[] = {
        {{"France", "FR"}, "  Camargue ", "Camargue", "France", "FR"},
        {{"France", "FR"}, "   ", "France", "France", "FR"},
        {{"Unknown", "XX"}, std::nullopt, "Unknown", "Unknown", std::nullopt},
        {{"", ""}, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        // Typed text is trimmed and replaces only the label, never the country; blank text counts
        // as none. "XX" is kept out of the code while "Unknown" still serves as label and country,
        // and empty strings become absent values.
        const geo::PointPlace place = geo::label_and_country_for_point(c.found, c.typed);
        EXPECT_EQ(place.label, c.label);
        EXPECT_EQ(place.country, c.country);
        EXPECT_EQ(place.code, c.code);
    }
}

TEST(CountryIndex, FromGeojsonKeepsUsableFeatures) {
    // All the polygon features share this unit square, so they overlap completely and the order of
    // the features decides a lookup.
    const std::string square = "[[[0,0],[1,0],[1,1],[0,1],[0,0]]]";
    const std::string text =
        R"({"type":"FeatureCollection","features":[)"
        R"({"type":"Feature","properties":{"ADMIN":"Alpha","ISO_A2_EH":"AL"},"geometry":{"type":"Polygon","coordinates":)" +
        square +
        R"(}},)"
        R"({"type":"Feature","properties":{"NAME":"Beta","ISO_A2":"BE"},"geometry":{"type":"MultiPolygon","coordinates":[)" +
        square +
        R"(]}},)"
        R"({"type":"Feature","properties":{"ADMIN":"Gamma","ISO_A2_EH":"-99","ISO_A2":"GA"},"geometry":{"type":"Polygon","coordinates":)" +
        square +
        R"(}},)"
        R"({"type":"Feature","properties":{"ADMIN":"Line","ISO_A2_EH":"LI"},"geometry":{"type":"LineString","coordinates":[[0,0],[1,1]]}},)"
        R"({"type":"Feature","properties":{"ADMIN":"None","ISO_A2_EH":"NO"},"geometry":null})"
        R"(]})";
    auto index = geo::GeoIndex::from_geojson(text);
    ASSERT_TRUE(index);
    std::vector<std::string> codes;
    // The five territories come first, so the features from the text start at index 5.
    for (std::size_t i = 5; i < index->features().size(); ++i)
        codes.push_back(index->features()[i].name + "/" + index->features()[i].code);
    // Beta shows that NAME and ISO_A2 are used when ADMIN and ISO_A2_EH are absent. Gamma does
    // have ISO_A2, but its ISO_A2_EH of -99 still drops it. The line and the null geometry are
    // skipped without failing the load.
    EXPECT_EQ(codes, (std::vector<std::string>{"Alpha/AL", "Beta/BE"}));
    // Alpha and Beta both contain this point, and the earlier feature wins.
    EXPECT_EQ(index->lookup(0.5f, 0.5f).code, "AL");
    // Unlike an unusable feature, a document that is not a feature collection is an error.
    EXPECT_FALSE(geo::GeoIndex::from_geojson("[1,2]"));
    EXPECT_FALSE(geo::GeoIndex::from_geojson("{\"type\":\"Feature\"}"));
}

TEST(CountryIndex, BuiltInTablesLoad) {
    auto index = geo::load_bundled();
    ASSERT_TRUE(index) << index.error().message;
    EXPECT_EQ(index->lookup(48.85f, 2.35f).code, "FR");
    EXPECT_EQ(index->lookup(-21.1f, 55.5f).code, "RE");
    // The bundled GeoJSON goes through the other reader, so it is parsed separately to show that
    // it too loads and places the same point in Paris in France.
    auto coarse = geo::GeoIndex::from_geojson(geo::bundled_country_geojson());
    ASSERT_TRUE(coarse) << coarse.error().message;
    EXPECT_EQ(coarse->lookup(48.85f, 2.35f).code, "FR");
}

} // namespace
