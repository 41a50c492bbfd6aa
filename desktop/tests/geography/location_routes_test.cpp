// The location routes: resolving a requested place, the answers of set, clear and restore, the
// bulk route's limits and missing photos, undo through "previous", the rollback of a failed
// write and the place label of the read route.
#include "core/tests/support/wait.hpp"
#include "desktop/geography/location_routes.hpp"
#include "desktop/geography/location_write.hpp"
#include "desktop/metadata/metadata_routing.hpp"

#include "desktop/server/perf_metrics.hpp"
#include "desktop/server/routes.hpp"
#include "desktop/tests/geography/geo_state_fixture.hpp"

#include <nlohmann/json.hpp>

#include <mutex>

namespace location_routes_test {

using geo_state_fixture::GeoState;
using geo_state_fixture::Taxonomy;

// Timing lines handed to the performance log while alive.
struct PerfLines {
    // Lines may be logged from another thread while the test counts them, so both sides take this
    // lock.
    std::mutex mutex;
    std::vector<std::string> lines;
    PerfLines() {
        // The observer keeps a pointer to this object. The destructor therefore has to unregister
        // it, and the object must stay where it was built.
        server::set_perf_line_observer([this](std::string_view line) {
            std::lock_guard lock(mutex);
            lines.emplace_back(line);
        });
    }
    ~PerfLines() { server::set_perf_line_observer({}); }
    // Matches by substring, so a trailing space in the searched text matters: "stage=set_location
    // " leaves out the "stage=set_location_steps" lines.
    std::size_t count(std::string_view part) {
        std::lock_guard lock(mutex);
        return static_cast<std::size_t>(
            std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
                return line.find(part) != std::string::npos;
            }));
    }
};

struct Bed {
    GeoState geo{Taxonomy::none};
    server::Router router = server::build_router(geo.created.state);
    // The write-back of the edited photos runs after the answer; the bed ends after it.
    ~Bed() {
        // A destructor's body runs before its members are destroyed, so the state and the router
        // are still there for the background work during this wait. Work that does not finish in
        // time fails the test.
        EXPECT_TRUE(
            testing_support::wait_until([] { return server::metadata_later_in_flight() == 0; }));
    }

    server::Response call(const std::string& method, const std::string& target,
                          const std::string& body = {}) {
        server::Headers headers;
        if (!body.empty()) headers.emplace_back("content-type", "application/json");
        return server_tests::call(router, method, target, headers, body);
    }
    /// The answer's text as sent.
    std::string post_text(const std::string& target, const nlohmann::json& body, int status = 200) {
        // Returns the raw text for tests that compare the order of the keys. A parsed nlohmann
        // object sorts its keys and would hide that order.
        server::Response response = call("POST", target, body.dump());
        EXPECT_EQ(response.status, status) << response.body;
        return response.body;
    }
    nlohmann::json post(const std::string& target, const nlohmann::json& body, int status = 200) {
        return nlohmann::json::parse(post_text(target, body, status), nullptr, false);
    }
    /// A photo placed by trip 7 (Etosha), with what it carried before the trip.
    void placed_photo(const std::string& lr_id) {
        // The trip is inserted once, so several placed photos in one test can share it without a
        // duplicate id.
        if (geo.scalar("SELECT count(*) FROM trips WHERE id = 7") == "0")
            geo.exec("INSERT INTO trips (id, start_date, end_date, place, lat, lon, accuracy_m, "
                     "country, country_code) VALUES (7, '2025-12-01', '2025-12-21', 'Etosha', "
                     "-19.0, 16.0, 25000, 'Namibia', 'NA')");
        // The row is written directly, without applying the trip, so its position, country and
        // accuracy repeat the trip's values by hand. Keep the two in step when changing either.
        // The pre_trip columns hold what a snapshot later returns as "preTrip".
        geo.photo({{"lr_id", lr_id},
                   {"captured_at", "2025-12-05 10:00:00"},
                   {"lat", -19.0},
                   {"lon", 16.0},
                   {"location", std::nullopt},
                   {"country", "Namibia"},
                   {"country_code", "NA"},
                   {"location_accuracy_m", 25000},
                   {"location_manual", true},
                   {"trip_id", 7},
                   {"pre_trip_location", "Home"},
                   {"pre_trip_country", "France"},
                   {"pre_trip_country_code", "FR"},
                   // The label the look-up gives there: no place of the test's list is near.
                   {"geo_city", ""}});
    }
    // Counts the journal's location entries for one photo, as text. The id is pasted into the SQL,
    // so pass plain ids without quotes.
    std::string changes(const std::string& lr_id) {
        return geo.scalar("SELECT count(*) FROM changes WHERE kind = 'location_changed' AND "
                          "lr_id = '" +
                          lr_id + "'");
    }
    std::string row(const std::string& lr_id) {
        // Twelve columns in a fixed order, joined by bars. concat_ws skips nulls, which would
        // shift the later fields, so each null is first turned into "-". In
        // "-|-|-|-|-|-|true|-|-|-|-|-" the seventh field says that the photo counts as set by hand
        // and has no place.
        return geo.scalar(
            "SELECT concat_ws('|', coalesce(lat::VARCHAR, '-'), coalesce(lon::VARCHAR, '-'), "
            "coalesce(location, '-'), coalesce(country, '-'), coalesce(country_code, '-'), "
            "coalesce(location_accuracy_m::VARCHAR, '-'), coalesce(location_manual::VARCHAR, '-'), "
            "coalesce(trip_id::VARCHAR, '-'), coalesce(pre_trip_location, '-'), "
            "coalesce(pre_trip_country, '-'), coalesce(pre_trip_country_code, '-'), "
            "coalesce(geo_city, '-')) FROM images WHERE lr_id = '" +
            lr_id + "'");
    }
};

