// The place of a photo for the geographic prior: its own point, a town its location names, or
// its country's representative point.
#include "core/photo_place/place_facts.hpp"

#include <gtest/gtest.h>

namespace {

// France and Germany as rectangles (delta-encoded thousandths of a degree).
const char* const kCountries = "France\tFR\t0\t0\t0,45000;5000,0;0,5000;-5000,0;0,-5000\n"
                               "Germany\tDE\t0\t0\t7000,48000;6000,0;0,5000;-6000,0;0,-5000\n";
// Each row gives a town's name, latitude, longitude and country code, then one more number. The
// two towns lie in different countries, so a case can name a town outside the photo's country.
const char* const kCities = "Lyon\t45.76\t4.84\tFR\t500000\n"
                            "Berlin\t52.52\t13.40\tDE\t3500000\n";

TEST(PriorPlace, OwnPointTownOrCountry) {
    const geo::GeoIndex countries = *geo::GeoIndex::from_tsv(kCountries);
    const geo::CityIndex cities = geo::CityIndex::from_tsv(kCities);
    const auto france = countries.resolve_country("FR");
    ASSERT_TRUE(france);
    struct Expected {
        double lat, lon;
        // A point of the photo's own keeps its given accuracy, here 30; a matched town is expected
        // with 25000 and a country point with 500000.
        std::optional<std::int64_t> accuracy;
    };
    struct Case {
        const char* what;
        // The braces below fill latitude, longitude, accuracy, country code, country name and
        // location, in that order; {} leaves a field empty.
        photo_place::PlaceFacts facts;
        std::optional<Expected> expected;
    };
    // The coordinates come from the index itself, so the cases hold wherever it puts the
    // representative point inside France; only the accuracy is written out.
    const Expected france_point{france->lat, france->lon, 500000};
    const Case cases[] = {
        {"own point", {46.0, 3.0, 30, "DE", "Germany", "Berlin"}, Expected{46.0, 3.0, 30}},
        {"a point at 0, 0 falls back to the country texts",
         {0.0, 0.0, {}, {}, "France", {}},
         france_point},
        {"the country name wins over a differing code",
         {{}, {}, {}, "DE", "France", {}},
         france_point},
        {"a code alone, any case", {{}, {}, {}, " fr ", {}, {}}, france_point},
        {"a known town of the country",
         {{}, {}, {}, {}, "France", "lyon"},
         Expected{45.76, 4.84, 25000}},
        {"a town of another country", {{}, {}, {}, "FR", {}, "Berlin"}, france_point},
        {"an unknown location", {{}, {}, {}, "FR", {}, "Nowhere"}, france_point},
        {"an unknown country", {{}, {}, {}, "ZZ", "Atlantis", {}}, std::nullopt},
        {"a location alone", {{}, {}, {}, {}, {}, "Lyon"}, std::nullopt},
        {"nothing", {}, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto place = photo_place::prior_place(c.facts, &countries, cities);
        ASSERT_EQ(place.has_value(), c.expected.has_value()) << c.what;
        // The assertion above has shown that both sides are filled or both empty, so from here on
        // c.expected can be dereferenced.
        if (!place) continue;
        EXPECT_DOUBLE_EQ(place->lat(), c.expected->lat) << c.what;
        EXPECT_DOUBLE_EQ(place->lon(), c.expected->lon) << c.what;
        EXPECT_EQ(place->accuracy_m(), c.expected->accuracy) << c.what;
    }
    // Without a country index only the photo's own point counts.
    const photo_place::PlaceFacts texts{{}, {}, {}, "FR", "France", "Lyon"};
    // The city table is still passed, and a French town was found in it above, so the empty result
    // comes from the null country index.
    EXPECT_FALSE(photo_place::prior_place(texts, nullptr, cities));
}

} // namespace
