// POST "/detections/{id}/delete" and POST "/detections/restore" through the route table: the
// refusals a deletion leaves, what the re-analysis gate makes of them, and their lifting.
#include "desktop/detections/delete_detection.hpp"
#include "desktop/detections/restore_detection.hpp"
#include "desktop/ingest/preserved_boxes.hpp"
#include "desktop/tests/detections/detection_edit_support.hpp"

#include <gtest/gtest.h>

namespace delete_restore_test {

using detection_edit_tests::cell;
using detection_edit_tests::changes;
using detection_edit_tests::column;
using detections_tests::Store;
using nlohmann::json;
using testing_support::add_detection;
using testing_support::add_photo;

// Posts delete and restore requests against a seeded store, then checks the answer, the rows left
// behind and the change count. gtest builds a new DeleteRestore for each test, so fill_store()
// gives every test the same two photos and two boxes. remove() and restore() send the requests,
// count() and refusals() read the outcome back with SQL, and gate_keeps() asks the re-analysis
// gate directly which fresh boxes it lets through. Tests that prepare tables by hand do so in an
// inner scope, which releases the writer lock before the request goes out.
struct Ids {
    std::int64_t session = 0;
    std::int64_t image = 0;
    std::int64_t detector_box = 0;
    std::int64_t manual_box = 0;
};

// Both boxes belong to photo-1 and do not touch: the detector box spans 0.1 to 0.4 by 0.2 to 0.6,
// the manual one 0.6 to 0.8 on both axes. photo-2 starts without boxes and its id is not kept,
// because the tests reach it by lr_id.
Ids fill_store(db::Connection& conn) {
    Ids ids;
    ids.session =
        testing_support::detail::insert_returning_id(conn, "sessions", {{"catalog", "Main"}});
    ids.image = add_photo(conn, {{"lr_id", "photo-1"}, {"session_id", ids.session}});
    add_photo(conn, {{"lr_id", "photo-2"}, {"session_id", ids.session}});
    ids.detector_box = add_detection(conn, ids.image,
                                     {{"bbox_x", 0.1},
                                      {"bbox_y", 0.2},
                                      {"bbox_w", 0.3},
                                      {"bbox_h", 0.4},
                                      {"state", "to_review"},
                                      {"candidates", testing_support::sample_candidates(0)}});
    ids.manual_box = add_detection(conn, ids.image,
                                   {{"bbox_x", 0.6},
                                    {"bbox_y", 0.6},
                                    {"bbox_w", 0.2},
                                    {"bbox_h", 0.2},
                                    {"state", "to_review"},
                                    {"manual", true}});
    return ids;
}

class DeleteRestore : public testing::Test {
protected:
    DeleteRestore() : store_([this](db::Connection& conn) { ids_ = fill_store(conn); }) {}

    // The id travels in the path and the body is empty. Passing false for `token` sends the
    // request without it.
    server::Response remove(std::int64_t id, bool token = true) {
        return store_.post("/detections/" + std::to_string(id) + "/delete", "", false, token);
    }

    server::Response restore(const json& body) {
        return store_.post("/detections/restore", body.dump());
    }

    std::int64_t count(const std::string& sql, const std::vector<db::Param>& binds = {}) {
        return cell(store_, sql, binds).get<std::int64_t>();
    }

    // Counts over all photos, so a refusal stored under the wrong key still shows up here.
    std::int64_t refusals() { return count("SELECT COUNT(*) FROM detection_refusals"); }

    // The fresh boxes the re-analysis gate of photo-1 keeps, by their index in `boxes`.
    std::vector<std::size_t> gate_keeps(const std::vector<inference::Detection>& boxes) {
        // The lock is held until the function returns, so the kept range is read while the writer
        // is still locked.
        auto writer = store_.app().db.writer.lock();
        auto kept = server::fresh_boxes_not_over_preserved(writer.conn(), ids_.image, boxes);
        // The error text is streamed only when the expectation fails, so error() is not called on
        // a successful result. After a failure the function returns an empty list instead of
        // reading a missing value.
        EXPECT_TRUE(kept) << kept.error().message;
        std::vector<std::size_t> out;
        if (kept)
            for (const inference::Detection& d : *kept)
                out.push_back(&d - boxes.data());
        return out;
    }

