// Name groups of the name-choice dialog: one group per cascade language, the resolved name,
// ranking, duplicate spellings, exclusions, synonyms, the memo; name counts.
#include "core/taxonomy/taxonomy_db.hpp"

#include "core/tests/taxonomy/taxonomy_test_support.hpp"

#include <nlohmann/json.hpp>

using taxonomy::NameGroup;
using taxonomy::NameOption;
using taxonomy_test::ok;

namespace {

class NameGroups : public taxonomy_test::TaxonomyFixture {};
using Names = std::vector<std::string>;

std::vector<std::string> item_names(const NameGroup& group) {
    Names out;
    for (const auto& item : group.items)
        out.push_back(item.name);
    return out;
}

// Extra rows: a tie between the two best sources, and one name in two languages.
const std::vector<std::string> kRankingRows = {
    "INSERT INTO vernacular_names VALUES "
    "(900, 81, 'Zeta', 'en', 'avilist', false, NULL, true), (901, 81, 'Alpha', 'en', 'mdd', false, "
    "2, true), "
    "(902, 81, 'Beta', 'en', 'mdd', true, 5, true), (903, 81, 'Gamma', 'en', 'avilist', false, 1, "
    "true), "
    "(904, 70, 'Robin', 'en', 'ioc', true, 1, true), (905, 70, 'Robin', 'fr', 'inat', true, 1, "
    "true)"};

} // namespace

TEST_F(NameGroups, EnglishOnlySpeciesAskedInFrench) {
    std::size_t before = db().statements_run();
    auto groups = ok(db().name_groups(7, {"fr"}));
    ASSERT_EQ(groups.groups.size(), 2u);
    EXPECT_EQ(groups.groups[0], (NameGroup{"fr", "Français", {}, 1}));
    // Only the canonical spelling; the foreign scientific name and the mislabelled name are
    // left out although preferred.
    EXPECT_EQ(groups.groups[1],
              (NameGroup{"en", "English", {NameOption{"Great Tit", "ioc", true}}, 2}));
    EXPECT_EQ(groups.resolved, std::optional<std::string>("Great Tit"));
    EXPECT_EQ(groups.synonyms,
              (Names{"Parus ambiguus", "Parus ater", "Parus maior", "Parus tentativus"}));

    // The same question again is answered from the memo without any statement.
    std::size_t after_first = db().statements_run();
    EXPECT_GT(after_first, before);
    EXPECT_EQ(ok(db().name_groups(7, {"fr"})), groups);
    EXPECT_EQ(db().statements_run(), after_first);
    // The same codes in another order are another question.
    ok(db().name_groups(7, {"de", "fr"}));
    EXPECT_GT(db().statements_run(), after_first);
}

