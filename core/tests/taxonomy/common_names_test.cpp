// Common names along language cascades, exclusions, entity decoding of stored names, catalogue
// names, names without a common name and all names of one language.
#include "core/taxonomy/taxonomy_db.hpp"

#include "core/tests/taxonomy/taxonomy_test_support.hpp"

using taxonomy_test::ok;

namespace {
class CommonNames : public taxonomy_test::TaxonomyFixture {};
using NameMap = std::map<std::string, std::string>;
using Names = std::vector<std::string>;
} // namespace

TEST_F(CommonNames, CascadeVariants) {
    // English only: the cascade ends with English, chain and exact never add it.
    EXPECT_EQ(ok(db().common_names_cascade({"Parus major"}, {"fr"})), (NameMap{{"Parus major", "Great Tit"}}));
    EXPECT_TRUE(ok(db().common_names_chain({"Parus major"}, {"fr"})).empty());
    EXPECT_TRUE(ok(db().common_names_exact({"Parus major"}, "fr")).empty());
    EXPECT_EQ(ok(db().common_names({"Parus major"}, "fr")), (NameMap{{"Parus major", "Great Tit"}}));

    // A regional variant first, then its base language.
    EXPECT_EQ(ok(db().common_names_cascade({"Cyanistes caeruleus"}, {"fr-CA"})),
              (NameMap{{"Cyanistes caeruleus", "Mésange bleue d'Europe"}}));
    EXPECT_EQ(ok(db().common_names_cascade({"Accipiter nisus"}, {"fr-CA"})),
              (NameMap{{"Accipiter nisus", "Épervier d'Europe"}})); // entities decoded
    // One base language and its variants: the base comes first.
    EXPECT_EQ(ok(db().common_names_language({"Cyanistes caeruleus", "Parus major"}, "FR")),
              (NameMap{{"Cyanistes caeruleus", "Mésange bleue"}}));

    // A synonym and its accepted name get the same name; unknown names are absent.
    EXPECT_EQ(ok(db().common_names_cascade({"Parus caeruleus", "Cyanistes caeruleus", "Nobody"}, {"en"})),
              (NameMap{{"Cyanistes caeruleus", "Blue Tit"}, {"Parus caeruleus", "Blue Tit"}}));
    EXPECT_TRUE(ok(db().common_names_in({"Nobody"}, {"en"})).empty());
}

TEST_F(CommonNames, ExcludedNamesAreNeverReturned) {
    // "Parus caeruleus" (a synonym of another node, left out in every language) and the bioclip
    // "kohlmeise" are preferred rows of Parus major, yet never chosen.
    EXPECT_EQ(ok(db().common_names_in({"Parus major"}, {"en"})), (NameMap{{"Parus major", "Great Tit"}}));
    // The fixed wrong-taxon name is skipped for the next French name.
    EXPECT_EQ(ok(db().common_names_exact({"Felis silvestris"}, "fr")), (NameMap{{"Felis silvestris", "Chat forestier"}}));
}

TEST_F(CommonNames, RankNameExact) {
    EXPECT_EQ(db().rank_name_exact("  Accipitridae ", "fr"), std::optional<std::string>("Accipitridés"));
    std::size_t entries = db().memo_size();
    EXPECT_EQ(db().rank_name_exact("Accipitridae", "fr"), std::optional<std::string>("Accipitridés"));
    EXPECT_EQ(db().memo_size(), entries);
    EXPECT_EQ(db().rank_name_exact("Paridae", "fr"), std::nullopt);
    EXPECT_EQ(db().rank_name_exact("   ", "en"), std::nullopt);
}

TEST_F(CommonNames, MemoisedWrappersShareEntries) {
    Names names{"Larus marinus", "Wallcreeper check"};
    auto first = ok(db().common_names_cascade(names, {"de"}));
    std::size_t entries = db().memo_size();
    EXPECT_EQ(ok(db().common_names_cascade(names, {"de"})), first);
    EXPECT_EQ(db().memo_size(), entries);
    EXPECT_EQ(first, (NameMap{{"Larus marinus", "Great Black-backed Gull"}}));
}

TEST_F(CommonNames, CatalogueNamesNamelessAndAllNames) {
    auto catalogue = ok(db().index_common_names({"Passer", "Parus major", "Accipiter nisus", "Felis silvestris (cat)",
                                                 "Felis silvestris"}));
    // One-word labels are skipped; blank catalogue names do not count.
    EXPECT_EQ(catalogue, (NameMap{{"Felis silvestris", "Wild Cat"}, {"Parus major", "Great Tit"}}));

    EXPECT_EQ(ok(db().nameless({"Parus major", "Unknown bird", "Tichodroma muraria", "Parus ater"},
                               {{"Parus major", "Great Tit"}})),
              (Names{"Parus ater", "Tichodroma muraria"}));

    auto all = ok(db().vernacular_all({7, 13, 999}, "en"));
    // ASCII-case duplicates collapse to the first in (lower, name) order; nothing is excluded
    // or decoded here.
    EXPECT_EQ(all, (std::map<std::int64_t, Names>{
                       {7, {"Great Tit", "kohlmeise", "Parus caeruleus"}},
                       {13, {"Blue Tit", "Eurasian Blue Tit"}}}));
    EXPECT_TRUE(ok(db().vernacular_all({}, "en")).empty());
}
