// The city index and the choice of the label place: scoring rules, the antimeridian, names
// across accents and the reading of cities tables.
#include "core/geo/city_index.hpp"

#include "core/geo/mappable.hpp"
#include "core/geo/place_label.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace {

// Degrees of latitude for `km` kilometres along a meridian (sphere of diameter 12742 km).
double north(double km) {
    // Kilometres divided by the length of one degree: 6371 * π / 180 = 111.19 km, so 10 km is
    // about 0.0899 degrees. The radius has to agree with the one used by geo::distance_km, or
    // cases near a distance limit would shift.
    return km / (12742.0 / 2 * 0.017453292519943295);
}

// The country is fixed, so the scoring cases differ only in distance, population and the section
// flag.
geo::City place(const char* name, double lat, double lon, std::uint32_t population,
                bool section = false) {
    return geo::City{name, "FR", lat, lon, population, section};
}

TEST(PickPlace, ScoringRules) {
    const double lat = 45.0, lon = 5.0;
    struct Case {
        const char* what;
        std::vector<geo::City> candidates;
        std::optional<std::string> expected;
    };
    // Candidates lie due north or south of the point, so the distances written here hold at any
    // latitude. They sit on either side of the limits: 12 and 14 km are within 15, 20 km is
    // accepted only as a town with nothing nearer, and 45 km is too far even for 900000 people.
    const Case cases[] = {
        {"a near village beats a town outside its urban disc",
         {place("Town", lat + north(10), lon, 50000), place("Village", lat - north(2), lon, 300)},
         "Village"},
        {"a town 20 km away when nothing lies within 15 km",
         {place("Town", lat + north(20), lon, 40000)},
         "Town"},
        {"45 km from everything", {place("Far", lat + north(45), lon, 900000)}, std::nullopt},
        {"inside a big city's disc the city, not a suburb",
         {place("Suburb", lat + north(1), lon, 8000),
          place("City", lat - north(0.5), lon, 2000000)},
         "City"},
        {"a section is not a village",
         {place("Quarter", lat + north(1), lon, 5000, true),
          place("Town", lat + north(8), lon, 30000)},
         "Town"},
        {"any place within 15 km when no big one",
         {place("Hamlet", lat + north(12), lon, 0), place("Bourg", lat + north(14), lon, 900)},
         "Bourg"},
        {"no candidates", {}, std::nullopt},
    };
    for (const Case& c : cases) {
        auto chosen = geo::pick_place(c.candidates, lat, lon);
        EXPECT_EQ(chosen ? std::optional(chosen->name) : std::nullopt, c.expected) << c.what;
    }
    // The only candidate stands exactly on the valid point and would win there, so an empty answer
    // can only come from the bad latitude or the NaN.
    const std::vector<geo::City> one{place("Here", lat, lon, 1000)};
    EXPECT_FALSE(geo::pick_place(one, 91, lon));
    EXPECT_FALSE(geo::pick_place(one, lat, std::numeric_limits<double>::quiet_NaN()));
}

// Each row tests one reading rule: two spellings that fold to the same name, a typographic
// apostrophe, a plus sign with a CR line end, three unusable populations, a latitude that is not a
// number, and a row without a country.
const char* const kTable = "# cities\n"
                           "Saint-Étienne\t45.4339\t4.39\tFR\t171057\n"
                           "Saint-Etienne\t48.0\t7.0\tFR\t500\n"
                           "L’Aquila\t42.35\t13.39\tIT\t68503\n"
                           "Levuka\t-16.0\t-179.9\tFJ\t+1200\r\n"
                           "Minus\t10\t10\tXX\t-5\n"
                           "Letters\t11\t11\tXX\tabc\n"
                           "Bare\t12\t12\tXX\n"
                           "Broken\tnorth\t12\tXX\t10\n"
                           "Short\t1\t2\n";

TEST(CityIndex, NearestNamesAndReading) {
    const geo::CityIndex index = geo::CityIndex::from_tsv(kTable);
    // From 179.9 to -179.9 is 0.2 degrees across the antimeridian, about 21.4 km at this latitude.
    // It is therefore found within 40 km and not within 10; without wrapping the gap would be
    // 359.8 degrees.
    auto wrapped = index.nearest(-16.0, 179.9, 40);
    ASSERT_TRUE(wrapped);
    EXPECT_EQ(wrapped->name, "Levuka");
    EXPECT_EQ(wrapped->population, 1200u);
    EXPECT_FALSE(index.nearest(-16.0, 179.9, 10));
    EXPECT_FALSE(index.nearest(91, 0, 40));

    struct Case {
        const char* name;
        std::optional<std::string_view> cc;
        std::optional<double> lat;
    };
    // Names match regardless of case, accents and apostrophe style, and the larger population
    // settles a tie. A country code narrows the search in either case, so a matching name under
    // "DE" finds nothing, and a blank name matches no city.
    const Case cases[] = {
        {"saint-etienne", std::nullopt, 45.4339}, // the bigger of the two spellings
        {"SAINT-ÉTIENNE", "fr", 45.4339},         {"L'Aquila", std::nullopt, 42.35},
        {"Saint-Étienne", "DE", std::nullopt},    {"Nowhere", std::nullopt, std::nullopt},
        {"  ", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        auto found = index.find_by_name(c.name, c.cc);
        EXPECT_EQ(found ? std::optional(found->lat) : std::nullopt, c.lat) << c.name;
    }
    // A negative, non-numeric or absent population counts as 0 and the city is kept.
    for (const char* name : {"Minus", "Letters", "Bare"}) {
        auto found = index.find_by_name(name);
        ASSERT_TRUE(found) << name;
        EXPECT_EQ(found->population, 0u) << name;
    }
    // A bad coordinate or a missing country drops the row without failing the rest of the table.
    EXPECT_FALSE(index.find_by_name("Broken"));
    EXPECT_FALSE(index.find_by_name("Short"));
}

TEST(CityIndex, LabelsAndDistance) {
    const geo::CityIndex index = geo::CityIndex::from_tsv(kTable);
    // The point is about 1 km from the city. The country text is trimmed first, so a blank one
    // adds no comma.
    EXPECT_EQ(geo::city_label(index, 45.44, 4.40, "  "), "Saint-Étienne");
    EXPECT_EQ(geo::city_label(index, 45.44, 4.40, " France "), "Saint-Étienne, France");
    // With no city in reach there is no label at all; the country name alone is not used in its
    // place.
    EXPECT_EQ(geo::city_label(index, 0, 0, "France"), std::nullopt);
    EXPECT_EQ(geo::place_label("Arles", std::nullopt), "Arles");
    EXPECT_EQ(geo::place_label("Arles", "France"), "Arles, France");
    EXPECT_NEAR(geo::distance_km(0, 0, 0, 1), 111.19, 0.01);
    // One degree across the antimeridian must measure the same as one degree anywhere else on the
    // equator.
    EXPECT_NEAR(geo::distance_km(0, 179.5, 0, -179.5), 111.19, 0.01);
    // The built-in table names a point in Paris.
    auto label = geo::city_label(geo::CityIndex::bundled(), 48.8566, 2.3522, "France");
    ASSERT_TRUE(label);
    EXPECT_EQ(*label, "Paris, France");
}

TEST(Mappable, PairNeedsBothInRange) {
    EXPECT_FALSE(geo::mappable_pair(std::nullopt, 2.0));
    // Both limits belong to the valid range: the pole and the -180 meridian are accepted.
    EXPECT_EQ(geo::mappable_pair(90.0, -180.0), (std::pair{90.0, -180.0}));
}

} // namespace
