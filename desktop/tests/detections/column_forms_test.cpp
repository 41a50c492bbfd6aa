// GET "/detections" in the column-wise forms ("queue" and "triage") through the route table.
#include "desktop/detections/list_detections.hpp"

#include "desktop/tests/detections/detections_fixture.hpp"

#include <gtest/gtest.h>

namespace column_forms_test {

using nlohmann::json;
using testing_support::add_detection;
using testing_support::add_photo;

// Uses EXPECT because the ASSERT macros need a function returning void. On another status the
// caller gets JSON null and goes on, and the body is not parsed, since an error text that is not
// JSON would throw.
json get_ok(detections_tests::Store& store, const std::string& query) {
    auto res = store.get("/detections" + query);
    EXPECT_EQ(res.status, 200) << query << " " << res.body;
    return res.status == 200 ? json::parse(res.body) : json();
}

// ---- queue -------------------------------------------------------------------------------

struct QueueIds {
    // The first two detections belong to photo "a", the last to photo "b".
    std::int64_t validated = 0, proposal = 0, bare = 0;
};

// Two photos and three detections, with created_at falling from one detection to the next so that
// the newest-first list returns them in insertion order. Photo "a" has thumb_version -1 and rating
// 0, photo "b" a path ending in a separator and no rating; these are the edge values the queue
// test checks.
QueueIds fill_queue(db::Connection& conn) {
    QueueIds ids;
    std::int64_t a = add_photo(conn, {{"lr_id", "a"},
                                      {"lr_path", "D:\\Photos\\IMG_1.CR3"},
                                      {"thumb_version", -1},
                                      {"rating", 0},
                                      {"captured_at", "2024-02-29 18:00:00"}});
    std::int64_t b = add_photo(conn, {{"lr_id", "b"}, {"lr_path", "/photos/"}, {"thumb_version", 3}});
    const std::string pica = testing_support::sample_candidates(1); // Pica pica first
    ids.validated =
        add_detection(conn, a, {{"state", "validated"},
                                {"validated_species", "Circus hudsonius (Northern Harrier)"},
                                {"candidates", pica},
                                {"bbox_x", 0.1},
                                {"created_at", "2024-05-03 10:00:00"}});
    // Carries the same candidate text as the validated detection, so both must point to one shared
    // species entry.
    ids.proposal = add_detection(conn, a, {{"state", "to_review"},
                                           {"candidates", pica},
                                           {"created_at", "2024-05-02 10:00:00"}});
    ids.bare = add_detection(conn, b, {{"state", "to_review"},
                                       {"candidates", "[]"},
                                       {"created_at", "2024-05-01 10:00:00"}});
    return ids;
}

// The queue form sends photos and top candidates as tables, and each detection refers to them by
// position. The test checks both the tables and the references.
TEST(QueueForm, PhotosAndTopCandidatesAreListedOnce) {
    QueueIds ids;
    // The callback fills ids while the store is being constructed, so ids must be declared before
    // the store and read only afterwards.
    detections_tests::Store store([&](db::Connection& conn) { ids = fill_queue(conn); });
    // Numbers are keyed by the scientific name alone, while the stored species also carries a
    // common name in brackets.
    store.app().species_numbers.set({{"Circus hudsonius", 12}, {"Pica pica", 5}});
    json doc = get_ok(store, "?fields=queue");
    ASSERT_TRUE(doc.is_object());
    EXPECT_EQ(doc["format"], "queue1");
    EXPECT_EQ(doc["count"], 3);
    EXPECT_EQ(doc["total"], 3);

    const json& images = doc["images"];
    EXPECT_EQ(images["lrId"], json({"a", "b"}));
    // "/photos/" has nothing after its last separator, so the file name is null and not an empty
    // string.
    EXPECT_EQ(images["filename"], json({"IMG_1.CR3", nullptr}));
    // The stored -1 is reported as 0.
    EXPECT_EQ(images["thumbVersion"], json({0, 3}));
    // Rating 0 is a real value and must stay distinct from the null of a photo without a rating.
    EXPECT_EQ(images["rating"], json({0, nullptr}));
    EXPECT_EQ(images["capturedAt"][0], "2024-02-29 18:00:00");
    EXPECT_EQ(images["locationManual"], json({false, false}));

    const json& dets = doc["dets"];
    EXPECT_EQ(dets["id"], json({ids.validated, ids.proposal, ids.bare}));
    // Positions in the images columns: the first two detections share photo 0, the third uses
    // photo 1.
    EXPECT_EQ(dets["img"], json({0, 0, 1}));
    // Positions in doc["species"]; an empty candidate list gives null, not 0, which would point to
    // Pica pica.
    EXPECT_EQ(dets["top"], json({0, 0, nullptr}));
    // The validated species decides the number when there is one: detection 0 gets 12 for Circus
    // hudsonius although its top candidate is Pica pica. Detection 1 falls back on its top
    // candidate and gets 5.
    EXPECT_EQ(dets["speciesNum"], json({12, 5, nullptr}));
    EXPECT_EQ(dets["topConf"][1], 0.89);
    EXPECT_TRUE(dets["topConf"][2].is_null());
    // The box is held in single precision, and 0.1f widened to a double prints these digits.
    // Comparing the text pins the output exactly.
    EXPECT_EQ(dets["bboxX"][0].dump(), "0.10000000149011612");
    EXPECT_EQ(dets["validatedSpecies"][0], "Circus hudsonius (Northern Harrier)");

    ASSERT_EQ(doc["species"].size(), 1u);
    const json& top = doc["species"][0];
    EXPECT_EQ(top[0], "Pica pica (Eurasian Magpie)");
    EXPECT_EQ(top[1], "Eurasian Magpie");
    EXPECT_EQ(top[2]["genus"], "Pica");
    EXPECT_EQ(top[3], 1001);
}

// The state filter matches none of the filled rows. Comparing the whole body proves that an empty
// page keeps all its columns as empty arrays, so a reader needs no check for missing keys.
TEST(QueueForm, EmptyPageKeepsEveryColumn) {
    detections_tests::Store store([](db::Connection& conn) { fill_queue(conn); });
    auto res = store.get("/detections?fields=queue&state=none");
    ASSERT_EQ(res.status, 200) << res.body;
    EXPECT_EQ(res.body,
              R"({"count":0,"dets":{"animalClass":[],"bboxH":[],"bboxW":[],"bboxX":[],)"
              R"("bboxY":[],"blurGated":[],"breed":[],"id":[],"img":[],"insectGated":[],)"
              R"("manual":[],"rtdetrConfidence":[],"speciesNum":[],"state":[],"top":[],)"
              R"("topConf":[],"validatedSpecies":[],"validatedTaxonomy":[]},"format":"queue1",)"
              R"("images":{"capturedAt":[],"catalog":[],"colorLabel":[],"country":[],)"
              R"("countryCode":[],"displayVersion":[],"filename":[],"imageId":[],)"
              R"("location":[],"locationManual":[],"lrId":[],"rating":[],"shotType":[],)"
              R"("thumbVersion":[]},"species":[],"total":0})");
}

// Puts each bad row on its own photo, so that the lr_id filter exposes one fault at a time, and
// asks for the same row in several forms, which differ in what they tolerate.
TEST(ColumnForms, FailuresAnswer500) {
    detections_tests::Store store([](db::Connection& conn) {
        std::int64_t a = add_photo(conn, {{"lr_id", "a"}, {"captured_at", "2024-02-29 18:00:00"}});
        // std::nullopt stores NULL, which the queue form cannot report as a state.
        add_detection(conn, a, {{"state", std::nullopt}});
        std::int64_t b = add_photo(conn, {{"lr_id", "b"}, {"captured_at", "2024-03-01 18:00:00"}});
        add_detection(conn, b, {{"state", "to_review"}, {"candidates", "[{not json"}});
    });
    struct Case {
        std::string query;
        int status;
    };
    const Case cases[] = {
        {"?fields=queue&lr_id=a", 500},  // a row without a state
        {"?fields=triage&lr_id=a", 200}, // the state is not required there
        {"?fields=queue&lr_id=b", 500},  // the candidates' JSON fails while running
        {"?fields=triage&lr_id=b", 200}, // triage reads an unreadable list as none
        {"?lr_id=b", 200},               // the full form answers an empty list
    };
    for (const Case& c : cases) {
        auto res = store.get("/detections" + c.query);
        EXPECT_EQ(res.status, c.status) << c.query << " " << res.body;
        // Parsing without exceptions turns an unreadable body into a discarded value, which then
        // fails is_object() below instead of ending the test with a throw.
        json body = json::parse(res.body, nullptr, false);
        if (c.status == 500) {
            ASSERT_TRUE(body.is_object()) << c.query;
            // The error must be the only member: no part of a page may come along with it.
            EXPECT_EQ(body.size(), 1u) << c.query;
            EXPECT_TRUE(body["error"].is_string()) << c.query;
        }
    }
}

// ---- triage ------------------------------------------------------------------------------

constexpr const char* PICA =
    R"([{"label":"Pica pica","commonName":"Eurasian Magpie","confidence":0.8,)"
    R"("taxonomy":{"genus":"Pica","species":"pica"}}])";

// Only the label varies; genus, species and common name stay fixed, so the label code depends on
// how the label compares with them. There is no confidence. The label is inserted unescaped and
// must not contain quotes or backslashes.
std::string pica_labelled(const std::string& label) {
    return R"([{"label":")" + label +
           R"(","commonName":"Eurasian Magpie","taxonomy":{"genus":"Pica","species":"pica"}}])";
}

