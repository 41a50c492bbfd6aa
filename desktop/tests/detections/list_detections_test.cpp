// GET "/detections" through the route table over a small chosen store.
#include "desktop/detections/list_detections.hpp"

#include "desktop/tests/browse/renamed_column.hpp"
#include "desktop/tests/detections/detections_fixture.hpp"

#include <gtest/gtest.h>

namespace {

using nlohmann::json;
using testing_support::add_detection;
using testing_support::add_photo;
using testing_support::Columns;

// Neither 0.9 nor 0.4 is exact as a float, so the answer shows their widened values. The stored
// key threshold_used is answered as thresholdUsed.
constexpr const char* EYES =
    R"({"eyes":[{"x":0.5,"y":0.25,"confidence":0.9}],"threshold_used":0.4})";

// Photo "a" (February 2024, Camargue, an unmappable position) and photo "b" (March 2024).
struct Ids {
    // Each id is named after the role its box plays in the filters, so the expected lists can be
    // read without knowing the numbers the store gave out.
    std::int64_t validated = 0, proposal = 0, rejected = 0, low = 0, gated = 0, overridden = 0,
                 empty = 0;
};

// The created_at values fix the order of the list, newest first. The validated box and the
// proposal share one time on purpose, and the tie leaves them in the order they are added.
Ids fill_store(db::Connection& conn) {
    Ids ids;
    // Latitude 91 is out of range, so the full form must answer null for both coordinates. The
    // version -3 shows the difference between the forms: the full one answers 0, the tree one -3.
    std::int64_t a = add_photo(conn, {{"lr_id", "a"},
                                      {"lr_path", "D:\\Photos\\2024\\IMG_0042.CR3"},
                                      {"captured_at", "2024-02-29 18:00:00"},
                                      {"catalog", "Main"},
                                      {"country", "France"},
                                      {"country_code", "fr"},
                                      {"location", "Camargue"},
                                      {"lat", 91.0},
                                      {"lon", 10.0},
                                      {"thumb_version", -3},
                                      {"shot_type", "full"}});
    // The location is a bare pair of coordinates, so the city is answered in its place and is also
    // what the places filter matches.
    std::int64_t b = add_photo(conn, {{"lr_id", "b"},
                                      {"lr_path", "/photos/b.jpg"},
                                      {"captured_at", "2024-03-01 08:00:00"},
                                      {"catalog", "Other"},
                                      {"location", "43.5, 4.6"},
                                      {"geo_city", "Arles"},
                                      {"lat", 43.5},
                                      {"lon", 4.5},
                                      {"shot_type", "closeup"}});
    const std::string pica = testing_support::sample_candidates(1);  // Pica pica first
    const std::string vulpes = testing_support::sample_candidates(2); // Vulpes vulpes first
    // The validated species differs from the first candidate, Pica pica. That shows which one
    // supplies the species number: 12 belongs to Circus hudsonius, found although the stored name
    // carries an English name in brackets.
    ids.validated = add_detection(conn, a, {{"state", "validated"},
                                            {"animal_class", "bird"},
                                            {"validated_species", "Circus hudsonius (Northern Harrier)"},
                                            {"candidates", pica},
                                            {"bbox_x", 0.1},
                                            {"rtdetr_confidence", 0.9},
                                            {"eye_info", EYES},
                                            {"created_at", "2024-05-01 10:00:00"}});
    // Has no validated species, so its number 7 can come only from the first candidate, Vulpes
    // vulpes.
    ids.proposal = add_detection(conn, a, {{"state", "to_review"},
                                           {"animal_class", "mammal"},
                                           {"candidates", vulpes},
                                           {"rtdetr_confidence", 0.6},
                                           {"created_at", "2024-05-01 10:00:00"}});
    // Scores 0.9 yet is missing from the default list, so its absence there is due to the state
    // and not to the score.
    ids.rejected = add_detection(conn, a, {{"state", "rejected"},
                                           {"animal_class", "bird"},
                                           {"candidates", pica},
                                           {"rtdetr_confidence", 0.9},
                                           {"created_at", "2024-05-02 10:00:00"}});
    // Its score of 0.4 is below the default minimum. It is the newest box, so it comes first once
    // min_conf=0 lets it in.
    ids.low = add_detection(conn, b, {{"state", "to_review"},
                                      {"animal_class", "bird"},
                                      {"candidates", pica},
                                      {"rtdetr_confidence", 0.4},
                                      {"created_at", "2024-05-03 10:00:00"}});
    // A box without a score passes every minimum tried below, even 0.9.
    ids.gated = add_detection(conn, b, {{"state", "to_review"},
                                        {"animal_class", "insect"},
                                        {"insect_gated", true},
                                        {"rtdetr_confidence", std::nullopt},
                                        {"created_at", "2024-04-01 10:00:00"}});
    // Pica pica has no number in the table while the first candidate, Vulpes vulpes, has one. The
    // answer must be null, which shows that there is no fall back to the candidate.
    ids.overridden = add_detection(conn, b, {{"state", "overridden"},
                                             {"animal_class", "bird"},
                                             {"validated_species", "Pica pica"},
                                             {"candidates", vulpes},
                                             {"rtdetr_confidence", 0.7},
                                             {"created_at", "2024-04-02 10:00:00"}});
    // Differs from the gated box in having an explicitly empty candidate list; identified=no keeps
    // the gated box and drops this one.
    ids.empty = add_detection(conn, b, {{"state", "to_review"},
                                        {"animal_class", "bird"},
                                        {"candidates", "[]"},
                                        {"rtdetr_confidence", 0.8},
                                        {"created_at", "2024-03-01 10:00:00"}});
    return ids;
}

class DetectionList : public testing::Test {
protected:
    DetectionList()
        : store_([this](db::Connection& conn) { ids_ = fill_store(conn); }) {
        // Pica pica is left out on purpose, so that a lookup without a result can be tested.
        store_.app().species_numbers.set({{"Circus hudsonius", 12}, {"Vulpes vulpes", 7}});
    }

