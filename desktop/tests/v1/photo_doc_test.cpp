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
    // The Partner base, with its taxonomy, is complete before the body runs, so sql() can be used
    // here. The tests below rely on these exact rows; changing a value changes the expected
    // counts, dates and the long listing text.
    Library()
        : Partner(server_tests::open_fixture_taxonomy(server_tests::test_home() / "tax-doc")) {
        // "Havrel Lib" gets a catalog row with a kind, whereas "Cat", named by the first photo,
        // gets none here, so both ways of finding a catalog kind are covered.
        sql("INSERT INTO catalogs (name, kind) VALUES ('Havrel Lib', 'havrel')");
        // Photo 1 holds the awkward values: a capture time with half a second, no analysis time, a
        // latitude that single precision cannot hold exactly, an accuracy of 500000 and a geometry
        // that does not parse.
        sql("INSERT INTO images (id, lr_id, catalog, rev, lr_path, captured_at, analyzed_at, lat, "
            "lon, location_accuracy_m, frame_geometry) VALUES (1, 'p:1', 'Cat', 3, '/p/1.nef', "
            "TIMESTAMP '2025-05-06 07:08:09.5', NULL, 0.85, 2.5, 500000, '{not json')");
        // Photo 2 is the counterpart: accuracy one below 500000, no coordinates, a complete frame
        // with valid geometry, and no detections.
        sql("INSERT INTO images (id, lr_id, catalog, location_accuracy_m, frame_basis, frame_w, "
            "frame_h, frame_edited, frame_geometry) VALUES (2, 'p:2', 'Havrel Lib', 499999, "
            "'master', 600, 400, TRUE, '{\"crop\":[0,0,1,1]}')");
        // One candidate list, bound six times below: to detections 11, 12, 14, 15, 16 and 17.
        // Detection 13 has a literal NULL instead, so the number of bound values must follow the
        // number of question marks.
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
        // Two signatures share the kind "host", which the document must reduce to one.
        sql("INSERT INTO image_render_sigs (lr_id, kind, sig) VALUES ('p:1', 'host', 'a'), "
            "('p:1', 'host', 'b'), ('p:1', 'edit', 'c')");
        sql("INSERT INTO external_refs (lr_id, app, ref) VALUES ('p:1', 'havrel', 'uuid-1')");
    }
};

// Finds a detection by its document id, "det:" plus the row id, and returns a copy. JSON null
// stands for a detection that is not listed, which the threshold check at the end of the next test
// uses.
json detection(const json& doc, std::string_view id) {
    for (const auto& det : doc["detections"])
        if (det["detectionId"] == id) return det;
    return nullptr;
}

TEST(PhotoDocument, ListsTheVisibleDetectionsAndWritesEachCase) {
    Library library;
    const json doc = library.get_json("/v1/photos/p:1");
    // The list pins both the selection and the order, ascending by row id.
    std::vector<std::string> ids;
    for (const auto& det : doc["detections"])
        ids.push_back(det["detectionId"]);
    // 12 lies below the threshold (0.5); 13 is drawn by hand; 19 is not classified.
    EXPECT_EQ(ids, (std::vector<std::string>{"det:11", "det:13", "det:14", "det:15", "det:16",
                                             "det:17", "det:18"}));

    // The expected value is held as JSON, so one table can compare strings, numbers, booleans,
    // arrays and null.
    struct Case {
        const char* id;
        const char* key;
        json expected;
    };
    // Rejected detections stay listed. A NULL state reads as "toReview" and a NULL manual as
    // false. The labels "unknown" and "" and the scores 0 and -1 are written as null. For 15 the
    // geo list '[]' gives way to the plain candidates, but for 16 the empty text '' leads to no
    // candidates at all. 17 is overridden with an empty species, so its status remains
    // "bestMatch". The 0.9 is stored in single precision and shows as 0.8999999761581421, while
    // 0.8 comes from JSON text and keeps its digits.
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

    // With a validated species the taxon is that species and its confidence is null, although the
    // candidate for the same name carries 0.8.
    const json validated = detection(doc, "det:14")["taxa"];
    ASSERT_EQ(validated.size(), 1u);
    EXPECT_EQ(validated[0]["scientificName"], "Parus major");
    EXPECT_EQ(validated[0]["confidence"], nullptr);
    // Of the box only bbox_x was stored: the missing sides are written as 0.0, and x shows 0.85
    // widened from single precision.
    EXPECT_EQ(detection(doc, "det:15")["area"],
              (json{{"h", 0.0}, {"w", 0.0}, {"x", 0.8500000238418579}, {"y", 0.0}}));

    const json& analysis = doc["analysis"];
    // Seven detections are listed, but the rejected 11 is not counted, which leaves 6.
    EXPECT_EQ(analysis["detectionCount"], 6);
    // To confirm are 13, 15, 16 and 18. The last has no stored state and counts as to review.
    EXPECT_EQ(analysis["toConfirmCount"], 4);
    // Confirmed are the overridden 14 and 17, the latter even without a species name; 4 and 2 add
    // up to the detection count.
    EXPECT_EQ(analysis["confirmedCount"], 2);
    // The newest date among the listed detections, from 14. Detection 12 is a day newer but lies
    // below the threshold, so it must not count here.
    EXPECT_EQ(analysis["analysisDate"], "2025-06-02T10:00:00");
    EXPECT_EQ(analysis["schemaVersion"], "1.0");
    EXPECT_EQ(analysis["detectorModel"], nullptr);
    // Without a stored analysis time: the newest detection of all, visible or not.
    EXPECT_EQ(doc["analyzedAt"], "2025-06-03T10:00:00");

    // The threshold is read at each build: lowered, the faint box is listed.
    library.set_threshold(0.25f);
    // Detection 12 has confidence 0.3: hidden at 0.5, listed at 0.25. The document is fetched
    // again because the earlier one was built with the old threshold.
    EXPECT_FALSE(detection(library.get_json("/v1/photos/p:1"), "det:12").is_null());
}