// The whole answer of a refusal: comparing against it with equality also proves that the answer
// has no other keys.
nlohmann::json error_of(const char* text) {
    return {{"error", text}, {"ok", false}};
}

TEST(LocationRoutes, SetOnePhotoResolvesThePlace) {
    Bed bed;
    bed.geo.photo({{"lr_id", "p"}});
    PerfLines perf;
    struct Case {
        const char* name;
        nlohmann::json body;
        int status;
        // Lists just the keys a case is about; other keys of the answer are not compared.
        std::vector<std::pair<std::string, nlohmann::json>> expect; ///< keys of the answer
        const char* target = "/images/p/location";
    };
    // A country code overrides the given label and accuracy: "fr" gives France with 500000. A
    // point without a label takes its country's name. An accuracy of 0, -5 or 20000001 is replaced
    // by 1000 and not refused, while 20000000 is kept. The limits 90 and -180 themselves are
    // valid. "clear" wins over a point in the same body.
    const Case cases[] = {
        {"country by code, any case",
         {{"country_code", "fr"}, {"location", "ignored"}, {"accuracy_m", 5}},
         200,
         {{"location", "France"},
          {"country", "France"},
          {"countryCode", "FR"},
          {"accuracyM", 500000}}},
        {"point out of range",
         {{"lat", 10}, {"lon", 200}},
         400,
         {{"error", "lat/lon out of range"}, {"ok", false}}},
        {"latitude past the pole",
         {{"lat", 90.0001}, {"lon", 0}},
         400,
         {{"error", "lat/lon out of range"}}},
        {"one coordinate", {{"lat", 10}}, 400, {{"error", "country_code or lat/lon required"}}},
        {"unknown code", {{"country_code", "ZZ"}}, 400, {{"error", "unknown_country"}}},
        {"accuracy 0",
         {{"lat", 48.85}, {"lon", 2.35}, {"accuracy_m", 0}},
         200,
         {{"accuracyM", 1000}, {"location", "France"}, {"countryCode", "FR"}}},
        {"accuracy -5",
         {{"lat", 48.85}, {"lon", 2.35}, {"accuracy_m", -5}},
         200,
         {{"accuracyM", 1000}}},
        {"accuracy too large",
         {{"lat", 48.85}, {"lon", 2.35}, {"accuracy_m", 20000001}},
         200,
         {{"accuracyM", 1000}}},
        {"largest accuracy",
         {{"lat", 48.85}, {"lon", 2.35}, {"accuracy_m", 20000000}, {"location", " Louvre "}},
         200,
         {{"accuracyM", 20000000}, {"location", "Louvre"}, {"lat", 48.85}, {"lon", 2.35}}},
        {"pole and date line", {{"lat", 90}, {"lon", -180}}, 200, {{"lat", 90}, {"lon", -180}}},
        {"clear ignores the point",
         {{"clear", true}, {"lat", 1}, {"lon", 1}},
         200,
         {{"location", nullptr}, {"country", nullptr}, {"lat", nullptr}, {"lon", nullptr}}},
        {"unknown photo",
         {{"country_code", "fr"}},
         404,
         {{"error", "image not found"}},
         "/images/nobody/location"},
    };
    // The successful cases all edit the same photo, one after another, and this counts them. A
    // refusal must leave both the counter and the photo's journal where they were.
    int written = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t timings = perf.count("stage=set_location lr_id=");
        nlohmann::json answer = bed.post(c.target, c.body, c.status);
        for (const auto& [key, value] : c.expect) {
            SCOPED_TRACE(key);
            // Decimal values are compared with a tolerance. A missing key yields 1e9, which is far
            // from any coordinate and so fails the check without throwing.
            if (value.is_number_float())
                EXPECT_NEAR(answer.value(key, 1e9), value.get<double>(), 1e-9);
            else
                EXPECT_EQ(answer[key], value);
        }
        if (c.status == 200) {
            ++written;
            EXPECT_EQ(answer["ok"], true);
            EXPECT_TRUE(answer["previous"].is_object());
        }
        // Every edit of the single route is timed, refusals included.
        EXPECT_EQ(perf.count("stage=set_location lr_id="), timings + 1);
        EXPECT_EQ(bed.changes("p"), std::to_string(written));
    }
    // France's representative point, stored as the answer gave it.
    nlohmann::json france = bed.post("/images/p/location", {{"country_code", "FR"}});
    EXPECT_EQ(bed.geo.scalar("SELECT location_manual FROM images WHERE lr_id = 'p'"), "true");
    // The stored value is read back as text from the column, so the comparison allows for
    // rounding; 1e-4 degrees of latitude is about 11 metres.
    EXPECT_NEAR(std::stod(bed.geo.scalar("SELECT lat FROM images WHERE lr_id = 'p'")),
                france["lat"].get<double>(), 1e-4);
    // A steps line belongs to a write, so refusals add none, although they are timed. The table
    // has seven successful cases, which makes eight lines with the edit above. The space after n=1
    // keeps n=10 and the like from matching.
    EXPECT_EQ(perf.count("stage=set_location_steps n=1 "), static_cast<std::size_t>(written + 1));
}