// Ids 105, 103, 90 newest first (boxes and candidates under test), then one detection per
// candidate text of `LABELS`.
struct TriageCase {
    const char* candidates;
    // An empty optional means the candidate has no label, and the code must be null.
    std::optional<std::int64_t> code; ///< expected label code; -1 means "name index + 2"
    const char* name;                 ///< the label text looked up for -1
};

// Code 0 stands for a label equal to "genus species (common name)" and code 1 for "genus species".
// Other labels are stored as names, among them "pica pica", because the comparison respects case.
std::vector<TriageCase> label_cases() {
    // The cases keep bare pointers into these strings, so the strings are static and outlive each
    // returned vector.
    static const std::string zero = pica_labelled("Pica pica (Eurasian Magpie)");
    static const std::string one = pica_labelled("Pica pica");
    static const std::string magpie = pica_labelled("Magpie");
    static const std::string lower = pica_labelled("pica pica");
    return {{zero.c_str(), 0, ""},
            {one.c_str(), 1, ""},
            {magpie.c_str(), -1, "Magpie"},
            {lower.c_str(), -1, "pica pica"},
            {R"([{"commonName":"Eurasian Magpie"}])", std::nullopt, ""}};
}

// Ten detections whose created_at falls in insertion order, so position 0 is id 105 and position 9
// is id 56. The tests address rows by position; inserting a row or changing a date shifts their
// expectations.
void fill_triage(db::Connection& conn) {
    std::int64_t a = add_photo(conn, {{"lr_id", "a"}, {"rating", 0}, {"thumb_version", 3},
                                      {"focal_mm", 3.0}, {"lr_path", "C:\\x\\a.jpg"},
                                      {"captured_at", "2024-02-29 18:00:00"}});
    std::int64_t b = add_photo(conn, {{"lr_id", "b"}, {"rating", std::nullopt}});
    // The box centre is 0.9 + 0.4 / 2 = 1.1, outside the frame, to test the upper limit of focusX.
    add_detection(conn, a, {{"id", 105}, {"state", "to_review"}, {"bbox_x", 0.9},
                            {"bbox_w", 0.4}, {"candidates", PICA},
                            {"created_at", "2024-05-09 00:00:00"}});
    // The centre is 0.1231 + 0.0005 = 0.1236, so in thousandths 123.6 must round to 124 and not be
    // cut to 123.
    add_detection(conn, a, {{"id", 103}, {"state", "to_review"}, {"bbox_x", 0.1231},
                            {"bbox_w", 0.001}, {"candidates", "[]"},
                            {"created_at", "2024-05-08 00:00:00"}});
    // The candidates are the JSON text null, not a database NULL, and the box has no horizontal
    // extent.
    add_detection(conn, b, {{"id", 90}, {"state", "validated"}, {"bbox_x", std::nullopt},
                            {"bbox_w", std::nullopt}, {"candidates", "null"},
                            {"validated_species", "Pica pica"},
                            {"created_at", "2024-05-07 00:00:00"}});
    // Positions 3 and 4 hold unreadable candidates: text that is not JSON, and valid JSON whose
    // label is a number.
    add_detection(conn, b, {{"id", 80}, {"state", "to_review"}, {"candidates", "not json"},
                            {"created_at", "2024-05-06 00:00:00"}});
    add_detection(conn, b, {{"id", 70}, {"state", "to_review"},
                            {"candidates", R"([{"label":5}])"},
                            {"created_at", "2024-05-05 00:00:00"}});
    // Id and hour count down together, from 60 at 23:00 to 56 at 19:00, so label case k lands at
    // position 5 + k.
    std::int64_t id = 60;
    int hour = 23;
    for (const TriageCase& c : label_cases())
        add_detection(conn, b, {{"id", id--}, {"state", "to_review"}, {"candidates", c.candidates},
                                {"created_at", "2024-05-01 " + std::to_string(hour--) + ":00:00"}});
}