TEST(PhotoDocument, WritesThePhotosOwnBlocks) {
    Library library;
    // The raw text is kept beside the parsed document, because parsing loses the order of the keys
    // and the spelling of the numbers.
    const std::string text = library.get("/v1/photos/p:1").body;
    const json doc = json::parse(text);
    EXPECT_EQ(
        partner_tests::key_order(text),
        (std::vector<std::string>{"analysis", "analyzedAt", "capturedAt", "catalog", "catalogKind",
                                  "detections", "externalRefs", "frame", "installId", "location",
                                  "path", "photoId", "renderSigs", "rev"}));
    // Searched in the text so that the digits themselves are checked: 0.85 goes through single
    // precision and is written as the nearest double.
    EXPECT_NE(text.find("\"lat\":0.8500000238418579"), std::string::npos);
    // The half second is cut off, not rounded up: 09.5 becomes 09.
    EXPECT_EQ(doc["capturedAt"], "2025-05-06T07:08:09");
    // The library gives "Cat" no catalog row, and the kind falls back to "lightroom".
    EXPECT_EQ(doc["catalogKind"], "lightroom");
    EXPECT_EQ(doc["rev"], 3);
    // Of the two "host" rows the one inserted later, 'b', is kept.
    EXPECT_EQ(doc["renderSigs"], (json{{"edit", "c"}, {"host", "b"}}));
    EXPECT_EQ(doc["externalRefs"], (json::array({{{"app", "havrel"}, {"ref", "uuid-1"}}})));
    // Unset frame columns are written as null except the basis, which defaults to "lr_plugin". The
    // geometry was stored but does not parse, so it is null as well and the rest of the document
    // is unaffected.
    EXPECT_EQ(doc["frame"], (json{{"basis", "lr_plugin"},
                                  {"edited", nullptr},
                                  {"geometry", nullptr},
                                  {"height", nullptr},
                                  {"width", nullptr}}));
    // An accuracy of exactly 500000 already counts as country only; photo 2, with 499999, does
    // not.
    EXPECT_EQ(doc["location"]["countryOnly"], true);
    EXPECT_EQ(doc["location"]["manual"], false);
    // The document carries the same install id that the health route reports, so a partner can
    // match the two.
    EXPECT_EQ(doc["installId"], library.get_json("/v1/health")["installId"]);

    const json other = library.get_json("/v1/photos/p:2");
    EXPECT_EQ(other["catalogKind"], "havrel");
    // No rev was stored for this photo; it is written as 0, not null.
    EXPECT_EQ(other["rev"], 0);
    EXPECT_EQ(other["location"]["countryOnly"], false);
    EXPECT_EQ(other["location"]["lat"], nullptr);
    // The stored geometry text is embedded as a JSON object, not as a quoted string.
    EXPECT_EQ(other["frame"], (json{{"basis", "master"},
                                    {"edited", true},
                                    {"geometry", {{"crop", {0, 0, 1, 1}}}},
                                    {"height", 400},
                                    {"width", 600}}));
    // A photo without detections or signatures still has these keys: the list is [] and the
    // signatures are {}, while the date, having nothing to come from, is null.
    EXPECT_EQ(other["detections"], json::array());
    EXPECT_EQ(other["analysis"]["analysisDate"], nullptr);
    EXPECT_EQ(other["renderSigs"], json::object());

    auto missing = library.get("/v1/photos/p:404");
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(
        missing.body,
        R"({"error":{"code":"photo_not_found","details":null,"message":"no photo with this id"}})");
}

