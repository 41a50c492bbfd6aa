// Species keyword lineages from the taxonomy (memoised) and from candidate lists.
#include "core/keywords/lineage.hpp"

#include "core/taxonomy/taxonomy_db.hpp"
#include "core/tests/keywords/keywords_test_support.hpp"

#include <gtest/gtest.h>

namespace lineage_test {

using keywords::KeywordDetail;
using keywords_test::Lineage;

class KeywordLineage : public keywords_test::KeywordFixture {};

// The table crosses language specs with the two levels of detail. Extended lists the scientific
// ranks and ends with the common name. Simple gives group, order, family and the species' name in
// the keyword language.
TEST_F(KeywordLineage, FromTaxonomy) {
    struct Case {
        std::string_view name, spec;
        KeywordDetail detail;
        Lineage expected;
    };
    // With "kw:pt" the tit has no Portuguese name, so scientific names fill the simple path down
    // to "Parus major". With "pt>en" English is asked next and gives "Birds" and "Great Tit",
    // while order and family still fall back to their scientific names. "Parus sp." ends at the
    // genus because it names no species, and an unknown species gives an empty lineage.
    static const Case cases[] = {
        {"Parus major", "fr", KeywordDetail::Extended,
         {"Animalia", "Chordata", "Aves", "Passeriformes", "Paridae", "Parus", "Parus major", "Mésange charbonnière"}},
        {"Parus major", "fr+latin-leaf", KeywordDetail::Extended,
         {"Animalia", "Chordata", "Aves", "Passeriformes", "Paridae", "Parus", "Parus major",
          "Mésange charbonnière {Parus major}"}},
        {"Parus major", "kw:latin", KeywordDetail::Extended,
         {"Animalia", "Chordata", "Aves", "Passeriformes", "Paridae", "Parus", "Parus major"}},
        {"Parus major", "fr", KeywordDetail::Simple, {"Oiseaux", "Passereaux", "Paridés", "Mésange charbonnière"}},
        {"Parus major", "kw:pt", KeywordDetail::Simple, {"Aves", "Passeriformes", "Paridae", "Parus major"}},
        {"Parus major", "pt>en", KeywordDetail::Simple, {"Birds", "Passeriformes", "Paridae", "Great Tit"}},
        // strict without a Portuguese name: no English stands in
        {"Ptilostomus afer", "pt!", KeywordDetail::Extended,
         {"Animalia", "Chordata", "Aves", "Passeriformes", "Corvidae", "Ptilostomus", "Ptilostomus afer"}},
        {"Ptilostomus afer", "pt", KeywordDetail::Extended,
         {"Animalia", "Chordata", "Aves", "Passeriformes", "Corvidae", "Ptilostomus", "Ptilostomus afer", "Piapiac"}},
        {"Parus sp.", "kw:latin", KeywordDetail::Extended,
         {"Animalia", "Chordata", "Aves", "Passeriformes", "Paridae", "Parus"}},
        // the family's French name repeats the order's: the family keeps its scientific name
        {"Strix aluco", "fr", KeywordDetail::Simple,
         {"Oiseaux", "Chouettes et hiboux", "Strigidae", "Chouette hulotte"}},
        // no genus node: the genus comes from the species name
        {"Orphanus solitarius", "en", KeywordDetail::Extended,
         {"Animalia", "Chordata", "Aves", "Passeriformes", "Orphanidae", "Orphanus", "Orphanus solitarius",
          "Lonely Bird"}},
        {"Canis lupus", "kw:de", KeywordDetail::Simple, {"Säugetiere", "Carnivora", "Canidae", "Wolf"}},
        {"Ignotus ignotus", "fr", KeywordDetail::Extended, {}},
    };
    for (const auto& c : cases) {
        // The trace puts the species and spec into a failure message, since all rows share one
        // assertion.
        SCOPED_TRACE(std::string(c.name) + " / " + std::string(c.spec));
        EXPECT_EQ(keywords::lineage_from_taxonomy_detail(db(), c.name, c.spec, c.detail), c.expected);
    }
}

TEST_F(KeywordLineage, ChosenNameAndRankMap) {
    // A chosen name is trimmed and takes the place of the taxonomy's name in the leaf.
    auto chosen = keywords::lineage_from_taxonomy_chosen(db(), "Parus major", "de", KeywordDetail::Extended,
                                                         "  Charbonnière ");
    EXPECT_EQ(chosen.back(), "Charbonnière");
    // The plain lookup afterwards still ends in "Kohlmeise". The chosen name must not be
    // remembered for callers who did not choose one.
    EXPECT_EQ(keywords::lineage_from_taxonomy(db(), "Parus major", "de").back(), "Kohlmeise");

    auto map = keywords::taxonomy_ranks(db(), "Orphanus solitarius");
    ASSERT_TRUE(map);
    EXPECT_EQ(map->common, "Lonely Bird");
    EXPECT_EQ(map->ranks.at("genus"), "Orphanus");
    // This entry marks a genus that was read off the species name because the taxonomy has no
    // genus node. Its presence is the signal and its text is empty.
    EXPECT_EQ(map->ranks.at("genus_from_name"), "");
    // The rank map holds the epithet alone, "solitarius", whereas a lineage shows the full name
    // "Orphanus solitarius".
    EXPECT_EQ(map->ranks.at("species"), "solitarius");
    EXPECT_EQ(keywords::taxonomy_ranks(db(), "Ignotus ignotus"), std::nullopt);
}

// The test opens its own taxonomy, because the counts of statements and entries would be disturbed
// by lookups of other tests on a shared handle.
TEST(KeywordLineageCache, SharedKeysAndBound) {
    testing_support::TempDir dir;
    auto tax = taxonomy_test::open_fixture(dir.path(), keywords_test::keyword_options());
    auto first = keywords::lineage_from_taxonomy(tax, "Parus major", "fr");
    // Both counters are read after the first lookup, so the next one must leave them exactly as
    // they are to prove a cache hit.
    const auto statements = tax.statements_run();
    const auto entries = tax.cached_lineage_count();
    // The qualifier in brackets is dropped before the key is formed. The juvenile therefore shares
    // the entry of "Parus major" and runs no statement.
    EXPECT_EQ(keywords::lineage_from_taxonomy(tax, "Parus major (juvenile)", "fr"), first);
    EXPECT_EQ(tax.statements_run(), statements);
    EXPECT_EQ(tax.cached_lineage_count(), entries);

    // A full cache is emptied by the next new key, which is then stored alone.
    for (int i = static_cast<int>(tax.cached_lineage_count()); i < 20000; ++i)
        tax.cached_lineage({"Filler " + std::to_string(i), "fr", KeywordDetail::Extended, std::nullopt},
                           [] { return Lineage{"x"}; });
    // The cache may hold 20000 entries, and reaching that number does not yet empty it.
    EXPECT_EQ(tax.cached_lineage_count(), 20000u);
    keywords::lineage_from_taxonomy(tax, "Cyanistes caeruleus", "fr");
    EXPECT_EQ(tax.cached_lineage_count(), 1u);
}

// A database failure may pass, so remembering its empty result would hide the species for as long
// as the handle lives.
TEST(KeywordLineageCache, FailedLookupIsNotCached) {
    testing_support::TempDir dir;
    auto tax = taxonomy_test::open_fixture(dir.path(), keywords_test::keyword_options());
    int builds = 0;
    taxonomy::LineageKey key{"Parus major", "fr", KeywordDetail::Extended, std::nullopt};
    // The builder counts its own calls, which is how the test tells a second attempt from a cached
    // answer.
    auto failing = [&]() -> Result<Lineage> {
        ++builds;
        return fail(Errc::database, "gone");
    };
    // The caller receives an empty lineage instead of the error, so a failure and an unknown
    // species look alike from outside.
    EXPECT_EQ(tax.cached_lineage(key, failing), Lineage{});
    EXPECT_EQ(tax.cached_lineage(key, failing), Lineage{});
    EXPECT_EQ(builds, 2);
    // A genuinely empty lineage is cached.
    keywords::lineage_from_taxonomy(tax, "Ignotus ignotus", "fr");
    // The unknown species was looked up once already. The repeat must not run a statement, which
    // shows that its empty answer was stored.
    const auto statements = tax.statements_run();
    keywords::lineage_from_taxonomy(tax, "Ignotus ignotus", "fr");
    EXPECT_EQ(tax.statements_run(), statements);
}

TEST_F(KeywordLineage, FromCandidates) {
    // The three candidates cover a label with a qualifier, ranks with a padded class and an empty
    // family, and the other spelling of the common name key with no ranks at all.
    const std::string candidates = R"json([
        {"label": "Parus major (juvenile)", "commonName": "Young Tit"},
        {"label": "Ignotus ignotus", "commonName": "Mystery Bird",
         "taxonomy": {"kingdom": "Animalia", "class": " Aves ", "order": "Passeriformes", "family": "",
                      "genus": "Ignotus", "species": "ignotus"}},
        {"label": "Nudus nudus", "common_name": "Bare One"}
    ])json";
    // The taxonomy knows Parus major, but a candidate must carry the label exactly.
    EXPECT_EQ(keywords::lineage_for_species(candidates, "Parus major", &db(), "en"), Lineage{});
    // The taxonomy does not know this species, so the ranks come from the candidate. " Aves " is
    // trimmed, the empty family and the absent phylum leave no gap, and the label precedes the
    // common name.
    EXPECT_EQ(keywords::lineage_for_species(candidates, "Ignotus ignotus", &db(), "en"),
              (Lineage{"Animalia", "Aves", "Passeriformes", "Ignotus", "Ignotus ignotus", "Mystery Bird"}));
    // Group and order are translated although the species itself is unknown. The candidate's
    // common name is used as it stands, since there is no French one.
    EXPECT_EQ(keywords::lineage_for_species_detail(candidates, "Ignotus ignotus", &db(), "fr", KeywordDetail::Simple),
              (Lineage{"Oiseaux", "Passereaux", "Mystery Bird"}));
    // Without ranks the lineage is a single leaf. The Latin spec adds the scientific name in
    // braces here, and "kw:latin" below replaces the common name by it.
    EXPECT_EQ(keywords::lineage_for_species(candidates, "Nudus nudus", nullptr, "en+latin-leaf"),
              (Lineage{"Bare One {Nudus nudus}"}));
    EXPECT_EQ(keywords::lineage_for_species(candidates, "Nudus nudus", nullptr, "kw:latin"), (Lineage{"Nudus nudus"}));
    // Text that is not JSON and an empty list both give an empty lineage, not an error.
    EXPECT_EQ(keywords::lineage_for_species("not json", "Nudus nudus", nullptr, "en"), Lineage{});
    EXPECT_EQ(keywords::lineage_for_species("[]", "Nudus nudus", nullptr, "en"), Lineage{});
    const std::string known = R"([{"label": "Parus major", "commonName": "Other"}])";
    // Once a candidate carries the exact label, the taxonomy's German name wins over the
    // candidate's "Other".
    EXPECT_EQ(keywords::lineage_for_species(known, "Parus major", &db(), "de").back(), "Kohlmeise");
}

} // namespace lineage_test