// Covers three starting states: placed by a trip, set by hand, and a position that nobody set by
// hand. What "clear" leaves in location_manual depends on which of them the photo was in.
TEST(LocationRoutes, ClearAndRestoreFollowTheLocationStates) {
    Bed bed;
    bed.placed_photo("placed");
    bed.geo.photo({{"lr_id", "hand"},
                   {"lat", 48.85},
                   {"lon", 2.35},
                   {"location", "Paris"},
                   {"location_manual", true}});
    bed.geo.photo({{"lr_id", "free"}, {"lat", 48.85}, {"lon", 2.35}, {"location", "Paris"}});
    const std::string before = bed.row("placed");

    // The text is kept beside the parsed value: the text proves the key order, and the parsed
    // "previous" is sent back below as the snapshot to restore.
    const std::string cleared_text = bed.post_text("/images/placed/location", {{"clear", true}});
    const nlohmann::json cleared = nlohmann::json::parse(cleared_text);
    EXPECT_EQ(
        cleared_text,
        R"({"country":null,"countryCode":null,"lat":null,"location":null,"lon":null,"ok":true,"previous":{"lat":-19.0,"lon":16.0,"location":null,"country":"Namibia","countryCode":"NA","accuracyM":25000,"manual":true,"tripId":7,"preTrip":["Home","France","FR"]}})");
    // Hand-set with no place: the trip does not take it back.
    EXPECT_EQ(bed.row("placed"), "-|-|-|-|-|-|true|-|-|-|-|-");

    // The body asks for a restore and a clear at once, and the restore wins. Its own "previous"
    // describes the cleared state, with manual true, so a restore can itself be undone.
    EXPECT_EQ(
        bed.post_text("/images/placed/location",
                      {{"restore", cleared["previous"]}, {"clear", true}}),
        R"({"accuracyM":25000,"country":"Namibia","countryCode":"NA","lat":-19.0,"location":null,"lon":16.0,"ok":true,"previous":{"lat":null,"lon":null,"location":null,"country":null,"countryCode":null,"accuracyM":null,"manual":true,"tripId":null,"preTrip":[null,null,null]}})");
    // Every column back; the trip's placement names it again.
    EXPECT_EQ(bed.row("placed"), before);

    struct Case {
        const char* lr_id;
        std::string after;
    };
    // Both photos lose their place, but the flag flips. The hand-set one goes from true to false,
    // which leaves it open to be placed again. The other goes from false to true, which holds the
    // empty place.
    const Case cases[] = {
        {"hand", "-|-|-|-|-|-|false|-|-|-|-|-"}, // freed
        {"free", "-|-|-|-|-|-|true|-|-|-|-|-"},  // a re-scan does not bring the place back
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lr_id);
        bed.post(std::string("/images/") + c.lr_id + "/location", {{"clear", true}});
        EXPECT_EQ(bed.row(c.lr_id), c.after);
    }

    // A snapshot to restore is checked like a set.
    const nlohmann::json bad_points[] = {
        {{"manual", true}, {"lat", 999}, {"lon", 0}},
        {{"manual", true}, {"lat", 10}},
    };
    for (const nlohmann::json& snapshot : bad_points)
        EXPECT_EQ(bed.post("/images/hand/location", {{"restore", snapshot}}, 400),
                  error_of("lat/lon out of range"));
    // "manual" is required.
    EXPECT_EQ(bed.call("POST", "/images/hand/location", R"({"restore":{"lat":1,"lon":1}})").status,
              422);
}

