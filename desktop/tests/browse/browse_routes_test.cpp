// GET and POST /browse-shots through the route table over a small store: the empty-ids answer,
// the answer's members, the "stats" and "lean" switches, GET and POST alike, refused requests,
// the read pool each request runs on, and a failing query.
#include "desktop/browse/browse_filter_params.hpp"
#include "desktop/browse/browse_shots.hpp"
#include "desktop/tests/browse/renamed_column.hpp"
#include "desktop/tests/stats/stats_paths.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <tuple>

namespace {

using detections_tests::Store;
using nlohmann::json;
using server::BrowsePool;
using testing_support::add_analysed_photo;
using testing_support::add_detection;
using testing_support::add_photo;

// Seeds a small database through the callback given to Store, sends requests through that store's
// route table, and compares the status, the raw body or the parsed JSON. Most tests start from
// fill_two_photos, whose one photo with a detection and one without make the default listing
// differ from "animals=all". Tests about workers read the pool counters before a request and
// compare the difference afterwards, so earlier requests do not disturb them. The pool test also
// calls the filter builder and the pool choice directly, before it checks that the route follows
// that choice.
const std::string FOX_LIST = testing_support::sample_candidates(2);

// "a1" has a detection at confidence 0.9 and "b2" has none, so the default listing counts one
// photo and "animals=all" counts two. The capture times lie a day apart, which gives the two a
// fixed place when a test asks for an order.
void fill_two_photos(db::Connection& conn) {
    const auto fox = add_photo(conn, {{"lr_id", "a1"},
                                      {"catalog", "Main"},
                                      {"captured_at", "2024-05-01 08:00:00"},
                                      {"thumb_version", 5}});
    add_detection(conn, fox, {{"candidates", FOX_LIST}, {"rtdetr_confidence", 0.9}});
    // No thumb_version is set here; a later test expects this photo to be answered with version 0.
    add_photo(conn, {{"lr_id", "b2"}, {"catalog", "Main"}, {"captured_at", "2024-05-02 08:00:00"}});
}

// The sum over both pools lets a test say "no worker ran" or "two more ran" without knowing which
// pool a request falls to.
std::uint64_t workers() {
    return server::browse_workers_on(BrowsePool::main) +
           server::browse_workers_on(BrowsePool::interactive);
}

TEST(BrowseShotsRoute, IdsNamingNoPhotoAnswerAtOnceWithoutAWorker) {
    Store store(fill_two_photos);
    // Nothing but separators and blanks is left in these lists: the third decodes to a space, a
    // comma, a tab and a comma. It also sends "stats=0", and still the fixed answer has species 0
    // and not null.
    for (const char* target :
         {"/browse-shots?ids=", "/browse-shots?ids=,,", "/browse-shots?ids=%20,%09,&stats=0"}) {
        // Read anew for each target, so that a worker started by one of them is reported under
        // that target's name.
        const std::uint64_t before = workers();
        const auto res = store.get(target);
        EXPECT_EQ(res.status, 200) << target;
        EXPECT_EQ(res.body, R"({"shots":[],"species":0,"total":0})") << target;
        EXPECT_EQ(workers(), before) << target;
    }
    const auto posted = store.post("/browse-shots", R"({"ids":" , "})");
    EXPECT_EQ(posted.body, R"({"shots":[],"species":0,"total":0})");
    // An id, and no "ids" at all, run the worker.
    const std::uint64_t before = workers();
    // Leaving "ids" out lifts the restriction, while an empty "ids" matches nothing. Both requests
    // count 1: the first names "a1", and the second leaves out "b2", which has no detection.
    EXPECT_EQ(json::parse(store.get("/browse-shots?ids=a1").body)["count"], 1);
    EXPECT_EQ(json::parse(store.get("/browse-shots").body)["count"], 1);
    // The request with one id runs on the interactive pool and the bare one on the main pool, so
    // neither counter alone would show a rise of 2.
    EXPECT_EQ(workers(), before + 2);
}

TEST(BrowseShotsRoute, TheAnswerWithItsSwitches) {
    Store store(fill_two_photos);
    // Kept for the whole test: the loop below compares the shots of the switched requests with
    // this full form.
    const json body = json::parse(store.get("/browse-shots").body);
    EXPECT_EQ(body["count"], 1);
    EXPECT_EQ(body["total"], 1);
    EXPECT_EQ(body["species"], 1);
    // An ASSERT, since the lines after it and the loop index the first shot.
    ASSERT_EQ(body["shots"].size(), 1u);
    EXPECT_EQ(body["shots"][0]["lrId"], "a1");
    EXPECT_EQ(body["shots"][0]["thumbVersion"], 5);
    // The members are count, total, species and shots; a fifth at the top level fails here.
    EXPECT_EQ(body.size(), 4u);

    struct Case {
        const char* query;
        bool species_counted;
        bool lean;
    };
    // Only the exact texts "0" and "false" turn the species count off, and only "1" and "true"
    // turn the lean form on. Other spellings, a different case or an empty value leave the
    // default: "stats=False" still counts and "lean=TRUE" still gives the full form.
    static const Case cases[] = {
        {"stats=0", false, false},    {"stats=false", false, false}, {"stats=no", true, false},
        {"stats=False", true, false}, {"stats=", true, false},       {"lean=1", true, true},
        {"lean=true", true, true},    {"lean=yes", true, false},     {"lean=TRUE", true, false},
        {"lean=", true, false},
    };
    for (const auto& c : cases) {
        const json answer = json::parse(store.get(std::string("/browse-shots?") + c.query).body);
        // The json is const, and reading a key of a const object needs that key to exist. A count
        // that was switched off is therefore expected as a null member, not as a missing one.
        EXPECT_EQ(answer["species"].is_null(), !c.species_counted) << c.query;
        const json& shot = answer["shots"][0];
        EXPECT_EQ(shot["state"].is_null(), c.lean) << c.query;
        EXPECT_EQ(shot["detectionId"].is_null(), c.lean) << c.query;
        EXPECT_EQ(shot["candidates"].is_null(), c.lean) << c.query;
        // Every other member as in the full form.
        json rest = shot;
        // Copies, because the erasing below must not touch the reference body that the next case
        // uses again.
        json full = body["shots"][0];
        // Taking the three lean members out of both sides lets one comparison cover the others, so
        // a lean form that loses or changes anything else fails.
        for (const char* key : {"state", "detectionId", "candidates"}) {
            rest.erase(key);
            full.erase(key);
        }
        EXPECT_EQ(rest, full) << c.query;
    }
}

// The focus filter and its options read a box's advanced focus label where it has one, else
// the plain label every analysed box carries.
TEST(BrowseShotsRoute, TheFocusFilterReadsThePlainLabelWithoutAnAdvancedOne) {
    // "both" has two labels that disagree, so the answers show which of them was read; "plain" has
    // just the one.
    Store store([](db::Connection& conn) {
        const auto plain = add_photo(conn, {{"lr_id", "plain"}, {"catalog", "Main"}});
        add_detection(conn, plain, {{"candidates", FOX_LIST}, {"rtdetr_confidence", 0.9}, {"focus_label", "soft"}});
        const auto both = add_photo(conn, {{"lr_id", "both"}, {"catalog", "Main"}});
        add_detection(conn, both,
                      {{"candidates", FOX_LIST},
                       {"rtdetr_confidence", 0.9},
                       {"focus_label", "blurry"},
                       {"focus_label_advanced", "sharp"}});
    });
    struct Case {
        const char* focus;
        std::vector<std::string> photos;
    };
    // "blurry" finds nothing although a box has it as its plain label: the advanced label "sharp"
    // of the same box hides it.
    static const Case cases[] = {{"soft", {"plain"}}, {"sharp", {"both"}}, {"blurry", {}}};
    for (const auto& c : cases) {
        const json body = json::parse(store.get(std::string("/browse-shots?focus=") + c.focus).body);
        std::vector<std::string> ids;
        for (const json& shot : body["shots"]) ids.push_back(shot["lrId"]);
        EXPECT_EQ(ids, c.photos) << c.focus;
    }
    const json all = json::parse(store.get("/browse-shots").body);
    for (const json& shot : all["shots"])
        EXPECT_EQ(shot["focusLabel"], shot["lrId"] == "plain" ? "soft" : "sharp") << shot["lrId"];
    // The options follow the same rule as the filter, so the hidden "blurry" is not offered as a
    // choice that would list no photo.
    EXPECT_EQ(json::parse(store.get("/filter/options").body)["focus"], json::array({"sharp", "soft"}));
}

TEST(BrowseShotsRoute, APhotoWithoutDetectionsAndTheSpeciesNumbers) {
    Store store(fill_two_photos);
    // "animals=all" brings in "b2", and the oldest-first order puts it at index 1, a day after
    // "a1".
    json body = json::parse(store.get("/browse-shots?animals=all&order=oldest").body);
    ASSERT_EQ(body["count"], 2);
    // A reference into body, which is assigned a new answer further down; the checks on it have to
    // stay above that assignment.
    const json& bare = body["shots"][1];
    EXPECT_EQ(bare["lrId"], "b2");
    // Without a detection the members stay in the shot with empty values of their own type: "" for
    // texts, an empty array for the candidates, null for the id and the box, false for confirmed
    // and 0 for the versions.
    EXPECT_EQ(bare["state"], "");
    EXPECT_EQ(bare["detectionId"], nullptr);
    EXPECT_EQ(bare["candidates"], json::array());
    EXPECT_EQ(bare["bbox"], nullptr);
    EXPECT_EQ(bare["confirmed"], false);
    EXPECT_EQ(bare["group"], "");
    EXPECT_EQ(bare["thumbVersion"], 0);
    EXPECT_EQ(bare["displayVersion"], 0);

    // Copied into a string of its own, because body is replaced before the test ends. Taking the
    // name from the answer keeps the test independent of which species the sample candidates start
    // with.
    const std::string sci = body["shots"][0]["sci"];
    EXPECT_EQ(body["shots"][0]["speciesNum"], nullptr);
    // Set on the app while it is in use: the number is null before and 12 in the next answer, so a
    // change shows without building a new store.
    store.app().species_numbers.set({{sci, 12}});
    body = json::parse(store.get("/browse-shots").body);
    EXPECT_EQ(body["shots"][0]["speciesNum"], 12);
}

// A photo whose box waits for the species model says so in every list it is in, so that the
// page names it the same under "All photos" and "Photos waiting for the species model".
TEST(BrowseShotsRoute, ABoxWaitingForTheSpeciesModelIsMarkedInEveryList) {
    Store store([](db::Connection& conn) {
        fill_two_photos(conn);
        // A box at 0.8 with neither candidates nor a blur gate: this is the one that waits for the
        // species model.
        add_detection(conn, add_analysed_photo(conn, {{"lr_id", "w3"}}), {{"rtdetr_confidence", 0.8}});
        // Same confidence and no candidates either, but the blur gate is set, so it is not marked
        // as waiting and is listed under "without".
        add_detection(conn, add_analysed_photo(conn, {{"lr_id", "g4"}}),
                      {{"rtdetr_confidence", 0.8}, {"blur_gated", true}});
        // Its only box is under the detection threshold: the lists count no box on it.
        add_detection(conn, add_analysed_photo(conn, {{"lr_id", "u5"}}), {{"rtdetr_confidence", 0.05}});
    });
    struct Case {
        const char* query;
        std::vector<std::pair<std::string, bool>> waits;
    };
    // "b2" has no box and still is not under "without": it was added by add_photo, not
    // add_analysed_photo, so no detector counts as having seen it. "a1" is missing there because
    // it has a box.
    const Case cases[] = {
        {"animals=all", {{"a1", false}, {"b2", false}, {"g4", false}, {"u5", false}, {"w3", true}}},
        {"animals=waiting", {{"w3", true}}},
        {"animals=without", {{"g4", false}, {"u5", false}}},
    };
    for (const Case& c : cases) {
        const json body = json::parse(store.get(std::string("/browse-shots?") + c.query).body);
        std::vector<std::pair<std::string, bool>> seen;
        for (const json& shot : body["shots"]) seen.emplace_back(shot["lrId"], shot["waitsSpecies"]);
        // The requests name no order, so the pairs are sorted by id to match the expected lists,
        // which are written in that order.
        std::sort(seen.begin(), seen.end());
        EXPECT_EQ(seen, c.waits) << c.query;
    }
}

/// The photo ids of a browse answer, sorted.
std::vector<std::string> listed_ids(const json& body) {
    std::vector<std::string> out;
    for (const json& shot : body["shots"]) out.push_back(shot["lrId"]);
    std::sort(out.begin(), out.end());
    return out;
}

// "Photos without animals" lists what "/stats" counts as without animals, on both paths of the
// statistics: a photo no detector has seen yet is neither, and "all" still lists it.
TEST(BrowseShotsRoute, WithoutAnimalsListsWhatTheStatisticsCount) {
    // Kept under a name because it fills more than one database: those behind the statistics
    // answers and the store that is browsed below. Both sides then speak of the same photos.
    const auto fill = [](db::Connection& conn) {
        const auto photo = [&](const char* id) {
            return add_analysed_photo(conn, {{"lr_id", id}, {"catalog", "C"}});
        };
        // Analysed and given no detection: the one photo that counts as without animals.
        photo("empty");
        add_detection(conn, photo("fox"), {{"candidates", FOX_LIST}, {"animal_class", "mammal"}});
        // The candidates are passed as nullopt rather than as a list, which makes this bird box
        // wait for a species.
        add_detection(conn, photo("waits"),
                      {{"candidates", std::nullopt}, {"state", "to_review"},
                       {"animal_class", "bird"}});
        // add_photo, not add_analysed_photo: without the analysed mark this photo must stay out of
        // "without" although it has no detection.
        add_photo(conn, {{"lr_id", "unseen"}, {"catalog", "C"}});
        // Named by hand before any detector ran: with animals, and still waiting for the detector.
        add_detection(conn, add_photo(conn, {{"lr_id", "drawn"}, {"catalog", "C"}}),
                      {{"candidates", FOX_LIST}, {"animal_class", "mammal"}, {"manual", true}});
    };
    // Five photos are stored but the three numbers add up to four, so at least one photo is in
    // none of these counts.
    stats_tests::each_stats_answer(fill, "C", [](const json& stats) {
        EXPECT_EQ(stats["withoutAnimals"], 1);
        EXPECT_EQ(stats["waitingSpecies"], 1);
        EXPECT_EQ(stats["images"], 2);
    });
    Store store(fill);
    // All five photos are in catalog "C", so the request with the catalog must list the same as
    // the one without it.
    for (const std::string scope : {"", "&catalog=C"}) {
        SCOPED_TRACE(scope);
        const auto listed = [&](const char* animals) {
            // The brackets are needed: they join the char pointer to the std::string first.
            // Without them the literal and the pointer would be added to each other, which does
            // not compile.
            return json::parse(store.get("/browse-shots?animals=" + (animals + scope)).body);
        };
        const json without = listed("without");
        EXPECT_EQ(without["total"], 1);
        EXPECT_EQ(listed_ids(without), std::vector<std::string>{"empty"});
        EXPECT_EQ(listed_ids(listed("all")),
                  (std::vector<std::string>{"drawn", "empty", "fox", "unseen", "waits"}));
        // "drawn" has not been through a detector, yet it is not listed here: its candidates are
        // there, so it does not wait for the species model.
        EXPECT_EQ(listed_ids(listed("waiting")), std::vector<std::string>{"waits"});
    }
}

// Each shot carries the class the detector gave its shown box, which the page files a photo
// under when no species model named it: the confirmed box of a photo of two, a box named by
// hand with no candidates, and nothing for a photo without boxes.
TEST(BrowseShotsRoute, EachShotCarriesTheDetectorsClassOfItsShownBox) {
    // The empty candidate lists leave "group" empty in the answers, so the class can only be seen
    // in "animalClass".
    Store store([](db::Connection& conn) {
        add_detection(conn, add_analysed_photo(conn, {{"lr_id", "heron"}}),
                      {{"candidates", "[]"},
                       {"state", "validated"},
                       {"validated_species", "Ardea cinerea"},
                       {"animal_class", "bird"},
                       {"rtdetr_confidence", 0.9}});
        // Both boxes of this photo have confidence 0.9, so confidence cannot decide between them.
        // The validated one must be shown, and "reptiles" rather than "mammal" proves that it was.
        const auto pair = add_analysed_photo(conn, {{"lr_id", "pair"}});
        add_detection(conn, pair,
                      {{"candidates", FOX_LIST},
                       {"animal_class", "mammal"},
                       {"rtdetr_confidence", 0.9}});
        add_detection(conn, pair,
                      {{"candidates", "[]"},
                       {"state", "validated"},
                       {"validated_species", "Podarcis muralis"},
                       {"animal_class", "reptiles"},
                       {"rtdetr_confidence", 0.9}});
        add_analysed_photo(conn, {{"lr_id", "empty"}});
    });
    // Run in both forms, because the lean form drops the candidates but has to keep the class and
    // the group.
    for (const char* lean : {"", "&lean=1"}) {
        const std::string target = std::string("/browse-shots?animals=all") + lean;
        const json body = json::parse(store.get(target).body);
        // The class is held as json and not as a string, since it is null for the photo without
        // boxes.
        std::vector<std::tuple<std::string, json, json>> seen;
        for (const json& shot : body["shots"])
            seen.emplace_back(shot["lrId"], shot["animalClass"], shot["group"]);
        std::sort(seen.begin(), seen.end());
        const std::vector<std::tuple<std::string, json, json>> expected{
            {"empty", nullptr, ""}, {"heron", "bird", ""}, {"pair", "reptiles", ""}};
        EXPECT_EQ(seen, expected) << lean;
    }
}

// In the body the numbers are written as texts, "5" and not 5, as they would arrive in a query; a
// bare number is refused, as the next test shows. Comparing raw bodies also covers the order of
// the members and how they are written.
TEST(BrowseShotsRoute, GetAndPostWithTheSameKeysGiveTheSameBytes) {
    Store store(fill_two_photos);
    const auto get = store.get("/browse-shots?ids=a1,b2&animals=all&lean=1&limit=5");
    const auto post =
        store.post("/browse-shots", R"({"ids":"a1,b2","animals":"all","lean":"1","limit":"5"})");
    ASSERT_EQ(get.status, 200) << get.body;
    EXPECT_EQ(post.status, 200) << post.body;
    EXPECT_EQ(get.body, post.body);
}

TEST(BrowseShotsRoute, RequestsTheReadersRefuse) {
    Store store(fill_two_photos);
    struct Case {
        const char* name;
        server::Response res;
        int status;
    };
    // The requests are sent while this array is being built, so the loop only compares. The first
    // flag of post() set to false leaves out the JSON content type, the second leaves out the
    // token. Well-formed JSON of the wrong shape gives 422, and text that cannot be parsed gives
    // 400.
    const Case cases[] = {
        {"number member", store.post("/browse-shots", R"({"limit":5})"), 422},
        {"null member", store.post("/browse-shots", R"({"ids":null})"), 422},
        {"array body", store.post("/browse-shots", R"(["a1"])"), 422},
        {"no JSON content type", store.post("/browse-shots", R"({"ids":"a1"})", false), 415},
        {"malformed JSON", store.post("/browse-shots", R"({"ids":)"), 400},
        {"no token", store.post("/browse-shots", R"({"ids":"a1"})", true, false), 401},
        {"query not UTF-8", store.get("/browse-shots?ids=%FF"), 400},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.res.status, c.status) << c.name << ": " << c.res.body;
}

TEST(BrowseShotsRoute, ThePoolOfEachRequest) {
    struct Case {
        std::map<std::string, std::string> params;
        BrowsePool pool;
    };
    // A short id list goes to the interactive pool and a long one to the main pool. The edge is
    // pinned with a catalog: 8 ids are interactive, 9 are main. A catalog, lens, colour or iucn
    // filter alone is interactive, while no filter at all, or a rating filter ordered by "best",
    // is main.
    static const Case cases[] = {
        {{{"ids", "a,b,c"}}, BrowsePool::interactive},
        {{{"ids", "1,2,3,4,5,6,7,8"}}, BrowsePool::interactive},
        {{{"ids", "1,2,3,4,5,6,7,8,9,10,11,12"}}, BrowsePool::main},
        {{}, BrowsePool::main},
        {{{"min_rating", "3"}, {"order", "best"}}, BrowsePool::main},
        {{{"colors", "red"}}, BrowsePool::interactive},
        {{{"iucn", "CR"}}, BrowsePool::interactive},
        {{{"catalog", "Main"}}, BrowsePool::interactive},
        {{{"catalog", "Main"}, {"ids", "1,2,3,4,5,6,7,8"}}, BrowsePool::interactive},
        {{{"catalog", "Main"}, {"ids", "1,2,3,4,5,6,7,8,9"}}, BrowsePool::main},
        {{{"lens", "RF 100-500"}}, BrowsePool::interactive},
    };
    for (const auto& c : cases) {
        // The choice depends on the built filter alone, so these cases need no store.
        const auto filter = server::build_browse_filter(c.params, 0.5f);
        // The message names the first parameter in key order, so both cases that combine a catalog
        // with ids print "catalog=Main".
        EXPECT_EQ(server::browse_pool_for(filter), c.pool)
            << (c.params.empty() ? "{}" : c.params.begin()->first + "=" + c.params.begin()->second);
    }

    // The route runs on the pool chosen.
    Store store(fill_two_photos);
    // Both counters are read before the first request. The later check on the main pool then also
    // fails if the request with ids had run there.
    const std::uint64_t interactive = server::browse_workers_on(BrowsePool::interactive);
    const std::uint64_t main = server::browse_workers_on(BrowsePool::main);
    // Three ids are under the limit, so this runs on the interactive pool, even though "c3" names
    // no stored photo. The "limit" further down does not narrow the filter, so that request goes
    // to the main pool.
    store.get("/browse-shots?ids=a1,b2,c3");
    EXPECT_EQ(server::browse_workers_on(BrowsePool::interactive), interactive + 1);
    store.get("/browse-shots?limit=10");
    EXPECT_EQ(server::browse_workers_on(BrowsePool::main), main + 1);
}

TEST(BrowseShotsRoute, AFailingQueryAnswers500WithTheRoutesSentence) {
    Store store(fill_two_photos);
    // The listing reads candidates_geo, so its statement fails once the column has another name.
    // The table stays otherwise whole and the column can be named back.
    browse_tests::rename_column(store, "detections", "candidates_geo", "geo_gone");
    // Started after the rename and ended before the first check, so that the text holds what the
    // request wrote and failure messages are not swallowed.
    testing::internal::CaptureStderr();
    const auto res = store.get("/browse-shots");
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(res.status, 500) << res.body;
    // The statement's text, which names the column, goes to the log only.
    EXPECT_EQ(res.body, R"({"error":"the photos could not be listed"})");
    EXPECT_NE(log.find("candidates_geo"), std::string::npos) << log;
    // The worker released its permit and connection: the next request runs.
    browse_tests::rename_column(store, "detections", "geo_gone", "candidates_geo");
    EXPECT_EQ(store.get("/browse-shots").status, 200);
}

} // namespace
