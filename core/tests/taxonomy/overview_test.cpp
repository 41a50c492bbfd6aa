// The taxonomy overview, its cache key, and the cleaning of source rows.
#include "core/taxonomy/overview.hpp"

#include "core/taxonomy/taxonomy_db.hpp"
#include "core/tests/decision/decision_test_support.hpp"
#include "core/tests/taxonomy/taxonomy_test_support.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace {

using taxonomy_test::ok;

// The key joins the version, the fingerprint and a trailing f2 with hyphens. A database without a
// version drops that part, giving n33-m91-f2. With no version and no nodes there is nothing left
// to tell builds apart, so the word unknown stands in for both while f2 stays.
TEST(TaxonomyOverviewKey, VersionFingerprintAndFallbacks) {
    struct Case {
        std::optional<std::string> version;
        bool empty_nodes;
        std::string key;
    };
    const Case cases[] = {
        {"2026.1", false, "2026.1-n33-m91-f2"},
        {std::nullopt, false, "n33-m91-f2"},
        {std::nullopt, true, "unknown-f2"},
    };
    for (const auto& c : cases) {
        // A new directory for each case keeps the emptied nodes table out of the other cases.
        testing_support::TempDir dir;
        testing_support::TaxonomyFixtureOptions options;
        options.taxonomy_version = c.version;
        if (c.empty_nodes) options.extra_taxonomy_sql.push_back("DELETE FROM nodes");
        auto db = taxonomy_test::open_fixture(dir.path(), options);
        EXPECT_EQ(db.overview_key(), c.key);
    }
}