TEST(LocationRoutes, BulkEditsAndUndo) {
    Bed bed;
    bed.placed_photo("a");
    bed.geo.photo({{"lr_id", "c"}, {"lat", 1.5}, {"lon", 2.5}});
    const std::string a_before = bed.row("a");
    PerfLines perf;

    // One real photo and 999 unknown ones make exactly 1000. The extra id added after the restores
    // makes 1001 for the refusals, and it is taken off again for the request that must pass.
    std::vector<std::string> many(1000, "ghost");
    many[0] = "c";
    nlohmann::json restores_too_many = nlohmann::json::array();
    for (int i = 0; i < 1001; ++i)
        restores_too_many.push_back({{"lrId", "c"}, {"snapshot", {{"manual", false}}}});
    many.push_back("ghost");
    struct Refusal {
        const char* name;
        nlohmann::json body;
        nlohmann::json answer;
    };
    // The third case breaks two rules at once, too many photos and an unknown country, and the
    // answer names the country. The body is therefore resolved before the photos are counted.
    const Refusal refusals[] = {
        {"1001 photos",
         {{"lrIds", many}, {"body", {{"country_code", "FR"}}}},
         error_of("too many photos")},
        {"1001 restores", {{"restores", restores_too_many}}, error_of("too many photos")},
        {"the body's refusal first",
         {{"lrIds", many}, {"body", {{"country_code", "ZZ"}}}},
         error_of("unknown_country")},
        {"nothing asked", {{"lrIds", {"a"}}}, error_of("body or restores required")},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(bed.post("/images/location", r.body, 400), r.answer);
    }
    // Refused bulk requests leave no timing line, unlike the single route, which times its
    // refusals too.
    EXPECT_EQ(perf.count("stage=set_location "), 0u);

    many.pop_back();
    nlohmann::json thousand =
        bed.post("/images/location", {{"lrIds", many}, {"body", {{"country_code", "FR"}}}});
    EXPECT_EQ(thousand["written"], 1);
    // Repeated unknown ids are not merged: "ghost" was asked for 999 times and is reported 999
    // times.
    EXPECT_EQ(thousand["missing"].size(), 999u);

    // An empty list of photos is a valid request that writes nothing, not a case of "nothing
    // asked".
    EXPECT_EQ(bed.post_text("/images/location", {{"lrIds", nlohmann::json::array()},
                                                 {"body", {{"country_code", "FR"}}}}),
              R"({"missing":[],"ok":true,"previous":[],"written":0})");

    nlohmann::json set =
        bed.post("/images/location", {{"lrIds", {"a", "b", "a", "x'); DROP TABLE images;--"}},
                                      {"body", {{"lat", 43.5}, {"lon", 4.6}}}});
    EXPECT_EQ(set["written"], 1);
    EXPECT_EQ(set["missing"], nlohmann::json({"b", "x'); DROP TABLE images;--"}));
    ASSERT_EQ(set["previous"].size(), 1u);
    EXPECT_EQ(set["previous"][0]["lrId"], "a");
    // The number after "batch:" is the count of ids asked for, repeats and missing ones included,
    // not the one photo written.
    EXPECT_EQ(perf.count("stage=set_location lr_id=batch:4 "), 1u);
    // Setting a place by hand takes the photo out of its trip; the undo below has to put the trip
    // id back too.
    EXPECT_EQ(bed.geo.scalar("SELECT trip_id IS NULL AND location_manual FROM images WHERE lr_id "
                             "= 'a'"),
              "true");

    // "restores" wins over "body"; sending "previous" back undoes the edit.
    nlohmann::json undo =
        bed.post("/images/location",
                 {{"restores", set["previous"]}, {"lrIds", {"c"}}, {"body", {{"clear", true}}}});
    EXPECT_EQ(undo["written"], 1);
    EXPECT_EQ(bed.row("a"), a_before);
    EXPECT_EQ(bed.geo.scalar("SELECT country_code FROM images WHERE lr_id = 'c'"), "FR");
    // "a" has one entry for the set and one for the undo, since an undo is journalled like any
    // edit. "c" has the one from the thousand ids, so the ignored clear left no entry.
    EXPECT_EQ(bed.changes("a"), "2");
    EXPECT_EQ(bed.changes("c"), "1");
}