// Builds a new store and fetches the triage document for each test, which then only reads doc_.
class TriageForm : public testing::Test {
protected:
    TriageForm() : store_(fill_triage) { doc_ = get_ok(store_, "?fields=triage"); }

    // The document is const here, so indexing cannot add a missing key; "dets" must exist, as must
    // the keys used by the other helpers.
    const json& dets() const { return doc_["dets"]; }
    // The species entry of the first candidate at detection position `pos`.
    json first_entry(std::size_t pos) const {
        // Follows two references: the detection's cands value selects a list, and the first number
        // in that list selects the species entry. It needs a detection with a readable, non-empty
        // list; a null reference throws on conversion.
        const json& list = doc_["candLists"][dets()["cands"][pos].get<std::size_t>()];
        return doc_["species"][list[0].get<std::size_t>()];
    }
    // Returns the position of a name, so that expectations need not fix the order of the names
    // table. A missing name records a failure and returns 0, so the calling test goes on but
    // cannot pass.
    std::size_t name_index(const std::string& name) const {
        const json& names = doc_["names"];
        for (std::size_t i = 0; i < names.size(); ++i)
            if (names[i] == name) return i;
        ADD_FAILURE() << name << " not in names";
        return 0;
    }

    detections_tests::Store store_;
    json doc_;
};

