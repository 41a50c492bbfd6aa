// GET /filter/options and GET /image-ids through the route table over small stores: the lists
// and their scope, the focal and place rules, the IUCN codes, a failing list, the catalogs.
#include "desktop/browse/filter_options.hpp"
#include "desktop/tests/browse/renamed_column.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using detections_tests::Store;
using nlohmann::json;
using testing_support::add_detection;
using testing_support::add_photo;

// The status check is an EXPECT and parsing runs with exceptions off, so an error answer with a
// body that is not JSON is reported as a failed check and yields a discarded value instead of
// throwing out of the test.
json body_of(const server::Response& res) {
    EXPECT_EQ(res.status, 200) << res.body;
    return json::parse(res.body, nullptr, false);
}

// Four photos, of which only "a" has detections. The expected lists of several tests are worked
// out from these rows, so a changed value here shifts more than one of them.
void fill_library(db::Connection& conn) {
    // The location is a pair of coordinates, so the place offered for this photo is its city,
    // "Paris".
    const auto a = add_photo(conn, {{"lr_id", "a"},
                                    {"catalog", "Main"},
                                    {"color_label", "Red"},
                                    {"focal_mm", 200.0},
                                    {"lens", "RF 100-500"},
                                    {"camera_model", "EOS R5"},
                                    {"country", "France"},
                                    {"location", "48.85, 2.35"},
                                    {"geo_city", "Paris"},
                                    {"rating", 3},
                                    {"lr_path", "/p/a.CR3"},
                                    {"captured_at", "2024-05-01 08:00:00"}});
    // "red" here and "Red" on photo "a" merge into the single colour "red". The unnamed road gives
    // way to the city, "Lyon", and the rating 0 is not offered among the ratings.
    add_photo(conn, {{"lr_id", "b"},
                     {"catalog", "Main"},
                     {"color_label", "red"},
                     {"focal_mm", 70.5},
                     {"lens", "RF 24-105"},
                     {"country", "France"},
                     {"location", "Route sans nom"},
                     {"geo_city", "Lyon"},
                     {"rating", 0},
                     {"lr_path", "/p/b.jpg"},
                     {"captured_at", "2023-01-02 23:00:00"}});
    // A real place name is kept as it is. The empty colour label adds no entry, and the photo has
    // no capture time, so it has no part in the date bounds.
    add_photo(conn, {{"lr_id", "c"},
                     {"catalog", "Main"},
                     {"color_label", ""},
                     {"focal_mm", 4.35},
                     {"location", "Camargue"},
                     {"rating", 5},
                     {"lr_path", "/p/c.heic"}});
    // Coordinates without a city give no place at all, so this photo adds only the catalog
    // "Other".
    add_photo(conn, {{"lr_id", "d"}, {"catalog", "Other"}, {"location", "1.5,-3"}});
    // The scores step down through the IUCN codes: 0.85 gives CR and 0.7 gives EN, with VU below
    // them. The row with an empty focus label must not put an empty text into the focus list.
    for (const auto& [score, state, focus] :
         std::vector<std::tuple<double, const char*, const char*>>{{0.85, "to_review", "sharp"},
                                                                   {0.7, "validated", "soft"},
                                                                   {0.45, "to_review", ""},
                                                                   {0.44, "to_review", "blurry"}})
        add_detection(conn, a,
                      {{"iucn_rarity_score", score},
                       {"state", state},
                       {"focus_label_advanced", focus},
                       {"rtdetr_confidence", 0.9}});
}

TEST(FilterOptionsRoute, TheListsOfTheLibrary) {
    Store store(fill_library);
    // Arrays compare in order, so sorting is checked too. The focals are sorted as numbers: sorted
    // as text, "200" would come before "4.4". The dates are cut to the day.
    EXPECT_EQ(body_of(store.get("/filter/options")), json::parse(R"({
        "cameras": ["EOS R5"], "catalogs": ["Main", "Other"], "colors": ["red"],
        "countries": ["France"], "dateMax": "2024-05-01", "dateMin": "2023-01-02",
        "focals": ["4.4", "70.5", "200"], "focus": ["blurry", "sharp", "soft"],
        "formats": ["HEIC", "JPEG", "RAW"], "iucn": ["CR", "EN", "VU"],
        "lenses": ["RF 100-500", "RF 24-105"], "places": ["Camargue", "Lyon", "Paris"],
        "ratings": [3, 5]})"));
}

