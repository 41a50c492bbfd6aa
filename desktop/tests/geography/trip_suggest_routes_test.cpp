// Trip suggestions and their dismissal through the route table, the stage facts of a stop, and
// the track of a trip with its stops, species and refusals.
#include "desktop/geography/stage_facts.hpp"
#include "desktop/server/routes.hpp"
#include "desktop/tests/geography/geo_state_fixture.hpp"
#include "desktop/tests/stats/stats_store.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace trip_suggest_routes_test {

using geo_state_fixture::GeoState;
using geo_state_fixture::Taxonomy;
using nlohmann::json;

// Plants photos, trips and detections straight into a test database, hands requests to the route
// table and compares the JSON that comes back. Each route test makes its own Bed and lets it grow,
// so an expectation depends on the rows inserted above it. The router is built from the state
// inside geo, so geo has to stay declared first. The stage facts are the exception: they are
// computed from maps written by hand, without a database or a route.
struct Bed {
    GeoState geo{Taxonomy::none};
    server::Router router = server::build_router(geo.created.state);

    json get(const std::string& target, int status = 200) {
        const server::Response res = server_tests::call(router, "GET", target);
        EXPECT_EQ(res.status, status) << target << ": " << res.body;
        return json::parse(res.body, nullptr, false);
    }
    server::Response post(const std::string& target, const std::string& body) {
        return server_tests::call(router, "POST", target, {{"content-type", "application/json"}},
                                  body);
    }
    // `n` photos on the day at the point (none: without a location).
    void photos(const char* day, std::optional<std::pair<double, double>> at, int n,
                const char* prefix) {
        // The id joins prefix, day and index, as in m2025-03-010, so a second call for the same
        // day needs another prefix to keep the ids apart.
        for (int i = 0; i < n; ++i)
            geo.photo({{"lr_id", fmt::format("{}{}{}", prefix, day, i)},
                       {"captured_at", std::string(day) + " 10:00:00"},
                       {"lat", at ? std::optional(at->first) : std::nullopt},
                       {"lon", at ? std::optional(at->second) : std::nullopt}});
    }
    // Ten January days with one photo each at a single point. They form no suggestion of their
    // own, as the empty spans expected in the first test show.
    void home() {
        for (int d = 1; d <= 10; ++d)
            photos(fmt::format("2025-01-{:02}", d).c_str(), std::pair{48.85, 2.35}, 1, "h");
    }
    // Puts the whole list into one text, in the order of the answer, so that it can be compared at
    // once; no suggestion gives an empty text.
    std::string spans(const std::string& query = "") {
        std::string out;
        // The body needs a name of its own: before C++23, looping over get(...)["suggestions"]
        // directly would leave a reference into a temporary that is already gone.
        const json body = get("/trips/suggest" + query);
        for (const json& s : body["suggestions"])
            out += fmt::format("[{}..{} f{}]", s["start"].get<std::string>(),
                               s["end"].get<std::string>(), s["flightDays"].get<int>());
        return out;
    }
};

constexpr std::pair<double, double> kMadrid{40.42, -3.70};
constexpr std::pair<double, double> kDubai{25.20, 55.27};
constexpr std::pair<double, double> kTokyo{35.68, 139.69};

