// Grading on the test bench: the store's analysis of a folder source against its reference
// file, confirmations that rewrite the file, and the refusals of both routes.
#include "desktop/diagnostics/testbench_compare.hpp"

#include "core/testbench/testbench.hpp"
#include "desktop/diagnostics/testbench_observe.hpp"
#include "desktop/diagnostics/testbench_routes.hpp"
#include "desktop/server/routes.hpp"
#include "desktop/tests/diagnostics/diagnostics_fixture.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using server_tests::call;

const server::Headers JSON_BODY{{"content-type", "application/json"}};

// A folder source with two photos: "birds/a.jpg" with a visible box and one under the detection
// floor, and "fp:2" without a stored path.
struct CompareRig {
    // Declared first and so destroyed last: the state and the router built on this database go
    // before it. Those two are optional because they can be built only after the constructor has
    // inserted the rows.
    server_tests::MigratedDb db;
    std::optional<server::CreatedState> created;
    std::optional<server::Router> router;

    // The rows are inserted before the state is created, so start-up already finds them. Passing
    // false builds the same data with the test bench switched off, which the refusal test uses.
    explicit CompareRig(bool dev_mode = true) {
        server_tests::test_home();
        for (const char* sql :
             {"INSERT INTO catalogs (name, path, kind) VALUES ('Birds', '/p', 'folder')",
              "INSERT INTO images (id, lr_id, catalog, lr_path, rel_dir, camera_model, iso) "
              "VALUES (1, 'fp:1', 'Birds', '/p/birds/a.jpg', 'birds', 'X-T5', '400'), "
              "(2, 'fp:2', 'Birds', NULL, NULL, NULL, NULL)",
              "INSERT INTO detections (image_id, bbox_x, bbox_y, bbox_w, bbox_h, animal_class, "
              "rtdetr_confidence, candidates, focus_label) VALUES "
              "(1, 0.1, 0.2, 0.4, 0.2, 'bird', 0.9, '[{\"label\":\"Parus major\"}]', 'sharp'), "
              "(1, 0.5, 0.5, 0.1, 0.1, 'bird', 0.1, '[{\"label\":\"Pica pica\"}]', 'soft')",
              "INSERT INTO analysis_skips (catalog, lr_id, reason, at_secs) VALUES "
              "('Birds', 'fp:2', 'too_small', 5)"})
            EXPECT_TRUE(db.conn->execute(sql)) << sql;
        server::ServerOptions options;
        options.dev_mode = dev_mode;
        created.emplace(db.create({}, options));
        router.emplace(server::build_router(created->state));
        // After the start-up backfill, which sets versions from the thumbnail files.
        auto writer = created->state.app()->db.writer.lock();
        // The lock is held until the constructor ends, so it is free again before a test sends its
        // first request.
        EXPECT_TRUE(writer->execute("UPDATE images SET thumb_version = 3 WHERE id = 1"));
    }
    server::ServerState& state() { return created->state; }
    fs::path folder() { return server::testbench_ref_dir(state()); }

    // Parsing without exceptions means that a body which is not JSON gives a discarded value
    // instead of throwing. The status check above it has then already recorded the failure along
    // with the raw body.
    json compare() {
        auto answer = call(*router, "GET", "/testbench/compare?source=Birds");
        EXPECT_EQ(answer.status, 200) << answer.body;
        return json::parse(answer.body, nullptr, false);
    }
    // Hands back the whole response, because the tests look at the status and sometimes at the
    // body too.
    server::Response confirm(const json& body) {
        return call(*router, "POST", "/testbench/confirm", JSON_BODY, body.dump());
    }
};

// The result points into the compared document, so that document must outlive it. Keep the
// comparison in a variable when the pointer is used in a later statement.
const json* find_photo(const json& compared, std::string_view key) {
    for (const auto& photo : compared["photos"])
        if (photo["key"] == key) return &photo;
    return nullptr;
}

