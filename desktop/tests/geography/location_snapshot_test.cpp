// Location snapshots read from JSON: the one required key, the three-part pre-trip place, and
// the round trip through the JSON written for "previous".
#include "desktop/geography/location_snapshot.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace location_snapshot_test {

// Each row is parsed and read on its own, then one fully filled snapshot is written to text and
// read back, so reader and writer are held to the same keys.
TEST(LocationSnapshot, ReadFromJson) {
    struct Case {
        const char* name;
        const char* json;
        bool reads;
        // Rows that leave this out expect three empty parts, so an absent or null "preTrip" must
        // read as three nullopt. A refused row never reaches the comparison.
        std::array<std::optional<std::string>, 3> pre_trip = {};
    };
    const Case cases[] = {
        {"only manual", R"({"manual":false})", true},
        {"nulls and unknown keys", R"({"manual":true,"lat":null,"preTrip":null,"x":1})", true},
        {"pre-trip place",
         R"({"manual":true,"preTrip":["Home",null,"FR"]})",
         true,
         {"Home", std::nullopt, "FR"}},
        {"manual missing", R"({"lat":1,"lon":2})", false},
        {"manual not a boolean", R"({"manual":1})", false},
        {"pre-trip of two", R"({"manual":true,"preTrip":["a","b"]})", false},
        {"pre-trip with a number", R"({"manual":true,"preTrip":["a",1,"c"]})", false},
        {"text latitude", R"({"manual":true,"lat":"48"})", false},
        {"fractional accuracy", R"({"manual":true,"accuracyM":1.5})", false},
        {"not an object", R"([true])", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto read = server::location_snapshot_from_json(nlohmann::json::parse(c.json));
        // Fatal on purpose: a mismatch ends the whole test, the remaining rows and the round trip
        // included.
        ASSERT_EQ(read.has_value(), c.reads);
        if (read) {
            EXPECT_EQ(read->pre_trip, c.pre_trip);
        }
    }

    server::LocationSnapshot full;
    // Halves and quarters are exact in binary, so the dump shows them without rounding digits.
    full.lat = -19.5;
    full.lon = 16.25;
    full.location = "Etosha";
    full.country = "Namibia";
    full.country_code = "NA";
    full.accuracy_m = 25000;
    full.manual = true;
    full.trip_id = 7;
    full.pre_trip = {"Home", "France", "FR"};
    // ordered_json keeps the order of insertion, so the text below pins the key order too; plain
    // json would sort the keys.
    const nlohmann::ordered_json written = server::location_snapshot_json(full);
    EXPECT_EQ(
        written.dump(),
        R"({"lat":-19.5,"lon":16.25,"location":"Etosha","country":"Namibia","countryCode":"NA","accuracyM":25000,"manual":true,"tripId":7,"preTrip":["Home","France","FR"]})");
    auto back = server::location_snapshot_from_json(nlohmann::json::parse(written.dump()));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, full);
}

} // namespace location_snapshot_test