TEST(TripSuggestRoutes, SuggestionsFlightsAndKnownSpans) {
    Bed bed;
    EXPECT_EQ(bed.get("/trips/suggest"), json::parse(R"({"ok":true,"suggestions":[]})"));
    bed.home();
    bed.photos("2025-03-01", kMadrid, 5, "m");
    bed.photos("2025-03-02", kMadrid, 4, "m");
    EXPECT_EQ(bed.spans(), ""); // nine photos
    // The tenth photo has no location, yet it turns the span into a suggestion that nine photos
    // did not make: 5 + 4 + 1 = 10, the count expected below.
    bed.photos("2025-03-02", std::nullopt, 1, "u");
    const json madrid = bed.get("/trips/suggest")["suggestions"];
    ASSERT_EQ(madrid.size(), 1u);
    EXPECT_EQ(madrid[0]["countries"], json::parse(R"([{"code":"ES","name":"Spain"}])"));
    EXPECT_EQ(madrid[0]["photos"], 10);
    EXPECT_EQ(madrid[0]["radiusKm"], 10.0);
    // The comparison above would also accept the integer 10, because the JSON library compares
    // numbers across types, so the type is checked on its own.
    EXPECT_TRUE(madrid[0]["radiusKm"].is_number_float());
    EXPECT_EQ(madrid[0]["stops"], json::array());
    EXPECT_TRUE(madrid[0]["place"].is_string() || madrid[0]["place"].is_null());

    // A travel day before Tokyo moves its start only with the switch exactly on.
    bed.photos("2025-03-03", kDubai, 5, "d");
    bed.photos("2025-03-04", kTokyo, 5, "t");
    bed.photos("2025-03-05", kTokyo, 5, "t");
    // Both texts report one flight day for Tokyo; the switch moves just its start, from 2025-03-04
    // back to the Dubai day 2025-03-03. Madrid has no flight day and stays the same.
    const std::string off = "[2025-03-01..2025-03-02 f0][2025-03-04..2025-03-05 f1]";
    const std::string on = "[2025-03-01..2025-03-02 f0][2025-03-03..2025-03-05 f1]";
    struct Case {
        const char* query;
        const std::string& expected;
    };
    // Of the values tried, 1 and true turn the switch on. Another spelling such as True or yes is
    // no error: it reads as off, like a missing parameter.
    const Case cases[] = {{"", off},           {"?flights=1", on}, {"?flights=true", on},
                          {"?flights=yes", off}, {"?flights=True", off}, {"?flights=0", off}};
    for (const Case& c : cases)
        EXPECT_EQ(bed.spans(c.query), c.expected) << c.query;

    // A trip over half of a suggestion removes it.
    bed.geo.exec("INSERT INTO trips (start_date, end_date) VALUES ('2025-03-05', '2025-03-06')");
    EXPECT_EQ(bed.spans(), "[2025-03-01..2025-03-02 f0]");

    // Dismissals: unreadable dates are bad_start, a missing one the body rejection; a stored
    // span removes its suggestion at the next request.
    struct Refusal {
        const char* body;
        int status;
        const char* answer;
    };
    const Refusal refusals[] = {
        {R"({"start":"2025-13-01","end":"2025-03-02"})", 400, R"({"error":"bad_start","ok":false})"},
        {R"({"start":"2025-03-01","end":"soon"})", 400, R"({"error":"bad_start","ok":false})"},
        {R"({"start":"2025-03-01"})", 422, nullptr},
    };
    for (const Refusal& r : refusals) {
        const server::Response res = bed.post("/trips/suggest/dismiss", r.body);
        EXPECT_EQ(res.status, r.status) << r.body;
        if (r.answer) {
            EXPECT_EQ(res.body, r.answer);
        }
    }
    const server::Response done =
        bed.post("/trips/suggest/dismiss", R"({"start":"2025-03-01","end":"2025-03-02"})");
    EXPECT_EQ(done.status, 200);
    EXPECT_EQ(done.body, R"({"ok":true})");
    EXPECT_EQ(bed.spans(), "");

    bed.geo.app.geo_index = nullptr;
    EXPECT_EQ(bed.get("/trips/suggest"), json::parse(R"({"ok":true,"suggestions":[]})"));
}

TEST(TripStageFacts, CountryAndSpeciesOfAStage) {
    using collections::PhotoFacts;
    const std::map<std::string, PhotoFacts> facts = {
        {"a", {{{"Parus major", "Great Tit"}, {"Zeta z", "Zeta"}}, "Paris", "FR"}},
        {"b", {{{"Parus major", "Great Tit"}, {"Alpha a", "Alpha"}}, "Berlin", "DE"}},
        {"c", {{{"Alpha a", "Alpha"}}, "Bonn", "DE"}},
        {"d", {{{"Parus major", "Great Tit"}}, "Paris", "FR"}},
        {"e", {{{"Zeta z", "Zeta"}}, "Lyon", "FR"}},
        {"f", {{}, "Köln", "DE"}},
        {"g", {{}, "Salisbury", "GB"}},
        {"h", {{}, "Stonehenge", "GB"}},
        {"i", {{}, "Bath", std::nullopt}},
    };
    // One species has a family here; the other two come out as aquatic in the expected text, the
    // value for a species that is not in this map.
    const std::map<std::string, std::string> families = {{"Parus major", "bird"}};
    // The id "missing" has no entry and is passed over. The rest give FR for d, a and e, and DE
    // for b, c and f, so three against three; f counts for its country although it shows no
    // species.
    const auto stage =
        server::stage_facts({"missing", "d", "a", "b", "c", "e", "f"}, facts, families);
    EXPECT_EQ(stage.country, "DE"); // three each: the smaller code
    std::string order;
    for (const json& s : stage.species)
        order += fmt::format("{}:{}:{}:{} ", s["sci"].get<std::string>(), s["photos"].get<int>(),
                             s["cover"].get<std::string>(), s["fam"].get<std::string>());
    // More photos come first, and equal counts go by name: Alpha a leads Zeta z at two each,
    // although Zeta z is met earlier, in photo a. The cover is the first photo in the order of the
    // id list, so d and not a for Parus major.
    EXPECT_EQ(order, "Parus major:3:d:bird Alpha a:2:b:aquatic Zeta z:2:a:aquatic ");
    EXPECT_EQ(stage.species[0]["lrIds"], json::parse(R"(["d","a","b"])"));
    EXPECT_EQ(stage.species[0]["common"], "Great Tit");

    // Two place names in one country are one country; a photo without a code counts for none.
    EXPECT_EQ(server::stage_facts({"g", "h", "i", "a"}, facts, families).country, "GB");
    EXPECT_EQ(server::stage_facts({"i"}, facts, families).country, std::nullopt);

    const auto none = server::stage_facts({"x", "y"}, facts, families);
    EXPECT_FALSE(none.country);
    EXPECT_TRUE(none.species.empty());
}