    // ids_ has to stay declared before store_. Members are initialised in declaration order and
    // the lambda given to store_ writes ids_; the other way round, the zero initialisers of Ids
    // would run afterwards and wipe ids assigned while store_ was being built.
    Ids ids_;
    Store store_;
};

// Takes corners, whereas the stored rows and request bodies use a corner plus width and height.
// The detector box at 0.1, 0.2 with size 0.3 by 0.4 is therefore fresh(0.1, 0.2, 0.4, 0.6).
inference::Detection fresh(float x1, float y1, float x2, float y2) {
    inference::Detection d;
    d.class_name = "bird";
    d.x1 = x1, d.y1 = y1, d.x2 = x2, d.y2 = y2;
    return d;
}

// The floats are widened to double inside the JSON, so 0.1f is sent as the single-precision value
// nearest 0.1 and narrows back to that same float.
json box_body(const std::string& lr_id, float x, float y, float w, float h) {
    return json{{"lr_id", lr_id}, {"bbox_x", x}, {"bbox_y", y}, {"bbox_w", w}, {"bbox_h", h}};
}

// Of the three fresh boxes, index 0 equals the refused zone and index 1 lies wholly inside it.
// Index 2 spans 0.0 to 0.2 by 0.7 to 0.9, clear of both the refused zone and the manual box that
// is still stored, so it alone is kept.
TEST_F(DeleteRestore, DeletingADetectorBoxRefusesItsZone) {
    // Taken once for the whole test: the expected total stays at before + 1 even after the second
    // delete.
    const auto before = changes(store_);
    auto r = remove(ids_.detector_box);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(json::parse(r.body), (json{{"ok", true}}));
    EXPECT_EQ(count("SELECT COUNT(*) FROM detections WHERE id = ?", {ids_.detector_box}), 0);
    EXPECT_EQ(changes(store_), before + 1);
    ASSERT_EQ(refusals(), 1);
    // The box is kept exactly as stored, under the photo's key.
    EXPECT_EQ(count("SELECT COUNT(*) FROM detection_refusals WHERE lr_id = 'photo-1' AND "
                    "bbox_x = 0.1::FLOAT AND bbox_y = 0.2::FLOAT AND bbox_w = 0.3::FLOAT AND "
                    "bbox_h = 0.4::FLOAT"),
              1);

    // A re-analysis proposing the same box, or one inside it, stores neither; a box elsewhere
    // is stored.
    EXPECT_EQ(gate_keeps({fresh(0.1f, 0.2f, 0.4f, 0.6f), fresh(0.15f, 0.25f, 0.35f, 0.55f),
                          fresh(0.0f, 0.7f, 0.2f, 0.9f)}),
              (std::vector<std::size_t>{2}));

    // The second delete finds no row: still {"ok":true}, nothing added.
    auto again = remove(ids_.detector_box);
    EXPECT_EQ(again.status, 200);
    EXPECT_EQ(json::parse(again.body), (json{{"ok", true}}));
    EXPECT_EQ(refusals(), 1);
    EXPECT_EQ(changes(store_), before + 1);
}

// Neither case may leave a refusal: the manual box because it was drawn by hand, the unknown id
// because there is no box to refuse. The client gets the same answer for both, so only the change
// count tells them apart.
TEST_F(DeleteRestore, DeletingCases) {
    struct Case {
        const char* name;
        std::int64_t id;
        std::int64_t journalled;
    };
    const Case cases[] = {
        {"a hand-drawn box is journalled, never refused", ids_.manual_box, 1},
        {"an unknown id", 987654, 0},
    };
    for (const auto& c : cases) {
        // Read again for each case, since the cases share one store and the first one already
        // raises the count.
        const auto before = changes(store_);
        auto r = remove(c.id);
        EXPECT_EQ(r.status, 200) << c.name;
        EXPECT_EQ(r.body, R"({"ok":true})") << c.name;
        EXPECT_EQ(changes(store_) - before, c.journalled) << c.name;
        EXPECT_EQ(refusals(), 0) << c.name;
    }
    // Of the two seeded boxes only the detector box is left, so the unknown id removed nothing.
    EXPECT_EQ(count("SELECT COUNT(*) FROM detections"), 1);
}

// Deletion, refusal and change entry stand or fall together when the row itself cannot be removed:
// a refusal left behind would block a box that is still stored.
TEST_F(DeleteRestore, FailedDeleteAnswers500AndLeavesNoTrace) {
    // The row is still readable, but a row of another table that points at it forbids the delete.
    {
        auto writer = store_.app().db.writer.lock();
        ASSERT_TRUE(writer->execute("CREATE TABLE pinned (detection_id BIGINT REFERENCES "
                                    "detections(id))"));
        ASSERT_TRUE(writer->execute("INSERT INTO pinned VALUES (?)", {ids_.detector_box}));
    }
    const auto before = changes(store_);
    auto r = remove(ids_.detector_box);
    EXPECT_EQ(r.status, 500);
    auto answer = json::parse(r.body);
    // The key must be absent altogether; an "ok" of false would fail here too.
    EXPECT_FALSE(answer.contains("ok")) << r.body;
    ASSERT_TRUE(answer["error"].is_string()) << r.body;
    EXPECT_FALSE(answer["error"].get<std::string>().empty());
    EXPECT_EQ(refusals(), 0);
    EXPECT_EQ(changes(store_), before);
    EXPECT_EQ(count("SELECT COUNT(*) FROM detections WHERE id = ?", {ids_.detector_box}), 1);
}

// The opposite weighting to a failed delete: when only the refusal cannot be written, the row
// still goes, the change is still counted and the client still sees success.
TEST_F(DeleteRestore, UnstorableRefusalKeepsTheDeletion) {
    {
        auto writer = store_.app().db.writer.lock();
        // From here on refusals() cannot be used in this test, because the table it counts is
        // gone.
        ASSERT_TRUE(writer->execute("DROP TABLE detection_refusals"));
    }
    const auto before = changes(store_);
    auto r = remove(ids_.detector_box);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, R"({"ok":true})");
    EXPECT_EQ(count("SELECT COUNT(*) FROM detections WHERE id = ?", {ids_.detector_box}), 0);
    EXPECT_EQ(changes(store_), before + 1);
}

