// GET /travel and GET /recap through the route table over a full state: answer shapes, the
// country index of the state, cache keys, the year parameter, species numbers and failures.
#include "desktop/home/home_cache/response_cache.hpp"
#include "desktop/tests/detections/detections_fixture.hpp"
#include "desktop/tests/share/break_column.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace travel_recap_routes_test {

using detections_tests::Store;
using testing_support::add_detection;
using testing_support::add_photo;

// The recap expectations further down spell this candidate out as Eurasian Magpie, Pica pica, in
// category Aves, so a change to sample 1 breaks those literal bodies.
const std::string MAGPIE = testing_support::sample_candidates(1);
const std::string FOX = testing_support::sample_candidates(2);

// With exceptions off, a body that is not JSON comes back as a discarded value instead of throwing
// out of the test at this point.
nlohmann::json body_of(const server::Response& res) {
    return nlohmann::json::parse(res.body, nullptr, false);
}

TEST(TravelRoute, AnswersWithoutStatisticsAndWithOnePlace) {
    Store empty([](db::Connection&) {});
    const auto none = empty.get("/travel");
    EXPECT_EQ(none.status, 200);
    // An empty store is a normal answer, not an error: status 200, zero counts, a null furthest
    // and an empty list. The comparison is on the raw text, so key order counts too.
    EXPECT_EQ(none.body, R"({"countries":0,"furthest":null,"hotspots":0,"places":[]})");

    Store one([](db::Connection& conn) {
        // The rarity score of 0.7 is what turns up as "en":1 in the expected place, with "cr" and
        // "vu" left at 0.
        add_detection(conn,
                      add_photo(conn, {{"lr_id", "a"},
                                       {"country", "France"},
                                       {"country_code", "FR"},
                                       {"lat", 48.0},
                                       {"lon", 2.0},
                                       {"location", "Camargue"}}),
                      {{"candidates", MAGPIE}, {"iucn_rarity_score", 0.7}});
    });
    // The place takes its name from the country, while the location shows up only as the one
    // hotspot. A single place is its own furthest, at 0 km, where the empty store had null.
    EXPECT_EQ(one.get("/travel").body,
              R"({"countries":1,"furthest":{"km":0,"place":"France"},"hotspots":1,"places":[)"
              R"({"cc":"FR","country":"France","cr":0,"en":1,"lat":48.0,"lon":2.0,)"
              R"("name":"France","species":1,"vu":0}]})");
}

