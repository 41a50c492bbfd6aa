// The collection routes through the route table: the sync (counts, its stderr line, what it
// replaces, a failing statement rolled back, refused bodies), the listing with its summaries,
// the shots of a collection and one species within it.
#include "core/tests/support/detection_store.hpp"
#include "desktop/tests/browse/renamed_column.hpp"
#include "desktop/tests/detections/detections_fixture.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using detections_tests::Store;
using nlohmann::json;
using testing_support::add_detection;
using testing_support::add_photo;

// Posts collections to the sync route and checks the result in two ways: mirror() reads the two
// tables directly, and the reading routes are asked over the store that collections_store()
// prepares. That store needs its order, with photos and detections written by fill_members first
// and the sync posted afterwards. Candidate lists are built with one() as a single entry, so the
// top candidate of a box is the one named in the test. The failure tests change the tables
// themselves and then look at the answer and at the captured stderr.
std::string one(const char* genus, const char* epithet, const char* common, const char* cls,
                double confidence) {
    return json::array({{{"commonName", common},
                         {"confidence", confidence},
                         {"taxonomy", {{"class", cls}, {"genus", genus}, {"species", epithet}}}}})
        .dump();
}

/// The rows of both tables as text, in id order.
std::vector<std::string> mirror(Store& store) {
    // The lock on the writer lasts until this function returns, so no request that writes may be
    // sent from inside it. Callers compare the returned copy and can post again at once.
    auto writer = store.app().db.writer.lock();
    std::vector<std::string> out;
    // In SQL a NULL operand makes the whole joined text NULL, so the columns have to hold empty
    // text where nothing was posted. Such a row reads "c1:42 c1", four spaces, then the count.
    auto rows = writer->execute("SELECT id || ' ' || catalog || ' ' || name || ' ' || set_path || "
                                "' ' || kind || ' ' || photo_count FROM lr_collections ORDER BY 1");
    auto members = writer->execute(
        "SELECT collection_id || ' <- ' || lr_id FROM lr_collection_members ORDER BY 1");
    // The gtest ASSERT macros return without a value and cannot be used in a function that returns
    // a vector, hence an EXPECT followed by an early return.
    EXPECT_TRUE(rows && members);
    if (!rows || !members) return out;
    for (std::size_t r = 0; r < rows->row_count(); ++r)
        out.push_back(*rows->get_text(r, 0));
    for (std::size_t r = 0; r < members->row_count(); ++r)
        out.push_back(*members->get_text(r, 0));
    return out;
}

TEST(CollectionsSync, CountsPostedEntriesAndWritesOneLine) {
    Store store([](db::Connection&) {});
    testing::internal::CaptureStderr();
    const auto res = store.post("/collections/sync",
                                R"({"catalog":"c1","collections":[{"lr_local_id":"42",)"
                                R"("lr_ids":["a","a"]}]})");
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(res.status, 200) << res.body;
    EXPECT_EQ(json::parse(res.body), json::parse(R"({"ok":true,"collections":1,"members":2})"));
    EXPECT_EQ(server_tests::count_of(err, "[wrenlo] collections/sync \"c1\": 1 collections, 2 "
                                          "members\n"),
              1u)
        << err;
    // "a" was posted twice: the answer, the log line and the stored photo count all say 2, while
    // the member table holds the pair once.
    EXPECT_EQ(mirror(store), (std::vector<std::string>{"c1:42 c1    2", "c1:42 <- a"}));
}

