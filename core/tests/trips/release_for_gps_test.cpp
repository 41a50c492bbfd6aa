// A trip placement yields to the photo's own GPS position.
#include "core/trips/release_for_gps.hpp"

#include "core/tests/trips/trips_fixture.hpp"
#include "core/trips/placement.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace release_for_gps_test {

using trips_fixture::Store;

// Checks when a photo placed by a trip gives that placement up for a GPS position of its own. Each
// case places a photo through trips::apply, offers a position to release_for_gps and then reads
// the row back. On release the new point is stored and the saved place returns; otherwise the
// placement has to stay as it was.
TEST(TripsReleaseForGps, OnlyPlacedPhotosWithAUsablePosition) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* lr_id;
        std::optional<float> lat, lon;
        bool released;
    };
    // Both values must be present, be numbers and lie within 90 and 180 degrees, limits included.
    // Only the exact pair 0, 0 is refused; 0 with 0.5 is a real position. A photo that is not
    // placed and a key that does not exist give false, not an error.
    const Case cases[] = {
        {"placed", 48.5f, 2.25f, true},
        {"placed", 0.0f, 0.0f, false}, // a device without a fix: no position
        {"placed", 0.0f, 0.5f, true},
        {"placed", -90.0f, 180.0f, true},
        {"placed", std::nullopt, 2.25f, false},
        {"placed", 48.5f, std::nullopt, false},
        {"placed", 90.5f, 2.25f, false},
        {"placed", 48.5f, -180.5f, false},
        {"placed", nan, 2.25f, false},
        {"free", 48.5f, 2.25f, false},
        {"ghost", 48.5f, 2.25f, false},
    };
    for (const Case& c : cases) {
        // -999 only marks a missing value in the trace; the call gets the empty optional.
        SCOPED_TRACE(std::string(c.lr_id) + " " + std::to_string(c.lat.value_or(-999)) + " " +
                     std::to_string(c.lon.value_or(-999)));
        Store store;
        const std::int64_t placed = store.photo({{"lr_id", "placed"},
                                                 {"captured_at", "2025-12-05 10:00:00"},
                                                 {"location", "Camargue"},
                                                 {"country", "France"},
                                                 {"country_code", "FR"}});
        // Captured in 2024, outside the trip, so the run below leaves it unplaced.
        store.photo({{"lr_id", "free"}, {"captured_at", "2024-01-01 10:00:00"}});
        store.trip({"2025-12-01", "2025-12-21", "Etosha", -19.0, 16.0, 25000, "Namibia", "NA"});
        ASSERT_TRUE(trips::apply(store.db.conn, trips::ApplyAll{}));
        // Added after the placement, which would itself have cleared the candidates. A NULL found
        // later can therefore come only from the release.
        testing_support::add_detection(store.db.conn, placed, {{"candidates_geo", "[]"}});

        auto released = trips::release_for_gps(store.db.conn, c.lr_id, c.lat, c.lon);
        // A refusal is still a successful call that carries false.
        ASSERT_TRUE(released) << released.error().message;
        EXPECT_EQ(*released, c.released);
        if (c.released) {
            EXPECT_EQ(store.column("placed", "trip_id"), "NULL");
            // The 32-bit values are stored unchanged.
            const std::string point = "lat = CAST(" + std::to_string(*c.lat) +
                                      " AS REAL) AND lon = CAST(" + std::to_string(*c.lon) +
                                      " AS REAL)";
            // column() is given an SQL condition in place of a column name. Casting to REAL
            // compares in 32 bits; a wider type could differ in the last digits.
            EXPECT_EQ(store.column("placed", point), "true");
            EXPECT_EQ(store.column("placed", "location"), "Camargue");
            EXPECT_EQ(store.column("placed", "country_code"), "FR");
            EXPECT_EQ(store.column("placed", "location_manual"), "false");
            EXPECT_EQ(store.column("placed", "pre_trip_location"), "NULL");
            EXPECT_EQ(database_test::scalar(store.db.conn, "SELECT candidates_geo FROM detections"),
                      "NULL");
        } else {
            EXPECT_EQ(store.column("placed", "location"), "NULL"); // placed: named by its label
            EXPECT_NE(store.column("placed", "trip_id"), "NULL");
            EXPECT_EQ(database_test::scalar(store.db.conn, "SELECT candidates_geo FROM detections"),
                      "[]");
        }
    }
}

TEST(TripsReleaseForGps, FailureIsReturned) {
    auto db = database_test::open_memory_db(); // no schema
    // Missing tables must come back as an error, unlike the unknown key above, which is a plain
    // false.
    auto released = trips::release_for_gps(db.conn, "p", 1.0f, 2.0f);
    ASSERT_FALSE(released);
    EXPECT_EQ(released.error().code, Errc::database);
}

} // namespace release_for_gps_test
