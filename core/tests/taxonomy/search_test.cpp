// Taxon search and alias search: matching, ranking classes, rank order, demotion, whole words.
#include "core/taxonomy/taxonomy_db.hpp"

#include "core/tests/taxonomy/taxonomy_test_support.hpp"

using taxonomy::AliasHit;
using taxonomy::Taxon;
using taxonomy_test::ok;

namespace {

class Search : public taxonomy_test::TaxonomyFixture {};

} // namespace

TEST_F(Search, RanksMatches) {
    struct Case {
        const char* query;
        std::optional<std::string> ranks;
        const char* language;
        std::vector<std::string> expected;
    };
    static const Case cases[] = {
        // Exact English name first (class 0); the language code is validated ("EN" -> "en").
        // Then names that contain the words only in pieces ("Greater Titmouse") come last.
        {"great tit", std::nullopt, "EN", {"Parus major", "Baeolophus magnus", "Parus fossilis"}},
        // One class: whole words first ("Greater Titmouse" does not hold "great" as a word), a
        // prehistoric species after all others.
        {"great", "species", "en", {"Larus marinus", "Parus major", "Baeolophus magnus", "Parus fossilis"}},
        // Same class: subspecies > species > genus > family (text order of rank, descending).
        {"tichodrom", std::nullopt, "en", {"Tichodroma muraria", "Tichodroma", "Tichodroma"}},
        // An exact scientific name (class 0) comes before names that only begin with the query.
        {"tichodroma", std::nullopt, "en", {"Tichodroma", "Tichodroma", "Tichodroma muraria"}},
        // A ranks text with blanks and an empty part filters on species and genus.
        {"tichodrom", "species, genus,", "en", {"Tichodroma muraria", "Tichodroma"}},
        // A name in a third language ranks through class 5 unless the request language has it.
        {"blaumeise", std::nullopt, "fr", {"Cyanistes caeruleus"}},
        {"sperber", std::nullopt, "de", {"Accipiter nisus"}},
        // Whole-word match decides within one class (Greater Titmouse after the tits); demoted
        // taxa (a synonym node, a prehistoric species) come last.
        {"tit", "species", "en",
         {"Cyanistes caeruleus", "Parus major", "Parus provisorius", "Periparus ater", "Baeolophus magnus",
          "Parus ater", "Parus fossilis"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        auto found = ok(db().search(c.query, 10, c.ranks, c.language));
        EXPECT_EQ(taxonomy_test::names_of(found), c.expected);
    }
}

TEST_F(Search, BlankQueryAndLimit) {
    EXPECT_TRUE(ok(db().search("   ", 10, std::nullopt, "en")).empty());
    EXPECT_TRUE(ok(db().search_aliases(" \t ", 10, "en")).empty());
    auto limited = ok(db().search("tit", 2, std::nullopt, "en"));
    EXPECT_EQ(limited.size(), 2u);
    auto great_tit = ok(db().search("great tit", 1, std::nullopt, "xx1"));
    ASSERT_EQ(great_tit.size(), 1u);
    EXPECT_EQ(great_tit[0], (Taxon{7, "species", "Parus major", "Great Tit", 6}));
}

TEST(SearchNoTables, BlankQueryRunsNoStatement) {
    // A file without nodes: any statement would fail, so an empty answer proves none ran.
    testing_support::TempDir dir;
    testing_support::TaxonomyFixtureOptions options;
    options.keep_only_tables = {"locales"};
    options.write_geo = false;
    auto db = taxonomy_test::open_fixture(dir.path(), options);
    EXPECT_TRUE(ok(db.search("   ", 10, std::nullopt, "en")).empty());
    EXPECT_FALSE(db.search("tit", 10, std::nullopt, "en"));
    EXPECT_TRUE(ok(db.iucn_status({})).empty());
    EXPECT_TRUE(ok(db.marine_flags({})).empty());
    EXPECT_TRUE(ok(db.common_names_in({"Parus major"}, {})).empty());
    EXPECT_TRUE(ok(db.language_chain("  ")).empty());
}

TEST_F(Search, Aliases) {
    struct Case {
        const char* query;
        const char* language;
        std::vector<AliasHit> expected;
    };
    static const Case cases[] = {
        // French wins over English when both begin with the query or neither does.
        {"mésange", "fr", {{"Cyanistes caeruleus", "Mésange bleue", "fr"}}},
        {"bleue", "fr", {{"Cyanistes caeruleus", "Mésange bleue", "fr"}}},
        {"blue", "fr", {{"Cyanistes caeruleus", "Blue Tit", "en"}}},
        // Found only through the scientific name: no alias, left out.
        {"cyanistes", "en", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(ok(db().search_aliases(c.query, 10, c.language)), c.expected);
    }
}