TEST(CollectionsSync, ReplacesOneCatalogAsAWhole) {
    Store store([](db::Connection&) {});
    ASSERT_EQ(store.post("/collections/sync", R"({"catalog":"c1","collections":[
        {"lr_local_id":"42","name":"A","lr_ids":["a","b"]},{"lr_local_id":"43","lr_ids":["c"]}]})")
                  .status,
              200);
    // A second catalog that the later syncs do not name; its rows must come through all of them
    // unchanged.
    ASSERT_EQ(store.post("/collections/sync",
                         R"({"catalog":"c2","collections":[{"lr_local_id":"1","lr_ids":["z"]}]})")
                  .status,
              200);
    // A local id twice: the later values, the members of both; 43 is no longer posted.
    auto res = store.post("/collections/sync", R"({"catalog":"c1","collections":[
        {"lr_local_id":"42","name":"B","lr_ids":["b","d"]},
        {"lr_local_id":"42","name":"C","set_path":"Trips","kind":"smart","lr_ids":["e"],"x":1}]})");
    // Posted entries are counted, not rows: two collections although both have the local id 42,
    // and 2 + 1 = 3 members.
    EXPECT_EQ(json::parse(res.body), json::parse(R"({"ok":true,"collections":2,"members":3})"));
    // The photo count of c1:42 is 1, from the later entry, although the member table now holds
    // three ids for it. "b" was there before and was posted again, "a" was not and is gone, and
    // the unknown member "x" leaves no trace.
    EXPECT_EQ(mirror(store),
              (std::vector<std::string>{"c1:42 c1 C Trips smart 1", "c2:1 c2    1", "c1:42 <- b",
                                        "c1:42 <- d", "c1:42 <- e", "c2:1 <- z"}));
    // An empty list removes that catalog's collections only.
    res = store.post("/collections/sync", R"({"catalog":"c1","collections":[]})");
    EXPECT_EQ(json::parse(res.body), json::parse(R"({"ok":true,"collections":0,"members":0})"));
    EXPECT_EQ(mirror(store), (std::vector<std::string>{"c2:1 c2    1", "c2:1 <- z"}));
}

TEST(CollectionsSync, AFailingStatementLeavesTheCatalogAsItWas) {
    Store store([](db::Connection& conn) {
        // A member table that refuses one id makes a later member insert of the sync fail.
        ASSERT_TRUE(conn.exec("DROP TABLE lr_collection_members; CREATE TABLE "
                              "lr_collection_members (collection_id TEXT, lr_id TEXT CHECK "
                              "(lr_id <> 'boom'), PRIMARY KEY (collection_id, lr_id))"));
    });
    // This first sync has to succeed: with nothing stored, an unchanged mirror would not prove
    // that older rows survive.
    ASSERT_EQ(store.post("/collections/sync", R"({"catalog":"c1","collections":[
        {"lr_local_id":"42","name":"A","lr_ids":["a"]}]})")
                  .status,
              200);
    const auto before = mirror(store);
    testing::internal::CaptureStderr();
    // "boom" comes in the second collection, after the new name and the member "b" of the first.
    // The rollback therefore has to undo work that had already succeeded, and not just the failing
    // insert.
    const auto res = store.post("/collections/sync", R"({"catalog":"c1","collections":[
        {"lr_local_id":"42","name":"B","lr_ids":["b"]},{"lr_local_id":"43","lr_ids":["boom"]}]})");
    const std::string log = testing::internal::GetCapturedStderr();
    // The failure is told by "ok":false in the body; the status stays 200.
    ASSERT_EQ(res.status, 200);
    // The database's text is in the log once, the answer says what happened.
    EXPECT_EQ(res.body,
              R"({"error":"the collections could not be stored; nothing was changed","ok":false})");
    const std::string line = "[wrenlo] the collections could not be stored; nothing was changed: ";
    EXPECT_EQ(server_tests::count_of(log, line), 1u) << log;
    // The search for the constraint starts at the found line, so the word has to come after the
    // sentence. If the line is missing, the search starts past the end and finds nothing, which
    // fails as well.
    EXPECT_NE(log.find("CHECK", log.find(line)), std::string::npos) << log;
    EXPECT_EQ(mirror(store), before);
    // The writer is usable afterwards.
    EXPECT_EQ(json::parse(store.post("/collections/sync",
                                     R"({"catalog":"c1","collections":[]})")
                              .body)["ok"],
              true);
}

