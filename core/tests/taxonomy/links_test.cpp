// External links of a species: addresses, the bird flag, names that are no species, missing
// cross-reference tables, null values and the memo.
#include "core/taxonomy/taxonomy_db.hpp"

#include "core/tests/taxonomy/taxonomy_test_support.hpp"

#include <nlohmann/json.hpp>

using taxonomy::ExternalLinks;
using taxonomy_test::ok;

namespace {
// Compares whole ExternalLinks records for fixture species, so an unexpected link fails a test
// just as a missing one does. The first two tests ask the fixture's database through db(), while
// the last opens a fresh database per case with a table removed or a row changed. Two counters
// tell where an answer came from: statements_run() stands still when the memo answers, and
// memo_size() stands still when nothing was stored.
class Links : public taxonomy_test::TaxonomyFixture {};
} // namespace

TEST_F(Links, SpeciesLinksAndJsonOrder) {
    auto links = ok(db().external_links("Parus major"));
    // The values stand in the order inat, wikidata, ebird, gbif, is_bird, which differs from the
    // key order of the JSON below.
    EXPECT_EQ(links, (ExternalLinks{"https://www.inaturalist.org/taxa/13094",
                                    "https://www.wikidata.org/wiki/Q25359",
                                    "https://ebird.org/species/gretit1",
                                    "https://www.gbif.org/species/9705453", true}));
    // nlohmann::json keeps object keys sorted, so the text does not depend on the order in which
    // the fields are written. The member is_bird appears under the key isBird.
    EXPECT_EQ(
        nlohmann::json(links).dump(),
        R"({"ebird":"https://ebird.org/species/gretit1","gbif":"https://www.gbif.org/species/9705453",)"
        R"("inat":"https://www.inaturalist.org/taxa/13094","isBird":true,)"
        R"("wikidata":"https://www.wikidata.org/wiki/Q25359"})");

    // Only an eBird code.
    EXPECT_EQ(ok(db().external_links("Accipiter nisus")),
              (ExternalLinks{std::nullopt, std::nullopt, "https://ebird.org/species/eurspa1",
                             std::nullopt, true}));
    // Not a bird, no cross-reference.
    EXPECT_EQ(ok(db().external_links("Felis silvestris")), ExternalLinks{});
}

TEST_F(Links, NoSpeciesGivesEmptyRecordMemoised) {
    // A genus, a species name with a small first letter and an unknown name all succeed with the
    // empty record; none of them is an error.
    for (const char* name : {"Parus", "parus major", "Nobody"}) {
        EXPECT_EQ(ok(db().external_links(name)), ExternalLinks{}) << name;
        // Taken after the first call, so the repeated question must add no statement at all.
        std::size_t before = db().statements_run();
        EXPECT_EQ(ok(db().external_links(name)), ExternalLinks{}) << name;
        EXPECT_EQ(db().statements_run(), before) << name; // answered from the memo
    }
    // Absent links stay in the JSON as null keys instead of being left out.
    EXPECT_EQ(nlohmann::json(ExternalLinks{}).dump(),
              R"({"ebird":null,"gbif":null,"inat":null,"isBird":false,"wikidata":null})");
}

TEST(LinksVariants, MissingTablesAndNullValues) {
    // The member bird is compared only when fails is false; in failing cases its value has no
    // effect.
    struct Case {
        std::set<std::string> without;
        std::vector<std::string> extra;
        const char* species;
        bool fails;
        bool bird;
    };
    static const Case cases[] = {
        // No GBIF table: answered, without the GBIF link.
        {{"gbif_xref"}, {}, "Parus major", false, true},
        {{"wikimedia_xref"}, {}, "Parus major", true, false},
        {{"ebird_xref"}, {}, "Parus major", true, false},
        {{"inat_xref"}, {}, "Parus major", true, false},
        // A Wikidata row whose id is null fails; a class in capitals is a bird; a null class fails.
        {{}, {"INSERT INTO wikimedia_xref VALUES (32, NULL)"}, "Tichodroma muraria", true, false},
        {{}, {"UPDATE nodes SET \"class\" = 'AVES' WHERE id = 91"}, "Mola incognita", false, true},
        {{}, {"UPDATE nodes SET \"class\" = NULL WHERE id = 91"}, "Mola incognita", true, false},
    };
    for (const auto& c : cases) {
        testing_support::TempDir dir;
        auto db = taxonomy_test::open_fixture(
            dir.path(), {.without = c.without, .extra_taxonomy_sql = c.extra});
        // Counted after opening, so that only entries added by the lookup itself can change it.
        std::size_t entries = db.memo_size();
        auto links = db.external_links(c.species);
        SCOPED_TRACE(c.species);
        if (c.fails) {
            EXPECT_FALSE(links);
            EXPECT_EQ(db.memo_size(), entries); // nothing memoised
            // A failed result holds no record, so the checks that dereference links must be
            // skipped.
            continue;
        }
        ASSERT_TRUE(links) << links.error().message;
        EXPECT_EQ(links->is_bird, c.bird);
        // Losing one table must cost only its own link: gbif is empty while inat is still filled.
        if (c.without.contains("gbif_xref")) {
            EXPECT_EQ(links->gbif, std::nullopt);
            EXPECT_EQ(links->inat,
                      std::optional<std::string>("https://www.inaturalist.org/taxa/13094"));
        }
    }
}
