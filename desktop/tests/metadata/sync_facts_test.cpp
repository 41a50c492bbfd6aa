// Photo facts for metadata templates: capture facts and languages from the database, subjects
// through the taxonomy, and preview facts from JSON.
#include "desktop/metadata/sync_facts.hpp"

#include "core/database/database_migrations.hpp"
#include "core/tests/support/detection_store.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/tests/metadata/sync_taxonomy.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace sync_facts_test {

using server_tests::MigratedDb;
using testing_support::add_detection;
using testing_support::add_photo;

const char* const kFoxCandidates =
    R"([{"label":"Vulpes vulpes","score":0.9,"taxonomy":{"genus":"Vulpes","family":"Canidae"}}])";

TEST(SyncFacts, CaptureFacts) {
    struct Case {
        const char* name;
        testing_support::Columns columns;
        std::optional<std::string> camera, date, location, focal;
    };
    // The make is put in front only if the model does not contain it: "NIKON CORPORATION" is not
    // part of "NIKON Z 9", but "Canon" is part of "Canon EOS R5". A location made of coordinates
    // gives way to the city, a named place wins over it, and the unnamed road gives no location
    // when there is no city.
    const Case cases[] = {
        {"make not in model",
         {{"camera_make", "NIKON CORPORATION"},
          {"camera_model", "NIKON Z 9"},
          {"captured_at", "2024-05-01 10:22:33"}},
         "NIKON CORPORATION NIKON Z 9",
         "2024-05-01",
         std::nullopt,
         std::nullopt},
        {"model names make",
         {{"camera_make", "Canon"}, {"camera_model", "Canon EOS R5"}, {"focal_mm", 400.0}},
         "Canon EOS R5",
         std::nullopt,
         std::nullopt,
         "400 mm"},
        {"make only",
         {{"camera_make", "Sony"}, {"camera_model", ""}},
         "Sony",
         std::nullopt,
         std::nullopt,
         std::nullopt},
        {"coordinates give the city",
         {{"location", "45.1234, 6.5678"}, {"geo_city", "Grenoble"}},
         std::nullopt,
         std::nullopt,
         "Grenoble",
         std::nullopt},
        {"unnamed road without city",
         {{"location", " Route sans nom "}},
         std::nullopt,
         std::nullopt,
         std::nullopt,
         std::nullopt},
        {"named place",
         {{"location", "Camargue"}, {"geo_city", "Arles"}},
         std::nullopt,
         std::nullopt,
         "Camargue",
         std::nullopt},
    };
    for (const Case& c : cases) {
        MigratedDb db;
        // The table of cases is constant, so the columns are copied before the photo id is added.
        auto columns = c.columns;
        columns.emplace_back("lr_id", "p1");
        add_photo(*db.conn, columns);
        const auto part = server::sync_facts_db_part(*db.conn, "p1", "en");
        EXPECT_EQ(part.facts.camera, c.camera) << c.name;
        EXPECT_EQ(part.facts.date, c.date) << c.name;
        EXPECT_EQ(part.facts.location, c.location) << c.name;
        EXPECT_EQ(part.facts.focal_length, c.focal) << c.name;
        // No detections were stored, so the part read from the database has no subjects and no
        // name choices to pass on.
        EXPECT_TRUE(part.validated.empty()) << c.name;
        EXPECT_TRUE(part.name_choices.empty()) << c.name;
    }
}

TEST(SyncFacts, LanguagesAndUnknownPhoto) {
    MigratedDb db;
    // The two lists contain mixed case, an empty item, a repeated language and an invalid code,
    // each of which has to be handled on reading.
    db.set("name_languages", "de, EN,,it");
    db.set("sync.alt_languages", "DE, xx1");
    testing::internal::CaptureStderr();
    // No photo has this id. The photo facts stay empty and a message is printed, but the languages
    // come from the settings and are still filled in.
    const auto part = server::sync_facts_db_part(*db.conn, "nope", "fr>en");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[wrenlo] sync facts nope: mat\u00e9riel/lieu illisibles ("),
              std::string::npos)
        << err;
    // The requested chain fr>en comes first, then the stored list: de is added, EN is already
    // there as en, the empty item is skipped, and it closes the list.
    EXPECT_EQ(part.languages, (std::vector<std::string>{"fr", "en", "de", "it"}));
    // DE is lowered to de, and xx1 is dropped because it is not accepted as a language code.
    EXPECT_EQ(part.facts.alt_languages, std::vector<std::string>{"de"});
    EXPECT_FALSE(part.facts.camera);
    testing::internal::CaptureStderr();
    // With this request the language list stays empty, even though name_languages still holds its
    // entries. The capture only keeps the repeated message out of the test output.
    EXPECT_TRUE(server::sync_facts_db_part(*db.conn, "nope", "kw:fr").languages.empty());
    testing::internal::GetCapturedStderr();
}