TEST(TripTrackRoute, StopsSpeciesAndRefusals) {
    Bed bed;
    EXPECT_EQ(bed.get("/trips/99/track", 404), json::parse(R"({"error":"not_found","ok":false})"));

    // A trip with a place and no located photo: its own point, one stop that counts no photo.
    bed.geo.exec("INSERT INTO trips (id, start_date, end_date, place, lat, lon) VALUES "
                 "(7, '2025-06-01', '2025-06-03', 'Camp', -19.2, 15.9)");
    const json empty = bed.get("/trips/7/track");
    EXPECT_EQ(empty["located"], 0);
    EXPECT_EQ(empty["km"], 0.0);
    ASSERT_EQ(empty["stops"].size(), 1u);
    EXPECT_EQ(empty["photos"], 0);
    EXPECT_EQ(empty["stops"][0]["photos"], 0);
    EXPECT_EQ(empty["stops"][0]["lrIds"], json::array());
    EXPECT_EQ(empty["stops"][0]["cover"], json());
    // NA is the country code of Namibia, not a mark for a missing value. The trip was given no
    // code and has no photo, so the answer must come from its place or its point.
    EXPECT_EQ(empty["stops"][0]["countryCode"], "NA");
    EXPECT_EQ(empty["countries"], json::parse(R"(["NA"])"));

    // Two stages with places and no photo: one stop each, for the map, holding no photo.
    bed.geo.exec("INSERT INTO trips (id, start_date, end_date, lat, lon) VALUES "
                 "(10, '2025-09-01', '2025-09-04', -22.0, 17.0)");
    // Both stages name trip 10 as their parent. The parent's own point at latitude -22.0 makes no
    // third stop, and the stops come in the order of the stages.
    bed.geo.exec("INSERT INTO trips (id, start_date, end_date, place, lat, lon, parent_id) VALUES "
                 "(11, '2025-09-01', '2025-09-02', 'Etosha', -19.2, 15.9, 10), "
                 "(12, '2025-09-03', '2025-09-04', 'Sossusvlei', -24.7, 15.3, 10)");
    const json staged = bed.get("/trips/10/track");
    EXPECT_EQ(staged["located"], 0);
    ASSERT_EQ(staged["stops"].size(), 2u) << staged.dump();
    for (const json& stop : staged["stops"]) {
        EXPECT_EQ(stop["lrIds"], json::array());
        EXPECT_EQ(stop["countryCode"], "NA");
    }
    EXPECT_NEAR(staged["stops"][0]["lat"].get<double>(), -19.2, 1e-4);
    EXPECT_NEAR(staged["stops"][1]["lat"].get<double>(), -24.7, 1e-4);

    // Two photos near the place and one 700 km away, each with a detection.
    const std::string tit = stats_tests::one_candidate("Parus", "major", "Aves", "Paridae");
    struct Shot {
        const char* id;
        const char* at;
        double lat;
    };
    // All three share longitude 15.9, so latitude alone sets the distance, at about 111 km a
    // degree: p1 and p2 are 0.05 degrees or some 6 km apart, p3 lies 6.25 degrees or some 695 km
    // south of p2. None is linked to the trip by an id; their days fall within its dates.
    for (const Shot& s : {Shot{"p1", "2025-06-01 08:00:00", -19.2}, Shot{"p2", "2025-06-01 09:00:00", -19.25},
                          Shot{"p3", "2025-06-02 09:00:00", -25.5}}) {
        const auto id = bed.geo.photo({{"lr_id", s.id}, {"captured_at", s.at}, {"lat", s.lat},
                                       {"lon", 15.9}, {"location", "Etosha"},
                                       {"country_code", "NA"}});
        bed.geo.detection(id, {{"candidates", tit}, {"rtdetr_confidence", 0.9}});
    }
    const json track = bed.get("/trips/7/track");
    EXPECT_EQ(track["located"], 3);
    EXPECT_EQ(track["photos"], 3);
    EXPECT_EQ(track["start"], "2025-06-01");
    EXPECT_EQ(track["id"], 7);
    ASSERT_EQ(track["stops"].size(), 2u);
    const json& first = track["stops"][0];
    EXPECT_EQ(first["lrIds"], json::parse(R"(["p1","p2"])"));
    EXPECT_EQ(first["flight"], false);
    EXPECT_EQ(first["cover"], "p1");
    EXPECT_EQ(first["place"], "NA");
    ASSERT_EQ(first["species"].size(), 1u);
    EXPECT_EQ(first["species"][0]["sci"], "Parus major");
    // The mark belongs to the stop that is reached, so the long leg sets it on the second stop and
    // leaves the first one false.
    EXPECT_EQ(track["stops"][1]["flight"], true);
    EXPECT_GT(track["km"].get<double>(), 600.0);
    EXPECT_EQ(track["km"].get<double>(), std::round(track["km"].get<double>()));
}

