// The places view over a migrated store (memberships, homonym keys, counted photos, group
// filters), the photos of selected places, and the geography routes through the route table.
#include "desktop/geography/geo_city_backfill.hpp"
#include "desktop/geography/geo_routes.hpp"
#include "desktop/geography/trips_apply.hpp"
#include "desktop/geography/places_view.hpp"
#include "desktop/server/routes.hpp"
#include "desktop/tests/geography/geo_state_fixture.hpp"
#include "desktop/tests/stats/stats_store.hpp"

#include <nlohmann/json.hpp>

namespace geo_views_test {

using geo_state_fixture::GeoState;
using geo_state_fixture::Taxonomy;
using nlohmann::json;
using testing_support::add_detection;
using testing_support::add_photo;

// The two species differ in class, Aves and Mammalia, so a class filter on a scope can keep one
// and drop the other.
const std::string kTit = stats_tests::one_candidate("Parus", "major", "Aves", "Paridae");
const std::string kFox = stats_tests::one_candidate("Vulpes", "vulpes", "Mammalia", "Canidae");

// Country and code are optional so that a test can leave either one null; a null code is what
// makes a label without a suffix such as "(FR)".
std::int64_t photo(db::Connection& conn, const char* id, const char* location,
                   std::optional<std::string> country, std::optional<std::string> code, double lat,
                   double lon, const char* captured) {
    return add_photo(conn, {{"lr_id", id},
                            {"location", location},
                            {"country", country},
                            {"country_code", code},
                            {"lat", lat},
                            {"lon", lon},
                            {"captured_at", captured}});
}

// place -> photos (and the byGroup object when asked).
std::map<std::string, std::string> places_of(const json& body, bool with_groups = false) {
    // The map sorts by place, so comparisons made with it ignore the order of the answer; a test
    // that cares about order has to look at the body itself. With groups the text is the count, a
    // space and the dumped object, for example 3 {"bird":3}.
    std::map<std::string, std::string> out;
    for (const json& row : body["places"])
        out[row["place"]] = std::to_string(row["photos"].get<int>()) +
                            (with_groups ? " " + row["byGroup"].dump() : "");
    return out;
}

TEST(PlacesView, MembershipsHomonymsAndCountedPhotos) {
    db::Connection conn = stats_tests::migrated();
    const auto fr = photo(conn, "fr", "Paris", "France", "FR", 48.85, 2.35, "2025-01-01 10:00:00");
    // Same label as the French photo with another code, which is stored in lower case here: the
    // key still reads "Paris (US)", while the row's cc is "us".
    const auto us = photo(conn, "us", "Paris", "United States", "us", 33.66, -95.55,
                          "2025-01-02 10:00:00");
    add_detection(conn, fr, {{"candidates", kTit}});
    add_detection(conn, us, {{"candidates", kTit}});
    // Not counted: an unmappable point, a photo without an identified detection.
    const auto far = photo(conn, "far", "Paris", "France", "FR", 200.0, 2.0, "2025-01-03 10:00:00");
    add_detection(conn, far, {{"candidates", kTit}});
    const auto bare = photo(conn, "bare", "Paris", "France", "FR", 48.0, 2.0, "2025-01-03 10:00:00");
    add_detection(conn, bare, {{"candidates", "[]"}});

    // A default scope filters nothing, so the photos left out below are dropped by the view's own
    // rules.
    const server::CardScope all;
    json body = server::places_value(conn, all, 0.3f, std::nullopt);
    EXPECT_EQ(places_of(body), (std::map<std::string, std::string>{{"Paris (FR)", "1"},
                                                                    {"Paris (US)", "1"}}));
    for (const json& row : body["places"])
        if (row["place"] == "Paris (US)") {
            EXPECT_EQ(row["cc"], "us");
            EXPECT_EQ(row["country"], "United States");
            // The coordinate comes back in single precision, so the expected value is rounded the
            // same way. The double 33.66 differs from its nearest float by far more than
            // EXPECT_DOUBLE_EQ allows.
            EXPECT_DOUBLE_EQ(row["lat"].get<double>(), static_cast<float>(33.66));
            // Neither a group map nor a group filter was given, so there is nothing to count by
            // group and the object is empty.
            EXPECT_EQ(row["byGroup"], json::object());
        }

    // A Paris without a code owns "Paris", which then counts the coded ones too; a nameless
    // road without a city takes its country; the country is a group once some photo owns it.
    const auto plain = photo(conn, "plain", "Paris", std::nullopt, std::nullopt, 48.8, 2.3, "2025-01-04 10:00:00");
    add_detection(conn, plain, {{"candidates", kTit}});
    // The padding and mixed case check that the nameless label is recognised regardless of both.
    // The place then falls back to "Kenya".
    const auto road = photo(conn, "road", " Unnamed ROAD ", "Kenya", "KE", -1.3, 36.8,
                            "2025-01-05 10:00:00");
    add_detection(conn, road, {{"candidates", kFox}});
    body = server::places_value(conn, all, 0.3f, std::nullopt);
    // "Paris" counts three photos: the plain one, the French one and the American one. The coded
    // keys keep their own count of 1, so a photo can belong to two places. The unmappable and the
    // unidentified photo still count nowhere.
    EXPECT_EQ(places_of(body), (std::map<std::string, std::string>{
                                   {"Paris", "3"}, {"Paris (FR)", "1"}, {"Paris (US)", "1"},
                                   {"Kenya", "1"}}));
    EXPECT_EQ(body["places"][0]["place"], "Paris"); // most photos first

    // Group counts with the user's groups; a group filter keeps the places of those groups.
    const auto groups = collections::GearGroupMap::from_json(R"({"cls":{"aves":"bird"}})");
    EXPECT_EQ(places_of(server::places_value(conn, all, 0.3f, groups), true)["Paris"],
              R"(3 {"bird":3})");
    server::CardScope mammals;
    // The filter is written in lower case although the candidate's class is "Mammalia". With a
    // filter and no group map, the counts are keyed by the class itself, and the tit's places
    // disappear.
    mammals.fams = {"mammalia"};
    EXPECT_EQ(places_of(server::places_value(conn, mammals, 0.3f, std::nullopt), true),
              (std::map<std::string, std::string>{{"Kenya", R"(1 {"mammalia":1})"}}));

    // A failing statement gives no places.
    stats_tests::break_detections(conn);
    // The rename is asserted, since the check below would mean nothing if the column were still
    // there. This step comes last because the connection's store cannot serve the view afterwards.
    // The answer has the shape of an empty store, with no exception.
    ASSERT_TRUE(conn.exec("ALTER TABLE detections RENAME COLUMN candidates TO candidates_gone"));
    EXPECT_EQ(server::places_value(conn, all, 0.3f, std::nullopt), json::parse(R"({"places":[]})"));
}

TEST(PlacesView, PhotosOfSelectedPlacesAndTheirLimit) {
    db::Connection conn = stats_tests::migrated();
    for (int i = 0; i < 3; ++i) {
        const std::string id = "k" + std::to_string(i);
        // The day is a single digit after a fixed zero, so the loop must stay below nine photos.
        // Here k0 is the oldest and k2 the newest.
        const std::string at = "2025-01-0" + std::to_string(i + 1) + " 10:00:00";
        const auto p = photo(conn, id.c_str(), "Nairobi", "Kenya", "KE", -1.3, 36.8, at.c_str());
        add_detection(conn, p, {{"candidates", kTit}});
    }
    server::CardScope kenya;
    // A scope without selected places gives no photos here; it does not mean all of them, unlike
    // the places view, where an empty scope filters nothing.
    EXPECT_EQ(server::places_photos_value(conn, kenya, 0.3f, 10), json::parse(R"({"photos":[]})"));
    // The photos are labelled Nairobi, so this selects them through their country.
    kenya.places = {"Kenya"};
    // Three photos match and the limit is 2: k2 and k1 remain, and k0 is cut as the oldest.
    const json photos = server::places_photos_value(conn, kenya, 0.3f, 2)["photos"];
    ASSERT_EQ(photos.size(), 2u);
    EXPECT_EQ(photos[0]["lrId"], "k2"); // newest first
    EXPECT_EQ(photos[0]["thumbVersion"], 0);

    struct Case {
        const char* limit;
        std::int64_t expected;
    };
    // Text that is not a whole number gives the default of 20000, as does a missing parameter.
    // Whole numbers are brought into 1 to 50000: "0" and "-7" become 1, "100000" becomes 50000,
    // and "+30" is read as 30.
    const Case cases[] = {{nullptr, 20000}, {"abc", 20000}, {"1.5", 20000}, {"", 20000},
                          {"-", 20000},     {"0", 1},       {"-7", 1},      {"+30", 30},
                          {"100000", 50000}};
    for (const Case& c : cases) {
        std::map<std::string, std::string> params;
        if (c.limit) params["limit"] = c.limit;
        EXPECT_EQ(server::places_photos_limit(params), c.expected) << (c.limit ? c.limit : "none");
    }
}

// The router is built from the state inside geo, so geo has to stay declared first: it is then
// constructed before the router and destroyed after it.
struct Bed {
    GeoState geo;
    server::Router router = server::build_router(geo.created.state);
    explicit Bed(Taxonomy taxonomy) : geo(taxonomy) {}
    server::Response get(const std::string& target) {
        return server_tests::call(router, "GET", target);
    }
    json body(const std::string& target, int status = 200) {
        const server::Response res = get(target);
        EXPECT_EQ(res.status, status) << target << ": " << res.body;
        // Parsing with exceptions turned off: an answer that is not JSON becomes a discarded value
        // instead of throwing here, after the status check has already printed the body.
        return json::parse(res.body, nullptr, false);
    }
};

TEST(GeoRoutes, CountriesAndPlaceSearch) {
    Bed bed(Taxonomy::with_geo);
    const json countries = bed.body("/geo/countries")["countries"];
    std::set<std::string> codes;
    for (const json& c : countries) {
        // insert().second is false for a code already seen, so this line checks that no country is
        // listed twice.
        EXPECT_TRUE(codes.insert(c["code"].get<std::string>()).second) << c.dump();
        // A country may lack a representative point, but it never has just one half of it.
        EXPECT_EQ(c.contains("lat"), c.contains("lon"));
    }
    EXPECT_TRUE(codes.contains("FR"));

    struct Case {
        const char* query;
        int status;
        std::size_t at_most;
    };
    // A one-letter query finds nothing. The limit is brought into 1 to 20, with 8 when none is
    // given, but a negative limit or a missing query is refused with 400. The sizes are upper
    // bounds, and the refused rows do not use theirs.
    const Case cases[] = {
        {"q=a", 200, 0},           {"q=ar", 200, 8},           {"q=ar&limit=0", 200, 1},
        {"q=ar&limit=100", 200, 20}, {"q=ar&limit=-1", 400, 0}, {"limit=3", 400, 0},
    };
    for (const Case& c : cases) {
        const server::Response res = bed.get(std::string("/geo/places/search?") + c.query);
        EXPECT_EQ(res.status, c.status) << c.query << ": " << res.body;
        if (c.status != 200) continue;
        const json places = json::parse(res.body)["places"];
        EXPECT_LE(places.size(), c.at_most) << c.query;
    }
    const json two = bed.body("/geo/places/search?q=ar&limit=2")["places"];
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[0]["name"], "Ar"); // the exact name first
    EXPECT_EQ(two[0]["country"], "France");
    // value() gives 0 when the key is missing, so a place without a population fails the
    // comparison instead of throwing.
    EXPECT_EQ(two[1].value("population", 0), 52000);