TEST(CollectionsSync, RefusedRequestsChangeNothing) {
    Store store([](db::Connection&) {});
    ASSERT_EQ(store.post("/collections/sync",
                         R"({"catalog":"c1","collections":[{"lr_local_id":"1","lr_ids":["a"]}]})")
                  .status,
              200);
    const auto before = mirror(store);
    struct Case {
        const char* name;
        server::Response res;
        int status;
        const char* body;
    };
    // All four requests are sent while the array is built, so the mirror taken after the loop
    // covers them together. A missing or empty catalog is answered with 200 and an error text, a
    // collection without a local id with 422. A null body means that only the status is compared.
    const Case cases[] = {
        {"no catalog", store.post("/collections/sync", R"({"collections":[]})"), 200,
         R"({"error":"missing catalog","ok":false})"},
        {"empty catalog",
         store.post("/collections/sync", R"({"catalog":"","collections":[{"lr_local_id":"1"}]})"),
         200, R"({"error":"missing catalog","ok":false})"},
        {"no local id",
         store.post("/collections/sync", R"({"catalog":"c1","collections":[{"name":"x"}]})"), 422,
         nullptr},
        {"no token", store.post("/collections/sync", R"({"catalog":"c1"})", true, false), 401,
         nullptr},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.res.status, c.status) << c.name << ": " << c.res.body;
        if (c.body) {
            EXPECT_EQ(c.res.body, c.body) << c.name;
        }
    }
    EXPECT_EQ(mirror(store), before);
}

/// Members m1..m6 of c1:42 (with one id never analysed) and an unanalysed c1:7.
void fill_members(db::Connection& conn) {
    const std::string fox = one("Vulpes", "vulpes", "Red Fox", "Mammalia", 0.8);
    // The capture time is a db::Param, not a string, so that "m3" can be stored without one.
    auto photo = [&](const char* lr_id, db::Param captured, const char* code, int rating,
                     const char* location, int thumb) {
        return add_photo(conn, {{"lr_id", lr_id},
                                {"catalog", "c1"},
                                {"captured_at", captured},
                                {"country_code", code},
                                {"rating", rating},
                                {"location", location},
                                {"thumb_version", thumb}});
    };
    // "m1" and "m6" get the same capture time and the same rating, which makes them tie in both
    // the listing and the shots, where the id then decides.
    const auto m1 = photo("m1", "2024-05-02 08:00:00", "FR", 2, "Camargue", 7);
    const auto m2 = photo("m2", "2024-05-03 08:00:00", "FR", 2, "Camargue", 2);
    const auto m3 = photo("m3", std::nullopt, "KE", 5, "Masai Mara", 3);
    const auto m4 = photo("m4", "2024-05-04 08:00:00", "KE", 0, "", 4);
    const auto m5 = photo("m5", "2024-05-01 08:00:00", "FR", 0, "", 5);
    const auto m6 = photo("m6", "2024-05-02 08:00:00", "ES", 2, "", 6);
    add_detection(conn, m1, {{"candidates", fox}, {"state", "to_review"}});
    // An unconfirmed detection of higher aesthetics loses to the validated one of its photo.
    add_detection(conn, m2,
                  {{"candidates", one("Meles", "meles", "Badger", "Mammalia", 0.9)},
                   {"state", "to_review"},
                   {"aesthetics_score", 9.0}});
    // This box has the lower confidence, 0.6 against 0.9, and no aesthetics score, so it can win
    // only by being validated.
    add_detection(conn, m2,
                  {{"candidates", one("Vulpes", "vulpes", "Red Fox", "Mammalia", 0.6)},
                   {"state", "validated"},
                   {"validated_species", "Vulpes vulpes (Renard roux)"}});
    add_detection(conn, m3,
                  {{"candidates", one("Ardea", "cinerea", "Grey Heron", "Aves", 0.7)},
                   {"state", "to_review"}});
    // The highest confidence of all the boxes, 0.99, on a rejected one: it must not bring the
    // species or the photo back.
    add_detection(conn, m4,
                  {{"candidates", one("Pica", "pica", "Magpie", "Aves", 0.99)},
                   {"state", "rejected"}});
    // The validated name stops at the genus, so the photo is shown but adds nothing to the number
    // of species.
    add_detection(conn, m5,
                  {{"candidates", one("Corvus", "corone", "Crow", "Aves", 0.5)},
                   {"state", "validated"},
                   {"validated_species", "Corvus sp."}});
    add_detection(conn, m6,
                  {{"candidates", one("Vulpes", "vulpes", "Red Fox", "Mammalia", 0.95)},
                   {"state", "to_review"}});
}

