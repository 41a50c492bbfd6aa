// The photo document: which detections a partner sees, how each is written, and the photo's
// own blocks, through GET /v1/photos/{id}.
#include "desktop/v1/photo_doc.hpp"

#include "desktop/tests/v1/partner_fixture.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace photo_doc_test {

using json = nlohmann::json;
using partner_tests::Partner;

/// A library of two photos; the first carries one detection per visibility and writing case.
struct Library : Partner {
    Library()
        : Partner(server_tests::open_fixture_taxonomy(server_tests::test_home() / "tax-doc")) {
        sql("INSERT INTO catalogs (name, kind) VALUES ('Havrel Lib', 'havrel')");
        sql("INSERT INTO images (id, lr_id, catalog, rev, lr_path, captured_at, analyzed_at, lat, "
            "lon, location_accuracy_m, frame_geometry) VALUES (1, 'p:1', 'Cat', 3, '/p/1.nef', "
            "TIMESTAMP '2025-05-06 07:08:09.5', NULL, 0.85, 2.5, 500000, '{not json')");
        sql("INSERT INTO images (id, lr_id, catalog, location_accuracy_m, frame_basis, frame_w, "
            "frame_h, frame_edited, frame_geometry) VALUES (2, 'p:2', 'Havrel Lib', 499999, "
            "'master', 600, 400, TRUE, '{\"crop\":[0,0,1,1]}')");
        const std::string best =
            R"([{"label":"Parus major","confidence":0.8,"commonName":"Great Tit"}])";
        // id, state, validated species, candidates, candidates_geo, confidence, manual, extra
        sql("INSERT INTO detections (id, image_id, state, validated_species, candidates, "
            "candidates_geo, rtdetr_confidence, manual, bbox_x, focus_label, aesthetics_score, "
            "created_at) VALUES "
            "(11, 1, 'rejected', NULL, ?, NULL, 0.9, FALSE, 0.1, NULL, 37.5, TIMESTAMP '2025-06-01 "
            "10:00:00'),"
            "(12, 1, 'to_review', NULL, ?, NULL, 0.3, FALSE, 0.1, NULL, NULL, TIMESTAMP "
            "'2025-06-03 10:00:00'),"
            "(13, 1, 'to_review', NULL, NULL, NULL, 0.1, TRUE, 0.1, NULL, NULL, NULL),"
            "(14, 1, 'overridden', 'Parus major', ?, NULL, 0.9, FALSE, 0.1, 'sharp', NULL, "
            "TIMESTAMP '2025-06-02 10:00:00'),"
            "(15, 1, NULL, NULL, ?, '[]', 0.9, NULL, 0.85, 'unknown', 0, NULL),"
            "(16, 1, 'to_review', NULL, ?, '', 0.9, FALSE, 0.1, '', -1, NULL),"
            "(17, 1, 'overridden', '', ?, NULL, 0.9, FALSE, 0.1, NULL, NULL, NULL)",
            {best, best, best, best, best, best});
        // Without candidates: held back by the insect gate (listed), or not classified (absent).
        sql("INSERT INTO detections (id, image_id, rtdetr_confidence, insect_gated, created_at) "
            "VALUES (18, 1, 0.9, TRUE, NULL), (19, 1, 0.9, FALSE, NULL)");
        sql("INSERT INTO image_render_sigs (lr_id, kind, sig) VALUES ('p:1', 'host', 'a'), "
            "('p:1', 'host', 'b'), ('p:1', 'edit', 'c')");
        sql("INSERT INTO external_refs (lr_id, app, ref) VALUES ('p:1', 'havrel', 'uuid-1')");
    }
};

json detection(const json& doc, std::string_view id) {
    for (const auto& det : doc["detections"])
        if (det["detectionId"] == id) return det;
    return nullptr;
}