    // Without a country index: no countries, and no country names for the places.
    bed.geo.app.geo_index = nullptr;
    EXPECT_EQ(bed.body("/geo/countries"), json::parse(R"({"countries":[]})"));
    EXPECT_EQ(bed.body("/geo/places/search?q=ar&limit=1")["places"][0]["country"], json());
}

TEST(GeoRoutes, GlobeCellsOfTheScopeSpecies) {
    Bed bed(Taxonomy::with_geo);
    const std::string alpha = stats_tests::one_candidate("Alpha", "one", "Aves", "Alphidae");
    const auto a = bed.geo.photo({{"lr_id", "a"}, {"catalog", "main"}});
    bed.geo.detection(a, {{"candidates", alpha}});
    const auto b = bed.geo.photo({{"lr_id", "b"}, {"catalog", "main"}});
    bed.geo.detection(b, {{"candidates", kFox}});

    // Alpha one has five cells outside (0, 0); the fox has none.
    EXPECT_EQ(bed.body("/globe/cells")["species"], 2);
    // The species number above includes the fox, but the fox has no cells, so its class is absent
    // from the class list and the count is that of Alpha alone.
    const json all = bed.body("/globe/cells");
    EXPECT_EQ(all["count"], 5);
    EXPECT_EQ(all["classes"], json::parse(R"(["Aves"])"));
    // The cells arrive as one flat list of numbers, so its first three are copied into an array of
    // their own for the comparison.
    EXPECT_EQ(json(std::vector<int>(all["cells"].begin(), all["cells"].begin() + 3)),
              json::parse("[48,2,0]"));
    EXPECT_EQ(bed.body("/globe/cells?catalog=none"),
              json::parse(R"({"cells":[],"classes":[],"count":0,"species":0})"));
    EXPECT_EQ(bed.body("/globe/cells?fams=aves")["count"], 5);
    // A species in scope without a range is a normal answer: species 1, count 0 and no error,
    // unlike the missing taxonomy below.
    const json mammals = bed.body("/globe/cells?fams=mammalia");
    EXPECT_EQ(mammals["species"], 1);
    EXPECT_EQ(mammals["count"], 0);

    // Without a taxonomy both routes still answer 200. The globe names the reason in an error key,
    // while the place search gives a plain empty list.
    Bed none(Taxonomy::none);
    EXPECT_EQ(none.body("/globe/cells"),
              json::parse(R"({"cells":[],"classes":[],"error":"taxonomy not loaded"})"));
    EXPECT_EQ(none.body("/geo/places/search?q=ar"), json::parse(R"({"places":[]})"));
}