// "/v1/photos?ids=p:3,p:2,p:1" of the library below, its install id masked.
const std::string LISTED_P3_P2_P1 =
    R"({"missing":[],"photos":[{"analysis":{"analysisDate":"2025-08-01T00:00:00","appVersion":")"
    R"(1.1.0","confirmedCount":1,"detectionCount":1,"detectorModel":null,"schemaVersion":"1.0",)"
    R"("speciesModel":null,"toConfirmCount":0},"analyzedAt":"2025-07-01T08:00:00","capturedAt":)"
    R"(null,"catalog":"Cat","catalogKind":"lightroom","detections":[{"aesthetics":null,"area":{)"
    R"("h":0.0,"w":0.0,"x":0.0,"y":0.0},"candidates":[],"detectionConfidence":0.699999988079071)"
    R"(,"detectionId":"det:31","focusLabel":null,"focusScore":null,"manual":false,"state":"vali)"
    R"(dated","status":"validated","taxa":[{"class":"Aves","confidence":null,"externalIds":["ht)"
    R"(tps://www.gbif.org/species/9705453","https://www.inaturalist.org/taxa/13094","https://ww)"
    R"(w.wikidata.org/wiki/Q25359","https://ebird.org/species/gretit1"],"family":"Paridae","gen)"
    R"(us":"Parus","infraspecificEpithet":null,"kingdom":"Animalia","order":"Passeriformes","ph)"
    R"(ylum":"Chordata","rank":"species","scientificName":"Parus major","specificEpithet":"majo)"
    R"(r","taxonId":"node:7","vernacular":{"lang":"en","name":"Great Tit"}}]}],"externalRefs":[)"
    R"({"app":"b","ref":"2"},{"app":"a","ref":"1"}],"frame":{"basis":"lr_plugin","edited":null,)"
    R"("geometry":null,"height":null,"width":null},"installId":"<install>","location":{"accurac)"
    R"(yM":null,"country":null,"countryCode":null,"countryOnly":false,"lat":null,"lon":null,"ma)"
    R"(nual":false,"place":null},"path":null,"photoId":"p:3","renderSigs":{},"rev":0},{"analysi)"
    R"(s":{"analysisDate":null,"appVersion":"1.1.0","confirmedCount":0,"detectionCount":0,"dete)"
    R"(ctorModel":null,"schemaVersion":"1.0","speciesModel":null,"toConfirmCount":0},"analyzedA)"
    R"(t":null,"capturedAt":null,"catalog":"Havrel Lib","catalogKind":"havrel","detections":[],)"
    R"("externalRefs":[],"frame":{"basis":"master","edited":true,"geometry":{"crop":[0,0,1,1]},)"
    R"("height":400,"width":600},"installId":"<install>","location":{"accuracyM":499999,"countr)"
    R"(y":null,"countryCode":null,"countryOnly":false,"lat":null,"lon":null,"manual":false,"pla)"
    R"(ce":null},"path":null,"photoId":"p:2","renderSigs":{},"rev":0},{"analysis":{"analysisDat)"
    R"(e":"2025-06-02T10:00:00","appVersion":"1.1.0","confirmedCount":2,"detectionCount":6,"det)"
    R"(ectorModel":null,"schemaVersion":"1.0","speciesModel":null,"toConfirmCount":4},"analyzed)"
    R"(At":"2025-06-03T10:00:00","capturedAt":"2025-05-06T07:08:09","catalog":"Cat","catalogKin)"
    R"(d":"lightroom","detections":[{"aesthetics":37.5,"area":{"h":0.0,"w":0.0,"x":0.1000000014)"
    R"(9011612,"y":0.0},"candidates":[{"commonName":"Great Tit","confidence":0.8,"label":"Parus)"
    R"( major"}],"detectionConfidence":0.8999999761581421,"detectionId":"det:11","focusLabel":n)"
    R"(ull,"focusScore":null,"manual":false,"state":"rejected","status":"bestMatch","taxa":[{"c)"
    R"(lass":"Aves","confidence":0.8,"externalIds":["https://www.gbif.org/species/9705453","htt)"
    R"(ps://www.inaturalist.org/taxa/13094","https://www.wikidata.org/wiki/Q25359","https://ebi)"
    R"(rd.org/species/gretit1"],"family":"Paridae","genus":"Parus","infraspecificEpithet":null,)"
    R"("kingdom":"Animalia","order":"Passeriformes","phylum":"Chordata","rank":"species","scien)"
    R"(tificName":"Parus major","specificEpithet":"major","taxonId":"node:7","vernacular":{"lan)"
    R"(g":"en","name":"Great Tit"}}]},{"aesthetics":null,"area":{"h":0.0,"w":0.0,"x":0.10000000)"
    R"(149011612,"y":0.0},"candidates":[],"detectionConfidence":0.10000000149011612,"detectionI)"
    R"(d":"det:13","focusLabel":null,"focusScore":null,"manual":true,"state":"toReview","status)"
    R"(":"bestMatch","taxa":[]},{"aesthetics":null,"area":{"h":0.0,"w":0.0,"x":0.10000000149011)"
    R"(612,"y":0.0},"candidates":[{"commonName":"Great Tit","confidence":0.8,"label":"Parus maj)"
    R"(or"}],"detectionConfidence":0.8999999761581421,"detectionId":"det:14","focusLabel":"shar)"
    R"(p","focusScore":null,"manual":false,"state":"overridden","status":"validated","taxa":[{")"
    R"(class":"Aves","confidence":null,"externalIds":["https://www.gbif.org/species/9705453","h)"
    R"(ttps://www.inaturalist.org/taxa/13094","https://www.wikidata.org/wiki/Q25359","https://e)"
    R"(bird.org/species/gretit1"],"family":"Paridae","genus":"Parus","infraspecificEpithet":nul)"
    R"(l,"kingdom":"Animalia","order":"Passeriformes","phylum":"Chordata","rank":"species","sci)"
    R"(entificName":"Parus major","specificEpithet":"major","taxonId":"node:7","vernacular":{"l)"
    R"(ang":"en","name":"Great Tit"}}]},{"aesthetics":null,"area":{"h":0.0,"w":0.0,"x":0.850000)"
    R"(0238418579,"y":0.0},"candidates":[{"commonName":"Great Tit","confidence":0.8,"label":"Pa)"
    R"(rus major"}],"detectionConfidence":0.8999999761581421,"detectionId":"det:15","focusLabel)"
    R"(":null,"focusScore":null,"manual":false,"state":"toReview","status":"bestMatch","taxa":[)"
    R"({"class":"Aves","confidence":0.8,"externalIds":["https://www.gbif.org/species/9705453",")"
    R"(https://www.inaturalist.org/taxa/13094","https://www.wikidata.org/wiki/Q25359","https://)"
    R"(ebird.org/species/gretit1"],"family":"Paridae","genus":"Parus","infraspecificEpithet":nu)"
    R"(ll,"kingdom":"Animalia","order":"Passeriformes","phylum":"Chordata","rank":"species","sc)"
    R"(ientificName":"Parus major","specificEpithet":"major","taxonId":"node:7","vernacular":{")"
    R"(lang":"en","name":"Great Tit"}}]},{"aesthetics":null,"area":{"h":0.0,"w":0.0,"x":0.10000)"
    R"(000149011612,"y":0.0},"candidates":[],"detectionConfidence":0.8999999761581421,"detectio)"
    R"(nId":"det:16","focusLabel":null,"focusScore":null,"manual":false,"state":"toReview","sta)"
    R"(tus":"bestMatch","taxa":[]},{"aesthetics":null,"area":{"h":0.0,"w":0.0,"x":0.10000000149)"
    R"(011612,"y":0.0},"candidates":[{"commonName":"Great Tit","confidence":0.8,"label":"Parus )"
    R"(major"}],"detectionConfidence":0.8999999761581421,"detectionId":"det:17","focusLabel":nu)"
    R"(ll,"focusScore":null,"manual":false,"state":"overridden","status":"bestMatch","taxa":[{")"
    R"(class":"Aves","confidence":0.8,"externalIds":["https://www.gbif.org/species/9705453","ht)"
    R"(tps://www.inaturalist.org/taxa/13094","https://www.wikidata.org/wiki/Q25359","https://eb)"
    R"(ird.org/species/gretit1"],"family":"Paridae","genus":"Parus","infraspecificEpithet":null)"
    R"(,"kingdom":"Animalia","order":"Passeriformes","phylum":"Chordata","rank":"species","scie)"
    R"(ntificName":"Parus major","specificEpithet":"major","taxonId":"node:7","vernacular":{"la)"
    R"(ng":"en","name":"Great Tit"}}]},{"aesthetics":null,"area":{"h":0.0,"w":0.0,"x":0.0,"y":0)"
    R"(.0},"candidates":[],"detectionConfidence":0.8999999761581421,"detectionId":"det:18","foc)"
    R"(usLabel":null,"focusScore":null,"manual":false,"state":"toReview","status":"bestMatch",")"
    R"(taxa":[]}],"externalRefs":[{"app":"havrel","ref":"uuid-1"}],"frame":{"basis":"lr_plugin")"
    R"(,"edited":null,"geometry":null,"height":null,"width":null},"installId":"<install>","loca)"
    R"(tion":{"accuracyM":500000,"country":null,"countryCode":null,"countryOnly":true,"lat":0.8)"
    R"(500000238418579,"lon":2.5,"manual":false,"place":null},"path":"/p/1.nef","photoId":"p:1")"
    R"(,"renderSigs":{"edit":"c","host":"b"},"rev":3}]})";

