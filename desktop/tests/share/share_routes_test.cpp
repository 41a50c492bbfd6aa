// GET /share/top, /share/card-facts and /share/first-seen through the route table over a full
// state: answer shapes, parameter rules, cache keys and failures.
#include "desktop/home/home_cache/response_cache.hpp"
#include "desktop/tests/detections/detections_fixture.hpp"
#include "desktop/tests/share/break_column.hpp"
#include "desktop/thumbnails/thumb_files.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>

namespace share_routes_test {

using detections_tests::Store;
using testing_support::add_detection;
using testing_support::add_photo;

// Candidates text that the routes read as Pica pica, the species the answers below are keyed by.
const std::string MAGPIE = testing_support::sample_candidates(1);

// With exceptions turned off, a body that is not JSON becomes a discarded value. A check such as
// contains("error") is then false and fails as an expectation instead of ending the test with a
// parser error.
nlohmann::json body_of(const server::Response& res) {
    return nlohmann::json::parse(res.body, nullptr, false);
}

/// `count` photos "p0" ... each with one unreviewed magpie.
void photos(db::Connection& conn, int count) {
    // range(n) counts from 0 to n - 1, so 205 photos are named p0 to p204.
    auto made =
        conn.execute("INSERT INTO images (lr_id) SELECT 'p' || n FROM range(?) t(n)", {count});
    if (!made) throw std::runtime_error(made.error().message);
    // Selects every row of images, so a photo added before this call would get a detection as
    // well.
    made = conn.execute(
        "INSERT INTO detections (image_id, state, candidates) SELECT id, 'to_review', ? FROM "
        "images",
        {MAGPIE});
    if (!made) throw std::runtime_error(made.error().message);
}

TEST(ShareTopRoute, AnEmptyLibrary) {
    Store store([](db::Connection&) {});
    const auto res = store.get("/share/top");
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(res.body, R"({"count":0,"shots":[]})");
}

TEST(ShareTopRoute, LimitAndSessionRules) {
    // 205 photos are more than the largest answer, so the 200 below is a cap and not the end of
    // the supply.
    Store store([](db::Connection& conn) { photos(conn, 205); });
    struct Case {
        const char* query;
        std::size_t count;
    };
    // A readable limit is pulled into range (0 becomes 1, 500 becomes 200), while a negative,
    // unreadable or overflowing one falls back to 12. %2B is an encoded plus sign, so "+3" counts
    // as 3. A session that is not a number is ignored, as with "x" and "+-4", but -4 is a number
    // that matches no photo and gives none.
    static const Case cases[] = {
        {"", 12},
        {"?limit=0", 1},
        {"?limit=%2B3", 3},
        {"?limit=500", 200},
        {"?limit=-3", 12},
        {"?limit=x", 12},
        {"?limit=99999999999999999999", 12},
        {"?limit=5&session=x", 5},
        {"?limit=5&session=-4", 0},
        {"?limit=5&session=%2B-4", 5},
    };
    for (const Case& c : cases) {
        const auto res = store.get(std::string("/share/top") + c.query);
        ASSERT_EQ(res.status, 200) << c.query;
        const auto body = body_of(res);
        EXPECT_EQ(body["count"], c.count) << c.query;
        EXPECT_EQ(body["shots"].size(), c.count) << c.query;
    }
    // %FF decodes to a byte that is not valid UTF-8. That is refused, where an unreadable number
    // would fall back to the default.
    EXPECT_EQ(store.get("/share/top?limit=%FF").status, 400);
}

TEST(ShareTopRoute, TheAnswerObjectOfAPhoto) {
    Store store([](db::Connection& conn) {
        // The slash in the id matters: the answer must carry "a/1" as it is, while the thumbnail
        // file further down is named a_1.
        const auto photo = add_photo(conn, {{"lr_id", "a/1"},
                                            {"country", "Kenya"},
                                            {"shot_type", "full"},
                                            {"captured_at", "2024-05-01 10:00:00"}});
        add_detection(conn, photo,
                      {{"state", "validated"},
                       {"candidates", MAGPIE},
                       {"validated_species", "Pica pica (Eurasian Magpie)"},
                       {"focus_score", 100.0},
                       {"iucn_rarity_score", 1.0}});
        add_detection(conn, add_photo(conn, {{"lr_id", "b"}}), {{"state", "to_review"}});
    });
    // Taken before any species number or thumbnail exists, which is why speciesNum is null and
    // both versions are 0.
    auto before = body_of(store.get("/share/top"));
    // The whole object is compared, so a field that is added, dropped or renamed fails here. The
    // score is the float 0.94 widened to a double.
    EXPECT_EQ(before["shots"][0], nlohmann::json::parse(R"({
        "capturedAt": "2024-05-01 10:00:00", "country": "Kenya", "displayVersion": 0,
        "lrId": "a/1", "sci": "Pica pica", "shareScore": 0.9399999976158142,
        "species": "Eurasian Magpie", "speciesNum": null, "thumbVersion": 0})"));
    EXPECT_EQ(before["shots"][1]["speciesNum"], nullptr);
    // This is exactly 1 minus the float 0.94, and not the float nearest to 0.06, which is about
    // 0.0599999987. A change in the order of the float arithmetic can therefore break this check.
    EXPECT_EQ(before["shots"][1]["shareScore"], 0.06000000238418579);

    store.app().species_numbers.set({{"Pica pica", 5}});
    // The last argument picks the thumbnail and not the display file, so only thumbVersion may
    // move and displayVersion has to stay 0.
    const auto thumb = server::thumb_path_for(store.app().thumbs_dir, "a_1", false);
    std::filesystem::create_directories(thumb.parent_path());
    std::ofstream(thumb) << "jpeg";
    // Same store and same target as before: the answer must pick up both changes and not repeat
    // the first one.
    const auto after = body_of(store.get("/share/top"));
    EXPECT_EQ(after["shots"][0]["speciesNum"], 5);
    EXPECT_GT(after["shots"][0]["thumbVersion"].get<std::uint64_t>(), 0u);
    EXPECT_EQ(after["shots"][0]["displayVersion"], 0);
}

TEST(ShareTopRoute, AFailingStatementIs500) {
    Store store([](db::Connection& conn) { photos(conn, 1); });
    {
        // The inner block gives the writer lock back before the request is sent. Renaming a column
        // makes the route's statement fail while the table and its rows stay in place.
        auto writer = store.app().db.writer.lock();
        share_tests::rename_detections_column(writer.conn(), "focus_score");
    }
    // Capturing starts right before the request and stops right after it, so the text checked
    // below holds what this request logged.
    testing::internal::CaptureStderr();
    const auto res = store.get("/share/top");
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(res.status, 500);
    // The route's sentence; the database's text, which names the column, is in the log.
    EXPECT_EQ(body_of(res)["error"], "the photos to share could not be read");
    EXPECT_NE(log.find("[wrenlo] the photos to share could not be read: "), std::string::npos)
        << log;
    EXPECT_NE(log.find("focus_score"), std::string::npos) << log;
}

TEST(ShareCardFactsRoute, IdsSpacingAndTheFloorMakeTheKey) {
    Store store([](db::Connection& conn) {
        add_detection(conn, add_photo(conn, {{"lr_id", "a"}}),
                      {{"candidates", MAGPIE}, {"rtdetr_confidence", 0.6}});
        add_detection(conn, add_photo(conn, {{"lr_id", "b"}}), {{"candidates", MAGPIE}});
    });
    EXPECT_EQ(store.get("/share/card-facts").body, R"({"facts":{}})");
    // Ids that are empty once trimmed are dropped, so a list of commas and blanks equals no list
    // at all.
    EXPECT_EQ(store.get("/share/card-facts?ids=,%20,").body, R"({"facts":{}})");
    const auto plain = body_of(store.get("/share/card-facts?ids=a,b&sci=Pica%20pica"));
    const auto spaced = body_of(store.get("/share/card-facts?ids=a%20,%20b&sci=Pica%20pica"));
    EXPECT_EQ(plain["facts"].size(), 2u);
    EXPECT_EQ(plain, spaced);
    // The factor depends on how many photos count: 0.888 for the two here, and 1.0 further down
    // when only one is left.
    EXPECT_EQ(plain["facts"]["a"]["factors"]["library"], 0.888); // 2 photos
    // Four requests so far and four entries: the list with blanks gives the same facts as the
    // plain one but is kept under a key of its own.
    EXPECT_EQ(store.app().response_cache->entry_count(), 4u);
    // Raises the floor above the 0.6 of photo "a". Photo "b" has no detector confidence and is not
    // held to the floor, so it is the one that remains.
    store.app().settings.with([](server::ServerSettings& s) { s.rtdetr_min_confidence = 0.75f; });
    const auto raised = body_of(store.get("/share/card-facts?ids=a,b&sci=Pica%20pica"));
    EXPECT_EQ(raised["facts"].size(), 1u);
    EXPECT_EQ(raised["facts"]["b"]["factors"]["library"], 1.0);
    // The target was asked before, yet it makes a fifth entry: the floor is part of the key.
    // Without it the old answer with two facts would come back.
    EXPECT_EQ(store.app().response_cache->entry_count(), 5u);
    EXPECT_EQ(store.get("/share/card-facts?ids=%FF").status, 400);
}

TEST(ShareCardFactsRoute, AFailingStatementIs500AndNothingIsCached) {
    Store store([](db::Connection& conn) {
        add_detection(conn, add_photo(conn, {{"lr_id", "a"}}), {{"candidates", MAGPIE}});
    });
    {
        auto writer = store.app().db.writer.lock();
        share_tests::rename_detections_column(writer.conn(), "aesthetics_score");
    }
    const auto res = store.get("/share/card-facts?ids=a");
    EXPECT_EQ(res.status, 500);
    EXPECT_TRUE(body_of(res).contains("error")) << res.body;
    // A failed answer leaves no entry behind, so the error cannot be served again from the cache.
    EXPECT_EQ(store.app().response_cache->entry_count(), 0u);
}

TEST(ShareFirstSeenRoute, ScopeAndFloorMakeTheKey) {
    Store store([](db::Connection& conn) {
        // The earlier sighting is the one with a confidence, 0.6, so raising the floor later
        // removes it and moves the date on to 2024.
        add_detection(conn,
                      add_photo(conn, {{"lr_id", "a"}, {"captured_at", "2019-03-04 05:06:07"}}),
                      {{"candidates", MAGPIE}, {"rtdetr_confidence", 0.6}});
        add_detection(conn,
                      add_photo(conn, {{"lr_id", "b"}, {"captured_at", "2024-03-04 05:06:07"}}),
                      {{"candidates", MAGPIE}});
    });
    EXPECT_EQ(store.get("/share/first-seen?from=2024-01").body, R"({"firstSeen":{}})");
    const char* target = "/share/first-seen?species=Pica%20pica&from=2024-01&to=2024-12";
    // The date is from 2019 although the request spans 2024 only: the range does not cut off
    // earlier sightings when the first one is looked up.
    EXPECT_EQ(store.get(target).body, R"({"firstSeen":{"Pica pica":"2019-03-04 05:06:07"}})");
    store.app().settings.with([](server::ServerSettings& s) { s.rtdetr_min_confidence = 0.75f; });
    // Same target as before with a higher floor. The old date would show up here if the floor were
    // not part of the cache key.
    EXPECT_EQ(store.get(target).body, R"({"firstSeen":{"Pica pica":"2024-03-04 05:06:07"}})");
    EXPECT_EQ(store.get("/share/first-seen?species=%FF").status, 400);
}

} // namespace share_routes_test