TEST(TripTrackRoute, AStopCountsCountriesNotPlaceNames) {
    Bed bed;
    bed.geo.exec("INSERT INTO trips (id, start_date, end_date) VALUES "
                 "(8, '2025-07-01', '2025-07-02')");
    const std::string tit = stats_tests::one_candidate("Parus", "major", "Aves", "Paridae");
    struct Shot {
        const char* id;
        const char* at;
        const char* place;
        double lat;
    };
    // The points are 0.11 degrees of latitude apart, about 12 km, which is near enough for one
    // stop. Their location names differ, and the stop is expected to carry the shared country code
    // instead of either.
    for (const Shot& s : {Shot{"s1", "2025-07-01 08:00:00", "Salisbury", 51.07},
                          Shot{"s2", "2025-07-01 09:00:00", "Stonehenge", 51.18}}) {
        const auto id = bed.geo.photo({{"lr_id", s.id}, {"captured_at", s.at}, {"lat", s.lat},
                                       {"lon", -1.8}, {"location", s.place},
                                       {"country_code", "GB"}});
        bed.geo.detection(id, {{"candidates", tit}, {"rtdetr_confidence", 0.9}});
    }
    const json track = bed.get("/trips/8/track");
    ASSERT_EQ(track["stops"].size(), 1u) << track.dump();
    EXPECT_EQ(track["stops"][0]["lrIds"], json::parse(R"(["s1","s2"])"));
    EXPECT_EQ(track["stops"][0]["place"], "GB");
}

TEST(TripTrackRoute, ThePhotoWithoutAnAnimalCountsInTheTripAndItsStop) {
    Bed bed;
    bed.geo.exec("INSERT INTO trips (id, start_date, end_date) VALUES "
                 "(9, '2025-08-01', '2025-08-01')");
    const std::string tit = stats_tests::one_candidate("Parus", "major", "Aves", "Paridae");
    const auto bird = bed.geo.photo({{"lr_id", "b1"}, {"captured_at", "2025-08-01 08:00:00"},
                                     {"lat", 51.07}, {"lon", -1.8}, {"country_code", "GB"}});
    bed.geo.detection(bird, {{"candidates", tit}, {"rtdetr_confidence", 0.9}});
    bed.geo.photo({{"lr_id", "b2"}, {"captured_at", "2025-08-01 08:05:00"}, {"lat", 51.07},
                   {"lon", -1.8}, {"country_code", "GB"}});
    const json track = bed.get("/trips/9/track");
    EXPECT_EQ(track["photos"], 2) << track.dump();
    ASSERT_EQ(track["stops"].size(), 1u);
    EXPECT_EQ(track["stops"][0]["photos"], 2);
    EXPECT_EQ(track["stops"][0]["lrIds"], json::parse(R"(["b1","b2"])"));
    ASSERT_EQ(track["stops"][0]["species"].size(), 1u);
    EXPECT_EQ(track["stops"][0]["species"][0]["photos"], 1);
}