// A match needs 10., at least four digits, a slash and some text right after it. So 10.123/x fails
// with three digits, and 10.1234/ fails because a space follows the slash. The search goes on
// after a candidate that fails: 10.1/x is passed over and 10.5555/y is found. The full stop that
// ends a sentence is dropped, and letter case is kept.
TEST(TaxonomyDoi, Cases) {
    struct Case {
        const char* text;
        std::optional<std::string> doi;
    };
    const Case cases[] = {
        {"10.12345/ABC_9.", "10.12345/ABC_9"},
        {"see 10.123/x", std::nullopt},
        {"10.1/x 10.5555/y", "10.5555/y"},
        {"10.1234/ next", std::nullopt},
        {"Gill F. et al. doi:10.1234/abc-def.", "10.1234/abc-def"},
        {"no doi here", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(taxonomy::doi_in(c.text), c.doi) << c.text;
}

// A row whose source names the model gets a neutral name and loses its licence, citation and DOI,
// since those could still point to the model. Version, date and use stay, as long as the use does
// not name the model itself.
TEST(TaxonomySources, ModelNamesTakenOut) {
    using taxonomy::TaxonomySource;
    const TaxonomySource catalogue{"BioCLIP Tree-of-Life", "1.0",          "2024-01-01", "MIT",
                                   "species list",         "cite BioCLIP", "10.1234/x"};
    EXPECT_EQ(taxonomy::without_model_name(catalogue),
              (TaxonomySource{"Species catalogue", "1.0", "2024-01-01", std::nullopt,
                              "species list", std::nullopt, std::nullopt}));
    // Here the use text names the model too, so it has to go along with the source. The two
    // spellings, with an underscore and with a hyphen, must both be recognised.
    const TaxonomySource clip{"Open_CLIP",         std::nullopt, std::nullopt, std::nullopt,
                              "open-clip weights", std::nullopt, std::nullopt};
    auto cleaned = taxonomy::without_model_name(clip);
    EXPECT_EQ(cleaned.source, "Species catalogue");
    EXPECT_EQ(cleaned.used_for, std::nullopt);
    // A row that names no model comes back equal in every field, licence and citation included.
    const TaxonomySource gbif{"GBIF Backbone",    "2023",      std::nullopt, "CC BY 4.0", "names",
                              "GBIF Secretariat", std::nullopt};
    EXPECT_EQ(taxonomy::without_model_name(gbif), gbif);
}

TEST(TaxonomyOverview, CountsLevelsSourcesAndJsonRoundTrip) {
    testing_support::TempDir dir;
    auto db = decision_test::open_decision(
        dir.path(), [](testing_support::TaxonomyFixtureOptions& options) {
            // The last value holds a DOI that could be read as 10.5555/tol. The null doi expected
            // further down shows that cleaning a row leaves none behind.
            options.extra_taxonomy_sql.push_back("INSERT INTO taxonomy_sources VALUES ('BioCLIP "
                                                 "Tree-of-Life', '1', '2024-02-02', 'MIT', NULL, "
                                                 "'doi:10.5555/tol.')");
        });
    auto o = ok(db.overview());
    EXPECT_EQ(o.version, "2026.1");
    EXPECT_EQ(o.built_at, "2026-01-02T03:04:05Z");
    EXPECT_EQ(o.fingerprint, db.fingerprint().value_or(""));
    EXPECT_EQ(o.species, *db.count_by_rank("species"));
    ASSERT_EQ(o.levels.size(), 5u);
    std::int64_t reached = 0;
    // The first four levels are the ones a species can be identified at, so their counts must add
    // up to identifiable. The fifth, not_identifiable, stays out of the sum.
    for (std::size_t i = 0; i < 4; ++i)
        reached += o.levels[i].second;
    EXPECT_EQ(reached, o.identifiable);
    EXPECT_EQ(o.levels[4].first, taxonomy::IdentifiableLevel::not_identifiable);
    EXPECT_GE(o.levels[4].second, 0);
    EXPECT_EQ(o.subspecies, 7); // two forms of Parus major, five of Cyanistes caeruleus
    // The row is looked up by its file date because cleaning has replaced its source name.
    auto catalogue = std::find_if(o.sources.begin(), o.sources.end(),
                                  [](const auto& s) { return s.file_date == "2024-02-02"; });
    ASSERT_NE(catalogue, o.sources.end());
    EXPECT_EQ(catalogue->source, "Species catalogue");
    EXPECT_EQ(catalogue->doi, std::nullopt);
    auto ioc = std::find_if(o.sources.begin(), o.sources.end(),
                            [](const auto& s) { return s.source == "ioc"; });
    ASSERT_NE(ioc, o.sources.end());
    EXPECT_EQ(ioc->doi, "10.14344/IOC.ML.15.1");

    // ordered_json keeps the order in which fields are written, so the first key can be checked. A
    // plain json object would sort its keys.
    nlohmann::ordered_json written = o;
    EXPECT_EQ(written.begin().key(), "version");
    EXPECT_EQ(written["levels"][0][0], "core");
    // Going through text and a plain json object shows that reading does not depend on the key
    // order.
    auto back = taxonomy::taxonomy_overview_from_json(nlohmann::json::parse(written.dump()));
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(*back, o);
    // Valid JSON of the wrong shape must come back as an error value that names the struct.
    auto bad = taxonomy::taxonomy_overview_from_json(nlohmann::json::array());
    ASSERT_FALSE(bad);
    EXPECT_NE(bad.error().message.find("struct TaxonomyOverview"), std::string::npos);
}

TEST(TaxonomyOverview, DirectAndUndecidableSplitMemberCountsOnceAsCore) {
    testing_support::TempDir dir;
    // Parus major is both a catalogue species of its own and the undecidable, tied member of
    // a split of another catalogue species.
    auto db = taxonomy_test::open_fixture(dir.path(), [] {
        testing_support::TaxonomyFixtureOptions options;
        options.write_geo = false;
        // The statements run in order: synonyms, splits and catalogue ids are cleared first, so
        // that nodes 7 and 13 are the only catalogue species left. Node 13 is then split into 7,
        // the tied member, and 40. Node 7 is reached twice but adds one to core and nothing to
        // another level, which gives 1 core + 1 candidate = 2 identifiable.
        options.extra_taxonomy_sql.push_back(
            "DELETE FROM taxon_synonyms; DELETE FROM taxon_splits; UPDATE nodes SET "
            "bioclip_catalog_id = NULL; "
            "UPDATE nodes SET bioclip_catalog_id = 1001 WHERE id = 7; "
            "UPDATE nodes SET bioclip_catalog_id = 1003 WHERE id = 13; "
            "INSERT INTO taxon_splits VALUES (13, 7, true, 'ioc', 'x', NULL), (13, 40, false, "
            "'ioc', 'x', NULL)");
        return options;
    }());
    auto o = ok(db.overview());
    std::map<std::string, std::int64_t> levels;
    // Reading a level that is absent from this map yields 0, so a missing level fails the
    // comparison below without stopping the test.
    for (const auto& [level, count] : o.levels)
        levels[std::string(taxonomy::level_text(level))] = count;
    EXPECT_EQ(levels["core"], 1);
    EXPECT_EQ(levels["candidate"], 1);
    EXPECT_EQ(o.identifiable, 2);
}

// Sources and regional forms are optional: without their tables the overview still succeeds, with
// an empty list and zero counts. The catalogue is required, so without it the database opens but
// the overview returns an error.
TEST(TaxonomyOverview, WithoutSourcesOrFormsAndFailingTables) {
    testing_support::TempDir dir;
    testing_support::TaxonomyFixtureOptions options;
    options.without = {"taxonomy_sources", "regional_forms"};
    auto db = taxonomy_test::open_fixture(dir.path(), options);
    auto o = ok(db.overview());
    EXPECT_TRUE(o.sources.empty());
    EXPECT_EQ(o.subspecies, 0);
    EXPECT_EQ(o.subspecies_species, 0);

    testing_support::TempDir other;
    testing_support::TaxonomyFixtureOptions no_catalogue;
    no_catalogue.without = {"bioclip_catalog"};
    auto without = taxonomy_test::open_fixture(other.path(), no_catalogue);
    EXPECT_FALSE(without.overview());
}

} // namespace
