// Phone observation records (reading, writing, the id rule), their checks, what a zone gives
// without a taxonomy, and the observation document read back from stored rows.
#include "desktop/mobile/observation_checks.hpp"
#include "desktop/mobile/observation_records.hpp"
#include "desktop/mobile/observation_rows.hpp"

#include "desktop/tests/ingest/ingest_fixture.hpp"
#include "desktop/tests/server/state_fixture.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace observation_test {

using server::Observation;
using server::Zone;

// Checks the observation code below the router, from text to record to stored row. Most tests
// build a record with the two helpers below, which paste JSON fragments together and parse them,
// then hand it to the checks, the species rules or the writer. Parsing and checking are separate
// steps: a record can be read and still be refused by the checks. The last test stores a written
// record as a row and follows the document read back from it as the row changes. The id is in
// upper case so that normalising it has a visible effect.
constexpr const char* kId = "0F8FAD5B-D9CB-469F-A165-70867728950E";

// The box is valid and fixed, and `extra` supplies the other members as raw JSON. The default
// state is rejected because that needs no taxon, which makes it the shortest zone that passes the
// checks.
std::string zone_text(const std::string& extra = R"("state":"rejected")") {
    return R"({"box":{"x1":0.1,"y1":0.2,"x2":0.5,"y2":0.6},)" + extra + "}";
}

// `extra` must begin with a comma, since it follows the id directly; `zones` is a comma-separated
// list without brackets. The text is parsed but not checked, so a test can build a record that
// breaks a rule. A parse failure marks the test as failed and gives an empty record.
Observation observation_of(const std::string& zones = "", const std::string& extra = "") {
    auto obs = server::parse_observation(std::string(R"({"observationId":")") + kId + "\"" + extra +
                                         R"(,"zones":[)" + zones + "]}");
    EXPECT_TRUE(obs) << obs.error().message;
    return obs ? *obs : Observation{};
}

