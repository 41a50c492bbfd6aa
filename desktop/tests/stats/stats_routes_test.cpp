// GET /stats and GET /catalog-stats through the route table over a full state: the added keys,
// the cache keys, the standard-error line, and failures.
#include "desktop/home/home_cache/response_cache.hpp"
#include "desktop/tests/detections/detections_fixture.hpp"
#include "desktop/tests/stats/stats_paths.hpp"
#include "desktop/tests/stats/stats_store.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sstream>

namespace {

using detections_tests::Store;
using testing_support::add_detection;
using testing_support::add_photo;

// Sends requests to a filled store and checks the answer together with its traces: the parsed
// body, the lines on standard error and the number of entries in the response cache. That cache
// belongs to the store, so an entry count covers all earlier requests of the same test. Some tests
// break a column after filling the store, which makes any later computation over detections fail
// and so shows whether an answer needed one. This helper leaves the status to the caller, and text
// that is not JSON gives a discarded value instead of an exception.
nlohmann::json route_body(const server::Response& res) {
    return nlohmann::json::parse(res.body, nullptr, false);
}

/// The "[wrenlo] stats:" lines of a captured standard error.
std::vector<std::string> stats_lines(const std::string& captured) {
    // Other output on standard error is dropped, so that a test can compare the whole list
    // exactly.
    std::vector<std::string> out;
    std::istringstream in(captured);
    for (std::string line; std::getline(in, line);)
        if (line.starts_with("[wrenlo] stats:")) out.push_back(line);
    return out;
}

// The lock object lives until the function returns, so the whole alteration runs under it and the
// next request comes after its release.
void break_scan(Store& store) {
    auto writer = store.app().db.writer.lock();
    stats_tests::break_detections(writer.conn());
}

const std::string FOX_LIST = testing_support::sample_candidates(2);
// The tests depend on the stamp being present, not on its value: a photo without one counts as
// waiting.
const std::string ANALYSED_AT = "2024-06-01 10:00:00";

TEST(StatsRoute, AnEmptyStoreAnswersZerosWithVersionReadinessAndSessions) {
    Store store([](db::Connection&) {});
    // The unknown parameter must not cause a refusal.
    const auto res = store.get("/stats?ignored=1");
    ASSERT_EQ(res.status, 200) << res.body;
    // The whole object is compared, so a key added to the answer or lost from it fails here, as
    // does a wrong figure.
    EXPECT_EQ(route_body(res), nlohmann::json::parse(R"({
        "analyzed": 0, "classCounts": {}, "classImages": {}, "classImagesToReview": {},
        "classImagesValidated": {}, "classSpecies": {}, "classValidated": {},
        "countryCounts": {}, "detections": 0, "images": 0, "imagesToReview": 0, "located": 0,
        "modelReady": false, "sectionDetections": {}, "sectionFamilies": {},
        "sectionImages": {}, "sectionQueueImages": {}, "sectionQueueToReview": {},
        "sectionQueueValidated": {}, "sectionSpecies": {}, "sessions": 0, "speciesFound": 0,
        "topSpecies": [], "validated": 0, "validatedPhotos": 0, "version": "1.1.0",
        "waiting": 0, "waitingSpecies": 0, "withoutAnimals": 0})"));
}

TEST(StatsRoute, OnlyRejectedDetectionsLeaveEveryPhotoWithoutAnimals) {
    Store store([](db::Connection& conn) {
        for (const char* id : {"a", "b"})
            add_detection(
                conn,
                add_photo(conn,
                          {{"lr_id", id}, {"country", "Kenya"}, {"analyzed_at", ANALYSED_AT}}),
                {{"state", "rejected"}, {"candidates", FOX_LIST}, {"animal_class", "mammal"}});
        conn.execute("INSERT INTO sessions (catalog) VALUES ('A'), ('B')");
        // Located photos count whatever their detections; half a position is none.
        conn.execute("UPDATE images SET lat = -1.3, lon = 36.8 WHERE lr_id = 'a'");
        // This photo has a stamp and no detection at all, so it joins the two photos whose boxes
        // are all rejected.
        add_photo(conn, {{"lr_id", "c"}, {"lat", 48.8}, {"analyzed_at", ANALYSED_AT}});
    });
    const auto body = route_body(store.get("/stats"));
    // A photo counts as an image through a detection that is kept. Rejected ones do not qualify
    // it, and the third photo has none.
    EXPECT_EQ(body["images"], 0);
    EXPECT_EQ(body["analyzed"], 3);
    EXPECT_EQ(body["withoutAnimals"], 3);
    // Both rejected detections lie in Kenya, yet a country is counted through kept detections, so
    // it gets no entry, not even a zero.
    EXPECT_EQ(body["countryCounts"], nlohmann::json::object());
    EXPECT_EQ(body["sessions"], 2);
    EXPECT_EQ(body["located"], 1);
}

// Photos no detector saw yet (no analysis stamp) are waiting, never "without animals".
TEST(StatsRoute, PhotosNoDetectorSawAreWaitingNotWithoutAnimals) {
    Store store([](db::Connection& conn) {
        // No stamp and no detection: these three differ from "empty" below by the missing stamp
        // alone.
        for (const char* id : {"w1", "w2", "w3"}) add_photo(conn, {{"lr_id", id}});
        add_photo(conn, {{"lr_id", "empty"}, {"analyzed_at", ANALYSED_AT}});
        add_detection(conn, add_photo(conn, {{"lr_id", "fox"}, {"analyzed_at", ANALYSED_AT}}),
                      {{"candidates", FOX_LIST}, {"animal_class", "mammal"}});
    });
    const auto body = route_body(store.get("/stats"));
    // Despite its name the figure includes photos without a stamp: 3 waiting, 1 with a fox and 1
    // empty make 5.
    EXPECT_EQ(body["analyzed"], 5);
    EXPECT_EQ(body["waiting"], 3);
    EXPECT_EQ(body["images"], 1);
    EXPECT_EQ(body["withoutAnimals"], 1);
}

// Boxes no species model has named yet are neither with nor without animals, on the home
// index's path and on the SQL path alike, for the library and for one catalog.
TEST(StatsRoute, PhotosWaitingForTheSpeciesModelAreNotWithoutAnimals) {
    const auto fill = [](db::Connection& conn) {
        const auto photo = [&](const char* id) {
            return add_photo(conn, {{"lr_id", id}, {"catalog", "C"}, {"analyzed_at", ANALYSED_AT}});
        };
        // A box that was found but has no candidate list yet. Its stored class alone does not make
        // the photo one with animals.
        const testing_support::Columns waiting{{"candidates", std::nullopt},
                                               {"state", "to_review"},
                                               {"animal_class", "bird"}};
        add_detection(conn, photo("waits"), waiting);
        // The rejected box must not push the photo into "without animals" while another box still
        // waits for its name.
        const auto mixed = photo("waits-and-rejected");
        add_detection(conn, mixed, waiting);
        add_detection(conn, mixed,
                      {{"state", "rejected"}, {"candidates", FOX_LIST}, {"animal_class", "mammal"}});
        // One named box is enough: the photo counts under images and no longer as waiting,
        // although its other box has no name.
        const auto named = photo("fox-and-waiting");
        add_detection(conn, named, waiting);
        add_detection(conn, named, {{"candidates", FOX_LIST}, {"animal_class", "mammal"}});
        photo("empty");
        // It has the columns of a waiting box plus the manual mark, which takes it out of the wait
        // for the species model.
        add_detection(conn, photo("drawn"),
                      {{"candidates", std::nullopt}, {"state", "to_review"},
                       {"animal_class", "bird"}, {"manual", true}});
    };
    // The five photos split without overlap: 1 image (fox-and-waiting), 2 waiting (waits,
    // waits-and-rejected) and 2 without animals (empty, drawn).
    stats_tests::each_stats_answer(fill, "C", [](const nlohmann::json& body) {
        EXPECT_EQ(body["analyzed"], 5);
        EXPECT_EQ(body["images"], 1);
        EXPECT_EQ(body["waitingSpecies"], 2);
        EXPECT_EQ(body["withoutAnimals"], 2);
    });
}

TEST(StatsRoute, OneLinePerComputationAndTheThresholdIsPartOfTheKey) {
    Store store([](db::Connection& conn) {
        const auto photo = add_photo(conn, {{"lr_id", "p"}});
        add_detection(conn, photo, {{"candidates", FOX_LIST}, {"rtdetr_confidence", 0.9}});
        add_detection(conn, photo, {{"candidates", FOX_LIST}, {"rtdetr_confidence", 0.6}});
    });
    // Capturing spans all three requests, so a line printed for the cache hit would show up as a
    // third entry.
    testing::internal::CaptureStderr();
    const auto first = route_body(store.get("/stats"));
    const auto hit = route_body(store.get("/stats"));
    // The new threshold lies between the two confidences, so 0.9 stays and 0.6 drops out, while
    // the photo itself still counts.
    store.app().settings.with([](server::ServerSettings& s) { s.rtdetr_min_confidence = 0.75f; });
    const auto raised = route_body(store.get("/stats"));
    const auto lines = stats_lines(testing::internal::GetCapturedStderr());
    EXPECT_EQ(first["detections"], 2);
    EXPECT_EQ(hit, first);
    EXPECT_EQ(raised["detections"], 1);
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "[wrenlo] stats: images=1 detections=2 sessions=0 model_ready=false",
                         "[wrenlo] stats: images=1 detections=1 sessions=0 model_ready=false"}));
    // The answer for the old threshold stays in the cache beside the new one; changing the setting
    // does not remove it.
    EXPECT_EQ(store.app().response_cache->entry_count(), 2u);
}

