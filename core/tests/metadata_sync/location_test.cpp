// Writable location of hand-set places and its XMP values.
#include "core/metadata_sync/location.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace location_test {

using metadata_sync::LocationFacts;

// Checks which parts of a hand-set place are written as metadata, and in which text form. A table
// feeds LocationFacts to location_values and compares the four results by position, so their order
// is part of the contract. Coordinates are expected as degrees, a comma, minutes with six decimals
// and a hemisphere letter, while country and code are trimmed and the code is upper-cased.
// Property names and lightroom_location are checked after the loop.
TEST(Location, WritableParts) {
    struct Case {
        const char* name;
        LocationFacts facts;
        std::vector<std::optional<std::string>> values; // lat, lon, country, code
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // For -33.8688 the whole degrees are 33, the minutes 0.8688 × 60 = 52.128, and the sign turns
    // into S. For 10.99999999999 the minutes would print as 60.000000, so the expected text
    // carries them into the degrees and reads 11,0.000000N.
    const Case cases[] = {
        {"precise manual", {-33.8688, 151.2093, "Australia", "au", true, false},
         {"33,52.128000S", "151,12.558000E", "Australia", "AU"}},
        {"coarse manual", {46.0, 2.0, " France ", "fr ", true, true}, {std::nullopt, std::nullopt, "France", "FR"}},
        {"manual without country", {48.8584, -0.5, std::nullopt, " ", true, false},
         {"48,51.504000N", "0,30.000000W", std::nullopt, std::nullopt}},
        {"trip or not by hand", {48.8584, 2.29, "France", "FR", false, false},
         {std::nullopt, std::nullopt, std::nullopt, std::nullopt}},
        {"not finite", {nan, 2.0, "France", std::nullopt, true, false}, {std::nullopt, std::nullopt, "France", std::nullopt}},
        {"minutes carry", {10.99999999999, 0.0, std::nullopt, std::nullopt, true, false},
         {"11,0.000000N", "0,0.000000E", std::nullopt, std::nullopt}},
    };
    for (const Case& c : cases) {
        const auto values = metadata_sync::location_values(c.facts);
        // ASSERT leaves the test here on a wrong size, so the loop below cannot index past the
        // end.
        ASSERT_EQ(values.size(), 4u) << c.name;
        for (std::size_t i = 0; i < 4; ++i)
            EXPECT_EQ(values[i].value, c.values[i]) << c.name << " #" << i;
    }
    // Default facts are enough here: each entry must carry its property even when it has no value
    // to write.
    const auto values = metadata_sync::location_values({});
    EXPECT_EQ(values[0].property, "exif:GPSLatitude");
    EXPECT_EQ(values[2].namespace_decl, "xmlns:photoshop=\"http://ns.adobe.com/photoshop/1.0/\"");
    EXPECT_EQ(values[3].property, "Iptc4xmpCore:CountryCode");
    const auto place = metadata_sync::lightroom_location({1.5, 2.5, std::nullopt, "fr", true, false});
    EXPECT_TRUE(place.gps);
    EXPECT_EQ(place.lat, 1.5);
    EXPECT_EQ(place.country_code, "FR");
}

} // namespace location_test