TEST(ObservationRecords, ReadAndWriteInTheFixedOrder) {
    // Covers a zone with some members set, some missing and one unknown. The unknown one is
    // dropped on reading, and the missing ones are written as null.
    Observation obs = observation_of(
        zone_text(R"("state":"validated","taxon":{"scientificName":"Pica pica"},)"
                  R"("suggestion":{"taxonId":7},"detectorClass":"bird","unknown":1)"),
        R"(,"lat":48.5,"lon":2.25)");
    ASSERT_EQ(obs.zones.size(), 1u);
    // Compared as text, so member order counts. Box coordinates are floats written with double
    // digits: 0.1 becomes 0.10000000149011612, while 0.5 is exact in binary and stays short. The
    // id keeps its upper case, because writing does not normalise it.
    EXPECT_EQ(
        server::observation_text(obs),
        std::string(R"({"observationId":")") + kId +
            R"(","capturedAt":null,"lat":48.5,"lon":2.25,"zones":[{"box":{"x1":0.10000000149011612,)"
            R"("y1":0.20000000298023224,"x2":0.5,"y2":0.6000000238418579},"state":"validated",)"
            R"("taxon":{"taxonId":null,"scientificName":"Pica pica"},"rank":null,)"
            R"("suggestion":{"taxonId":7,"scientificName":null,"score":null},)"
            R"("detectorClass":"bird","detectorScore":null,"source":null}]})");
    // The written form reads back to the same record.
    auto again = server::parse_observation(server::observation_text(obs));
    ASSERT_TRUE(again);
    EXPECT_EQ(server::observation_text(*again), server::observation_text(obs));

    // In order: no id, an id of the wrong type, a duplicate key, a zone without a box, zones that
    // are not an array, a top level that is not an object, and cut-off text.
    for (const std::string bad : {R"({"zones":[]})", R"({"observationId":1})",
                                  R"({"observationId":"a","observationId":"b"})",
                                  R"({"observationId":"a","zones":[{"state":"rejected"}]})",
                                  R"({"observationId":"a","zones":{}})", "[]", "{"})
        EXPECT_FALSE(server::parse_observation(bad)) << bad;

    auto edit = server::parse_edit(
        R"({"revision":2,"zones":[{"index":1,"state":"rank","rank":"genus","taxon":{"taxonId":5}}]})");
    ASSERT_TRUE(edit) << edit.error().message;
    EXPECT_EQ(edit->zones[0].index, 1u);
    EXPECT_EQ(edit->zones[0].taxon->taxon_id, 5);
    // Revision 0 stands for the observation as first sent, so an edit has to start at 1.
    EXPECT_FALSE(server::parse_edit(R"({"revision":0,"zones":[]})"));
    EXPECT_FALSE(server::parse_edit(R"({"revision":1,"zones":[{"index":-1,"state":"x"}]})"));

    // Counts array entries without reading them as zones, so three plain numbers give 3. Zones
    // that are not an array, or text that is not JSON, give 0 instead of an error.
    EXPECT_EQ(server::raw_zone_count(R"({"zones":[1,2,3]})"), 3u);
    EXPECT_EQ(server::raw_zone_count(R"({"zones":"x"})"), 0u);
    EXPECT_EQ(server::raw_zone_count("not json"), 0u);
}

TEST(ObservationRecords, RefusedTextsSayWhyWithoutTheParsersWords) {
    // Leaves the object open at the value of an unknown member. That object is itself level 1, so
    // 64 brackets after it reach level 65 and are refused, while 63 reach level 64 and are read.
    const std::string head = std::string(R"({"observationId":")") + kId + R"(","extra":)";
    struct Case {
        std::string text;
        std::string error;
    };
    // The million brackets must be refused by the depth limit before nesting can use up the stack.
    // The positions count from 1: in the second line of the fourth text, the quoted key takes 15
    // columns, the colon is 16, the space 17 and the x 18.
    const Case cases[] = {
        {head + std::string(64, '[') + std::string(64, ']') + "}",
         "nested deeper than 64 levels"},
        {head + std::string(1'000'000, '[') + std::string(1'000'000, ']') + "}",
         "nested deeper than 64 levels"},
        {"{", "syntax error at line 1, column 2"},
        {"{\n\"observationId\": x}", "syntax error at line 2, column 18"},
        {R"({"observationId":"a","observationId":"b"})", R"(duplicate key "observationId")"},
    };
    // Both readers get the same texts. None of them has a revision, yet parse_edit gives the same
    // message, so these errors come ahead of any complaint about missing members.
    for (const Case& c : cases) {
        auto read = server::parse_observation(c.text);
        // Cut to 80 characters because one of the texts is over two million long.
        ASSERT_FALSE(read) << c.text.substr(0, 80);
        EXPECT_EQ(read.error().message, c.error) << c.text.substr(0, 80);
        auto edit = server::parse_edit(c.text);
        ASSERT_FALSE(edit);
        EXPECT_EQ(edit.error().message, c.error) << c.text.substr(0, 80);
    }
    // One level less is read (the unknown member is ignored).
    EXPECT_TRUE(server::parse_observation(head + std::string(63, '[') + std::string(63, ']') + "}"));
}

TEST(ObservationRecords, NormalizesTheId) {
    // Surrounding spaces are trimmed and letters lowered, giving the form used as the row key
    // elsewhere.
    EXPECT_EQ(server::normalize_uuid(std::string("  ") + kId + " "),
              "0f8fad5b-d9cb-469f-a165-70867728950e");
    // The hyphenated form of 36 characters is required: no bare hex, no braces, not 35 or 37
    // characters, and no letter beyond f.
    for (const std::string bad : {"", "0f8fad5bd9cb469fa16570867728950e",
                                  "{0f8fad5b-d9cb-469f-a165-70867728950e}",
                                  "0f8fad5b-d9cb-469f-a165-70867728950", // 35
                                  "0f8fad5b-d9cb-469f-a165-70867728950ee",
                                  "0f8fad5b-d9cb-469f-a165-70867728950g"})
        EXPECT_FALSE(server::normalize_uuid(bad)) << bad;
}

TEST(ObservationChecks, FirstProblemOnly) {
    // Exactly 20 zones is the largest accepted number; one more gives the first refusal.
    std::string twenty;
    for (int i = 0; i < 20; ++i) twenty += (i ? "," : "") + zone_text();
    const std::string twenty_one = twenty + "," + zone_text();
    struct Case {
        std::string zones, extra, message;
    };
    // An empty message means accepted. The cases sit on the edges: x1 equal to x2 is refused but
    // the full 0 to 1 box passes, 1.0001 is too large, and lat 0 with lon 0 counts as a place. A
    // blank name is no name, while a taxon id alone is enough. The rank is matched by case, so
    // "Genus" is refused.
    const std::vector<Case> cases = {
        {twenty, "", ""},
        {twenty_one, "", "at most 20 zones"},
        {"", R"(,"lat":1)", "lat and lon go together"},
        {"", R"(,"lat":91,"lon":0)", "lat/lon is not a place"},
        {"", R"(,"lat":0,"lon":0)", ""},
        {R"({"box":{"x1":0.3,"y1":0.2,"x2":0.3,"y2":0.6},"state":"rejected"})", "",
         "zones[0].box must be normalised, x1 < x2 and y1 < y2"},
        {zone_text() + R"(,{"box":{"x1":0,"y1":0,"x2":1.0001,"y2":1},"state":"rejected"})", "",
         "zones[1].box must be normalised, x1 < x2 and y1 < y2"},
        {R"({"box":{"x1":0,"y1":0,"x2":1,"y2":1},"state":"rejected"})", "", ""},
        {zone_text(R"("state":"validated","taxon":{"scientificName":"  "})"), "",
         "zones[0]: a validated zone names its taxon"},
        {zone_text(R"("state":"validated","taxon":{"taxonId":3})"), "", ""},
        {zone_text(R"("state":"rank","taxon":{"taxonId":3},"rank":"Genus")"), "",
         "zones[0].rank must be genus or family"},
        {zone_text(R"("state":"rank","rank":"genus")"), "",
         "zones[0]: a rank zone names its genus or family"},
        {zone_text(R"("state":"Valid\"ated")"), "",
         R"(zones[0].state "Valid\"ated": expected validated, rejected or rank)"},
    };
    for (const Case& c : cases) {
        Observation obs = observation_of(c.zones, c.extra);
        auto checked = server::check_observation(obs);
        EXPECT_EQ(checked ? std::string() : checked.error(), c.message) << c.zones << c.extra;
    }
    Observation upper = observation_of();
    // Set after parsing, on a record without zones, so the id is the one thing wrong. It has the
    // right digits but no hyphens.
    upper.observation_id = "0F8FAD5BD9CB469FA16570867728950E";
    EXPECT_EQ(server::check_observation(upper).error(), "observationId must be a UUID");
}

TEST(ObservationChecks, CaptureTimes) {
    using server::normalize_captured_at;
    EXPECT_EQ(normalize_captured_at(" 2024-05-06 07:08:09 "), "2024-05-06T07:08:09");
    // The fraction and the offset are cut off, not applied: 07:08:09 at +02:00 stays 07:08:09 and
    // does not become 05:08:09.
    EXPECT_EQ(normalize_captured_at("2024-05-06T07:08:09.123+02:00"), "2024-05-06T07:08:09");
    // A date without a time, or one with the day first, gives nothing rather than a guess.
    EXPECT_EQ(normalize_captured_at("2024-05-06"), std::nullopt);
    EXPECT_EQ(normalize_captured_at("06-05-2024 07:08:09"), std::nullopt);
}

TEST(ObservationChecks, ZoneSpeciesAndSuggestionsWithoutTaxonomy) {
    ingest_fixture::Store store;
    auto zone = [](const std::string& extra) { return observation_of(zone_text(extra)).zones[0]; };
    struct Case {
        std::string zone;
        std::optional<std::string> species;
    };
    // Without a taxonomy the phone's name is all there is, so an id alone gives no species. A
    // validated name loses its bracketed part. A genus rank keeps the first word, "Corvus corax"
    // to "Corvus sp.", while a family rank keeps the whole name. A name already ending in "sp."
    // does not get a second one, and a rejected zone has no species whatever its taxon.
    const std::vector<Case> cases = {
        {R"j("state":"validated","taxon":{"scientificName":"Pica pica (Magpie)"})j", "Pica pica"},
        {R"("state":"validated","taxon":{"taxonId":4})", std::nullopt},
        {R"("state":"rank","rank":"genus","taxon":{"scientificName":"Corvus corax"})", "Corvus sp."},
        {R"("state":"rank","rank":"family","taxon":{"scientificName":"Corvidae"})", "Corvidae sp."},
        {R"("state":"rank","rank":"family","taxon":{"scientificName":"Corvus corax"})",
         "Corvus corax sp."},
        {R"("state":"rank","rank":"family","taxon":{"scientificName":"Corvus sp."})", "Corvus sp."},
        {R"("state":"rejected","taxon":{"scientificName":"Pica pica"})", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(server::zone_species(store.state(), zone(c.zone)), c.species) << c.zone;

    // A suggestion with just an id cannot be named here, so there is no candidate list. One with a
    // name gets it trimmed, and confidence 0.0 as no score was sent.
    EXPECT_EQ(server::suggestion_candidates(
                  store.state(), zone(R"("state":"rejected","suggestion":{"taxonId":4})")),
              std::nullopt);
    EXPECT_EQ(server::suggestion_candidates(
                  store.state(),
                  zone(R"("state":"rejected","suggestion":{"scientificName":" Pica pica "})")),
              R"([{"confidence":0.0,"label":"Pica pica","source":"phone","taxonomy":null}])");
}

TEST(ObservationChecks, ZoneSpeciesFromTheLoadedTaxonomy) {
    // The taxon id wins over the phone's name once the taxonomy can place it; an id the
    // taxonomy does not know falls back to the phone's name.
    server_tests::MigratedDb db;
    auto created = db.create({}, {}, server_tests::open_fixture_taxonomy(db.dir.path() / "taxonomy"));
    ASSERT_NE(created.state.app(), nullptr);
    // Without a loaded taxonomy the cases would run the name fallback instead of the id lookup.
    ASSERT_TRUE(created.state.app()->taxonomy.has_value());
    auto zone = [](const std::string& extra) { return observation_of(zone_text(extra)).zones[0]; };
    struct Case {
        std::string zone;
        std::optional<std::string> species;
    };
    // Ids are resolved up to the rank asked for: 7 gives Parus as a genus, 13 gives Paridae as a
    // family. Id 11 beats the name sent with it. The unknown 99999 falls back to the name, cut to
    // its genus, or to nothing when there is no name. The species lookup takes "Genus" with a
    // capital, unlike the check.
    const std::vector<Case> cases = {
        {R"("state":"rank","rank":"genus","taxon":{"taxonId":7})", "Parus sp."},
        {R"("state":"rank","rank":"Genus","taxon":{"taxonId":7,"scientificName":"Corvus corax"})",
         "Parus sp."},
        {R"("state":"rank","rank":"family","taxon":{"taxonId":13})", "Paridae sp."},
        {R"("state":"rank","rank":"genus","taxon":{"taxonId":6})", "Parus sp."},
        {R"("state":"validated","taxon":{"taxonId":11,"scientificName":"Pica pica"})",
         "Accipiter nisus"},
        {R"("state":"rank","rank":"genus","taxon":{"taxonId":99999,"scientificName":"Corvus corax"})",
         "Corvus sp."},
        {R"("state":"rank","rank":"genus","taxon":{"taxonId":99999})", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(server::zone_species(created.state, zone(c.zone)), c.species) << c.zone;
}

TEST(ObservationRows, TheDocumentReadBack) {
    ingest_fixture::Store store;
    const std::string id = "0f8fad5b-d9cb-469f-a165-70867728950e";
    Observation obs = observation_of(zone_text() + "," + zone_text());
    store.sql("INSERT INTO images (lr_id, lat, lon) VALUES ('if:p', 48.5, 2.25)");
    // Status, revision and detection ids are left out, so the document below shows what a fresh
    // row reads as: received, revision 0, zones without a detection.
    store.sql("INSERT INTO mobile_observations (id, device_id, received_at, image_digest, "
              "photo_lr_id, payload) VALUES (?, 'dev_1', 100, 'abc', 'if:p', ?)",
              {id, server::observation_text(obs)});

    auto doc = server::observation_json(store.state(), id);
    ASSERT_TRUE(doc);
    EXPECT_EQ((*doc)["inLibrary"], true);
    // The row has no coordinates of its own, so the place comes from the image.
    EXPECT_EQ((*doc)["place"], (nlohmann::json{{"lat", 48.5}, {"lon", 2.25}, {"source", "exif"}}));
    EXPECT_EQ((*doc)["state"], "received");
    EXPECT_EQ((*doc)["revision"], 0);
    ASSERT_EQ((*doc)["zones"].size(), 2u);
    EXPECT_TRUE((*doc)["zones"][1]["detectionId"].is_null());
    EXPECT_EQ(server::stored_observation(store.state(), id),
              (std::pair<std::string, std::string>{"abc", "received"}));

    // One detection id against two zones in the payload: the document then lists one zone. With
    // the image gone, the place comes from the row's own coordinates and its source turns to
    // "request".
    store.sql("UPDATE mobile_observations SET detection_ids = '[null]', lat = 1.5, lon = 2.5 "
              "WHERE id = ?", {id});
    store.sql("DELETE FROM images");
    doc = server::observation_json(store.state(), id);
    EXPECT_EQ((*doc)["inLibrary"], false);
    EXPECT_EQ((*doc)["place"]["source"], "request");
    EXPECT_EQ((*doc)["zones"].size(), 1u);

    server::set_status(store.state(), id, "deleted");
    store.sql("UPDATE mobile_observations SET file_outcome = 'absent' WHERE id = ?", {id});
    doc = server::observation_json(store.state(), id);
    // Compared whole, so a stray member would fail. A withdrawn observation shows no place and no
    // zones, though the row was given both, and the id is the row's lower-case one, not the
    // payload's.
    EXPECT_EQ(*doc, (nlohmann::json{{"apiVersion", "1"}, {"file", "absent"}, {"inLibrary", false},
                                    {"observationId", id}, {"photoId", "if:p"},
                                    {"receivedAt", 100}, {"revision", 0}, {"state", "deleted"},
                                    {"zones", nlohmann::json::array()}}));
    // Differs from the stored id in its first digit alone, so it is well formed but unknown.
    auto missing =
        server::observation_answer(store.state(), "1f8fad5b-d9cb-469f-a165-70867728950e");
    EXPECT_EQ(missing.status, 404);
    EXPECT_NE(missing.body.find("observation_not_found"), std::string::npos);
    EXPECT_EQ(server::observation_answer(store.state(), id).status, 200);
}

} // namespace observation_test