TEST(StatsRoute, AFailingScanStatementIs500AndNothingIsCached) {
    Store store([](db::Connection& conn) {
        add_detection(conn, add_photo(conn, {{"lr_id", "p"}}), {{"candidates", FOX_LIST}});
    });
    // Done after the fill and before the first request, so there is no earlier answer in the cache
    // that could hide the failure.
    break_scan(store);
    testing::internal::CaptureStderr();
    const auto res = store.get("/stats");
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(res.status, 500);
    EXPECT_EQ(res.body, R"({"error":"This view could not be read from the library; the log has )"
                        R"(the details."})");
    // The client gets a general message, while the name of the column that could not be read goes
    // to standard error.
    EXPECT_NE(log.find("candidates_geo"), std::string::npos) << log;
    // A stored failure would go on being served after the cause is gone.
    EXPECT_EQ(store.app().response_cache->entry_count(), 0u);
}

TEST(CatalogStatsRoute, WithoutACatalogTheZeroObjectComesWithoutTheDatabase) {
    Store store([](db::Connection&) {});
    break_scan(store); // any computation would fail now
    // A missing parameter, an empty value and an unrelated parameter must give the same answer.
    static const char* const targets[] = {"/catalog-stats",
                                          "/catalog-stats?catalog=", "/catalog-stats?other=1"};
    for (const char* target : targets) {
        SCOPED_TRACE(target);
        const auto res = store.get(target);
        EXPECT_EQ(res.status, 200);
        // Compared as text, which also fixes the key order and shows that this short object has no
        // section keys, unlike a computed one.
        EXPECT_EQ(res.body, R"({"analyzed":0,"catalog":"","classCounts":{},"detections":0,)"
                            R"("images":0,"imagesToReview":0,"sessions":0,"speciesFound":0,)"
                            R"("validated":0,"validatedPhotos":0,"waitingSpecies":0,"withoutAnimals":0})");
    }
    EXPECT_EQ(store.app().response_cache->entry_count(), 0u);
    // The counter-check: naming a catalog does reach the broken column, so the answers above came
    // without a scan.
    EXPECT_EQ(store.get("/catalog-stats?catalog=Main").status, 500);
}