// Fills photos first and syncs second. "never", "x1" and "x2" have no photo row, which sets the
// total of a collection apart from its photos: 6 of 7 in c1:42 and 0 of 2 in c1:7. The collection
// of "c2" is posted without any ids, which the sync accepts.
std::unique_ptr<Store> collections_store() {
    auto store = std::make_unique<Store>(fill_members);
    const auto res = store->post("/collections/sync", R"({"catalog":"c1","collections":[
        {"lr_local_id":"42","name":"Fauna","set_path":"Trips/2024","kind":"manual",
         "lr_ids":["m1","m2","m3","m4","m5","m6","never"]},
        {"lr_local_id":"7","name":"Empty","kind":"smart","lr_ids":["x1","x2"]}]})");
    EXPECT_EQ(res.status, 200) << res.body;
    EXPECT_EQ(store->post("/collections/sync", R"({"catalog":"c2","collections":[
        {"lr_local_id":"1","name":"Other"}]})")
                  .status,
              200);
    return store;
}

TEST(CollectionRoutes, TheListingWithItsSummaries) {
    auto store = collections_store();
    const auto res = store->get("/collections?catalog=c1");
    ASSERT_EQ(res.status, 200) << res.body;
    // "FR" is the country of m1, m2 and m5, three of the six photos, although the first cover is
    // m3 from "KE". The names are in order while the ids are not: as text, "c1:42" would come
    // before "c1:7".
    const json expected = json::parse(R"({"count":2,"collections":[
        {"id":"c1:7","name":"Empty","setPath":"","kind":"smart","photos":0,"totalPhotos":2,
         "species":0,"covers":[],"countryCode":null},
        {"id":"c1:42","name":"Fauna","setPath":"Trips/2024","kind":"manual","photos":6,
         "totalPhotos":7,"species":2,"countryCode":"FR","covers":[
           {"lrId":"m3","thumbVersion":3},{"lrId":"m2","thumbVersion":2},
           {"lrId":"m1","thumbVersion":7},{"lrId":"m6","thumbVersion":6}]}]})");
    // Species: the fox and the heron (m4's rejected magpie names none, m5's is rank-level).
    // Covers by score (m2's validated box), equal scores (m1, m6) by id, four at most.
    EXPECT_EQ(json::parse(res.body), expected);
    // An empty catalog is treated like a missing one and lists all three collections: two of "c1"
    // and one of "c2".
    for (const char* target : {"/collections", "/collections?catalog="})
        EXPECT_EQ(json::parse(store->get(target).body)["count"], 3) << target;
    EXPECT_EQ(json::parse(store->get("/collections?catalog=c9").body)["count"], 0);
}

TEST(CollectionRoutes, TheShotsNewestFirstUndatedLast) {
    auto store = collections_store();
    const auto res = store->get("/collection/c1:42/shots");
    ASSERT_EQ(res.status, 200) << res.body;
    const json body = json::parse(res.body);
    std::vector<std::string> ids;
    for (const json& shot : body["shots"])
        ids.push_back(shot["lrId"]);
    // The rejected-only m4 gives no shot; m1 and m6 share a capture time.
    EXPECT_EQ(ids, (std::vector<std::string>{"m2", "m1", "m6", "m5", "m3"}));
    // Five of the seven posted ids: "never" has no photo and "m4" has only a rejected box. The
    // order above follows the dates, 3 May, twice 2 May, 1 May, and then "m3" without a date.
    EXPECT_EQ(body["count"], 5);
    const json& m2 = body["shots"][0];
    EXPECT_EQ(m2["state"], "validated"); // the full form
    // Stored as "Vulpes vulpes (Renard roux)"; the part in brackets is cut off for the scientific
    // name.
    EXPECT_EQ(m2["sci"], "Vulpes vulpes");
    EXPECT_FALSE(m2["candidates"].empty());
    EXPECT_EQ(m2["filename"], nullptr);
    // An unknown collection gives the same empty list as a known one whose ids have no photos, so
    // this route does not tell the two apart.
    for (const char* target : {"/collection/c1:7/shots", "/collection/nope/shots"})
        EXPECT_EQ(store->get(target).body, R"({"count":0,"shots":[]})") << target;
}