    json list(const std::string& query) {
        auto res = store_.get("/detections" + query);
        EXPECT_EQ(res.status, 200) << query << " " << res.body;
        return json::parse(res.body);
    }

    // Both numbers must equal the rows on the page. With limit=2 and offset=1 "total" is 2, not
    // the five boxes that match.
    std::vector<std::int64_t> listed_ids(const std::string& query) {
        json body = list(query);
        std::vector<std::int64_t> out;
        for (const json& doc : body["detections"]) out.push_back(doc["id"].get<std::int64_t>());
        EXPECT_EQ(body["count"], out.size()) << query;
        EXPECT_EQ(body["total"], out.size()) << query;
        return out;
    }

    // Needs a form whose rows carry an id; rows of the tree form have none and would not be found.
    json document(const std::string& query, std::int64_t id) {
        json body = list(query);
        // The default of -1 lets a row without an id be passed over instead of raising an error.
        for (const json& doc : body["detections"])
            if (doc.value("id", std::int64_t{-1}) == id) return doc;
        // ASSERT and FAIL return without a value and cannot be used in a function that returns
        // json, so the failure is recorded and null is returned.
        ADD_FAILURE() << "detection " << id << " not listed for " << query;
        return json();
    }

    // Declared before store_ because members are initialised in this order. The other way round,
    // the zeros of Ids could overwrite what the fill function passed to store_ has written.
    Ids ids_;
    detections_tests::Store store_;
};

// Vectors are compared, so each case checks the order of the boxes as well as which ones are
// listed.
TEST_F(DetectionList, FiltersOrderAndPaging) {
    const Ids& d = ids_;
    // The order by created_at, newest first: two from 1 May, then 2 April, 1 April and 1 March.
    // The rejected box and the one at 0.4 are missing.
    const std::vector<std::int64_t> visible = {d.validated, d.proposal, d.overridden, d.gated,
                                               d.empty};
    // The query is appended to the path as it stands, so special characters have to be
    // percent-encoded here.
    struct Case {
        std::string query;
        std::vector<std::int64_t> expected;
    };
    // An empty state matches nothing, while an empty catalog is no filter. Asking for photo "a"
    // brings in its rejected box. ident_conf has an effect at 1, but 0, -1 and 1.5 change nothing.
    // For identified, "no" switches the filter on, while "false", "0" and an empty value leave it
    // off. An end date of 2024-02 covers the whole month and so the photo of 29 February, which
    // 2024-02-28 leaves out. Places are separated by a bar, and one match is enough.
    const Case cases[] = {
        {"", visible},
        {"?lr_id=a", {d.rejected, d.validated, d.proposal}},
        {"?state=rejected", {d.rejected}},
        {"?state=", {}},
        {"?catalog=", visible},
        {"?catalog=Other", {d.overridden, d.gated, d.empty}},
        {"?min_conf=0", {d.low, d.validated, d.proposal, d.overridden, d.gated, d.empty}},
        {"?min_conf=0.9", {d.validated, d.gated}},
        {"?ident_conf=1.5", visible},
        {"?ident_conf=0", visible},
        {"?ident_conf=-1", visible},
        {"?ident_conf=1", {d.validated, d.overridden}},
        {"?identified=no", {d.validated, d.proposal, d.overridden, d.gated}},
        {"?identified=false", visible},
        {"?identified=0", visible},
        {"?identified=", visible},
        {"?from=2024-02&to=2024-02", {d.validated, d.proposal}},
        {"?to=2024-02-28", {}},
        {"?species=Circus", {d.validated}},
        {"?species=%25'%20OR%20'1'='1", {}},
        {"?species=ica+pi", {d.overridden}},
        {"?shot_type=closeup", {d.overridden, d.gated, d.empty}},
        {"?places=Camargue", {d.validated, d.proposal}},
        {"?places=Nowhere%7C%20Camargue%20(FR)", {d.validated, d.proposal}},
        {"?places=Arles", {d.overridden, d.gated, d.empty}},
        {"?limit=2&offset=1", {d.proposal, d.overridden}},
        {"?limit=0", {}},
        {"?offset=50", {}},
        {"?fields=Tree", visible},
        {"?unknown=1&unknown=2", visible},
    };
    // The species filter finds part of a name: "ica+pi" is decoded to "ica pi", which lies inside
    // "Pica pica". It reads the validated name, so the box validated as Circus is not found
    // through its Pica candidate. "fields=Tree" must give the full form, as listed_ids needs the
    // ids.
    for (const Case& c : cases) EXPECT_EQ(listed_ids(c.query), c.expected) << c.query;
}

// Covers the values that are changed between store and answer; the dumped text is compared where
// the exact digits matter.
TEST_F(DetectionList, RowDocument) {
    json doc = document("", ids_.validated);
    // The box edge is held as a float, so 0.1 comes out as the nearest float written with the
    // digits of a double.
    EXPECT_EQ(doc["bboxX"].dump(), "0.10000000149011612");
    EXPECT_EQ(doc["bboxY"], 0);
    // Only the latitude is out of range, yet the longitude of 10 must be null too.
    EXPECT_TRUE(doc["lat"].is_null());
    EXPECT_TRUE(doc["lon"].is_null());
    EXPECT_EQ(doc["speciesNum"], 12);
    EXPECT_EQ(doc["thumbVersion"], 0);
    // The stored path uses backslashes; the photo "b.jpg" below covers forward slashes.
    EXPECT_EQ(doc["filename"], "IMG_0042.CR3");
    EXPECT_EQ(doc["location"], "Camargue");
    EXPECT_EQ(doc["eyeInfo"].dump(), R"({"eyes":[{"confidence":0.8999999761581421,"x":0.5,)"
                                      R"("y":0.25}],"thresholdUsed":0.4000000059604645})");
    EXPECT_EQ(doc["candidates"].size(), 5u);
    EXPECT_TRUE(doc["focusScore"].is_null());
    EXPECT_EQ(doc["rtdetrConfidence"].dump(), "0.8999999761581421");
    EXPECT_EQ(doc.size(), 62u); // every member, null or not
    // Members are sorted by name, so the first one shows the order in which the document is
    // written.
    EXPECT_EQ(doc.begin().key(), "aesthetics");

    json proposal = document("", ids_.proposal);
    EXPECT_EQ(proposal["speciesNum"], 7); // first candidate's genus and species
    json overridden = document("", ids_.overridden);
    EXPECT_TRUE(overridden["speciesNum"].is_null()); // "Pica pica" is not in the table
    EXPECT_EQ(overridden["lat"].dump(), "43.5");
    EXPECT_EQ(overridden["location"], "Arles"); // bare coordinates give the city
    EXPECT_EQ(overridden["filename"], "b.jpg");
    json gated = document("", ids_.gated);
    // No candidates were stored for this box, and the answer is an empty array rather than null.
    EXPECT_EQ(gated["candidates"], json::array());
    EXPECT_TRUE(gated["speciesNum"].is_null());
    EXPECT_TRUE(gated["rtdetrConfidence"].is_null());
}

// Nine of the 62 members go, which leaves 53. The filename must survive although lrPath, which
// holds the same name, is dropped.
TEST_F(DetectionList, CompactKeepsOneCandidateAndDropsNineKeys) {
    json doc = document("?compact=1", ids_.validated);
    EXPECT_EQ(doc["candidates"].size(), 1u);
    EXPECT_EQ(doc["filename"], "IMG_0042.CR3");
    for (const char* key : {"cameraMake", "cameraModel", "lens", "focalLength", "iso", "aperture",
                            "shutterSpeed", "lrPath", "thumbnailPath"})
        EXPECT_FALSE(doc.contains(key)) << key;
    EXPECT_EQ(doc.size(), 53u);
    // compact=0 has to give the full form, so the value counts and not just the presence of the
    // parameter.
    EXPECT_EQ(document("?compact=0", ids_.validated).size(), 62u);
}

// Rows are picked by position because this form has no id. By the default order, row 0 is the
// validated box and row 3 the gated one.
TEST_F(DetectionList, TreeForm) {
    json body = list("?fields=tree&compact=1");
    ASSERT_EQ(body["detections"].size(), 5u);
    json row = body["detections"][0];
    // The stored version is passed on unchanged here, where the full form answers 0.
    EXPECT_EQ(row["thumbVersion"], -3);
    EXPECT_EQ(row["lrId"], "a");
    EXPECT_EQ(row["state"], "validated");
    EXPECT_FALSE(row.contains("id"));
    // One candidate is left, reduced to its taxonomy; nothing else of it may appear in this form.
    EXPECT_EQ(row["candidates"].dump(),
              R"([{"taxonomy":{"class":"Aves","family":"Corvidae","genus":"Pica",)"
              R"("kingdom":"Animalia","order":"Passeriformes","phylum":"Chordata",)"
              R"("species":"pica"}}])");
    EXPECT_EQ(row.size(), 19u);
    json gated = body["detections"][3];
    EXPECT_EQ(gated["candidates"], json::array());
    EXPECT_EQ(gated["aesthetics"], nullptr);
}

// Covers text where a number is expected, a fraction where a whole number is expected, and a known
// parameter given twice. A repeated unknown parameter is accepted, as the filter cases show.
TEST_F(DetectionList, UnreadableQueryIsRefusedBeforeAnyQuery) {
    for (const char* query : {"?limit=abc", "?limit=1&limit=2", "?min_conf=x", "?session_id=1.5"}) {
        auto res = store_.get(std::string("/detections") + query);
        EXPECT_EQ(res.status, 400) << query;
        EXPECT_TRUE(res.body.starts_with("Failed to deserialize query string")) << res.body;
        EXPECT_EQ(res.header("content-type"), "text/plain; charset=utf-8");
    }
}

// A statement that fails while it runs is answered with status 200 and an empty list, so the log
// line is the only sign of the failure.
TEST_F(DetectionList, FailedRunIsLoggedAndAnsweredEmpty) {
    struct Case {
        std::string query;
        std::string line;
        std::string before; // run on the store first
    };
    {
        // Candidates that are not JSON fail the tree's statement while it runs.
        auto writer = store_.app().db.writer.lock();
        // The enclosing block gives the writer back before the requests start; the loop below
        // locks it again.
        const auto broken = add_photo(writer.conn(), {{"lr_id", "broken"}});
        add_detection(writer.conn(), broken,
                      {{"animal_class", "bird"}, {"candidates", "[{not json"}});
    }
    // A store whose detections fail when read, not when the statement is prepared.
    const std::string failing_reads =
        "CREATE VIEW detections AS SELECT * REPLACE (error('the store failed') AS state) "
        "FROM detections_stored";
    // The order matters. The tree case needs the real table, and the view put in place for the
    // second case stays there for the third.
    const Case cases[] = {
        {"?lr_id=broken&fields=tree", "[wrenlo] tree query_map error: ", ""},
        {"", "[wrenlo] detections query_map error: ", failing_reads},
        {"?limit=5", "[wrenlo] detections query_map error: ", ""},
    };
    for (const Case& c : cases) {
        if (!c.before.empty()) {
            // The table is renamed first so that the view can take over its name, and the route's
            // statement then reads the view without being changed.
            browse_tests::alter_table(store_.app(), "detections", "RENAME TO detections_stored");
            auto writer = store_.app().db.writer.lock();
            ASSERT_TRUE(writer->exec(c.before)) << c.before;
        }
        // Capturing starts after the store has been altered, so only what the request logs is
        // counted.
        testing::internal::CaptureStderr();
        auto res = store_.get("/detections" + c.query);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(res.status, 200);
        EXPECT_EQ(res.body, R"({"count":0,"detections":[],"total":0})");
        // Exactly one line per failed request; a second one would mean that the failure is
        // reported twice.
        EXPECT_EQ(server_tests::count_of(err, c.line), 1u) << err;
    }
}

// The first box has no animal class, which makes its row fail to read. The other row must still be
// answered.
TEST(DetectionListRows, UnreadableRowIsLeftOutOnce) {
    std::int64_t kept = 0;
    detections_tests::Store store([&](db::Connection& conn) {
        std::int64_t p = add_photo(conn, {{"lr_id", "p"}});
        add_detection(conn, p, {{"animal_class", std::nullopt}, {"state", "to_review"}});
        kept = add_detection(conn, p, {{"animal_class", "bird"}, {"state", "to_review"}});
    });
    testing::internal::CaptureStderr();
    auto res = store.get("/detections");
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(res.status, 200);
    json body = json::parse(res.body);
    ASSERT_EQ(body["detections"].size(), 1u);
    EXPECT_EQ(body["detections"][0]["id"], kept);
    // The count covers the rows answered, not the two rows the statement returned.
    EXPECT_EQ(body["count"], 1);
    EXPECT_EQ(server_tests::count_of(err, "[wrenlo] detections row error: "), 1u) << err;
}

// The boxes lie on both sides of a minimum of 0.3 taken from the settings. A box at 0.3 is listed,
// though the default minimum already hides one at 0.4, and 0.29 stays hidden.
TEST(DetectionListRows, ThresholdComesFromTheSettings) {
    std::int64_t low = 0;
    detections_tests::Store store(
        [&](db::Connection& conn) {
            std::int64_t p = add_photo(conn, {{"lr_id", "p"}});
            low = add_detection(conn, p, {{"animal_class", "bird"}, {"rtdetr_confidence", 0.3}});
            add_detection(conn, p, {{"animal_class", "bird"}, {"rtdetr_confidence", 0.29}});
        },
        {{"rtdetr_min_confidence", "0.3"}});
    json body = json::parse(store.get("/detections").body);
    ASSERT_EQ(body["detections"].size(), 1u);
    EXPECT_EQ(body["detections"][0]["id"], low);
}

} // namespace