TEST_F(DeleteRestore, RestoreWithOnlyTheBoxUsesTheDefaults) {
    const auto before = changes(store_);
    // These four values are exact binary fractions, so they survive the trip through FLOAT
    // unchanged and can be compared with the double literals below without a tolerance.
    auto r = restore(box_body("photo-1", 0.25f, 0.5f, 0.125f, 0.0625f));
    ASSERT_EQ(r.status, 200) << r.body;
    auto answer = json::parse(r.body);
    EXPECT_EQ(answer["ok"], true);
    const auto id = answer["id"].get<std::int64_t>();
    // The new row has the highest id in the table, so the id in the answer belongs to the inserted
    // row and not to an existing one.
    EXPECT_EQ(id, count("SELECT MAX(id) FROM detections"));
    // Covers what the request leaves out as well as what it sends. Both photo-1's row id and its
    // session are expected on the new row, although the request names the photo only by lr_id. The
    // nullptr entries stand for SQL NULL.
    const std::map<std::string, json> expected = {{"image_id", ids_.image},
                                                  {"session_id", ids_.session},
                                                  {"bbox_x", 0.25},
                                                  {"bbox_y", 0.5},
                                                  {"bbox_w", 0.125},
                                                  {"bbox_h", 0.0625},
                                                  {"state", "to_review"},
                                                  {"animal_class", "manual"},
                                                  {"candidates", "[]"},
                                                  {"manual", false},
                                                  {"keywords_written", false},
                                                  {"validated_species", nullptr},
                                                  {"rtdetr_confidence", nullptr}};
    for (const auto& [name, value] : expected)
        EXPECT_EQ(column(store_, id, name), value) << name;
    EXPECT_EQ(changes(store_), before + 1);

    // Restoring the same values again stores a second row.
    auto second = restore(box_body("photo-1", 0.25f, 0.5f, 0.125f, 0.0625f));
    ASSERT_EQ(second.status, 200);
    EXPECT_GT(json::parse(second.body)["id"].get<std::int64_t>(), id);
}