TEST_F(NameGroups, CascadeTiersAndJson) {
    auto groups = ok(db().name_groups(13, {"fr-CA", "xx"}));
    // fr-ca, its fallback fr, the unknown xx (display name = code), then English.
    ASSERT_EQ(groups.groups.size(), 4u);
    EXPECT_EQ(groups.groups[0].code, "fr-ca");
    EXPECT_EQ(groups.groups[0].display_name, "Français (Canada)");
    EXPECT_EQ(item_names(groups.groups[0]), (Names{"Mésange bleue d'Europe"}));
    EXPECT_TRUE(groups.groups[0].items[0].is_resolved);
    EXPECT_EQ(groups.groups[1].tier, 2u);
    EXPECT_FALSE(groups.groups[1].items[0].is_resolved); // exactly one option is resolved
    EXPECT_EQ(groups.groups[2].display_name, "xx");
    EXPECT_TRUE(groups.groups[2].items.empty());
    // eBird ranks before IOC.
    EXPECT_EQ(item_names(groups.groups[3]), (Names{"Eurasian Blue Tit", "Blue Tit"}));
    EXPECT_EQ(groups.synonyms, (Names{"Parus ambiguus", "Parus caeruleus"}));

    EXPECT_EQ(
        nlohmann::json(groups.groups[0]).dump(),
        R"j({"code":"fr-ca","display_name":"Français (Canada)","items":[{"is_resolved":true,)j"
        R"j("name":"Mésange bleue d'Europe","source":"inat"}],"tier":1})j");
}

TEST_F(NameGroups, NamelessSpeciesAndExclusionsByLanguage) {
    // No names at all: nothing resolved, the synonyms are still listed.
    auto nameless = ok(db().name_groups(51, {"en"}));
    ASSERT_EQ(nameless.groups.size(), 1u);
    EXPECT_TRUE(nameless.groups[0].items.empty());
    EXPECT_EQ(nameless.resolved, std::nullopt);
    EXPECT_EQ(nameless.synonyms, (Names{"Parus provisorius"}));

    // A name excluded for French only.
    auto cat = ok(db().name_groups(90, {"fr"}));
    EXPECT_EQ(item_names(cat.groups[0]), (Names{"Chat forestier"}));
    EXPECT_EQ(item_names(cat.groups[1]), (Names{"Wildcat"}));
}

TEST(NameGroupsRanking, BestSourcesTieThenPreferredOrdinalName) {
    testing_support::TempDir dir;
    auto db = taxonomy_test::open_fixture(dir.path(), {.extra_taxonomy_sql = kRankingRows});
    auto groups = ok(db.name_groups(81, {"en"}));
    // avilist and mdd rank alike: preferred first, then the ordinal (absent last), then the
    // name; the manual source comes after both.
    EXPECT_EQ(item_names(groups.groups[0]),
              (Names{"Beta", "Gamma", "Alpha", "Zeta", "Greater Titmouse"}));

    // One name in two languages of the cascade counts once; exclusions do not apply here.
    EXPECT_EQ(ok(db.name_counts({70, 81, 13, 7, 52}, {"fr"})),
              (std::map<std::int64_t, std::uint64_t>{{7, 1}, {13, 3}, {70, 2}, {81, 5}}));
}

TEST(NameGroupsWithoutCanonical, CaseDuplicatesCollapsePerLanguage) {
    testing_support::TempDir dir;
    auto db = taxonomy_test::open_fixture(
        dir.path(),
        {.without = {"is_canonical"},
         .extra_taxonomy_sql = {"INSERT INTO vernacular_names VALUES "
                                "(910, 70, 'grey gull', 'en', 'inat', true, 1, true), "
                                "(911, 70, 'Grey Gull', 'en', 'ebird', false, 2, true), "
                                "(912, 70, 'Grey Gull', 'fr', 'inat', true, 1, true)"}});
    auto groups = ok(db.name_groups(70, {"fr"}));
    ASSERT_EQ(groups.groups.size(), 2u);
    EXPECT_EQ(groups.groups[0].items, (std::vector<NameOption>{{"Grey Gull", "inat", true}}));
    // The better-ranked source keeps its spelling; the other spelling is dropped.
    EXPECT_EQ(groups.groups[1].items,
              (std::vector<NameOption>{{"Grey Gull", "ebird", false},
                                       {"Great Black-backed Gull", "ioc", false}}));
    // Counted without regard to case when the flag is missing.
    EXPECT_EQ(ok(db.name_counts({70, 7}, {"en"})),
              (std::map<std::int64_t, std::uint64_t>{{7, 3}, {70, 2}}));
}

TEST_F(NameGroups, NameCountsOfNothingRunNoStatement) {
    std::size_t before = db().statements_run();
    EXPECT_TRUE(ok(db().name_counts({}, {"fr"})).empty());
    EXPECT_EQ(db().statements_run(), before);
}

TEST(NameGroupsErrors, FailuresAreReturnedAndNotMemoised) {
    testing_support::TempDir dir;
    auto db = taxonomy_test::open_fixture(dir.path(), {.without = {"taxon_synonyms"}});
    std::size_t entries = db.memo_size();
    EXPECT_FALSE(db.name_groups(7, {"en"}));
    EXPECT_EQ(db.memo_size(), entries);
}