TEST(CollectionRoutes, OneSpeciesOfACollection) {
    auto store = collections_store();
    auto res = store->get("/collection/c1:42/species/Vulpes%20vulpes");
    ASSERT_EQ(res.status, 200) << res.body;
    json body = json::parse(res.body);
    std::vector<std::string> ids;
    for (const json& shot : body["sightings"])
        ids.push_back(shot["lrId"]);
    // "m2" is here by its validated name, "m1" and "m6" by their top candidate. The order is the
    // same as in the shots of the collection, newest first and the tie by id.
    EXPECT_EQ(ids, (std::vector<std::string>{"m2", "m1", "m6"}));
    // The sightings were checked by id above; with them removed, the remaining members can be
    // compared as one object, which also catches an extra member.
    body.erase("sightings");
    // The name comes from the validated text and not from the candidate's "Red Fox". There is one
    // place because "m1" and "m2" share "Camargue" and the empty location of "m6" is not counted.
    // The best confidence, 0.95, is that of "m6".
    EXPECT_EQ(body, json::parse(R"({"sci":"Vulpes vulpes","name":"Renard roux",
        "group":"Mammalia","captures":3,"places":1,"bestConf":0.95,
        "firstSeen":"2024-05-02 08:00:00","lastSeen":"2024-05-03 08:00:00","dexNum":null})"));

    // The number was null in the answer above and is 12 in the next one, so it follows the app's
    // current numbers.
    store->app().species_numbers.set({{"Vulpes vulpes", 12}});
    EXPECT_EQ(json::parse(store->get("/collection/c1:42/species/Vulpes%20vulpes").body)["dexNum"],
              12);

    // The heron is on "m3" alone, which has no capture time: it still counts as one capture, and
    // both dates are null.
    body = json::parse(store->get("/collection/c1:42/species/Ardea%20cinerea").body);
    EXPECT_EQ(body["firstSeen"], nullptr);
    EXPECT_EQ(body["lastSeen"], nullptr);
    EXPECT_EQ(body["captures"], 1);

    // The name has to match exactly. In order: a species whose only box is rejected, one in lower
    // case, one with a trailing space, and the right name asked of a collection that has no
    // photos.
    for (const char* target :
         {"/collection/c1:42/species/Pica%20pica", "/collection/c1:42/species/vulpes%20vulpes",
          "/collection/c1:42/species/Vulpes%20vulpes%20", "/collection/c1:7/species/Vulpes%20vulpes"}) {
        res = store->get(target);
        EXPECT_EQ(res.status, 404) << target;
        EXPECT_EQ(res.body, R"({"error":"species not found in collection"})") << target;
    }
}

// A store that fails under the reading routes: each answers its own sentence, the database's
// text goes to the log only.
TEST(CollectionRoutes, AStoreThatFailsAnswersTheRoutesSentence) {
    auto store = collections_store();
    // The three routes all read this table, so one rename makes each of them fail. It is done
    // after the syncs, which need the table to fill it.
    browse_tests::alter_table(store->app(), "lr_collection_members", "RENAME TO members_gone");
    struct Case {
        const char* target;
        const char* answer;
    };
    const Case cases[] = {
        {"/collections", R"({"error":"the collections could not be read"})"},
        {"/collection/c1:42/shots", R"({"error":"the collection's photos could not be read"})"},
        {"/collection/c1:42/species/Vulpes%20vulpes",
         R"({"error":"the collection's species could not be read"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        // Capturing starts again for each target, so the count of one below stands for a single
        // request and not for the whole loop.
        testing::internal::CaptureStderr();
        const auto res = store->get(c.target);
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(res.status, 500);
        EXPECT_EQ(res.body, c.answer);
        // Exactly one: the database's message has to reach the log, but must not be written again
        // by a second layer on the way out.
        EXPECT_EQ(server_tests::count_of(log, "Catalog Error"), 1u) << log;
    }
}

} // namespace
