// Renamed species and the old-name search over the fixture taxonomy.
#include "core/taxonomy/taxonomy_db.hpp"
#include "core/tests/taxonomy/taxonomy_test_support.hpp"

#include <gtest/gtest.h>

namespace {

using taxonomy_test::ok;

// These options replace the whole synonym table, so the renames a test sees come from these five
// rows alone. Three of them qualify: the row marked 'self' repeats the current name, and 'Parus
// maior' is only ambiguous.
testing_support::TaxonomyFixtureOptions renames_options() {
    testing_support::TaxonomyFixtureOptions options;
    // Two former names of one species, and one of a species filed without a family node.
    options.extra_taxonomy_sql.push_back(
        "DELETE FROM taxon_synonyms; INSERT INTO taxon_synonyms VALUES "
        "('Parus caeruleus', 13, 'certain', 'genus_change', 'ioc', NULL, NULL), "
        "('Parus coeruleus', 13, 'certain', 'misspelling', 'ioc', NULL, NULL), "
        "('Cyanistes caeruleus', 13, 'certain', 'self', 'ioc', NULL, NULL), "
        "('Parus maior', 7, 'ambiguous', 'misspelling', 'inat', NULL, NULL), "
        "('Falco marinus', 70, 'certain', 'rename', 'ioc', NULL, NULL)");
    return options;
}

using RenamedSpeciesTest = taxonomy_test::TaxonomyFixtureOf<renames_options>;

TEST_F(RenamedSpeciesTest, CertainRenamesWithCurrentRanks) {
    // The list is checked by index, so its order matters: it runs by old name, with "Falco
    // marinus" before the two Parus names.
    auto renames = ok(db().renamed_species());
    ASSERT_EQ(renames.size(), 3u);
    // Ranks missing from the lineage come back as empty text, here for both order and family.
    EXPECT_EQ(renames[0], (taxonomy::RenamedSpecies{"Falco marinus", "Larus marinus", "Animalia",
                                                    "Chordata", "Aves", "", "", "Larus"}));
    EXPECT_EQ(renames[1], (taxonomy::RenamedSpecies{"Parus caeruleus", "Cyanistes caeruleus",
                                                    "Animalia", "Chordata", "Aves", "Passeriformes",
                                                    "Paridae", "Cyanistes"}));
    EXPECT_EQ(renames[2].old_name, "Parus coeruleus");
}

TEST_F(RenamedSpeciesTest, OldNameSearch) {
    struct Case {
        const char* query;
        std::vector<std::string> matched;
    };
    // Words match in either order and whatever their case, a fragment inside a word is enough, and
    // a blank query finds nothing.
    const Case cases[] = {
        {"   ", {}},
        {"CAERULEUS parus", {"Parus caeruleus"}},
        {"ruleus", {"Parus caeruleus", "Parus coeruleus"}},
        // The species' own name is never a match.
        {"cyanistes", {}},
    };
    for (const auto& c : cases) {
        auto hits = ok(db().species_by_old_name(c.query, 10));
        std::vector<std::string> matched;
        for (const auto& [taxon, name] : hits)
            matched.push_back(name);
        // Both former names of node 13 contain "ruleus", yet one hit is expected. It carries
        // "Parus caeruleus", because "ca" sorts before "co".
        if (std::string(c.query) == "ruleus") {
            // One row per species, with its smallest matching former name.
            ASSERT_EQ(hits.size(), 1u);
            EXPECT_EQ(hits[0].first.name, "Cyanistes caeruleus");
            EXPECT_EQ(matched, std::vector<std::string>{"Parus caeruleus"});
            continue;
        }
        EXPECT_EQ(matched, c.matched) << c.query;
    }
}

TEST(RenamedSpeciesEmpty, NoCertainSynonymsGiveNoRenames) {
    testing_support::TempDir dir;
    testing_support::TaxonomyFixtureOptions options;
    // The table itself stays, so the lookup must succeed with an empty list instead of failing.
    options.extra_taxonomy_sql.push_back("DELETE FROM taxon_synonyms WHERE confidence = 'certain'");
    auto db = taxonomy_test::open_fixture(dir.path(), options);
    EXPECT_TRUE(ok(db.renamed_species()).empty());
}

} // namespace