TEST_F(TriageForm, IdsPhotosAndBoxes) {
    ASSERT_EQ(doc_["format"], "triage1");
    EXPECT_EQ(doc_["count"], 10);
    EXPECT_EQ(doc_["total"], 10);
    const json& ids = dets()["id"];
    // Ids are sent as differences from the previous one: 105, 105 - 2 = 103, 103 - 13 = 90.
    EXPECT_EQ(json(std::vector<json>(ids.begin(), ids.begin() + 3)), json({105, -2, -13}));
    const json& img = dets()["img"];
    // Photo positions are differences as well: 0, 0, 1, 0 adds up to photos 0, 0, 1, 1.
    EXPECT_EQ(json(std::vector<json>(img.begin(), img.begin() + 4)), json({0, 0, 1, 0}));
    EXPECT_EQ(dets()["focusX"][0], 1000);
    EXPECT_EQ(dets()["focusX"][1], 124);
    // A missing box gives 0, not null.
    EXPECT_EQ(dets()["focusX"][2], 0);
    // Sparse column: "k" holds the positions that have a value and "v" the values. Only position
    // 2, id 90, is validated.
    EXPECT_EQ(dets()["validatedSpecies"], json({{"k", {2}}, {"v", {"Pica pica"}}}));

    const json& images = doc_["images"];
    EXPECT_EQ(images["lrId"], json({"a", "b"}));
    EXPECT_EQ(images["filename"], json({"a.jpg", nullptr}));
    EXPECT_EQ(images["capturedDay"], json({"2024-02-29", nullptr}));
    // The stored 0 appears in the sparse column while the missing rating of photo "b" is left out,
    // so zero and null stay distinguishable.
    EXPECT_EQ(images["rating"], json({{"k", {0}}, {"v", {0}}}));
    // thumbVersion 3 and focal length 3.0: two number entries.
    const json& nums = doc_["nums"];
    const json& thumb = nums[images["thumbVersion"][0].get<std::size_t>()];
    const json& focal = nums[images["focalLength"][0].get<std::size_t>()];
    // The JSON library treats 3 and 3.0 as equal, so comparing values could not show a wrong
    // merge. The test compares the references and then the printed text.
    EXPECT_NE(images["thumbVersion"][0], images["focalLength"][0]);
    EXPECT_EQ(thumb.dump(), "3");
    EXPECT_EQ(focal.dump(), "3.0");
    EXPECT_TRUE(images["focalLength"][1].is_null());
    EXPECT_EQ(doc_["vals"][dets()["state"][2].get<std::size_t>()], "validated");
}