TEST(LocationWrite, AFailedWriteLeavesNothing) {
    Bed bed;
    bed.geo.photo({{"lr_id", "p"}, {"location", "Camargue"}});
    // The detections reset inside the transaction fails once the table is gone.
    bed.geo.exec("CREATE TABLE detections_kept AS SELECT * FROM detections; DROP TABLE detections");
    nlohmann::json answer =
        bed.post("/images/location", {{"lrIds", {"p"}}, {"body", {{"country_code", "FR"}}}}, 500);
    EXPECT_EQ(answer["ok"], false);
    EXPECT_FALSE(answer.value("error", "").empty());
    // The row still has its old label, no country and the flag at false, and the journal has no
    // entry: the columns and the journal roll back together.
    EXPECT_EQ(bed.row("p"), "-|-|Camargue|-|-|-|false|-|-|-|-|-");
    EXPECT_EQ(bed.changes("p"), "0");
}

TEST(LocationRoutes, ReadOnePhoto) {
    Bed bed;
    struct Case {
        const char* name;
        testing_support::Columns photo;
        nlohmann::json place;
    };
    // The label has to be the first column of each case, because the check at the end of the loop
    // reads photo[0]. A coordinate text is shown as its city, or as null without one, even when
    // the country is known. A typed place wins over the looked-up city.
    const Case cases[] = {
        {"coordinate text names its city",
         {{"location", "48.85, 2.35"}, {"geo_city", "Paris"}, {"lat", 48.85}, {"lon", 2.35}},
         "Paris"},
        {"coordinate text without a city",
         {{"location", "48.85, 2.35"}, {"country", "France"}},
         nullptr},
        {"unnamed road", {{"location", "Unnamed Road"}, {"geo_city", ""}}, nullptr},
        {"typed place", {{"location", "Camargue"}, {"geo_city", "Arles"}}, "Camargue"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string lr_id = "r" + std::to_string(++n);
        testing_support::Columns columns = c.photo;
        // The id is appended at the end so that the label stays first in the list.
        columns.emplace_back("lr_id", lr_id);
        bed.geo.photo(columns);
        server::Response response = bed.call("GET", "/images/" + lr_id + "/location");
        ASSERT_EQ(response.status, 200) << response.body;
        nlohmann::json answer = nlohmann::json::parse(response.body);
        EXPECT_EQ(answer["place"], c.place);
        EXPECT_EQ(answer["ok"], true);
        // "place" is the label to show, while "location" returns the stored text as it is,
        // coordinate text included.
        EXPECT_EQ(answer["location"]["location"], std::get<std::string>(c.photo[0].second.value));
    }
    server::Response missing = bed.call("GET", "/images/nobody/location");
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(nlohmann::json::parse(missing.body), error_of("image not found"));
}

TEST(LocationWrite, SlowEditsAreLogged) {
    server_tests::test_home();
    // A hand-made steps line: the slow-write message quotes the latest one logged, so this has to
    // come before the calls below.
    server::perf_log("stage=set_location_steps n=1 reset_wait_ms=2.0 reset_ms=3.4 "
                     "verdicts_ms=600.2 journal_ms=1.0");
    server::log_set_location("slow-one", 500.0);
    // Exactly 500 ms is not yet slow. This check has to run before the next call, which logs the
    // same name.
    EXPECT_EQ(server_tests::log_text().find("slow write slow-one"), std::string::npos);
    server::log_set_location("slow-one", 612.4);
    const std::string log = server_tests::log_text();
    EXPECT_NE(log.find("[location] slow write slow-one: 612 ms (latest steps: "), std::string::npos)
        << log;
    // The step with 600.2 ms appears under its own name with the decimals dropped, so the log
    // shows where the time went.
    EXPECT_NE(log.find("wrenlo:set_location_verdicts=600"), std::string::npos) << log;
}

} // namespace location_routes_test