// The status of a photo field, or of a box field at a pairing.
std::string status_of(const json& compared, std::string_view key, std::string_view field,
                      std::optional<int> pair = std::nullopt) {
    // The two texts "no photo" and "no field" tell a failed lookup from a wrong status in the test
    // output. A field without a pairIndex reads as -1 and so does not match pairing 0. The status
    // is returned as a copy, which is why callers may pass a temporary comparison.
    const json* photo = find_photo(compared, key);
    if (photo == nullptr) return "no photo";
    for (const auto& f : (*photo)["fields"])
        if (f["field"] == field && (!pair || f.value("pairIndex", -1) == *pair))
            return f["status"].get<std::string>();
    return "no field";
}

TEST(TestbenchObserve, PhotoKeys) {
    struct Case {
        std::optional<std::string_view> path;
        std::optional<std::string_view> rel_dir;
        std::string key;
    };
    // The key is the relative folder plus the file name. Outer slashes are trimmed, so
    // "/birds/owls/" with b.nef gives "birds/owls/b.nef". An empty folder means the root and gives
    // the bare file name, while an absent folder falls back to the id "lr:7". For the path, absent
    // and empty both fall back.
    static const Case cases[] = {
        {"/p/birds/a.jpg", "birds", "birds/a.jpg"},
        {"/p/birds/owls/b.nef", "/birds/owls/", "birds/owls/b.nef"},
        {"/p/a.jpg", "", "a.jpg"},
        {"/c/2024/a.jpg", std::nullopt, "lr:7"},
        {std::nullopt, "birds", "lr:7"},
        {"", "birds", "lr:7"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(server::testbench_photo_key(c.path, c.rel_dir, "lr:7"), c.key) << c.key;
}

TEST(TestbenchObserve, StoredValuesAndVisibleBoxes) {
    CompareRig rig;
    auto reader = rig.state().app()->db.read_pool.lock();
    // With 0.5 passed, the box stored at confidence 0.9 is observed and the one at 0.1 is left
    // out. That is why boxCount is 1 and Parus major is the only label seen.
    auto observed = server::observe_source(*reader, "Birds", 0.5f);
    ASSERT_TRUE(observed) << observed.error().message;
    // This must stop the test on a mismatch, because the elements are indexed right after it.
    ASSERT_EQ(observed->size(), 2u);
    const auto& a = (*observed)[0];
    EXPECT_EQ(a.key, "birds/a.jpg");
    EXPECT_EQ(a.lr_id, "fp:1");
    EXPECT_EQ(a.thumb_version, 3u);
    EXPECT_EQ(a.photo.at("camera"), "X-T5");
    EXPECT_EQ(a.photo.at("boxCount"), 1);
    ASSERT_EQ(a.boxes.size(), 1u);
    // Boxes are stored by corner and size but observed by centre: 0.1 + 0.4 / 2 = 0.3 across and
    // 0.2 + 0.2 / 2 = 0.3 down. The tolerance absorbs floating-point rounding.
    EXPECT_NEAR(a.boxes[0].at("cx").get<double>(), 0.3, 1e-6);
    EXPECT_NEAR(a.boxes[0].at("cy").get<double>(), 0.3, 1e-6);
    EXPECT_EQ(a.boxes[0].at("top1"), "Parus major");
    EXPECT_EQ(a.boxes[0].at("candidates"), json::array({"Parus major"}));
    EXPECT_EQ(a.boxes[0].at("focusLabelLegacy"), "sharp");
    // The rig stores no geographic candidates, and a value that is absent from the store is left
    // out of the observation, not written as null.
    EXPECT_FALSE(a.boxes[0].contains("top1Geo"));
    const auto& b = (*observed)[1];
    EXPECT_EQ(b.key, "fp:2");
    EXPECT_EQ(b.photo.at("skip"), "too_small");
    // The NULL camera is left out in the same way, but boxCount is still present as 0. The photo
    // has no stored path, so its key is its id.
    EXPECT_FALSE(b.photo.contains("camera"));
    EXPECT_EQ(b.photo.at("boxCount"), 0);
}

TEST(TestbenchCompare, ChangedFieldFailsUntilConfirmed) {
    CompareRig rig;
    testbench::Reference reference("Birds", "folder");
    // The camera equals the stored one and the iso differs from the stored 400, so one photo
    // yields both an "ok" and a "fail". The second photo has no row in the store.
    reference.photos["birds/a.jpg"].photo = {{"camera", "X-T5"}, {"iso", "200"}};
    reference.photos["gone.jpg"].photo = {{"camera", "Z 9"}};
    ASSERT_TRUE(testbench::save(rig.folder(), reference));

    json compared = rig.compare();
    // The comparison covers the union of both sides: birds/a.jpg is in both, gone.jpg is only in
    // the reference and counts as missing, and fp:2 is only in the store and counts as new.
    EXPECT_EQ(compared["summary"]["photos"], 3);
    EXPECT_EQ(compared["summary"]["photosMissing"], 1);
    EXPECT_EQ(compared["summary"]["photosNew"], 1);
    EXPECT_EQ(compared["thresholdUsed"], 0.5);
    EXPECT_EQ(status_of(compared, "birds/a.jpg", "iso"), "fail");
    EXPECT_EQ(status_of(compared, "birds/a.jpg", "camera"), "ok");
    const json* a = find_photo(compared, "birds/a.jpg");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ((*a)["lrId"], "fp:1");
    EXPECT_EQ((*a)["thumbVersion"], 3);
    // The reference has no boxes yet, but the observed box still gets a pairing, with null on the
    // reference side. Its index 0 is what the box checks further down use.
    ASSERT_EQ((*a)["boxPairs"].size(), 1u);
    EXPECT_NEAR((*a)["boxPairs"][0]["observed"]["cx"].get<double>(), 0.3, 1e-6);
    EXPECT_TRUE((*a)["boxPairs"][0]["reference"].is_null());

    // One field: the observed value goes into the file, which is replaced whole.
    auto answer = rig.confirm({{"source", "Birds"}, {"key", "birds/a.jpg"}, {"field", "iso"}});
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(json::parse(answer.body), (json{{"changed", 1}, {"ok", true}}));
    EXPECT_EQ(testbench::load(rig.folder(), "Birds", "folder")->photos["birds/a.jpg"].photo["iso"],
              "400");
    // Saving must leave nothing but the reference behind, so a leftover temporary file with
    // another extension would fail here.
    for (const auto& entry : fs::directory_iterator(rig.folder()))
        EXPECT_EQ(entry.path().extension(), ".json") << entry.path();
    compared = rig.compare();
    EXPECT_EQ(status_of(compared, "birds/a.jpg", "iso"), "ok");

    // A typed value replaces the observed one.
    ASSERT_EQ(rig.confirm({{"source", "Birds"},
                           {"key", "birds/a.jpg"},
                           {"field", "camera"},
                           {"value", "X-H2"}})
                  .status,
              200);
    // The typed value goes into the reference, not into the store: X-H2 is now expected while the
    // store still says X-T5.
    EXPECT_EQ(status_of(rig.compare(), "birds/a.jpg", "camera"), "fail");

    // A photo's detection tab, then taken back.
    answer = rig.confirm(
        {{"source", "Birds"}, {"key", "birds/a.jpg"}, {"scope", "photo"}, {"tab", "detection"}});
    ASSERT_EQ(answer.status, 200) << answer.body;
    compared = rig.compare();
    // Confirming the detection tab stores the box with its position, but top1 is not among the
    // values of that tab. It therefore reads "unset" although its box now has a counterpart.
    EXPECT_EQ(status_of(compared, "birds/a.jpg", "cx", 0), "ok");
    EXPECT_EQ(status_of(compared, "birds/a.jpg", "boxCount"), "ok");
    EXPECT_EQ(status_of(compared, "birds/a.jpg", "top1", 0), "unset");
    answer = rig.confirm({{"source", "Birds"},
                          {"key", "birds/a.jpg"},
                          {"scope", "unconfirm"},
                          {"tab", "detection"}});
    ASSERT_EQ(answer.status, 200) << answer.body;
    // After the confirmation is taken back the box is no longer in the reference, so its position
    // reads "extra".
    EXPECT_EQ(status_of(rig.compare(), "birds/a.jpg", "cx", 0), "extra");

    // Every photo's metadata, typed values replaced: the vanished photo's values go too.
    answer = rig.confirm(
        {{"source", "Birds"}, {"scope", "all"}, {"tab", "metadata"}, {"overwrite", true}});
    ASSERT_EQ(answer.status, 200) << answer.body;
    compared = rig.compare();
    // The reference held the typed X-H2 until now, so "ok" shows that overwrite put the observed
    // X-T5 back. The vanished photo had a camera as its single value and leaves the comparison
    // once that is gone.
    EXPECT_EQ(status_of(compared, "birds/a.jpg", "camera"), "ok");
    EXPECT_EQ(status_of(compared, "fp:2", "skip"), "ok");
    EXPECT_EQ(find_photo(compared, "gone.jpg"), nullptr);
}

TEST(TestbenchCompare, Refusals) {
    CompareRig rig;
    struct Case {
        const char* method;
        const char* target;
        const char* body;
        int status;
    };
    // A source or pairing that does not exist gives 404, and a well-formed body without its source
    // gives 422. The 400 cases include broken JSON, unknown names for field, tab or scope, and a
    // box field without a usable index. The rig has one visible box, so pairIndex 4 points at
    // nothing.
    static const Case cases[] = {
        {"GET", "/testbench/compare", "", 400},
        {"GET", "/testbench/compare?source=Nowhere", "", 404},
        {"POST", "/testbench/confirm", R"({"source":"Nowhere","key":"k","field":"iso"})", 404},
        {"POST", "/testbench/confirm", R"({"key":"k","field":"iso"})", 422},
        {"POST", "/testbench/confirm", R"({"source":"Birds","field":"iso"})", 400},
        {"POST", "/testbench/confirm", R"({"source":"Birds","key":"birds/a.jpg"})", 400},
        {"POST", "/testbench/confirm", R"({"source":"Birds","key":"birds/a.jpg","field":"nope"})",
         400},
        {"POST", "/testbench/confirm",
         R"({"source":"Birds","key":"birds/a.jpg","field":"capturedAt"})", 400},
        {"POST", "/testbench/confirm", R"({"source":"Birds","key":"birds/a.jpg","field":"cx"})",
         400},
        {"POST", "/testbench/confirm",
         R"({"source":"Birds","key":"birds/a.jpg","field":"cx","pairIndex":4})", 404},
        {"POST", "/testbench/confirm",
         R"({"source":"Birds","key":"birds/a.jpg","field":"cx","boxIndex":-1})", 400},
        {"POST", "/testbench/confirm",
         R"({"source":"Birds","key":"birds/a.jpg","scope":"photo","tab":"nope"})", 400},
        {"POST", "/testbench/confirm", R"({"source":"Birds","key":"birds/a.jpg","scope":"x"})",
         400},
        {"POST", "/testbench/confirm", "{not json", 400},
    };
    for (const Case& c : cases) {
        auto answer = call(*rig.router, c.method, c.target, JSON_BODY, c.body);
        EXPECT_EQ(answer.status, c.status) << c.target << " " << c.body << ": " << answer.body;
    }
    // Nothing refused was written.
    EXPECT_FALSE(fs::exists(testbench::reference_path(rig.folder(), "Birds")));

    // The second rig has the same rows, so the switch alone explains the 403 from both routes.
    CompareRig off(false);
    for (const char* method : {"GET", "POST"}) {
        // The method is compared through std::string because comparing two char pointers would
        // compare addresses, not text.
        auto answer = call(*off.router, method,
                           method == std::string("GET") ? "/testbench/compare?source=Birds"
                                                        : "/testbench/confirm",
                           JSON_BODY, R"({"source":"Birds","key":"fp:2","field":"iso"})");
        EXPECT_EQ(answer.status, 403);
        EXPECT_EQ(answer.body, R"({"error":"testbench_off"})");
    }
}

} // namespace