TEST(CatalogStatsRoute, OneCatalogsFiguresSharedAcrossUnrelatedParameters) {
    Store store([](db::Connection& conn) {
        add_detection(
            conn, add_photo(conn, {{"lr_id", "a"}, {"catalog", "Main"}}),
            {{"candidates", FOX_LIST}, {"state", "validated"}, {"animal_class", "mammal"}});
        add_detection(conn, add_photo(conn, {{"lr_id", "b"}, {"catalog", "Other"}}),
                      {{"candidates", FOX_LIST}});
        // Two of the three sessions belong to Main, so a count over the library would give 3.
        conn.execute("INSERT INTO sessions (catalog) VALUES ('Main'), ('Main'), ('Other')");
    });
    const auto main = route_body(store.get("/catalog-stats?catalog=Main"));
    EXPECT_EQ(main["catalog"], "Main");
    EXPECT_EQ(main["sessions"], 2);
    EXPECT_EQ(main["analyzed"], 1);
    EXPECT_EQ(main["validatedPhotos"], 1);
    // These keys belong to the library answer and must be absent here, not merely empty.
    EXPECT_FALSE(main.contains("topSpecies"));
    EXPECT_FALSE(main.contains("countryCounts"));
    EXPECT_FALSE(main.contains("version"));
    EXPECT_EQ(route_body(store.get("/catalog-stats?x=1&catalog=Main")), main);
    // The second target differs in text but names the same catalog, so both requests share one
    // entry.
    EXPECT_EQ(store.app().response_cache->entry_count(), 1u);

    // Catalog names match by exact case. An unknown name is no error: it is computed like any
    // other and gives zeros with the section keys present.
    const auto unknown = route_body(store.get("/catalog-stats?catalog=main"));
    EXPECT_EQ(unknown["analyzed"], 0);
    EXPECT_EQ(unknown["sessions"], 0);
    EXPECT_EQ(unknown["classCounts"], nlohmann::json::object());
    EXPECT_EQ(unknown["sectionSpecies"], nlohmann::json::object());
}

} // namespace