TEST(TravelRoute, CatalogFloorCacheKeyAndTheStateCountryIndex) {
    Store store([](db::Connection& conn) {
        // This row brings its own point, so it needs no index. Its confidence of 0.6 lies between
        // the two floors set below, 0.5 and 0.75, and that decides whether it is counted.
        add_detection(conn,
                      add_photo(conn, {{"lr_id", "a"},
                                       {"country", "Kenya"},
                                       {"lat", -1.0},
                                       {"lon", 36.0},
                                       {"catalog", "One"}}),
                      {{"candidates", MAGPIE}, {"rtdetr_confidence", 0.6}});
        // No point: placed by the country index.
        add_detection(conn, add_photo(conn, {{"lr_id", "b"}, {"country_code", "fr"}}),
                      {{"candidates", FOX}});
    });
    // The index is dereferenced below and has to place the second photo, so the test stops here
    // without it.
    ASSERT_TRUE(store.app().geo_index);
    // An empty catalog does not filter: both the photo in catalog "One" and the one with no
    // catalog come back.
    const auto all = body_of(store.get("/travel?catalog=&x=1"));
    ASSERT_EQ(all["places"].size(), 2u);
    // The photo has a code but no country name, so the code stands in as the name, and the stored
    // "fr" comes out in upper case.
    EXPECT_EQ(all["places"][0]["name"], "FR");
    // The expected point is asked of the same index the route uses, so new centroid data does not
    // break the test.
    const auto fr = store.app().geo_index->centroid_for("FR", "");
    ASSERT_TRUE(fr);
    EXPECT_EQ(all["places"][0]["lat"], fr->lat);
    EXPECT_EQ(all["places"][0]["cc"], "FR");
    // The same parameters in another order share the entry.
    EXPECT_EQ(body_of(store.get("/travel?x=1&catalog=")), all);
    EXPECT_EQ(store.app().response_cache->entry_count(), 1u);

    // Only the Kenya photo belongs to this catalog. The query differs from the earlier one, so it
    // adds a second cache entry.
    EXPECT_EQ(body_of(store.get("/travel?catalog=One"))["places"].size(), 1u);
    // Raising the floor above 0.6 drops the Kenya detection. The URL stays the same, so a cached
    // answer that ignored the floor would still show one place.
    store.app().settings.with([](server::ServerSettings& s) { s.rtdetr_min_confidence = 0.75f; });
    EXPECT_EQ(body_of(store.get("/travel?catalog=One"))["places"].size(), 0u);
    // One entry for the unfiltered query and two for catalog "One", one per floor: the changed
    // setting makes a new key and leaves the older entry in place.
    EXPECT_EQ(store.app().response_cache->entry_count(), 3u);

    // Without an index the place without a point is left out.
    store.app().settings.with([](server::ServerSettings& s) { s.rtdetr_min_confidence = 0.5f; });
    store.app().geo_index = nullptr;
    // The query string is new, so the answer is worked out without the index and not taken from an
    // entry stored while there was one.
    const auto unplaced = body_of(store.get("/travel?y=1"));
    ASSERT_EQ(unplaced["places"].size(), 1u);
    EXPECT_EQ(unplaced["places"][0]["name"], "Kenya");
    // %FF decodes to a byte that cannot occur in UTF-8, and the request is refused instead of
    // matching no catalog.
    EXPECT_EQ(store.get("/travel?catalog=%FF").status, 400);
}

TEST(TravelRoute, AFailingStatementIs500AndNothingIsCached) {
    Store store([](db::Connection& conn) {
        add_detection(conn, add_photo(conn, {{"lr_id", "a"}, {"country", "Kenya"}}),
                      {{"candidates", MAGPIE}});
    });
    {
        // The inner scope hands the writer back before the request is made. The rename comes after
        // the store is filled, so the insert still finds the column and just the route's statement
        // fails.
        auto writer = store.app().db.writer.lock();
        share_tests::rename_detections_column(writer.conn(), "iucn_rarity_score");
    }
    // Capturing starts right before the request and ends right after it, so the log holds what the
    // request wrote and not the setup.
    testing::internal::CaptureStderr();
    const auto res = store.get("/travel");
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(res.status, 500);
    // A sentence in the answer; the database's text, which names the column, in the log.
    EXPECT_EQ(body_of(res)["error"],
              "This view could not be read from the library; the log has the details.");
    EXPECT_NE(log.find("iucn_rarity_score"), std::string::npos) << log;
    // An error kept in the cache would go on being served after the database had recovered.
    EXPECT_EQ(store.app().response_cache->entry_count(), 0u);
}

TEST(RecapRoute, TheYearParameterOverAnEmptyStore) {
    Store store([](db::Connection&) {});
    struct Case {
        const char* query;
        int status;
        const char* body;
    };
    // A missing parameter and an unreadable one get different messages. Only lower-case "all" is a
    // word the route knows, and over an empty store it reports year 0. %2B is an encoded plus:
    // "+2023" is read as 2023, but "+-1" has two signs and is refused. The last row is the
    // smallest 32-bit integer and passes, while 99999999999 does not fit and is a bad year, not a
    // wrapped one.
    static const Case cases[] = {
        {"", 400, R"({"error":"missing year"})"},
        {"?years=2024", 400, R"({"error":"missing year"})"},
        {"?year=", 400, R"({"error":"bad year"})"},
        {"?year=ALL", 400, R"({"error":"bad year"})"},
        {"?year=twenty", 400, R"({"error":"bad year"})"},
        {"?year=2024x", 400, R"({"error":"bad year"})"},
        {"?year=99999999999", 400, R"({"error":"bad year"})"},
        {"?year=%2B-1", 400, R"({"error":"bad year"})"},
        {"?year=all", 200, R"({"stats":null,"year":0})"},
        {"?year=2024", 200, R"({"stats":null,"year":2024})"},
        {"?year=%2B2023", 200, R"({"stats":null,"year":2023})"},
        {"?year=-2147483648", 200, R"({"stats":null,"year":-2147483648})"},
    };
    for (const Case& c : cases) {
        const auto res = store.get(std::string("/recap") + c.query);
        EXPECT_EQ(res.status, c.status) << c.query;
        EXPECT_EQ(res.body, c.body) << c.query;
    }
}