// A species list whose range query fails: the answer says so in a sentence, the engine's text
// goes to the log.
TEST(GeoRoutes, GlobeCellsFromAFailingSpeciesListAnswerASentence) {
    Bed bed(Taxonomy::with_geo);
    bed.geo.detection(bed.geo.photo({{"lr_id", "a"}, {"catalog", "main"}}), {{"candidates", kTit}});
    testing_support::TempDir dir;
    auto options = decision_test::decision_options();
    // Cell keys that are not numbers make the query fail.
    options.extra_geo_sql = {
        "DROP TABLE geo_cells; CREATE TABLE geo_cells (node_id BIGINT, cell_key VARCHAR, n "
        "INTEGER); INSERT INTO geo_cells SELECT range, 'x', 1 FROM range(0, 5000)"};
    // The text keys fit the VARCHAR column, so writing and opening the files succeed. The failure
    // waits until the route's query reads a key as a number. Node ids 0 to 4999 are filled, so the
    // test need not know the tit's id.
    auto files = testing_support::write_taxonomy_fixture(dir.path(), options);
    ASSERT_TRUE(files) << files.error().message;
    auto broken = taxonomy::TaxonomyDb::open(files->taxonomy, testing_support::small_db_config());
    ASSERT_TRUE(broken) << broken.error().message;
    {
        // The taxonomy is replaced under its own mutex, and the inner scope releases it before the
        // request is sent.
        std::lock_guard lock(bed.geo.app.taxonomy_mutex);
        bed.geo.app.taxonomy = std::move(*broken);
    }
    // The capture surrounds the one request whose log line is wanted; reading the captured text
    // also ends the capture.
    testing::internal::CaptureStderr();
    const json answer = bed.body("/globe/cells");
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(answer, json::parse(R"({"cells":[],"classes":[],"error":"the ranges of the species )"
                                  R"(could not be read from the species list"})"));
    const std::size_t line = log.find("[wrenlo] globe cells not read: ");
    ASSERT_NE(line, std::string::npos) << log;
    // The search is cut to the one line found above, so an "Error" elsewhere in the log cannot
    // satisfy it. If no newline follows, substr stops at the end of the text.
    EXPECT_NE(log.substr(line, log.find('\n', line) - line).find("Error"), std::string::npos)
        << log;
}