TEST(FilterOptionsRoute, EveryListFollowsTheScope) {
    Store store(fill_library);
    // A scope that matches no photo still answers with every member: the lists are empty and the
    // two dates are null.
    EXPECT_EQ(body_of(store.get("/filter/options?catalog=Nope")), json::parse(R"({
        "cameras": [], "catalogs": [], "colors": [], "countries": [], "dateMax": null,
        "dateMin": null, "focals": [], "focus": [], "formats": [], "iucn": [], "lenses": [],
        "places": [], "ratings": []})"));
    // The lens is that of photo "b" alone, which has no detections; hence one place, "Lyon", and
    // no IUCN code.
    const json one_lens = body_of(store.get("/filter/options?lens=RF%2024-105"));
    EXPECT_EQ(one_lens["lenses"], json::array({"RF 24-105"}));
    EXPECT_EQ(one_lens["places"], json::array({"Lyon"}));
    EXPECT_EQ(one_lens["iucn"], json::array());
    // A detection-level filter reaches the photo lists through the photos' detections.
    const json sharp = body_of(store.get("/filter/options?focus=sharp"));
    EXPECT_EQ(sharp["lenses"], json::array({"RF 100-500"}));
    // Photo "a" also has detections scored for EN and VU, but the focus filter holds for the
    // detections themselves, so only the code of the sharp one remains.
    EXPECT_EQ(sharp["iucn"], json::array({"CR"}));
}

TEST(FilterOptionsRoute, RejectedAndLowConfidenceDetectionsCountNowhere) {
    // Three detections of one photo: the first is rejected, the second has a confidence of 0.2,
    // and only the third counts. Its score of 0.5 gives VU; a CR or EN in the answer would mean
    // that one of the others leaked in.
    Store store([](db::Connection& conn) {
        const auto p = add_photo(conn, {{"lr_id", "p"}});
        add_detection(conn, p, {{"iucn_rarity_score", 0.9}, {"state", "rejected"}});
        add_detection(conn, p, {{"iucn_rarity_score", 0.7}, {"rtdetr_confidence", 0.2}});
        add_detection(conn, p, {{"iucn_rarity_score", 0.5}, {"focus_label_advanced", "soft"}});
    });
    const json body = body_of(store.get("/filter/options"));
    EXPECT_EQ(body["iucn"], json::array({"VU"}));
    EXPECT_EQ(body["focus"], json::array({"soft"}));
}

TEST(FilterOptionsRoute, AFailingListIsEmptyAndTheOthersStand) {
    Store store(fill_library);
    // The renamed column breaks the statements that read it, here the focus list. The route must
    // still answer 200 with that list empty, and the IUCN codes, which come from the same table,
    // must survive.
    browse_tests::rename_column(store, "detections", "focus_label_advanced", "focus_gone");
    const json body = body_of(store.get("/filter/options"));
    EXPECT_EQ(body["focus"], json::array());
    EXPECT_EQ(body["focals"], json::array({"4.4", "70.5", "200"}));
    EXPECT_EQ(body["iucn"], json::array({"CR", "EN", "VU"}));
    EXPECT_EQ(body["colors"], json::array({"red"}));
    EXPECT_EQ(body["dateMin"], "2023-01-02");
}

