// A point within 0.000001 of (0, 0) is a device without a fix: no country, no city label and no
// distance at ingest, in the start-up repairs, "/travel" and "/recap"; its coordinates stay.
#include "desktop/geography/null_island_places.hpp"

#include "core/tests/support/detection_store.hpp"
#include "desktop/ingest/ingest_frame.hpp"
#include "desktop/server/backfills.hpp"
#include "desktop/tests/detections/detections_fixture.hpp"
#include "desktop/tests/ingest/ingest_fixture.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace null_island_test {

using testing_support::add_detection;
using testing_support::add_photo;

const std::string MAGPIE = testing_support::sample_candidates(1);

// Each case goes through ingest_frame as a decoded frame with a position, and the stored row is
// read back from the images table.
TEST(NullIsland, IngestGivesNoCountryAtZeroAndKeepsTheCoordinates) {
    struct Case {
        float lat, lon;
        const char* country; ///< empty: none
    };
    // The second row is off zero by 1e-7, a tenth of the limit, and must count as zero. The third
    // has longitude 0 but latitude 0.5: one zero coordinate alone must not cost a photo its
    // country.
    static const Case cases[] = {
        {0.0f, 0.0f, ""},
        {0.0f, 1e-7f, ""},
        {0.5f, 0.0f, "Ghana"},
    };
    server_tests::test_home();
    ingest_fixture::Store store;
    // Without the index no country could be found, and the two empty expectations would prove
    // nothing.
    ASSERT_TRUE(store.app().geo_index);
    store.sql("INSERT INTO sessions (id, catalog, image_count) VALUES (7, 'src', 0)");
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        // Built anew in each pass because ingest_frame takes it by std::move.
        server::AcquiredFrame frame;
        frame.rgba = ingest_fixture::rgba_of(900, 600);
        frame.width = 900;
        frame.height = 600;
        frame.meta.lat = cases[i].lat;
        frame.meta.lon = cases[i].lon;
        const std::string id = "gps-" + std::to_string(i);
        server::ingest_frame(store.state(), "src", 7, id, std::move(frame), {}, 800, id, 0,
                             std::nullopt);
        // COALESCE turns a NULL country into the empty text used in the table of cases.
        const db::QueryResult row = store.sql(
            "SELECT COALESCE(country, ''), CAST(lat AS DOUBLE), CAST(lon AS DOUBLE) FROM images "
            "WHERE lr_id = ?",
            {id});
        ASSERT_EQ(row.row_count(), 1u) << id;
        EXPECT_EQ(row.get_text(0, 0), cases[i].country) << id;
        // The tolerance is a few units in the last place and shrinks with the value, so 1e-7
        // stored as 0 would still fail.
        EXPECT_FLOAT_EQ(float(*row.get_double(0, 1)), cases[i].lat) << id;
        EXPECT_FLOAT_EQ(float(*row.get_double(0, 2)), cases[i].lon) << id;
    }
}

