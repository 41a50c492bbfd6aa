// The Analysis document: Darwin Core taxon records, best matches, summaries, and the document
// read from the database and built with the taxonomy.
#include "desktop/metadata/analysis_doc.hpp"
#include "desktop/metadata/analysis_taxa.hpp"

#include "core/tests/support/detection_store.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/tests/metadata/sync_taxonomy.hpp"

#include <gtest/gtest.h>

namespace analysis_doc_test {

using analysis_block::DetectionStatus;
using analysis_block::TaxonRecord;
using analysis_block::Vernacular;
using server_tests::MigratedDb;
using testing_support::add_detection;
using testing_support::add_photo;

/// A migrated database with the keyword taxonomy open in its state.
struct TaxonomyBed {
    MigratedDb db;
    // Empty until open() is called, so that a test can put rows into the database before the state
    // is created. It is declared after the database and therefore destroyed before it.
    std::optional<server::CreatedState> created;

    // Opens the taxonomy inside the database's own directory and hands it to the new state. The
    // other two methods need this call first, since they dereference the created state.
    void open() { created.emplace(db.create({}, {}, sync_taxonomy::open(db.dir.path() / "taxonomy"))); }
    server::ServerState& state() { return created->state; }
    // Gives null when the state carries no taxonomy, the same value the functions under test take
    // to mean that there is none.
    const taxonomy::TaxonomyDb* tax() { return state().app()->taxonomy ? &*state().app()->taxonomy : nullptr; }
};

// With no taxonomy everything has to come from the label and the hint, so the kingdom, the taxon
// id and the external ids stay unset.
TEST(AnalysisTaxa, RecordsWithoutTaxonomy) {
    struct Case {
        const char* label;
        std::optional<std::string> hint;
        std::string scientific;
        std::optional<std::string> epithet;
        // A bracketed name in the label is cut from the scientific name but is not used as the
        // common name. A hint of blanks counts as none.
        std::optional<Vernacular> vernacular;
    };
    const Case cases[] = {
        {"Parus major (Great Tit)", std::nullopt, "Parus major", "major", std::nullopt},
        {"Parus", std::nullopt, "Parus", std::nullopt, std::nullopt},
        {"Parus major", "   ", "Parus major", "major", std::nullopt},
        {" Parus major ", "Great Tit", "Parus major", "major", Vernacular{"", "Great Tit"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // French is asked for, yet the accepted hint gets an empty language code: without a
        // taxonomy nothing can tell which language "Great Tit" belongs to.
        const TaxonRecord record = server::analysis_taxon(nullptr, c.label, c.hint, 0.5f, {"fr"});
        EXPECT_EQ(record.scientific_name, c.scientific);
        // The rank is species even for the single word Parus, which has no epithet.
        EXPECT_EQ(record.rank, "species");
        EXPECT_EQ(record.specific_epithet, c.epithet);
        EXPECT_EQ(record.vernacular, c.vernacular);
        EXPECT_FALSE(record.kingdom);
        EXPECT_FALSE(record.taxon_id);
        EXPECT_TRUE(record.external_ids.empty());
        EXPECT_FALSE(record.infraspecific_epithet);
        EXPECT_EQ(record.confidence, 0.5f);
    }
    // Ranks handed in are used as given, a blank one dropped.
    taxonomy::Taxonomy ranks;
    // Ranks can be supplied by the caller without a taxonomy. Family is kept as given, while the
    // blank genus must not reach the record as a name.
    ranks.family = "Paridae";
    ranks.genus = " ";
    const TaxonRecord ranked = server::analysis_taxon(nullptr, "Parus major", std::nullopt, std::nullopt, {}, ranks);
    EXPECT_EQ(ranked.family, "Paridae");
    EXPECT_FALSE(ranked.genus);
    EXPECT_FALSE(ranked.confidence);
}

// The hint and the language list decide the common name together. A hint that matches a listed
// language wins over the order of the list, and without a hint the first language is used.
TEST(AnalysisTaxa, RecordsThroughTaxonomy) {
    TaxonomyBed bed;
    bed.open();
    const auto* tax = bed.tax();
    ASSERT_NE(tax, nullptr);
    struct Case {
        const char* name;
        std::optional<std::string> hint;
        std::vector<std::string> languages;
        // Rotfuchs with fr, de gives the German name although French comes first. Reynard matches
        // nothing, so it is kept as written with an empty code. With no languages the English name
        // is used, also with an empty code.
        Vernacular vernacular;
    };
    const Case cases[] = {
        {"hint in the second language", "Rotfuchs", {"fr", "de"}, {"de", "Rotfuchs"}},
        {"no hint: first language", std::nullopt, {"fr", "de"}, {"fr", "Renard roux"}},
        {"no language: English", std::nullopt, {}, {"", "Red Fox"}},
        {"English name matched through another code", "Red Fox", {"fr", "en"}, {"en", "Red Fox"}},
        {"hint in no listed language", "Reynard", {"fr"}, {"", "Reynard"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TaxonRecord record = server::analysis_taxon(tax, "Vulpes vulpes", c.hint, std::nullopt, c.languages);
        EXPECT_EQ(record.vernacular, c.vernacular);
        EXPECT_EQ(record.kingdom, "Animalia");
        EXPECT_EQ(record.class_name, "Mammalia");
        EXPECT_EQ(record.family, "Canidae");
        EXPECT_EQ(record.genus, "Vulpes");
        // The taxon id is the taxonomy's node number behind the prefix node:, and it does not
        // depend on the hint or the languages of the case.
        EXPECT_EQ(record.taxon_id, "node:4016");
    }
    // External ids in the order gbif, inat, wikidata, ebird.
    const TaxonRecord tit = server::analysis_taxon(tax, "Parus major", std::nullopt, std::nullopt, {"en"});
    // The count is asserted before the four positions are read, since a shorter list would be
    // indexed past its end.
    ASSERT_EQ(tit.external_ids.size(), 4u);
    EXPECT_NE(tit.external_ids[0].find("gbif"), std::string::npos);
    EXPECT_NE(tit.external_ids[1].find("inaturalist"), std::string::npos);
    EXPECT_NE(tit.external_ids[2].find("wikidata"), std::string::npos);
    EXPECT_NE(tit.external_ids[3].find("ebird"), std::string::npos);
}

TEST(AnalysisTaxa, BestMatches) {
    TaxonomyBed bed;
    bed.open();
    const auto* tax = bed.tax();
    // The two candidates differ clearly in confidence, 0.75 against 0.1, so a result with one
    // entry shows that the weaker one was left out and not merged.
    const std::string stored =
        R"json([{"label":"Parus major (Great Tit)","commonName":"Great Tit","confidence":0.75,"catalogId":1001},
            {"label":"Cyanistes caeruleus","confidence":0.1,"catalogId":1003}])json";
    // Geo-ranked: the first stored candidate as it stands.
    auto geo = server::analysis_best_matches(tax, stored, true, {"en"});
    ASSERT_EQ(geo.size(), 1u);
    EXPECT_EQ(geo[0].scientific_name, "Parus major");
    // The stored common name acts as the hint. It matches the English name in the taxonomy, which
    // is how the code en gets into the record.
    EXPECT_EQ(geo[0].vernacular, (Vernacular{"en", "Great Tit"}));
    EXPECT_EQ(geo[0].confidence, 0.75f);
    // Resolved: the best candidate only, with the taxonomy's ranks.
    auto resolved = server::analysis_best_matches(tax, stored, false, {"en"});
    ASSERT_EQ(resolved.size(), 1u);
    EXPECT_EQ(resolved[0].scientific_name, "Parus major");
    // The family is not in the stored JSON, so it can only have come from the taxonomy.
    EXPECT_EQ(resolved[0].family, "Paridae");
    // A split species: its tied members of equal score, in resolved order.
    auto split = server::analysis_best_matches(tax, R"([{"label":"x","confidence":0.6,"catalogId":1007}])", false, {});
    // The label x names no species, so the catalog id 1007 alone leads to the two members. Both
    // are kept because they tie, and each carries the stored confidence of 0.6.
    ASSERT_EQ(split.size(), 2u);
    EXPECT_EQ(split[0].scientific_name, "Curruca cantillans");
    EXPECT_EQ(split[1].scientific_name, "Curruca iberiae");
    EXPECT_EQ(split[1].confidence, 0.6f);
    // Nothing resolves, no taxonomy, or nothing usable.
    auto unresolved = server::analysis_best_matches(tax, R"([{"label":"Ignotus ignotus","catalogId":99999,"confidence":0.4}])", false, {});
    ASSERT_EQ(unresolved.size(), 1u);
    // The unknown id 99999 does not discard the candidate: its label is still used as the
    // scientific name.
    EXPECT_EQ(unresolved[0].scientific_name, "Ignotus ignotus");
    // An empty label, text that is not JSON and an object where an array is expected all give an
    // empty list, not an exception.
    EXPECT_TRUE(server::analysis_best_matches(nullptr, R"([{"label":"","confidence":0.4}])", false, {}).empty());
    EXPECT_TRUE(server::analysis_best_matches(nullptr, "not json", false, {}).empty());
    EXPECT_TRUE(server::analysis_best_matches(nullptr, R"({"label":"Parus major"})", false, {}).empty());
}

TEST(AnalysisTaxa, Summaries) {
    metadata_sync::PhotoFacts facts;
    // Without subjects the summary is unset rather than an empty text.
    EXPECT_FALSE(server::analysis_summary(facts, "{species-summary}"));
    metadata_sync::Subject fox;
    fox.common_name = "Red Fox";
    fox.scientific_name = "Vulpes vulpes";
    // The same subject twice is counted and not listed twice, which gives "2 × Red Fox". The
    // template decides which of the two names is shown.
    facts.subjects = {fox, fox};
    EXPECT_EQ(server::analysis_summary(facts, "{common-name-summary}"), "2 \u00d7 Red Fox");
    EXPECT_EQ(server::analysis_summary(facts, "{species-summary}"), "2 \u00d7 Vulpes vulpes");
}

// One photo holds a rejected, a validated and an undecided detection, so each status can be
// followed from its row through the read data into the document.
TEST(AnalysisDoc, ReadAndBuild) {
    TaxonomyBed bed;
    const auto photo = add_photo(*bed.db.conn, {{"lr_id", "p1"}, {"frame_basis", "dxo"}});
    add_photo(*bed.db.conn, {{"lr_id", "empty"}, {"frame_basis", "oriented"}});
    // Aesthetics of 0.0 and the focus label unknown are stored values that mean no result. They
    // must come out unset, as checked further down.
    add_detection(*bed.db.conn, photo,
                  {{"state", "rejected"}, {"candidates", "[]"}, {"created_at", "2024-05-01 10:00:00"},
                   {"aesthetics_score", 0.0}, {"focus_label", "unknown"}});
    // This row is the newest but is inserted second. The document's date must therefore be the
    // latest creation time, not that of the last row.
    add_detection(*bed.db.conn, photo,
                  {{"state", "validated"}, {"validated_species", "Larus michahellis"},
                   {"validated_form", "Larus michahellis atlantis"}, {"candidates", R"([{"label":"Larus marinus","confidence":0.3}])"},
                   {"created_at", "2024-05-03 08:30:00"}, {"bbox_x", 0.25}, {"rtdetr_confidence", 0.875},
                   {"focus_label", "sharp"}, {"aesthetics_score", 0.5}});
    // The ordinary candidates are empty and the geographic ones are filled, which is what makes
    // this row count as geo-ranked after reading.
    add_detection(*bed.db.conn, photo,
                  {{"state", "to_review"}, {"candidates", "[]"}, {"candidates_geo",
                   R"([{"label":"Vulpes vulpes","commonName":"Red Fox","confidence":0.9}])"},
                   {"created_at", "2024-05-02 09:00:00"}});
    // The state is created after the rows have been added through the database's own connection.
    bed.open();
    auto& state = bed.state();

    std::optional<server::AnalysisFromDb> data;
    {
        // Reading needs the writer connection, so the lock is held for this block alone and is
        // released before the document is built from the data.
        auto guard = state.app()->db.writer.lock();
        data = server::read_analysis_data(guard.conn(), state, "p1");
        // An unknown photo gives no data at all. A known photo without detections, read near the
        // end of the test, gives data with no rows, and callers can tell the two apart.
        EXPECT_FALSE(server::read_analysis_data(guard.conn(), state, "nope"));
    }
    ASSERT_TRUE(data);
    ASSERT_EQ(data->rows.size(), 3u);
    EXPECT_TRUE(data->rows[2].geo_ranked);
    // The stored value dxo is translated while reading, and the document takes over the translated
    // name as its area frame.
    EXPECT_EQ(data->frame_basis, "dxoRendering");
    EXPECT_EQ(data->cascade, std::vector<std::string>{"en"});

    metadata_sync::PhotoFacts facts;
    metadata_sync::Subject gull;
    gull.common_name = "Atlantic Yellow-legged Gull";
    // The summary is made from these facts and not from the rows: one subject gives "1 × ..."
    // although the document counts three detections.
    facts.subjects = {gull};
    const auto doc = server::build_analysis_doc(state, "p1", facts, *data);
    EXPECT_EQ(doc.photo_id, "p1");
    EXPECT_EQ(doc.app_version, "1.1.0");
    ASSERT_TRUE(doc.install_id);
    EXPECT_EQ(doc.install_id->size(), 36u);
    EXPECT_EQ(doc.area_frame, "dxoRendering");
    // The database separates date and time with a space, the document with a T. The value is the
    // creation time of the validated row, the latest of the three.
    EXPECT_EQ(doc.analysis_date, "2024-05-03T08:30:00");
    EXPECT_EQ(doc.detection_count, 3u);
    EXPECT_EQ(doc.common_name_summary, "1 \u00d7 Atlantic Yellow-legged Gull");
    EXPECT_FALSE(doc.detector_model);
    ASSERT_EQ(doc.detections.size(), 3u);

    // The detections keep the order of the rows, so indexes into the document and into the data
    // name the same detection.
    const auto& rejected = doc.detections[0];
    EXPECT_EQ(rejected.status, DetectionStatus::rejected);
    EXPECT_TRUE(rejected.taxa.empty());
    EXPECT_FALSE(rejected.aesthetics);
    EXPECT_FALSE(rejected.focus_label);

    const auto& validated = doc.detections[1];
    // The id is built from the row's database id, so it stays the same each time the document is
    // made from that row.
    EXPECT_EQ(validated.detection_id, "det:" + std::to_string(data->rows[1].id));
    EXPECT_EQ(validated.status, DetectionStatus::validated);
    EXPECT_EQ(validated.x, 0.25f);
    EXPECT_EQ(validated.detection_confidence, 0.875f);
    EXPECT_EQ(validated.focus_label, "sharp");
    EXPECT_EQ(validated.aesthetics, 0.5f);
    ASSERT_EQ(validated.taxa.size(), 1u);
    // Not among the candidates: no confidence; the regional form gives the trinomial.
    EXPECT_FALSE(validated.taxa[0].confidence);
    EXPECT_EQ(validated.taxa[0].scientific_name, "Larus michahellis atlantis");
    // The third word of the form turns the record into a subspecies: atlantis becomes the
    // infraspecific epithet and michahellis stays the specific one.
    EXPECT_EQ(validated.taxa[0].rank, "subspecies");
    EXPECT_EQ(validated.taxa[0].infraspecific_epithet, "atlantis");
    EXPECT_EQ(validated.taxa[0].specific_epithet, "michahellis");

    const auto& best = doc.detections[2];
    // A row still to be reviewed is published as a best match, so a reader can tell a suggestion
    // from a confirmed species.
    EXPECT_EQ(best.status, DetectionStatus::best_match);
    ASSERT_EQ(best.taxa.size(), 1u);
    EXPECT_EQ(best.taxa[0].scientific_name, "Vulpes vulpes");
    EXPECT_EQ(best.taxa[0].confidence, 0.9f);

    // A photo without detections: no date, no records; another frame basis gives none.
    std::optional<server::AnalysisFromDb> empty;
    {
        auto guard = state.app()->db.writer.lock();
        empty = server::read_analysis_data(guard.conn(), state, "empty");
    }
    ASSERT_TRUE(empty);
    const auto bare = server::build_analysis_doc(state, "empty", {}, *empty);
    EXPECT_EQ(bare.detection_count, 0u);
    EXPECT_FALSE(bare.analysis_date);
    EXPECT_FALSE(bare.area_frame);
    EXPECT_TRUE(bare.detections.empty());
    EXPECT_FALSE(bare.species_summary);
    // The install id belongs to the installation and not to the photo, so two documents from one
    // state carry the same value.
    EXPECT_EQ(bare.install_id, doc.install_id);
}

// A stored form gives a trinomial only if it goes beyond the species. Here it repeats the species
// name, so the rank stays species and no infraspecific epithet is set.
TEST(AnalysisDoc, FormThatIsNoFormOfTheSpeciesKeepsTheSpecies) {
    TaxonomyBed bed;
    const auto photo = add_photo(*bed.db.conn, {{"lr_id", "p1"}});
    // Both candidates name the validated species, but the first has the text "high" as its
    // confidence. It must be passed over, and the number 0.7 of the second is used.
    add_detection(*bed.db.conn, photo,
                  {{"state", "overridden"}, {"validated_species", "Vulpes vulpes"}, {"validated_form", "Vulpes vulpes"},
                   {"candidates", R"([{"label":"Vulpes vulpes","confidence":"high"},{"label":"Vulpes vulpes","confidence":0.7}])"}});
    bed.open();
    std::optional<server::AnalysisFromDb> data;
    {
        auto guard = bed.state().app()->db.writer.lock();
        data = server::read_analysis_data(guard.conn(), bed.state(), "p1");
    }
    ASSERT_TRUE(data);
    const auto doc = server::build_analysis_doc(bed.state(), "p1", {}, *data);
    ASSERT_EQ(doc.detections.size(), 1u);
    ASSERT_EQ(doc.detections[0].taxa.size(), 1u);
    const auto& taxon = doc.detections[0].taxa[0];
    EXPECT_EQ(taxon.scientific_name, "Vulpes vulpes");
    EXPECT_EQ(taxon.rank, "species");
    EXPECT_FALSE(taxon.infraspecific_epithet);
    EXPECT_EQ(taxon.confidence, 0.7f) << "the first candidate with a numeric confidence";
}

} // namespace analysis_doc_test
