// Trip place resolution: radius and point checks, countries by name, alias and code, cities
// with or without their country, and the refusals.
#include "core/trips/resolve_place.hpp"

#include <gtest/gtest.h>

namespace resolve_place_test {

// The index is a function-local static, so the bundled data is loaded on the first call and later
// calls return the same object. A failed load is recorded as a test failure, and an empty index
// takes its place so that the reference still has an object behind it.
const geo::GeoIndex& countries() {
    static const geo::GeoIndex index = [] {
        auto loaded = geo::load_bundled();
        // EXPECT rather than ASSERT: the lambda returns a value, and a fatal gtest assertion needs
        // a function that returns void.
        EXPECT_TRUE(loaded) << loaded.error().message;
        return loaded ? std::move(*loaded) : geo::GeoIndex({});
    }();
    return index;
}

// Paris in France only; no Etosha and no Paris in the United States.
const geo::CityIndex& cities() {
    // Fields are separated by tabs: name, latitude, longitude and country code come first. The
    // expected coordinates in the tests below repeat these literals, so a change here must be made
    // there too.
    static const geo::CityIndex index =
        geo::CityIndex::from_tsv("Paris\t48.8566\t2.3522\tFR\t2100000\n"
                                 "Windhoek\t-22.5594\t17.0832\tNA\t270000\n");
    return index;
}

TEST(TripsResolvePlace, TextForms) {
    // The expected name and centre of a country come from the index itself, so the table does not
    // depend on the exact coordinates in the bundled data. Both codes must exist there, as the
    // results are dereferenced unchecked.
    const geo::CountryPoint kenya = *countries().resolve_country("KE");
    const geo::CountryPoint namibia = *countries().resolve_country("NA");
    struct Case {
        const char* text;
        std::string place;
        trips::Precision precision;
        std::string code;
        double lat, lon;
        std::int64_t accuracy_m;
    };
    // A bare country in any spelling yields the index's own name: " Kenia " becomes the name
    // stored for KE. Text with a second part keeps the label as typed. "Etosha, Namibie" has no
    // match among the cities, so it falls back to the centre of Namibia with country precision and
    // 500000 m, where a city match gives 25000 m.
    const Case cases[] = {
        {"Kenya", kenya.name, trips::Precision::country, "KE", kenya.lat, kenya.lon, 500000},
        {" Kenia ", kenya.name, trips::Precision::country, "KE", kenya.lat, kenya.lon, 500000},
        {"KE", kenya.name, trips::Precision::country, "KE", kenya.lat, kenya.lon, 500000},
        {"Paris (France)", "Paris (France)", trips::Precision::city, "FR", 48.8566, 2.3522, 25000},
        {"Paris, France", "Paris, France", trips::Precision::city, "FR", 48.8566, 2.3522, 25000},
        {"Paris", "Paris", trips::Precision::city, "FR", 48.8566, 2.3522, 25000},
        {"Etosha, Namibie", "Etosha, Namibie", trips::Precision::country, "NA", namibia.lat,
         namibia.lon, 500000},
        {"(Namibie)", "(Namibie)", trips::Precision::country, "NA", namibia.lat, namibia.lon,
         500000},
        {"Windhoek (Namibia)", "Windhoek (Namibia)", trips::Precision::city, "NA", -22.5594,
         17.0832, 25000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The three empty values are latitude, longitude and radius, so the accuracy checked below
        // is the default for the precision that was reached.
        auto place = trips::resolve_place(c.text, std::nullopt, std::nullopt, std::nullopt,
                                          countries(), cities());
        ASSERT_TRUE(place) << trips::error_code(place.error());
        EXPECT_EQ(place->place, c.place);
        EXPECT_EQ(place->precision, c.precision);
        EXPECT_EQ(place->country_code, c.code);
        EXPECT_DOUBLE_EQ(place->lat, c.lat);
        EXPECT_DOUBLE_EQ(place->lon, c.lon);
        EXPECT_EQ(place->accuracy_m, c.accuracy_m);
    }
}

TEST(TripsResolvePlace, PointsRadiiAndRefusals) {
    const std::optional<double> none;
    struct Case {
        const char* name;
        const char* text;
        std::optional<double> lat, lon, radius;
        // Empty means that the call must succeed. When it is set, place and accuracy_m are not
        // compared.
        std::optional<trips::TripError> refused;
        std::string place;
        std::int64_t accuracy_m;
    };
    // Radii are given in kilometres and stored as whole metres: 1.2345 km is 1234.5 m and becomes
    // 1235. The limit of 20000 km is itself allowed. "radius first" carries both a bad radius and
    // the refused point 0,0, and expects bad_radius, which fixes the order of the two checks. A
    // latitude of 0 alone is valid: 0,10 lies in Gabon, and the empty text is filled with that
    // country's name.
    const Case cases[] = {
        {"ke is no code", "ke", none, none, none, trips::TripError::unknown_place, "", 0},
        {"no such city", "Paris, Texas", none, none, none, trips::TripError::unknown_place, "", 0},
        {"nothing", "  ", none, none, none, trips::TripError::missing_place, "", 0},
        {"zero point", "", 0.0, 0.0, none, trips::TripError::bad_coordinates, "", 0},
        {"lat alone", "", 10.0, none, none, trips::TripError::bad_coordinates, "", 0},
        {"lon alone", "Kenya", none, 10.0, none, trips::TripError::bad_coordinates, "", 0},
        {"lat out of range", "", 90.5, 10.0, none, trips::TripError::bad_coordinates, "", 0},
        {"radius zero", "Kenya", none, none, 0.0, trips::TripError::bad_radius, "", 0},
        {"radius first", "", 0.0, 0.0, -1.0, trips::TripError::bad_radius, "", 0},
        {"radius too large", "Kenya", none, none, 20000.5, trips::TripError::bad_radius, "", 0},
        {"on the equator", "", 0.0, 10.0, none, std::nullopt, "Gabon", 25000},
        {"typed label kept", "Camp", -19.2, 15.9, 30.0, std::nullopt, "Camp", 30000},
        {"radius rounded", "Kenya", none, none, 1.2345, std::nullopt, "Kenya", 1235},
        {"largest radius", "Kenya", none, none, 20000.0, std::nullopt, "Kenya", 20000000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto place = trips::resolve_place(c.text, c.lat, c.lon, c.radius, countries(), cities());
        if (c.refused) {
            ASSERT_FALSE(place);
            EXPECT_EQ(place.error(), *c.refused);
            // A refused result holds no place, so the comparisons below must not be reached.
            continue;
        }
        ASSERT_TRUE(place) << trips::error_code(place.error());
        EXPECT_EQ(place->place, c.place);
        EXPECT_EQ(place->accuracy_m, c.accuracy_m);
    }
    // A point without a radius has its own precision, and its country code comes from the
    // coordinates, since "Camp" names no country.
    auto camp = trips::resolve_place("Camp", -19.2, 15.9, std::nullopt, countries(), cities());
    ASSERT_TRUE(camp);
    EXPECT_EQ(camp->precision, trips::Precision::point);
    EXPECT_EQ(camp->country_code, "NA");
    EXPECT_DOUBLE_EQ(camp->lat, -19.2);
}

} // namespace resolve_place_test