TEST(FilterOptions, FocalTexts) {
    struct Case {
        double mm;
        const char* text;
    };
    // One decimal, halves rounded up, and a zero decimal dropped: 24.04 gives "24" and 17.96 gives
    // "18". The halves are the delicate rows. 4.25 is exact in binary and 4.35 is stored slightly
    // below its decimal value, so plain printf rounding to one decimal would give 4.2 and 4.3
    // instead of the 4.3 and 4.4 wanted here.
    static const Case cases[] = {
        {200.0, "200"}, {70.5, "70.5"}, {4.35, "4.4"},  {4.25, "4.3"},
        {24.04, "24"},  {0.05, "0.1"},  {600.0, "600"}, {17.96, "18"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(server::focal_text(c.mm), c.text) << c.mm;
}

void fill_two_catalogs(db::Connection& conn) {
    add_photo(conn, {{"lr_id", "a1"}, {"catalog", "A"}, {"develop_sig", "sigA"}});
    // A null signature and the empty one of "a3" are different cases: the null one is left out of
    // `sigs`, the empty one is kept as "".
    add_photo(conn, {{"lr_id", "a2"}, {"catalog", "A"}, {"develop_sig", std::nullopt}});
    add_photo(conn, {{"lr_id", "a3"}, {"catalog", "A"}, {"develop_sig", ""}});
    add_photo(conn, {{"lr_id", "b1"}, {"catalog", "B"}, {"develop_sig", "sigB"}});
}

TEST(ImageIdsRoute, IdsAndSignaturesByCatalog) {
    Store store(fill_two_catalogs);
    const json all = body_of(store.get("/image-ids"));
    // The count follows the ids, not the signatures: four photos, though `sigs` has three entries.
    EXPECT_EQ(all["count"], 4);
    std::vector<std::string> ids = all["ids"];
    // Sorted before comparing, so this test does not depend on the order of the ids.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::string>{"a1", "a2", "a3", "b1"}));
    EXPECT_EQ(all["sigs"], json::parse(R"({"a1": "sigA", "a3": "", "b1": "sigB"})"));
    // An empty catalog parameter is the same as none: the whole library, not the photos of a
    // catalog named "".
    EXPECT_EQ(body_of(store.get("/image-ids?catalog=")), all);

    const json a = body_of(store.get("/image-ids?catalog=A"));
    EXPECT_EQ(a["count"], 3);
    EXPECT_EQ(a["sigs"], json::parse(R"({"a1": "sigA", "a3": ""})"));
    const json b = body_of(store.get("/image-ids?catalog=B"));
    EXPECT_EQ(b.dump(), R"({"count":1,"ids":["b1"],"sigs":{"b1":"sigB"}})");
    EXPECT_EQ(store.get("/image-ids?catalog=Nope").body, R"({"count":0,"ids":[],"sigs":{}})");
    // %FF decodes to a byte that can never occur in UTF-8, so the request is refused instead of
    // matching nothing.
    EXPECT_EQ(store.get("/image-ids?catalog=%FF").status, 400);
}

// Ids and signatures that need escaping, out of byte order: the answer's bytes as written.
TEST(ImageIdsRoute, TheAnswersBytesWithEscapedTextsAndSortedSignatures) {
    // The rows are written in neither byte nor alphabetical order, which makes the two orders of
    // the answer visible: `ids` keeps the order of writing, while `sigs` is sorted by the bytes of
    // the id. "B9" therefore comes before "a0", and "é1", whose first byte is above ASCII, comes
    // last. The accented letter is sent as it is; quotes, backslashes and control characters are
    // escaped.
    Store store([](db::Connection& conn) {
        add_photo(conn, {{"lr_id", "é1"}, {"catalog", "A"}, {"develop_sig", "sé"}});
        add_photo(conn, {{"lr_id", "q\"uote"}, {"catalog", "A"}, {"develop_sig", "tab\there"}});
        add_photo(conn, {{"lr_id", "back\\slash"}, {"catalog", "B"}, {"develop_sig", std::nullopt}});
        add_photo(conn, {{"lr_id", "ctl\x01"}, {"catalog", "A"}, {"develop_sig", "line\nbreak"}});
        add_photo(conn, {{"lr_id", "a0"}, {"catalog", "A"}, {"develop_sig", "/x"}});
        add_photo(conn, {{"lr_id", "B9"}, {"catalog", "A"}, {"develop_sig", ""}});
    });
    EXPECT_EQ(store.get("/image-ids").body,
              R"({"count":6,"ids":["é1","q\"uote","back\\slash","ctl\u0001","a0","B9"],)"
              R"("sigs":{"B9":"","a0":"/x","ctl\u0001":"line\nbreak","q\"uote":"tab\there",)"
              R"("é1":"sé"}})");
    EXPECT_EQ(store.get("/image-ids?catalog=B").body, R"({"count":1,"ids":["back\\slash"],"sigs":{}})");
}

} // namespace