// The listing answers each photo's document as the single route writes it, byte for byte, in
// the order asked (repeats and missing ids included) and page by page for a catalog.
TEST(PhotoDocument, ListingWritesTheDocumentsByteForByte) {
    Library library;
    // Photo 3 has a stored analysis time that is older than its detection below. The expected text
    // shows both dates: analyzedAt keeps the stored 2025-07-01, and analysisDate takes 2025-08-01
    // from the detection.
    library.sql("INSERT INTO images (id, lr_id, catalog, analyzed_at) VALUES (3, 'p:3', 'Cat', "
                "TIMESTAMP '2025-07-01 08:00:00')");
    // This detection has a validated species but no candidates, and is still listed: its taxon
    // comes from the species name, and its candidates are [].
    library.sql(
        "INSERT INTO detections (id, image_id, state, validated_species, rtdetr_confidence, "
        "created_at) VALUES (31, 3, 'validated', 'Parus major', 0.7, TIMESTAMP "
        "'2025-08-01 00:00:00')");
    // Inserted as 'b' before 'a', and expected in that order: the references are not sorted by
    // app.
    library.sql("INSERT INTO external_refs (lr_id, app, ref) VALUES ('p:3', 'b', '2'), "
                "('p:3', 'a', '1')");
    // Read at run time, then masked, so that the expected listing can be a constant.
    const std::string install = library.get_json("/v1/health")["installId"];
    // Works on its own copy of the text and replaces each occurrence, searching on from the place
    // just replaced. The id therefore must not be empty or a part of "<install>", or the loop
    // would not end.
    auto masked = [&](std::string text) {
        for (std::size_t at = text.find(install); at != std::string::npos;
             at = text.find(install, at))
            text.replace(at, install.size(), "<install>");
        return text;
    };
    // Builds the expected array from the single-photo answers, in the order asked below and with
    // p:1 twice. The bodies stay unmasked because both sides carry the same install id.
    std::string joined;
    for (const char* id : {"p:2", "p:1", "p:3", "p:1"})
        joined += (joined.empty() ? "" : ",") + library.get(std::string("/v1/photos/") + id).body;
    // The unknown "nope" goes to "missing" and leaves no gap or null among the photos; the
    // repeated p:1 is written twice.
    EXPECT_EQ(library.get("/v1/photos?ids=p:2,p:1,nope,p:3,p:1").body,
              R"({"missing":["nope"],"photos":[)" + joined + "]}");
    const std::string listed = masked(library.get("/v1/photos?ids=p:3,p:2,p:1").body);
    // The comparison above would still pass if both routes changed in the same way; this fixed
    // text catches that. A deliberate change to the document format has to be carried over to the
    // constant.
    EXPECT_EQ(listed, LISTED_P3_P2_P1);
    // The catalog's first page holds p:1 alone (limit 1), the same document.
    const std::string p1 = listed.substr(listed.find(R"({"analysis":{"analysisDate":"2025-06-02)"));
    // The cut text starts at the analysis date found in p:1 alone and runs to the end of the
    // listing, where p:1 stands last. It therefore already ends in "]}"; the final brace is taken
    // off and put back, and a new head goes in front. p:3 belongs to "Cat" too, so the page of one
    // carries a cursor.
    EXPECT_EQ(masked(library.get("/v1/photos?catalog=Cat&limit=1").body),
              R"({"nextCursor":1,"photos":[)" + p1.substr(0, p1.size() - 1) + "}");
}

// Stored candidate texts of every shape a store may hold, each written as the document writes
// it: the "candidates" list and the taxa it names, the geo-ranked list winning when not empty.
TEST(PhotoDocument, WritesEachStoredCandidateText) {
    Library library;
    // A photo of its own keeps these detections apart from the ones that the library sets up.
    library.sql("INSERT INTO images (id, lr_id, catalog) VALUES (5, 'p:5', 'Cat')");
    struct Case {
        int id;
        const char* candidates;
        const char* geo;
        const char* expected; // the detection's "candidates" and "taxa", as written
    };
    // 51 and 53 are valid JSON but not arrays, so both lists are empty. In 52 each of the four
    // non-object elements still yields a candidate with null fields, but no taxon. 54 drops the
    // unknown key "extra"; its name is not found in the taxonomy, so the taxon has no id or
    // lineage, and "nudum" is taken from the label. 55 keeps the empty label and the text "high"
    // as they are, but names no taxon. In 56 the geo list replaces the plain one completely, and
    // "Bare" becomes a vernacular name with an empty language.
    static const Case cases[] = {
        {51, "null", nullptr, R"([],[])"},
        {52, "[1,\"x\",null,[]]", nullptr,
         R"([{"commonName":null,"confidence":null,"label":null},{"commonName":null,"confidence":null,"label":null},{"commonName":null,"confidence":null,"label":null},{"commonName":null,"confidence":null,"label":null}],[])"},
        {53, "{\"label\":\"Parus major\"}", nullptr, R"([],[])"},
        {54, "[{\"label\":\"Nomen nudum\",\"extra\":1,\"commonName\":null,\"confidence\":0.5}]",
         nullptr,
         R"([{"commonName":null,"confidence":0.5,"label":"Nomen nudum"}],[{"class":null,"confidence":0.5,"externalIds":[],"family":null,"genus":null,"infraspecificEpithet":null,"kingdom":null,"order":null,"phylum":null,"rank":"species","scientificName":"Nomen nudum","specificEpithet":"nudum","taxonId":null,"vernacular":null}])"},
        {55, "[{\"label\":\"\",\"confidence\":\"high\"}]", nullptr,
         R"([{"commonName":null,"confidence":"high","label":""}],[])"},
        {56, "[{\"label\":\"Parus major\",\"confidence\":0.8}]",
         "[{\"label\":\"Nomen nudum\",\"confidence\":0.25,\"commonName\":\"Bare\"}]",
         R"([{"commonName":"Bare","confidence":0.25,"label":"Nomen nudum"}],[{"class":null,"confidence":0.25,"externalIds":[],"family":null,"genus":null,"infraspecificEpithet":null,"kingdom":null,"order":null,"phylum":null,"rank":"species","scientificName":"Nomen nudum","specificEpithet":"nudum","taxonId":null,"vernacular":{"lang":"","name":"Bare"}}])"},
    };
    for (const Case& c : cases) {
        // Confidence 0.9 clears the 0.5 threshold, and insect_gated keeps a row listed even
        // without usable candidates, as for detection 18. A case without a geo text binds SQL
        // NULL, which is different from binding an empty text.
        library.sql("INSERT INTO detections (id, image_id, state, candidates, candidates_geo, "
                    "rtdetr_confidence, insect_gated, created_at) VALUES (?, 5, 'to_review', ?, "
                    "?, 0.9, TRUE, TIMESTAMP '2025-06-01 10:00:00')",
                    {static_cast<std::int64_t>(c.id), std::string(c.candidates),
                     c.geo ? db::Param(std::string(c.geo)) : db::Param(nullptr)});
    }
    // Kept as text as well, because the last check below looks for the written form of each
    // detection in it.
    const std::string text = library.get("/v1/photos?ids=p:5").body;
    const json doc = json::parse(text)["photos"][0];
    for (const Case& c : cases) {
        const json det = detection(doc, "det:" + std::to_string(c.id));
        // The two lists are joined by a comma to match the expected strings, so a difference in
        // key order, number spelling or null handling in either list shows up here.
        EXPECT_EQ(det["candidates"].dump() + "," + det["taxa"].dump(), c.expected) << c.id;
        // Each detection's text stands in the answer as written here.
        EXPECT_NE(text.find(det.dump()), std::string::npos) << c.id;
    }
}

} // namespace photo_doc_test