// A device without a fix writes (0, 0): with a country given, such a photo is still no map point,
// on the home index's path as on the statement's.
TEST(GeoRoutes, APhotoAtZeroZeroIsNoPlaceOnEitherPath) {
    Bed bed(Taxonomy::none);
    const auto p = bed.geo.photo({{"lr_id", "p"}, {"location", "Windhoek"}, {"country", "Namibia"},
                                  {"country_code", "NA"}, {"lat", -22.56}, {"lon", 17.08}});
    bed.geo.detection(p, {{"candidates", kTit}});
    const auto z = bed.geo.photo({{"lr_id", "z"}, {"location", "Accra"}, {"country", "Ghana"},
                                  {"country_code", "GH"}, {"lat", 0.0}, {"lon", 0.0}});
    bed.geo.detection(z, {{"candidates", kTit}});
    const std::map<std::string, std::string> windhoek = {{"Windhoek", "1"}};
    EXPECT_EQ(places_of(bed.body("/places")), windhoek);
    // The route has answered by now; the same question goes straight to the view function over a
    // read connection, and both must give the same map.
    db::ReadGuard conn = bed.geo.app.db.read_pool.lock();
    EXPECT_EQ(places_of(server::places_value(*conn, server::CardScope{}, 0.3f, std::nullopt)),
              windhoek);
}