// Photos stored by an older version: the start-up pass clears what (0, 0) was given, the
// repairs give nothing back, and the reports neither list nor measure it.
TEST(NullIsland, StartUpClearsStoredPlacesAndTheReportsLeaveThePointOut) {
    // The rows are inserted directly rather than through ingest, which would give the points at
    // zero no country to clear.
    detections_tests::Store store([](db::Connection& conn) {
        // Every photo gets one detection with the same candidates. The city is "Somewhere" unless
        // nullptr is passed, which stores NULL.
        auto photo = [&](const char* id, double lat, double lon, const char* country,
                         const char* code, bool manual, const char* city = "Somewhere") {
            add_detection(conn,
                          add_photo(conn, {{"lr_id", id},
                                           {"lat", lat},
                                           {"lon", lon},
                                           {"country", country},
                                           {"country_code", code},
                                           {"geo_city", city ? db::Param(std::string(city))
                                                             : db::Param(nullptr)},
                                           {"location_manual", manual},
                                           {"captured_at", "2024-05-01 10:00:00"}}),
                          {{"candidates", MAGPIE}});
        };
        photo("home-1", 48.0, 2.0, "France", "FR", false);
        photo("home-2", 48.0, 2.0, "France", "FR", false);
        // Home stays France, ahead of the three Kenya photos below.
        photo("home-3", 48.0, 2.0, "France", "FR", false);
        photo("home-4", 48.0, 2.0, "France", "FR", false);
        // Ghana is the country the index once gave to (0, 0); Kenya came with its photos.
        photo("zero", 0.0, 0.0, "Ghana", "GH", false);
        photo("tiny", 0.0, 1e-7, "Ghana", "GH", false);
        photo("half", 0.5, 0.0, "Ghana", "GH", false);
        // The same place as "given" but set by hand: the manual flag alone must save its city.
        photo("by-hand", 0.0, 0.0, "Kenya", "KE", true);
        photo("given", 0.0, 0.0, "Kenya", "KE", false);
        photo("given-no-city", 0.0, 0.0, "Kenya", "KE", false, nullptr);
    });
    // Capturing starts just before the repairs and stops right after them, so the text searched is
    // what they print.
    testing::internal::CaptureStderr();
    server::run_startup_repairs(store.state());
    const std::string err = testing::internal::GetCapturedStderr();
    // The three are "zero" and "tiny", which lose country, code and city, and "given", which loses
    // only its city. "half" lies outside the limit, "by-hand" is manual, and "given-no-city" has
    // nothing left to clear, so none of them is counted.
    EXPECT_NE(err.find("[wrenlo] geo repair (0, 0): cleared the place of 3 photo(s)\n"),
              std::string::npos)
        << err;

    struct Case {
        const char* id;
        const char* place; ///< country|code|city, empty parts for NULL
        double lat, lon;
    };
    static const Case cases[] = {
        {"zero", "||", 0.0, 0.0},
        {"tiny", "||", 0.0, 1e-7},
        {"half", "Ghana|GH|Somewhere", 0.5, 0.0},
        {"by-hand", "Kenya|KE|Somewhere", 0.0, 0.0},
        {"given", "Kenya|KE|", 0.0, 0.0},
        {"given-no-city", "Kenya|KE|", 0.0, 0.0},
    };
    for (const Case& c : cases) {
        // The writer is locked anew for each row and let go at the end of the pass, so it is not
        // held during the requests below.
        auto writer = store.app().db.writer.lock();
        const auto found = writer->execute(
            "SELECT COALESCE(country, '') || '|' || COALESCE(country_code, '') || '|' || "
            "COALESCE(geo_city, ''), CAST(lat AS DOUBLE), CAST(lon AS DOUBLE) FROM images "
            "WHERE lr_id = ?",
            {c.id});
        ASSERT_TRUE(found) << found.error().message;
        const db::QueryResult& rows = *found;
        ASSERT_EQ(rows.row_count(), 1u) << c.id;
        EXPECT_EQ(rows.get_text(0, 0), c.place) << c.id;
        EXPECT_FLOAT_EQ(float(*rows.get_double(0, 1)), float(c.lat)) << c.id;
        EXPECT_FLOAT_EQ(float(*rows.get_double(0, 2)), float(c.lon)) << c.id;
    }

    const auto travel = nlohmann::json::parse(store.get("/travel").body, nullptr, false);
    // France, Ghana through "half" alone, and Kenya through its three photos. "zero" and "tiny"
    // have lost their country and add none.
    EXPECT_EQ(travel["countries"], 3) << travel.dump();
    ASSERT_EQ(travel["places"].size(), 3u) << travel.dump();
    // All Kenya photos lie at (0, 0), so the report has to fall back on the centroid of the
    // country.
    const auto kenya = store.app().geo_index->centroid_for("KE", "Kenya");
    ASSERT_TRUE(kenya);
    for (const auto& place : travel["places"]) {
        if (place["name"] == "Ghana") {
            EXPECT_EQ(place["lat"], 0.5) << "only the photo with a position places Ghana";
        } else if (place["name"] == "Kenya") {
            EXPECT_EQ(place["lat"], kenya->lat) << "placed by its country, not by (0, 0)";
            EXPECT_EQ(place["lon"], kenya->lon);
        }
    }
    // This relies on France being home. From there the middle of Kenya is about 57 degrees of arc
    // away, and the Ghana photo at latitude 0.5 about 47.
    EXPECT_EQ(travel["furthest"]["place"], "Kenya") << travel.dump();

    // All photos were captured in May 2024, so this year takes in every one of them.
    const auto recap = nlohmann::json::parse(store.get("/recap?year=2024").body, nullptr, false);
    EXPECT_EQ(recap["stats"]["countries"], 3) << recap.dump();

    // Once done, the pass stays done.
    auto cleared = [&] {
        // The lock lives only inside the lambda; the count is returned and the writer released
        // before the checks.
        auto writer = store.app().db.writer.lock();
        return server::clear_null_island_places(writer.conn(), *store.app().geo_index);
    }();
    ASSERT_TRUE(cleared);
    // Zero means that no photo still qualifies: "given" has kept its country but now looks like
    // "given-no-city", which was not counted the first time either.
    EXPECT_EQ(*cleared, 0);
}

} // namespace null_island_test
