// The trip routes through the route table: create with its refusals, stages, update and delete
// with the placement that follows, the list, place previews, and the table import.
#include "core/tests/support/wait.hpp"
#include "desktop/geography/trip_places.hpp"
#include "desktop/geography/trips_changed.hpp"
#include "desktop/server/routes.hpp"
#include "desktop/tests/geography/geo_state_fixture.hpp"

#include <nlohmann/json.hpp>

namespace trip_routes_test {

using geo_state_fixture::GeoState;
using geo_state_fixture::Taxonomy;

// A fresh state with its routes for one test. The order of the members matters: the router is
// built from the state in geo, so geo must come first, and it is destroyed last.
struct Bed {
    GeoState geo;
    server::Router router = server::build_router(geo.created.state);
    explicit Bed(Taxonomy taxonomy = Taxonomy::none) : geo(taxonomy) {}
    // The ranking started after a placement ends before the state goes.
    ~Bed() {
        // The body of a destructor runs before the members are destroyed, which is what makes the
        // wait useful. A timeout is reported as a failure but does not stop the destruction.
        EXPECT_TRUE(testing_support::wait_until(
            [] { return server::trips_prior_in_flight() == 0; }));
    }

    // The JSON content type is sent only along with a body, so plain GET calls carry no headers.
    server::Response call(const std::string& method, const std::string& target,
                          const std::string& body = {}) {
        server::Headers headers;
        if (!body.empty()) headers.emplace_back("content-type", "application/json");
        return server_tests::call(router, method, target, headers, body);
    }
    // A wrong status is reported with the request and the answer, and the test goes on. The body
    // is always dumped, so even an empty object is sent as "{}" with its content type. An answer
    // that is not JSON comes back as a discarded value instead of throwing.
    nlohmann::json send(const std::string& method, const std::string& target,
                        const nlohmann::json& body, int status = 200) {
        server::Response response = call(method, target, body.dump());
        EXPECT_EQ(response.status, status)
            << method << " " << target << " " << body.dump() << ": " << response.body;
        return nlohmann::json::parse(response.body, nullptr, false);
    }
    // Gives 0 when the answer has no id, as a refusal does; send has then already reported the
    // status.
    std::int64_t create(const nlohmann::json& body) {
        return send("POST", "/trips", body).value("id", std::int64_t{0});
    }
    nlohmann::json trips() {
        return nlohmann::json::parse(call("GET", "/trips").body, nullptr, false);
    }
};

TEST(TripRoutes, CreateReadsDatesAndPlaces) {
    Bed bed;
    struct Case {
        nlohmann::json body;
        int status;
        std::string answer; // the refusal body, or "start end place accuracy" of the new trip
    };
    // Slashed dates are read day first, so 03/12/2025 is 3 December, and a blank or absent end
    // becomes the start. A radius of 1.2345 km is 1234.5 m and is rounded to 1235. A latitude
    // without a longitude is refused, and so is a radius of zero.
    const Case cases[] = {
        {{{"start", "2025-12-03"}}, 200, "2025-12-03 2025-12-03 null null"},
        {{{"start", "03/12/2025"}, {"end", " "}}, 200, "2025-12-03 2025-12-03 null null"},
        {{{"start", "1er mai 2025"}, {"end", "2025-05-09"}, {"name", " "}},
         200,
         "2025-05-01 2025-05-09 null null"},
        {{{"start", "2025-12-03"}, {"place", "Kenya"}},
         200,
         "2025-12-03 2025-12-03 \"Kenya\" 500000"},
        {{{"start", "2025-12-03"},
          {"place", "Camp"},
          {"lat", -19.2},
          {"lon", 15.9},
          {"radiusKm", 1.2345}},
         200,
         "2025-12-03 2025-12-03 \"Camp\" 1235"},
        {{{"start", "2025-12-10"}, {"end", "2025-12-03"}},
         400,
         R"({"error":"end_before_start","ok":false})"},
        {{{"start", "yesterday"}}, 400, R"({"error":"bad_start","ok":false})"},
        {{{"start", "2025-12-03"}, {"end", "later"}}, 400, R"({"error":"bad_end","ok":false})"},
        {{{"start", "2025-12-03"}, {"lat", 10}}, 400, R"({"error":"bad_coordinates","ok":false})"},
        {{{"start", "2025-12-03"}, {"place", "Kenya"}, {"radiusKm", 0}},
         400,
         R"({"error":"bad_radius","ok":false})"},
        {{{"start", "2025-12-03"}, {"place", "Xyzzyland"}},
         400,
         R"({"error":"unknown_place","ok":false})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body.dump());
        // Uses call rather than send because refusals are compared as raw text, key order
        // included.
        server::Response response = bed.call("POST", "/trips", c.body.dump());
        ASSERT_EQ(response.status, c.status) << response.body;
        if (c.status != 200) {
            EXPECT_EQ(response.body, c.answer);
            continue;
        }
        const nlohmann::json answer = nlohmann::json::parse(response.body);
        // This bed holds no photos, so no new trip can move one.
        EXPECT_EQ(answer["moved"], 0);
        EXPECT_EQ(answer["ok"], true);
        // The trips of earlier rows are in the list as well, so the new one is found by its id.
        for (const nlohmann::json& trip : bed.trips()["trips"])
            if (trip["id"] == answer["id"]) {
                // The place is dumped as JSON, which keeps its quotes and tells the text "Kenya"
                // from a null.
                EXPECT_EQ(trip["start"].get<std::string>() + " " + trip["end"].get<std::string>() +
                              " " + trip["place"].dump() + " " + trip["accuracyM"].dump(),
                          c.answer);
                EXPECT_FALSE(trip.contains("precision"));
            }
    }
    // A start of the wrong type is answered with 422, unlike a text that is not a date, which gets
    // 400 above.
    EXPECT_EQ(bed.call("POST", "/trips", R"({"start":null})").status, 422);
    // One for each row of the table that expects 200; the refused ones have left nothing behind.
    EXPECT_EQ(bed.geo.scalar("SELECT count(*) FROM trips"), "5");
}

// One trip is followed through its life: three photos are stored first, then the trip, its stages,
// an update and the delete each change which place applies to them.
TEST(TripRoutes, StagesUpdateDeleteAndPlacement) {
    Bed bed;
    EXPECT_EQ(bed.trips().dump(), R"({"ok":true,"placed":0,"trips":[]})");
    bed.geo.photo({{"lr_id", "early"}, {"captured_at", "2025-12-02 09:00:00"}});
    bed.geo.photo({{"lr_id", "late"}, {"captured_at", "2025-12-15 09:00:00"}});
    bed.geo.photo(
        {{"lr_id", "gps"}, {"captured_at", "2025-12-15 09:00:00"}, {"lat", 1.0}, {"lon", 2.0}});
    const nlohmann::json first = bed.send(
        "POST", "/trips", {{"start", "2025-12-01"}, {"end", "2025-12-21"}, {"place", "Kenya"}});
    // All three photos fall within the dates, but "gps" has its own coordinates and is left alone.
    EXPECT_EQ(first["moved"], 2);
    const std::int64_t trip = first["id"];
    // The stage covers 15 December, so "late" passes from the trip's Kenya to Namibia.
    const std::int64_t stage = bed.create(
        {{"start", "2025-12-14"}, {"end", "2025-12-16"}, {"place", "Namibia"}, {"parentId", trip}});
    bed.create({{"start", "2025-12-01"}, {"end", "2025-12-02"}, {"parentId", trip}});
    EXPECT_EQ(bed.geo.scalar("SELECT country_code FROM images WHERE lr_id = 'late'"), "NA");

    // Refused links leave no new trip behind.
    const std::string rows = bed.geo.scalar("SELECT count(*) FROM trips");
    // The start lies within the stage's own dates, so the refusal is about the parent: a stage
    // cannot have stages of its own.
    EXPECT_EQ(bed.send("POST", "/trips", {{"start", "2025-12-14"}, {"parentId", stage}}, 400),
              nlohmann::json::parse(R"({"error":"unknown_trip","ok":false})"));
    // The trip ends on 21 December, one day before this stage would.
    EXPECT_EQ(bed.send("POST", "/trips",
                       {{"start", "2025-12-20"}, {"end", "2025-12-22"}, {"parentId", trip}}, 400),
              nlohmann::json::parse(R"({"error":"stage_outside_trip","ok":false})"));
    EXPECT_EQ(bed.geo.scalar("SELECT count(*) FROM trips"), rows);

    const nlohmann::json listed = bed.trips();
    // "early" and "late"; the photo with its own position does not count as placed.
    EXPECT_EQ(listed["placed"], 2);
    // The dates-only stage ends first and lists first; the trip counts its stage's photo.
    EXPECT_EQ(listed["trips"][1]["id"], trip);
    EXPECT_EQ(listed["trips"][1]["placed"], 2);
    // Both stages share days with the trip, yet a stage is no overlap of its own parent.
    EXPECT_EQ(listed["trips"][1]["overlaps"], nlohmann::json::array());

    // An update keeps the stage under its trip; unknown ids are 404.
    EXPECT_EQ(
        bed.send("PUT", "/trips/" + std::to_string(stage),
                 {{"start", "2025-12-10"}, {"end", "2025-12-12"}, {"place", "Namibia"}})["moved"],
        1);
    // The update sent no parentId, so the stored link has to survive. The one photo it moved is
    // "late": 15 December is outside the new dates of 10 to 12 December, and the photo falls back
    // to the trip.
    EXPECT_EQ(bed.geo.scalar("SELECT parent_id FROM trips WHERE id = " + std::to_string(stage)),
              std::to_string(trip));
    const nlohmann::json not_found = nlohmann::json::parse(R"({"error":"not_found","ok":false})");
    // The date is valid, so only the unknown id can be the cause of the refusal.
    EXPECT_EQ(bed.send("PUT", "/trips/999", {{"start", "2025-12-10"}}, 404), not_found);
    EXPECT_EQ(bed.send("DELETE", "/trips/999", nlohmann::json::object(), 404), not_found);
    // An id that is not a number is a bad request, not a missing trip.
    EXPECT_EQ(bed.call("DELETE", "/trips/abc").status, 400);

    // Deleting the trip takes its stages and gives the photos back.
    EXPECT_EQ(bed.send("DELETE", "/trips/" + std::to_string(trip), nlohmann::json::object()),
              nlohmann::json::parse(R"({"moved":2,"ok":true})"));
    EXPECT_EQ(bed.geo.scalar("SELECT count(*) FROM trips"), "0");
    // "gps" is left out of the second condition because its coordinates came with the photo and
    // must outlive the trip.
    EXPECT_EQ(bed.geo.scalar("SELECT count(*) FROM images WHERE trip_id IS NOT NULL OR "
                             "(lat IS NOT NULL AND lr_id <> 'gps')"),
              "0");
}

TEST(TripRoutes, MovedPhotosAreRankedAgainInTheBackground) {
    Bed bed(Taxonomy::with_geo);
    // The detection starts with an empty geographic ranking, "[]", so a later change can only come
    // from the ranking that follows the placement.
    const std::int64_t det = bed.geo.detection(
        bed.geo.photo({{"lr_id", "p"}, {"captured_at", "2025-12-05 10:00:00"}}),
        {{"candidates",
          R"([{"catalogId":4090,"confidence":0.5},{"catalogId":4001,"confidence":0.3}])"},
         {"candidates_geo", "[]"}});
    EXPECT_EQ(
        bed.send(
            "POST", "/trips",
            {{"start", "2025-12-01"}, {"place", "Paris, France"}, {"end", "2025-12-09"}})["moved"],
        1);
    // The request answers before the ranking is done. Reading the detection without this wait
    // could still find the stored "[]".
    ASSERT_TRUE(
        testing_support::wait_until([] { return server::trips_prior_in_flight() == 0; }));
    const std::string ranked = bed.geo.geo_of(det);
    // Neither missing nor still empty: this checks that a ranking was written, not which order it
    // gives.
    EXPECT_NE(ranked, "NULL");
    EXPECT_NE(ranked, "[]");
}

TEST(TripRoutes, ResolvePreview) {
    Bed bed;
    EXPECT_EQ(bed.send("POST", "/trips/resolve", nlohmann::json::object(), 400),
              nlohmann::json::parse(R"({"error":"missing_place","ok":false})"));
    // The unreadable start does no harm here, since a preview resolves the place and does not
    // refuse a bad date.
    const nlohmann::json kenya =
        bed.send("POST", "/trips/resolve", {{"place", "Kenya"}, {"start", "nonsense"}});
    EXPECT_EQ(kenya["place"]["precision"], "country");
    EXPECT_EQ(kenya["place"]["countryCode"], "KE");
    EXPECT_EQ(kenya["place"]["accuracyM"], 500000);
    // Coordinates alone are enough: the country is looked up from the point, and the accuracy is
    // 25000 m when no radius is given. rfind with position 0 matches only at the beginning, so the
    // rest of the answer is left open.
    server::Response raw = bed.call("POST", "/trips/resolve", R"({"lat":-19.2,"lon":15.9})");
    EXPECT_EQ(raw.body.rfind(R"({"ok":true,"place":{"accuracyM":25000,"country":"Namibia",)", 0),
              0u)
        << raw.body;
    // Both numbers are within range, but (0, 0) counts as no position and is refused.
    EXPECT_EQ(bed.send("POST", "/trips/resolve", {{"lat", 0}, {"lon", 0}}, 400)["error"],
              "bad_coordinates");

    // The point label of the suggestions: the nearest city and the code of its country.
    ASSERT_TRUE(bed.geo.app.geo_index);
    EXPECT_EQ(server::place_label(*bed.geo.app.geo_index, -22.5594, 17.0832),
              "Windhoek, NA");
    // A point in the open South Atlantic has no label at all.
    EXPECT_EQ(server::place_label(*bed.geo.app.geo_index, -40.0, -30.0), std::nullopt);
}

// A French spreadsheet export is previewed against one stored trip and one photo, covering what
// the parser detects and how each kind of row is reported.
TEST(TripImport, PreviewRows) {
    Bed bed;
    bed.geo.photo({{"lr_id", "p"}, {"captured_at", "2025-06-05 09:00:00"}});
    bed.create(
        {{"start", "2025-12-03"}, {"end", "2025-12-21"}, {"name", "Safari"}, {"place", "Kenya"}});
    // The text opens with a UTF-8 byte order mark. The literal is split after \xA9 because the "b"
    // of the next word is a hex digit and would be read as part of the escape. The commas in -19,2
    // and 15,9 are decimal commas, which the semicolon delimiter makes possible.
    const std::string csv = "\xEF\xBB\xBFNom;D\xC3\xA9"
                            "but;Fin;Lieu\r\n"
                            "SAFARI ;03/12/2025;21/12/2025;Kenya\r\n"
                            "# a comment\r\n"
                            "Camp;01/06/2025;10/06/2025;Camp;-19,2;15,9\r\n"
                            "Camp;01/06/2025;10/06/2025;Camp;-19,2;15,9\r\n"
                            ";01/06/2025;10/06/2025;-19,2;15,9\r\n"
                            ";2025-06-01;;\r\n";
    const nlohmann::json preview = bed.send("POST", "/trips/import/preview", {{"csv", csv}});
    EXPECT_EQ(preview["delimiter"], ";");
    EXPECT_EQ(preview["header"], true);
    EXPECT_EQ(preview["dateOrder"], "dayFirst");
    const nlohmann::json& rows = preview["rows"];
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[0]["line"], 2);
    // The stored trip is named "Safari": letter case and the trailing space do not hide a
    // duplicate. The name shown is trimmed but keeps its capitals.
    EXPECT_EQ(rows[0]["duplicate"], true);
    EXPECT_EQ(rows[0]["name"], "SAFARI");
    EXPECT_EQ(rows[1]["line"], 4);
    EXPECT_EQ(rows[1]["duplicate"], false);
    // The photo of 5 June falls within 1 to 10 June.
    EXPECT_EQ(rows[1]["photos"], 1);
    EXPECT_EQ(rows[1]["place"]["place"], "Camp");
    EXPECT_EQ(rows[1]["place"]["accuracyM"], 25000);
    // It repeats the row before it, so rows are compared with each other and not only with stored
    // trips.
    EXPECT_EQ(rows[2]["duplicate"], true);
    // The coordinates stand one column early, so the place cannot be resolved. Such a row carries
    // its line and raw text, and the rows after it are still read.
    EXPECT_EQ(
        rows[3].dump(),
        R"({"error":"unknown_place","line":6,"ok":false,"raw":";01/06/2025;10/06/2025;-19,2;15,9"})");
    EXPECT_EQ(rows[4]["place"], nullptr);
    // With no end the row covers 1 June alone, and the photo is from 5 June.
    EXPECT_EQ(rows[4]["photos"], 0);
    EXPECT_EQ(bed.geo.scalar("SELECT count(*) FROM trips"), "1"); // nothing written

    const nlohmann::json empty = bed.send("POST", "/trips/import/preview", {{"csv", "# none\n"}});
    // A file with nothing but a comment is not an error; it gives no rows and the comma as
    // delimiter.
    EXPECT_EQ(empty.dump(),
              R"({"dateOrder":"dayFirst","delimiter":",","header":false,"ok":true,"rows":[]})");
}

// The same file is imported twice to show that a repeat adds nothing. In the check of the photo,
// concat_ws skips NULL values, so the closing bar of the expected text means an empty city, not a
// NULL one.
TEST(TripImport, ImportOnceThenAllDuplicates) {
    Bed bed;
    bed.geo.photo({{"lr_id", "p"}, {"captured_at", "2025-06-05 09:00:00"}});
    const std::string csv = "2025-06-01,2025-06-10,Camp,-19.2,15.9\n"
                            "2025-06-01,bad date,Camp\n"
                            "2025-07-01,2025-07-02,Kenya\n"
                            "2025-07-01,2025-07-02,Kenya\n";
    // The first and third lines create trips, the fourth repeats the third, and the second is
    // skipped for its date without stopping the import.
    EXPECT_EQ(
        bed.send("POST", "/trips/import", {{"csv", csv}}),
        nlohmann::json::parse(R"({"created":2,"duplicates":1,"moved":1,"ok":true,"skipped":1})"));
    EXPECT_EQ(bed.geo.scalar("SELECT count(*) FROM trips"), "2");
    // Placed, and named by the look-up at the trip's point, not by its typed place.
    EXPECT_EQ(bed.geo.scalar("SELECT concat_ws('|', trip_id IS NOT NULL, coalesce(location, '-'), "
                             "geo_city) FROM images WHERE lr_id = 'p'"),
              "true|-|");
    // The two lines created before now match stored trips, which makes three duplicates; the bad
    // date is skipped again.
    EXPECT_EQ(
        bed.send("POST", "/trips/import", {{"csv", csv}}),
        nlohmann::json::parse(R"({"created":0,"duplicates":3,"moved":0,"ok":true,"skipped":1})"));
    EXPECT_EQ(bed.geo.scalar("SELECT count(*) FROM trips"), "2");
    EXPECT_EQ(bed.call("POST", "/trips/import", R"({"csv":null})").status, 422);
}

} // namespace trip_routes_test