TEST(PhotoDocument, ListsTheVisibleDetectionsAndWritesEachCase) {
    Library library;
    const json doc = library.get_json("/v1/photos/p:1");
    std::vector<std::string> ids;
    for (const auto& det : doc["detections"])
        ids.push_back(det["detectionId"]);
    // 12 lies below the threshold (0.5); 13 is drawn by hand; 19 is not classified.
    EXPECT_EQ(ids, (std::vector<std::string>{"det:11", "det:13", "det:14", "det:15", "det:16",
                                             "det:17", "det:18"}));

    struct Case {
        const char* id;
        const char* key;
        json expected;
    };
    static const Case cases[] = {
        {"det:11", "state", "rejected"},
        {"det:11", "status", "bestMatch"},
        {"det:11", "aesthetics", 37.5},
        {"det:13", "manual", true},
        {"det:13", "candidates", json::array()},
        {"det:14", "status", "validated"},
        {"det:14", "focusLabel", "sharp"},
        {"det:15", "state", "toReview"},
        {"det:15", "focusLabel", nullptr},
        {"det:15", "aesthetics", nullptr},
        {"det:15", "manual", false},
        {"det:15", "candidates",
         json::array(
             {{{"commonName", "Great Tit"}, {"confidence", 0.8}, {"label", "Parus major"}}})},
        {"det:15", "detectionConfidence", 0.8999999761581421},
        {"det:16", "candidates", json::array()},
        {"det:16", "focusLabel", nullptr},
        {"det:16", "aesthetics", nullptr},
        {"det:17", "status", "bestMatch"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(detection(doc, c.id)[c.key], c.expected) << c.id << " " << c.key;

    const json validated = detection(doc, "det:14")["taxa"];
    ASSERT_EQ(validated.size(), 1u);
    EXPECT_EQ(validated[0]["scientificName"], "Parus major");
    EXPECT_EQ(validated[0]["confidence"], nullptr);
    EXPECT_EQ(detection(doc, "det:15")["area"],
              (json{{"h", 0.0}, {"w", 0.0}, {"x", 0.8500000238418579}, {"y", 0.0}}));

    const json& analysis = doc["analysis"];
    EXPECT_EQ(analysis["detectionCount"], 6);
    EXPECT_EQ(analysis["toConfirmCount"], 4);
    EXPECT_EQ(analysis["confirmedCount"], 2);
    EXPECT_EQ(analysis["analysisDate"], "2025-06-02T10:00:00");
    EXPECT_EQ(analysis["schemaVersion"], "1.0");
    EXPECT_EQ(analysis["detectorModel"], nullptr);
    // Without a stored analysis time: the newest detection of all, visible or not.
    EXPECT_EQ(doc["analyzedAt"], "2025-06-03T10:00:00");

    // The threshold is read at each build: lowered, the faint box is listed.
    library.set_threshold(0.25f);
    EXPECT_FALSE(detection(library.get_json("/v1/photos/p:1"), "det:12").is_null());
}

TEST(PhotoDocument, WritesThePhotosOwnBlocks) {
    Library library;
    const std::string text = library.get("/v1/photos/p:1").body;
    const json doc = json::parse(text);
    EXPECT_EQ(
        partner_tests::key_order(text),
        (std::vector<std::string>{"analysis", "analyzedAt", "capturedAt", "catalog", "catalogKind",
                                  "detections", "externalRefs", "frame", "installId", "location",
                                  "path", "photoId", "renderSigs", "rev"}));
    EXPECT_NE(text.find("\"lat\":0.8500000238418579"), std::string::npos);
    EXPECT_EQ(doc["capturedAt"], "2025-05-06T07:08:09");
    EXPECT_EQ(doc["catalogKind"], "lightroom");
    EXPECT_EQ(doc["rev"], 3);
    EXPECT_EQ(doc["renderSigs"], (json{{"edit", "c"}, {"host", "b"}}));
    EXPECT_EQ(doc["externalRefs"], (json::array({{{"app", "havrel"}, {"ref", "uuid-1"}}})));
    EXPECT_EQ(doc["frame"], (json{{"basis", "lr_plugin"},
                                  {"edited", nullptr},
                                  {"geometry", nullptr},
                                  {"height", nullptr},
                                  {"width", nullptr}}));
    EXPECT_EQ(doc["location"]["countryOnly"], true);
    EXPECT_EQ(doc["location"]["manual"], false);
    EXPECT_EQ(doc["installId"], library.get_json("/v1/health")["installId"]);

    const json other = library.get_json("/v1/photos/p:2");
    EXPECT_EQ(other["catalogKind"], "havrel");
    EXPECT_EQ(other["rev"], 0);
    EXPECT_EQ(other["location"]["countryOnly"], false);
    EXPECT_EQ(other["location"]["lat"], nullptr);
    EXPECT_EQ(other["frame"], (json{{"basis", "master"},
                                    {"edited", true},
                                    {"geometry", {{"crop", {0, 0, 1, 1}}}},
                                    {"height", 400},
                                    {"width", 600}}));
    EXPECT_EQ(other["detections"], json::array());
    EXPECT_EQ(other["analysis"]["analysisDate"], nullptr);
    EXPECT_EQ(other["renderSigs"], json::object());

    auto missing = library.get("/v1/photos/p:404");
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(
        missing.body,
        R"({"error":{"code":"photo_not_found","details":null,"message":"no photo with this id"}})");
}

} // namespace photo_doc_test