// Two rules are traced here. Candidates are stored as serialised JSON, so the string x becomes "x"
// with its quotes, while null and an empty array both give []. keywords_written becomes true only
// for a validated or overridden state together with a species that is not empty; two spaces count
// as a species, since the text is not trimmed.
TEST_F(DeleteRestore, RestoreStoresTheSentValues) {
    struct Case {
        const char* name;
        json extra;
        json candidates;
        json keywords_written;
    };
    const Case cases[] = {
        {"null candidates", {{"candidates", nullptr}}, "[]", false},
        {"empty candidates", {{"candidates", json::array()}}, "[]", false},
        {"an object", {{"candidates", {{"a", 1}}}}, R"({"a":1})", false},
        {"a JSON text stays a string literal", {{"candidates", "x"}}, R"("x")", false},
        {"validated with a species",
         {{"state", "validated"}, {"validated_species", "Parus major"}},
         "[]",
         true},
        {"overridden with a blank species",
         {{"state", "overridden"}, {"validated_species", "  "}},
         "[]",
         true},
        {"validated without a species", {{"state", "validated"}}, "[]", false},
        {"validated with an empty species",
         {{"state", "validated"}, {"validated_species", ""}},
         "[]",
         false},
        {"a species still to review",
         {{"state", "to_review"}, {"validated_species", "Parus major"}},
         "[]",
         false},
    };
    for (const auto& c : cases) {
        json body = box_body("photo-1", 0.5f, 0.5f, 0.1f, 0.1f);
        // Keys in `extra` are added to the plain box or replace its values, so each case states
        // only what differs.
        body.update(c.extra);
        auto r = restore(body);
        ASSERT_EQ(r.status, 200) << c.name << ": " << r.body;
        const auto id = json::parse(r.body)["id"].get<std::int64_t>();
        EXPECT_EQ(column(store_, id, "candidates"), c.candidates) << c.name;
        EXPECT_EQ(column(store_, id, "keywords_written"), c.keywords_written) << c.name;
        // The fallback mirrors the default state for cases that send none.
        EXPECT_EQ(column(store_, id, "state"), body.value("state", "to_review")) << c.name;
        // An empty species has to come back as an empty string and an omitted one as null; the two
        // are not merged.
        EXPECT_EQ(column(store_, id, "validated_species"),
                  body.contains("validated_species") ? body["validated_species"] : json())
            << c.name;
    }

    // Sends values that differ from the defaults for class, state and manual flag, to show that
    // the defaults do not override them. 0.75 is exact in binary, so plain equality works for the
    // confidence.
    json full = box_body("photo-2", 0.1f, 0.1f, 0.2f, 0.2f);
    full.update({{"animal_class", "mammal"},
                 {"state", "rejected"},
                 {"manual", true},
                 {"rtdetr_confidence", 0.75}});
    auto r = restore(full);
    ASSERT_EQ(r.status, 200) << r.body;
    const auto id = json::parse(r.body)["id"].get<std::int64_t>();
    EXPECT_EQ(column(store_, id, "animal_class"), "mammal");
    EXPECT_EQ(column(store_, id, "state"), "rejected");
    EXPECT_EQ(column(store_, id, "manual"), true);
    EXPECT_EQ(column(store_, id, "rtdetr_confidence"), 0.75);
}

// The restored box spans 0.1 to 0.6 on both axes. The third refusal spans 0.09 to 0.29 in x, so
// 0.19 of its 0.2 width is inside, which is the 95 %. Its intersection over union with the
// restored box is only about 0.15, yet it must be lifted. The fourth starts at 0.7, past the edge,
// and stays.
TEST_F(DeleteRestore, RestoreLiftsTheRefusalsItsBoxOverlaps) {
    {
        auto writer = store_.app().db.writer.lock();
        // Two identical copies over the box, one lying 95 % inside it, one elsewhere, and the
        // same zone refused on another photo.
        ASSERT_TRUE(writer->execute(
            "INSERT INTO detection_refusals (lr_id, bbox_x, bbox_y, bbox_w, bbox_h) VALUES "
            "('photo-1', 0.1, 0.1, 0.5, 0.5), ('photo-1', 0.1, 0.1, 0.5, 0.5), "
            "('photo-1', 0.09, 0.2, 0.2, 0.2), ('photo-1', 0.7, 0.7, 0.2, 0.2), "
            "('photo-2', 0.1, 0.1, 0.5, 0.5)"));
    }
    auto r = restore(box_body("photo-1", 0.1f, 0.1f, 0.5f, 0.5f));
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(count("SELECT COUNT(*) FROM detection_refusals WHERE lr_id = 'photo-1' AND "
                    "bbox_x = 0.7::FLOAT"),
              1);
    // Same coordinates as the lifted ones, but refusals are matched per photo, so this one
    // survives.
    EXPECT_EQ(count("SELECT COUNT(*) FROM detection_refusals WHERE lr_id = 'photo-2'"), 1);
    // Five rows went in and three are lifted, duplicates included.
    EXPECT_EQ(refusals(), 2);
}