TEST(SyncFacts, SubjectsThroughTaxonomy) {
    MigratedDb db;
    db.set("sync.alt_languages", "de");
    const auto photo = add_photo(*db.conn, {{"lr_id", "p1"}});
    add_detection(*db.conn, photo,
                  {{"state", "validated"},
                   {"validated_species", "Vulpes vulpes"},
                   {"candidates", kFoxCandidates},
                   {"candidates_geo", "[]"}});
    add_detection(*db.conn, photo,
                  {{"state", "validated"},
                   {"validated_species", "Larus michahellis"},
                   {"candidates", "[]"},
                   {"validated_form", "Larus michahellis atlantis"}});
    // This detection and the next must be left out: one is not validated yet, the other is
    // validated without a species name. That leaves two of the four.
    add_detection(*db.conn, photo, {{"state", "to_review"}, {"validated_species", "Canis lupus"}});
    add_detection(*db.conn, photo, {{"state", "validated"}, {"validated_species", ""}});
    const std::int64_t fox_node = 4016;
    // The choice is stored under a taxonomy node and a language, not under the species name. The
    // node therefore has to be the one the taxonomy gives for Vulpes vulpes, or the name "Fox"
    // below would not be found.
    ASSERT_TRUE(database_migrations::set_species_name_choice(*db.conn, fox_node, "en", "Fox"));
    auto part = server::sync_facts_db_part(*db.conn, "p1", "en");
    ASSERT_EQ(part.validated.size(), 2u);
    // The detection also has geo-ranked candidates, but that list is empty, so the plain
    // candidates are the ones handed on.
    EXPECT_EQ(part.validated[0].candidates, kFoxCandidates);
    EXPECT_EQ(part.validated[1].form, "Larus michahellis atlantis");
    EXPECT_EQ(part.name_choices.size(), 1u);

    auto created = db.create({}, {}, sync_taxonomy::open(db.dir.path() / "taxonomy"));
    // The second step works from the result of the first: it turns the validated detections in
    // part into subjects and looks up their names. The detections keep their order, so index 0 is
    // the fox and index 1 the gull.
    const auto facts = server::sync_facts_taxonomy_part(created.state, part, "en");
    ASSERT_EQ(facts.subjects.size(), 2u);
    const auto& fox = facts.subjects[0];
    // The user's choice wins over the name in the taxonomy. It holds for English only, and the
    // German name still comes from the taxonomy.
    EXPECT_EQ(fox.common_name, "Fox");
    EXPECT_EQ(fox.taxon_id, "Vulpes vulpes");
    EXPECT_EQ(fox.genus, "Vulpes");
    EXPECT_EQ(fox.alt_common, (std::map<std::string, std::string>{{"de", "Rotfuchs"}}));
    const auto& gull = facts.subjects[1];
    // The validated form is more precise than the species, so it supplies both the id and the
    // scientific name in place of "Larus michahellis".
    EXPECT_EQ(gull.taxon_id, "Larus michahellis atlantis");
    EXPECT_EQ(gull.scientific_name, "Larus michahellis atlantis");
    EXPECT_EQ(gull.common_name, "Atlantic Yellow-legged Gull");
    EXPECT_EQ(gull.alt_common, (std::map<std::string, std::string>{{"de", "Mittelmeermöwe"}}));

    // Without a taxonomy the validated form still names its subject, trimmed and normalised;
    // only its common name is missing.
    MigratedDb bare_db;
    auto bare = bare_db.create();
    // Extra spaces and wrong capitals are put in on purpose. The result must have a capital on the
    // genus alone: "Larus michahellis atlantis".
    part.validated[1].form = "  larus Michahellis ATLANTIS ";
    const auto without = server::sync_facts_taxonomy_part(bare.state, part, "en");
    ASSERT_EQ(without.subjects.size(), 2u);
    EXPECT_EQ(without.subjects[1].taxon_id, "Larus michahellis atlantis");
    EXPECT_EQ(without.subjects[1].scientific_name, "Larus michahellis atlantis");
    EXPECT_TRUE(without.subjects[1].alt_common.empty());

    // Without detections the facts come back as they were.
    server::FactsFromDb empty;
    // The state used here does have a taxonomy, so the unchanged result is due to the empty list
    // of detections and not to a missing lookup.
    empty.facts.camera = "Canon";
    EXPECT_EQ(server::sync_facts_taxonomy_part(created.state, empty, "en"), empty.facts);
}

TEST(SyncFacts, FromJson) {
    // The input mixes good values with empty texts, numbers where text belongs and a subject that
    // is not an object. None of them may make the reader throw.
    const auto value = nlohmann::json::parse(R"({
        "subjects": [{"commonName": "Great Tit", "scientificName": "", "genus": 5,
                      "synonyms": ["  Great Tit ", "", 3], "altCommon": {"DE": " Kohlmeise ", "fr": ""}},
                     7],
        "date": "2024-05-01", "camera": "", "focalLength": "400 mm", "lens": 3})");
    const auto facts = server::sync_facts_from_json(value);
    // The number 7 keeps its place in the list as an empty subject, so the positions of the
    // subjects match those in the JSON.
    ASSERT_EQ(facts.subjects.size(), 2u);
    EXPECT_EQ(facts.subjects[0].common_name, "Great Tit");
    // An empty text and a value of the wrong type are treated alike: the field is absent, not an
    // empty string or a converted number.
    EXPECT_FALSE(facts.subjects[0].scientific_name);
    EXPECT_FALSE(facts.subjects[0].genus);
    // The synonym is trimmed, while the empty text and the 3 are dropped. It is kept even though
    // it equals the common name.
    EXPECT_EQ(facts.subjects[0].synonyms, std::vector<std::string>{"Great Tit"});
    // Language keys are lowered and names trimmed, so "DE" with " Kohlmeise " becomes de with
    // "Kohlmeise". The empty French name leaves no entry.
    EXPECT_EQ(facts.subjects[0].alt_common,
              (std::map<std::string, std::string>{{"de", "Kohlmeise"}}));
    EXPECT_EQ(facts.subjects[1], metadata_sync::Subject{});
    EXPECT_EQ(facts.date, "2024-05-01");
    EXPECT_FALSE(facts.camera);
    EXPECT_FALSE(facts.lens);
    EXPECT_EQ(facts.focal_length, "400 mm");
    EXPECT_TRUE(facts.alt_languages.empty());
    // A JSON null is accepted as input and gives the default facts.
    EXPECT_EQ(server::sync_facts_from_json(nullptr), metadata_sync::PhotoFacts{});
}

} // namespace sync_facts_test
