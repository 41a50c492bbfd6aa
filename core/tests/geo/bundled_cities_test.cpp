// The built-in cities table: small countries and territories, whose capital is their only place,
// still have a place to name a photo by.
#include "core/geo/city_index.hpp"
#include "core/geo/place_label.hpp"

#include <gtest/gtest.h>

namespace {

TEST(BundledCities, SmallCapitalsAreNamedPlaces) {
    struct Case {
        const char* name;
        const char* cc;
        double lat;
        double lon;
    };
    const Case cases[] = {
        {"Nuuk", "GL", 64.18, -51.72},     {"Longyearbyen", "SJ", 78.22, 15.65},
        {"Tórshavn", "FO", 62.01, -6.77},  {"Stanley", "FK", -51.69, -57.86},
        {"Vaduz", "LI", 47.14, 9.52},      {"San Marino", "SM", 43.94, 12.45},
        {"Hamilton", "BM", 32.29, -64.78},
    };
    const geo::CityIndex& index = geo::CityIndex::bundled();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto found = index.find_by_name(c.name, c.cc);
        if (!found) {
            ADD_FAILURE() << "no place named " << c.name << " in " << c.cc;
            continue;
        }
        EXPECT_EQ(found->cc, c.cc);
        EXPECT_NEAR(found->lat, c.lat, 0.05);
        EXPECT_NEAR(found->lon, c.lon, 0.05);
    }
}

TEST(BundledCities, PhotoNearNuukIsLabelledNuuk) {
    // About 2 km south-west of the town centre.
    auto label = geo::city_label(geo::CityIndex::bundled(), 64.17, -51.75, "Greenland");
    ASSERT_TRUE(label);
    EXPECT_EQ(*label, "Nuuk, Greenland");
}

} // namespace