TEST(TripTrackRoute, ThePlacedPhotoLeftOutOfTheStopsKeepsItsSpecies) {
    Bed bed;
    bed.geo.exec("INSERT INTO trips (id, start_date, end_date, place, lat, lon) VALUES "
                 "(20, '2025-05-11', '2025-05-16', 'Arles', 43.68, 4.63), "
                 "(21, '2025-05-12', '2025-05-12', 'Stage', 43.68, 4.63)");
    bed.geo.exec("UPDATE trips SET parent_id = 20 WHERE id = 21");
    const std::string tit = stats_tests::one_candidate("Parus", "major", "Aves", "Paridae");
    const std::string coal = stats_tests::one_candidate("Periparus", "ater", "Aves", "Paridae");
    const std::string blue =
        stats_tests::one_candidate("Cyanistes", "caeruleus", "Aves", "Paridae");
    // A free photo near the place: the track holds it alone, the placed ones stay off its stops.
    struct Shot {
        const char* id;
        std::optional<std::int64_t> trip;
        const std::string& species;
    };
    // All four photos share time and point, so trip_id alone decides where each one goes. The
    // photo "twice" shows the same species as "free", which proves that the two groups are counted
    // apart: Parus major is expected with one placed photo, not two.
    for (const Shot& s : {Shot{"free", std::nullopt, tit}, Shot{"placed", 20, coal},
                          Shot{"staged", 21, blue}, Shot{"twice", 20, tit}}) {
        const auto id = bed.geo.photo({{"lr_id", s.id},
                                       {"captured_at", "2025-05-12 09:00:00"},
                                       {"lat", 43.68},
                                       {"lon", 4.63},
                                       {"country_code", "FR"}});
        if (s.trip)
            bed.geo.exec(fmt::format("UPDATE images SET trip_id = {} WHERE id = {}", *s.trip, id));
        bed.geo.detection(id, {{"candidates", s.species}, {"rtdetr_confidence", 0.9}});
    }
    // Another trip's placed photo of the same day is not this one's.
    bed.geo.exec("INSERT INTO trips (id, start_date, end_date, country_code) VALUES "
                 "(30, '2025-05-12', '2025-05-12', 'FR')");
    // It shows a species that trip 20 has too, so a mix-up would appear both as an extra id and as
    // a count of two for Cyanistes caeruleus.
    const auto other = bed.geo.photo({{"lr_id", "other"}, {"captured_at", "2025-05-12 10:00:00"}});
    bed.geo.exec(fmt::format("UPDATE images SET trip_id = 30 WHERE id = {}", other));
    bed.geo.detection(other, {{"candidates", blue}, {"rtdetr_confidence", 0.9}});

    const json track = bed.get("/trips/20/track");
    ASSERT_EQ(track["stops"].size(), 1u) << track.dump();
    EXPECT_EQ(track["stops"][0]["lrIds"], json::parse(R"(["free"])"));
    ASSERT_TRUE(track.contains("placed")) << track.dump();
    EXPECT_EQ(track["placed"]["lrIds"], json::parse(R"(["placed","staged","twice"])"));
    std::string species;
    // With one photo each, the species come in the order of their scientific names, not of
    // insertion: the first placed photo shows Periparus ater, which is expected last.
    for (const json& s : track["placed"]["species"])
        species += fmt::format("{}:{} ", s["sci"].get<std::string>(), s["photos"].get<int>());
    EXPECT_EQ(species, "Cyanistes caeruleus:1 Parus major:1 Periparus ater:1 ");

    // With no position a placed photo is on no stop: still the trip's.
    EXPECT_EQ(bed.get("/trips/30/track")["placed"]["lrIds"], json::parse(R"(["other"])"));

    // No free photo near the place: the placed photos are on the stops, none is left out.
    bed.geo.exec("INSERT INTO trips (id, start_date, end_date, place, lat, lon) VALUES "
                 "(40, '2025-07-01', '2025-07-01', 'Arles', 43.68, 4.63)");
    for (const char* id : {"far", "near"}) {
        const bool near = std::string_view(id) == "near";
        // The photo "near" lies at the trip's own point and gets trip_id 40 below; "far" lies
        // 16.32 degrees further north, some 1,800 km, and stays free.
        const auto photo = bed.geo.photo({{"lr_id", id},
                                          {"captured_at", "2025-07-01 09:00:00"},
                                          {"lat", near ? 43.68 : 60.0},
                                          {"lon", 4.63}});
        if (near) bed.geo.exec(fmt::format("UPDATE images SET trip_id = 40 WHERE id = {}", photo));
        bed.geo.detection(photo, {{"candidates", coal}, {"rtdetr_confidence", 0.9}});
    }
    const json joined = bed.get("/trips/40/track");
    EXPECT_EQ(joined["stops"].size(), 2u) << joined.dump();
    EXPECT_EQ(joined["placed"], json::parse(R"({"lrIds":[],"species":[]})"));
}

} // namespace trip_suggest_routes_test