TEST_F(TriageForm, CandidatesBecomeSharedEntries) {
    // An entry holds the label code, the common name, two values that are null here, the genus and
    // the species; names are positions in the names table. The label "Pica pica" equals genus plus
    // species, hence code 1.
    EXPECT_EQ(first_entry(0), json({1, name_index("Eurasian Magpie"), nullptr, nullptr,
                                    name_index("Pica"), name_index("pica")}));
    // Confidence is kept per detection and is not part of the shared entry, so the candidate
    // without a confidence in label case 1 can still share this one.
    EXPECT_EQ(dets()["topConf"][0], 0.8);
    // "[]": an empty list; JSON null, not JSON or a member of the wrong type: no list.
    const json& empty = doc_["candLists"][dets()["cands"][1].get<std::size_t>()];
    EXPECT_EQ(empty, json::array());
    EXPECT_TRUE(dets()["topConf"][1].is_null());
    for (std::size_t pos : {2, 3, 4}) {
        EXPECT_TRUE(dets()["cands"][pos].is_null()) << pos;
        EXPECT_TRUE(dets()["topConf"][pos].is_null()) << pos;
    }
    const auto cases = label_cases();
    for (std::size_t k = 0; k < cases.size(); ++k) {
        // Five detections precede the label cases, so case k is read at position 5 + k.
        json entry = first_entry(5 + k);
        const TriageCase& c = cases[k];
        if (!c.code) {
            EXPECT_TRUE(entry[0].is_null()) << c.candidates;
        } else if (*c.code >= 0) {
            EXPECT_EQ(entry[0], *c.code) << c.candidates;
        } else {
            // Codes 0 and 1 are reserved for labels built from other fields, so the name at
            // position n is written as n + 2.
            EXPECT_EQ(entry[0], name_index(c.name) + 2) << c.candidates;
        }
    }
    // The same six values share one entry: code 1 and the Pica pica candidate above.
    EXPECT_EQ(doc_["candLists"][dets()["cands"][0].get<std::size_t>()],
              doc_["candLists"][dets()["cands"][6].get<std::size_t>()]);
}