TEST_F(DeleteRestore, DeleteThenRestoreLetsTheBoxComeBack) {
    ASSERT_EQ(remove(ids_.detector_box).status, 200);
    // Proves that a refusal existed, so the zero after the restore means it was lifted and not
    // that it was never stored.
    ASSERT_EQ(refusals(), 1);
    auto r = restore(box_body("photo-1", 0.1f, 0.2f, 0.3f, 0.4f));
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(refusals(), 0);
    // The restored row is still to review and replaceable: only the refusal blocked the box.
    EXPECT_EQ(gate_keeps({fresh(0.1f, 0.2f, 0.4f, 0.6f)}), (std::vector<std::size_t>{0}));
}

// Each request must fail without side effects. The refusal inserted first covers the very box the
// restore bodies send, so a request that lifted refusals before being turned down would show up in
// the final count.
TEST_F(DeleteRestore, BadRequests) {
    {
        auto writer = store_.app().db.writer.lock();
        ASSERT_TRUE(writer->execute("INSERT INTO detection_refusals (lr_id, bbox_x, bbox_y, "
                                    "bbox_w, bbox_h) VALUES ('photo-1', 0.1, 0.1, 0.5, 0.5)"));
    }
    const auto rows_before = count("SELECT COUNT(*) FROM detections");
    const auto changes_before = changes(store_);
    json no_width = box_body("photo-1", 0.1f, 0.1f, 0.5f, 0.5f);
    no_width.erase("bbox_w");
    // Everything but the letter case of the state is valid, so the 400 can only come from the
    // state.
    json capitalised = box_body("photo-1", 0.1f, 0.1f, 0.5f, 0.5f);
    capitalised["state"] = "Validated";
    capitalised["validated_species"] = "Parus major";
    struct Case {
        const char* name;
        std::string target;
        std::string body;
        bool token;
        int status;
        std::string answer; // empty: not compared
    };
    // The duplicate key case is written as raw text because a json object cannot hold the same key
    // twice. The cases without a token otherwise use a valid body or an existing id, so the 401 is
    // due to the token alone.
    const Case cases[] = {
        {"unknown photo", "/detections/restore", box_body("nope", 0.1f, 0.1f, 0.5f, 0.5f).dump(),
         true, 404, R"({"error":"image not found","ok":false})"},
        {"state in another letter case", "/detections/restore", capitalised.dump(), true, 400,
         R"({"error":"unknown state","ok":false})"},
        {"no width", "/detections/restore", no_width.dump(), true, 422, ""},
        {"a key given twice", "/detections/restore",
         R"({"lr_id":"photo-1","lr_id":"photo-2","bbox_x":0.1,"bbox_y":0.1,"bbox_w":0.5,)"
         R"("bbox_h":0.5})",
         true, 422, ""},
        {"restore without the token", "/detections/restore",
         box_body("photo-1", 0.1f, 0.1f, 0.5f, 0.5f).dump(), false, 401, ""},
        {"an id that is not a number", "/detections/x/delete", "", true, 400, ""},
        {"delete without the token", "/detections/" + std::to_string(ids_.detector_box) + "/delete",
         "", false, 401, ""},
    };
    for (const auto& c : cases) {
        auto r = store_.post(c.target, c.body, true, c.token);
        EXPECT_EQ(r.status, c.status) << c.name << ": " << r.body;
        if (!c.answer.empty()) {
            EXPECT_EQ(r.body, c.answer) << c.name;
        }
    }
    // Checked once after the loop, which covers all the cases together: no row added or removed,
    // no change counted, the refusal still there.
    EXPECT_EQ(count("SELECT COUNT(*) FROM detections"), rows_before);
    EXPECT_EQ(changes(store_), changes_before);
    EXPECT_EQ(refusals(), 1);
}

} // namespace delete_restore_test