// The trip's typed place names no photo: the placed photo takes the label a located photo takes
// at the trip's position, so one town is one place.
TEST(GeoRoutes, APhotoPlacedByATripAndALocatedOneOfTheSameTownAreOnePlace) {
    Bed bed(Taxonomy::none);
    // Has coordinates and a country but no label, so its place has to come from the city look-up.
    // Its point differs slightly from the trip's, which checks that the two share a town and not
    // merely a coordinate.
    const auto located =
        bed.geo.photo({{"lr_id", "located"}, {"country", "Namibia"}, {"country_code", "NA"},
                       {"lat", -22.5594}, {"lon", 17.0832}, {"captured_at", "2025-12-04 10:00:00"}});
    bed.geo.detection(located, {{"candidates", kTit}});
    const auto placed = bed.geo.photo({{"lr_id", "placed"}, {"captured_at", "2025-12-05 10:00:00"}});
    bed.geo.detection(placed, {{"candidates", kFox}});
    bed.geo.exec("INSERT INTO trips (start_date, end_date, place, lat, lon, country, country_code) "
                 "VALUES ('2025-12-01', '2025-12-21', 'Windhoek town', -22.56, 17.08, 'Namibia', "
                 "'NA')");
    server::ServerState& state = bed.geo.created.state;
    // Runs before the trip is applied, when one photo has coordinates, hence 1. Swapping this with
    // the next call would change what both counts prove.
    EXPECT_EQ(server::run_geo_city_backfill(state, 100), 1u);
    // Both photos were taken within the trip's dates, but the located one already has a position,
    // so the trip places just the other.
    EXPECT_EQ(server::apply_trips(state, trips::ApplyAll{}), 1u);
    // No second backfill is needed: placing the photo gave it its city label as well.
    EXPECT_EQ(server::geo_city_remaining(state), 0u);
    const std::map<std::string, std::string> one_town = {{"Windhoek, Namibia", "2"}};
    EXPECT_EQ(places_of(bed.body("/places")), one_town);
    EXPECT_EQ(bed.body("/species-cards")["placesDistinct"], 1);
    db::ReadGuard conn = bed.geo.app.db.read_pool.lock();
    EXPECT_EQ(places_of(server::places_value(*conn, server::CardScope{}, 0.3f, std::nullopt)),
              one_town);
}

TEST(GeoRoutes, PlacesThroughTheViewFrame) {
    Bed bed(Taxonomy::none);
    const auto p = bed.geo.photo({{"lr_id", "p"}, {"location", "Windhoek"}, {"country", "Namibia"},
                                  {"country_code", "NA"}, {"lat", -22.56}, {"lon", 17.08}});
    bed.geo.detection(p, {{"candidates", kTit}});
    const json places = bed.body("/places")["places"];
    ASSERT_EQ(places.size(), 1u);
    EXPECT_EQ(places[0]["place"], "Windhoek");
    // The place is matched through the country, and the unreadable limit falls back to the default
    // instead of refusing the request.
    EXPECT_EQ(bed.body("/places/photos?places=Namibia&limit=abc")["photos"][0]["lrId"], "p");
    EXPECT_EQ(bed.body("/places/photos"), json::parse(R"({"photos":[]})"));
}

} // namespace geo_views_test