// Fixes which candidate texts count as a list. Null members, empty objects and unknown members
// with any content are accepted. A known member of the wrong type, an element that is no object, a
// root that is no array, and cut-off or trailing text make the whole list unreadable.
TEST(TriageCandidateReading, ReadableOrNot) {
    struct Case {
        const char* text;
        bool readable;
        // Compared only for readable texts; the zeros of the others are not checked.
        std::size_t entries;
    };
    const Case cases[] = {
        {R"([{"label":"A","extra":{"label":5,"list":[1,{"x":[]}]},"commonName":null}])", true, 1},
        {R"([{"taxonomy":null,"confidence":1},{}])", true, 2},
        {R"([{"taxonomy":{"genus":"Pica","rank":{"species":3}}}])", true, 1},
        {R"([{"taxonomy":"Pica"}])", false, 0},
        {R"([{"taxonomy":{"genus":["Pica"]}}])", false, 0},
        {R"([{"confidence":"0.8"}])", false, 0},
        {R"([{"commonName":{}}])", false, 0},
        {R"([1])", false, 0},
        {R"([[]])", false, 0},
        {R"({"label":"A"})", false, 0},
        {R"("[]")", false, 0},
        {R"([{"label":"A"})", false, 0},
        {R"([] [])", false, 0},
    };
    detections_tests::Store store([&](db::Connection& conn) {
        std::int64_t a = add_photo(conn, {{"lr_id", "a"}});
        // Minutes count down from 59 so that the newest-first list keeps the order of the cases.
        // The 13 cases end at 47; the number is not padded, so a minute below 10 would break the
        // date format and the order.
        int minute = 59;
        for (const Case& c : cases)
            add_detection(conn, a, {{"state", "to_review"}, {"candidates", c.text},
                                    {"created_at", "2024-05-01 10:" + std::to_string(minute--)}});
    });
    json doc = get_ok(store, "?fields=triage");
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const json& cands = doc["dets"]["cands"][i];
        EXPECT_EQ(!cands.is_null(), cases[i].readable) << cases[i].text;
        // An unreadable list has no position to look up, and converting null to an index would
        // throw.
        if (cands.is_null()) continue;
        EXPECT_EQ(doc["candLists"][cands.get<std::size_t>()].size(), cases[i].entries)
            << cases[i].text;
    }
    // The first candidate of case 1 has the integer confidence 1, which is accepted like a
    // fraction.
    EXPECT_EQ(doc["dets"]["topConf"][1], 1);
}

// The store is filled, so the emptiness comes from the filter. Dense columns become [], while
// sparse ones keep their "k" and "v" arrays, and the shared tables are present and empty.
TEST(TriageFormEmpty, EveryColumnEmpty) {
    detections_tests::Store store(fill_triage);
    auto res = store.get("/detections?fields=triage&state=none");
    ASSERT_EQ(res.status, 200) << res.body;
    EXPECT_EQ(res.body,
              R"({"candLists":[],"count":0,"dets":{"animalClass":[],"breed":{"k":[],"v":[]},)"
              R"("cands":[],"focusLabelAdvanced":{"k":[],"v":[]},"focusX":[],"focusY":[],)"
              R"("id":[],"img":[],"iucnRarityScore":[],"state":[],"topConf":[],)"
              R"("validatedSpecies":{"k":[],"v":[]}},"format":"triage1","images":{)"
              R"("cameraModel":[],"capturedDay":[],"catalog":[],"colorLabel":{"k":[],"v":[]},)"
              R"("country":[],"filename":[],"focalLength":[],"lens":[],"location":[],)"
              R"("lrId":[],"rating":{"k":[],"v":[]},"relDir":{"k":[],"v":[]},"sessionId":[],)"
              R"("thumbVersion":[]},"names":[],"nums":[],"species":[],"total":0,"vals":[]})");
}

// ---- decoding a generated page -----------------------------------------------------------

json at_index(const json& table, const json& index) {
    // A null reference stands for a null value, so the result can be compared directly with the
    // full form.
    return index.is_null() ? json() : table[index.get<std::size_t>()];
}

// Turns a sparse column into one value per position: "k" [2] and "v" ["Pica pica"] with size 4
// give null, null, "Pica pica", null. The size must be the number of rows or photos; a key beyond
// it would silently lengthen the array.
json expand_sparse(const json& column, std::size_t size) {
    json out = json::array();
    for (std::size_t i = 0; i < size; ++i) out.push_back(nullptr);
    for (std::size_t j = 0; j < column["k"].size(); ++j)
        out[column["k"][j].get<std::size_t>()] = column["v"][j];
    return out;
}

// Undoes the difference coding: 105, -2, -13 becomes 105, 103, 90.
std::vector<std::int64_t> running_sums(const json& column) {
    std::vector<std::int64_t> out;
    // The sum is unsigned because overflow then wraps instead of being undefined; a negative step
    // is added modulo 2^64 and still gives the right result.
    std::uint64_t sum = 0;
    for (const json& step : column) {
        sum += static_cast<std::uint64_t>(step.get<std::int64_t>());
        out.push_back(static_cast<std::int64_t>(sum));
    }
    return out;
}