TEST(RecapRoute, TheAnswerAndSpeciesNumbers) {
    Store store([](db::Connection& conn) {
        // This is the one row with a location and a rarity score, which makes it the favourite
        // spot and the rarest species whenever its year is included.
        add_detection(conn,
                      add_photo(conn, {{"lr_id", "a"},
                                       {"country", "Kenya"},
                                       {"location", "Masai Mara"},
                                       {"captured_at", "2023-05-01 10:00:00"}}),
                      {{"candidates", MAGPIE}, {"iucn_rarity_score", 0.7}});
        add_detection(conn,
                      add_photo(conn, {{"lr_id", "b"}, {"captured_at", "2024-05-01 10:00:00"}}),
                      {{"candidates", FOX}});
    });
    // speciesNum is null in both places because no species numbers have been set at this point.
    const std::string y2023 =
        R"({"stats":{"captures":1,"categoryCounts":[{"count":1,"label":"Aves"}],"countries":1,)"
        R"("favouriteSpot":"Masai Mara","rarestSpecies":{"count":1,"name":"Eurasian Magpie",)"
        R"("sci":"Pica pica","speciesNum":null},"species":1,"topCategory":"Aves","topSpecies":)"
        R"({"count":1,"name":"Eurasian Magpie","sci":"Pica pica","speciesNum":null}},"year":2023})";
    EXPECT_EQ(store.get("/recap?year=%2B2023").body, y2023);
    // A year without captures gives null stats even though the store has photos from other years.
    EXPECT_EQ(store.get("/recap?year=2022").body, R"({"stats":null,"year":2022})");

    // Numbers are looked up by scientific name. They are set on the running state, and the next
    // request already shows 7.
    store.app().species_numbers.set({{"Pica pica", 7}});
    const auto all = body_of(store.get("/recap?year=all"));
    // For "all" the counts span both years, while the reported year is the latest one with a
    // capture, 2024.
    EXPECT_EQ(all["year"], 2024);
    EXPECT_EQ(all["stats"]["captures"], 2);
    EXPECT_EQ(all["stats"]["rarestSpecies"]["speciesNum"], 7);
    EXPECT_EQ(all["stats"]["topSpecies"]["sci"], "Pica pica"); // equal counts: the first binomial
}

TEST(RecapRoute, AFailingStatementIs500) {
    Store store([](db::Connection& conn) {
        add_detection(conn, add_photo(conn, {{"lr_id", "a"}}), {{"candidates", MAGPIE}});
    });
    {
        auto writer = store.app().db.writer.lock();
        // The recap statement reads this column, so renaming it makes the query fail although the
        // row itself is intact.
        share_tests::rename_detections_column(writer.conn(), "focus_score");
    }
    testing::internal::CaptureStderr();
    const auto res = store.get("/recap?year=all");
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(res.status, 500);
    // The route's sentence; the database's text, which names the column, is in the log.
    EXPECT_EQ(body_of(res)["error"], "the year's recap could not be read");
    // The same sentence goes to the client and to the log, where the prefix comes before it and
    // the database's text after the colon.
    EXPECT_NE(log.find("[wrenlo] the year's recap could not be read: "), std::string::npos) << log;
    EXPECT_NE(log.find("focus_score"), std::string::npos) << log;
}

} // namespace travel_recap_routes_test