// Rebuilds the label text from its code: null gives no label, 2 or more selects names[code - 2],
// and 1 and 0 join genus and species, with 0 adding the common name in brackets. Codes 0 and 1
// therefore need both name references, since a null there throws.
json decoded_label(const json& doc, const json& entry) {
    const json& names = doc["names"];
    if (entry[0].is_null()) return json();
    const auto code = entry[0].get<std::int64_t>();
    if (code >= 2) return names[static_cast<std::size_t>(code - 2)];
    std::string label = at_index(names, entry[4]).get<std::string>() + " " +
                        at_index(names, entry[5]).get<std::string>();
    if (code == 0) label += " (" + at_index(names, entry[1]).get<std::string>() + ")";
    return label;
}

// Requests the same page in the full and the triage form and decodes the second back into the
// first, row by row. Both queries must select and order the rows alike, because they are matched
// by position only. The store has 1200 detections, so the limit of 1000 really cuts the page.
TEST(TriageDecoding, GeneratedPageDecodesToTheFullForm) {
    detections_tests::Store store(
        [](db::Connection& conn) { testing_support::generate_detection_store(conn, 300, 1200); });
    json full = get_ok(store, "?limit=1000&min_conf=0");
    json doc = get_ok(store, "?limit=1000&min_conf=0&fields=triage");
    const json& rows = full["detections"];
    ASSERT_EQ(rows.size(), 1000u);
    ASSERT_EQ(doc["count"], 1000);

    const json& dets = doc["dets"];
    const json& images = doc["images"];
    const std::vector<std::int64_t> ids = running_sums(dets["id"]);
    const std::vector<std::int64_t> imgs = running_sums(dets["img"]);
    // Sparse columns of detections are expanded to the page size, those of photos to the number of
    // photos.
    const json validated = expand_sparse(dets["validatedSpecies"], 1000);
    const std::size_t photos = images["lrId"].size();
    const json ratings = expand_sparse(images["rating"], photos);
    // Color labels are coded twice: the sparse column holds positions in vals, so the loop
    // resolves them once more through at_index.
    const json colors = expand_sparse(images["colorLabel"], photos);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const json& row = rows[i];
        const auto img = static_cast<std::size_t>(imgs[i]);
        SCOPED_TRACE("position " + std::to_string(i));
        EXPECT_EQ(ids[i], row["id"]);
        EXPECT_EQ(images["lrId"][img], row["lrId"]);
        EXPECT_EQ(images["filename"][img], row["filename"]);
        // The triage form keeps only the day, the first ten characters of the time. Reading
        // capturedAt as a string requires each generated photo to have one.
        EXPECT_EQ(images["capturedDay"][img], row["capturedAt"].get<std::string>().substr(0, 10));
        EXPECT_EQ(ratings[img], row["rating"]);
        EXPECT_EQ(at_index(doc["vals"], colors[img]), row["colorLabel"]);
        EXPECT_EQ(at_index(doc["vals"], images["catalog"][img]), row["catalog"]);
        EXPECT_EQ(at_index(doc["vals"], images["location"][img]), row["location"]);
        EXPECT_EQ(at_index(doc["vals"], dets["animalClass"][i]), row["animalClass"]);
        EXPECT_EQ(at_index(doc["vals"], dets["state"][i]), row["state"]);
        EXPECT_EQ(validated[i], row["validatedSpecies"]);
        const json& list = doc["candLists"][dets["cands"][i].get<std::size_t>()];
        // Stops before list[0] is read from an empty list.
        ASSERT_FALSE(list.empty());
        // Compares the decoded text of the first candidate only; for the others just their number
        // is checked.
        EXPECT_EQ(decoded_label(doc, doc["species"][list[0].get<std::size_t>()]),
                  row["candidates"][0]["label"]);
        EXPECT_EQ(list.size(), row["candidates"].size());
        EXPECT_EQ(dets["topConf"][i], row["candidates"][0]["confidence"]);
    }
}

} // namespace column_forms_test
