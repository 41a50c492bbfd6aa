// Names of regional forms: names of trinomials, the best name of one form, name-choice groups
// and counts of a form, and the search of species through their forms.
#include "core/taxonomy/taxonomy_db.hpp"

#include "core/tests/taxonomy/taxonomy_test_support.hpp"

using taxonomy::NameGroup;
using taxonomy::NameOption;
using taxonomy::regional_forms::SubspeciesHit;
using taxonomy_test::ok;

namespace {

// Adds nothing to the base fixture; it gives these tests their suite name and, through the base,
// `db()`. The test without the forms table opens its own database with plain TEST, and GoogleTest
// does not let TEST and TEST_F share a suite, hence its separate suite name.
class FormNames : public taxonomy_test::TaxonomyFixture {};
using NameMap = std::map<std::string, std::string>;
using Names = std::vector<std::string>;

// Keeps the order and any repeats of the hits, so comparing the result checks the ranking and the
// one-row-per-form rule together.
Names hit_trinomials(const std::vector<SubspeciesHit>& hits) {
    Names out;
    for (const auto& hit : hits)
        out.push_back(hit.trinomial);
    return out;
}

} // namespace

// Letter case is ignored when a form is looked up, but spacing is not: the zetus input with a
// double space and a tab is left out, while the single-spaced one further down is found.
TEST_F(FormNames, NamesOfTrinomials) {
    // Two-word inputs are skipped; a known form in other letters maps under its own writing,
    // to the trinomial itself when the form has no name in the cascade.
    EXPECT_EQ(ok(db().form_names_for({"Cyanistes caeruleus", "CYANISTES CAERULEUS BALEARICUS",
                                      "Cyanistes  caeruleus\tzetus", "Nobody is here"},
                                     {"fr"})),
              (NameMap{{"CYANISTES CAERULEUS BALEARICUS", "Mésange des Baléares"}}));
    // zetus has no name here, so the fallback value repeats the caller's lower-case writing and
    // not the stored capitalised one.
    EXPECT_EQ(ok(db().form_names_for(
                  {"cyanistes caeruleus zetus", "Cyanistes caeruleus teneriffae"}, {"de"})),
              (NameMap{{"Cyanistes caeruleus teneriffae", "Teneriffa-Blaumeise"},
                       {"cyanistes caeruleus zetus", "cyanistes caeruleus zetus"}}));
    EXPECT_TRUE(ok(db().form_names_for({"Cyanistes caeruleus"}, {"en"})).empty());
}

TEST_F(FormNames, BestNameOfOneForm) {
    struct Case {
        const char* trinomial;
        const char* species;
        const char* language;
        // Turns off the English fallback: alpinus asked in "fr" gives "Alpine Blue Tit" when false
        // and nothing when true.
        bool strict;
        std::optional<std::string> expected;
    };
    // The species may be given by a synonym, as "Parus caeruleus" is for Cyanistes caeruleus. A
    // trinomial asked under a species it does not belong to gets no name, even when not strict.
    static const Case cases[] = {
        {"Cyanistes caeruleus balearicus", "Cyanistes caeruleus", "fr", false,
         "Mésange des Baléares"},
        {"Cyanistes caeruleus alpinus", "Cyanistes caeruleus", "fr", false, "Alpine Blue Tit"},
        {"Cyanistes caeruleus alpinus", "Cyanistes caeruleus", "fr", true, std::nullopt},
        // fr-CA falls back to French in its own chain.
        {"Cyanistes caeruleus caeruleus", "Parus caeruleus", "fr-CA", true,
         "Mésange bleue nominale"},
        {"Parus major major", "Cyanistes caeruleus", "en", false, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(db().regional_form_name(c.trinomial, c.species, c.language, c.strict), c.expected)
            << c.trinomial;
        // Read after the first call, so that only the repeated call is measured. It must run no
        // statement, also when the remembered answer is "no name".
        std::size_t before = db().statements_run();
        EXPECT_EQ(db().regional_form_name(c.trinomial, c.species, c.language, c.strict), c.expected)
            << c.trinomial;
        EXPECT_EQ(db().statements_run(), before) << "memoised: " << c.trinomial;
    }
}

TEST_F(FormNames, NameGroupsOfAForm) {
    // The spaces around the trinomial are trimmed. Two languages are asked for, yet three groups
    // come back, because English is appended after them.
    auto groups = ok(db().form_name_groups(" Cyanistes caeruleus teneriffae ", {"fr", "de"}));
    ASSERT_TRUE(groups);
    ASSERT_EQ(groups->groups.size(), 3u);
    // A language without names keeps its empty group, and the last number gives the group's place
    // in the cascade, from 1.
    EXPECT_EQ(groups->groups[0], (NameGroup{"fr", "Français", {}, 1}));
    EXPECT_EQ(groups->groups[1], (NameGroup{"de",
                                            "Deutsch",
                                            {{"Teneriffa-Blaumeise", "wikimedia", true},
                                             {"Kanarenmeise", "inat", false}},
                                            2}));
    EXPECT_EQ(groups->groups[2], (NameGroup{"en", "English", {}, 3}));
    // French has no name for this form, so the first option of the next group, German, is the
    // resolved one.
    EXPECT_EQ(groups->resolved, std::optional<std::string>("Teneriffa-Blaumeise"));
    EXPECT_TRUE(groups->synonyms.empty());

    // Spellings that differ only in case appear once, whatever the case of the language.
    auto balearic = ok(db().form_name_groups("Cyanistes caeruleus balearicus", {"en"}));
    ASSERT_TRUE(balearic);
    EXPECT_EQ(balearic->groups[0].items,
              (std::vector<NameOption>{{"Balearic Blue Tit", "ioc", true},
                                       {"Majorca’s Tit", "inat", false}}));

    // An unknown form is a successful call with an empty optional, not an error.
    EXPECT_EQ(ok(db().form_name_groups("Cyanistes caeruleus nobody", {"en"})), std::nullopt);

    // A known form without names is listed with 0, whereas a two-word name or an unknown form has
    // no entry at all.
    EXPECT_EQ(
        ok(db().form_name_counts({"Cyanistes caeruleus balearicus", "Cyanistes caeruleus zetus",
                                  "Parus major", "Nobody is here"},
                                 {"fr"})),
        (std::map<std::string, std::int64_t>{{"Cyanistes caeruleus balearicus", 3},
                                             {"Cyanistes caeruleus zetus", 0}}));
}

TEST_F(FormNames, SpeciesThroughTheirForms) {
    // A blank query must return before it reaches the database, which the unchanged statement
    // count proves.
    std::size_t before = db().statements_run();
    EXPECT_TRUE(ok(db().species_by_subspecies("   ", {"en"}, 10)).empty());
    EXPECT_EQ(db().statements_run(), before);

    // An epithet prefix ranks before the other forms; one row per form.
    auto by_epithet = ok(db().species_by_subspecies("Caeruleus", {"en"}, 10));
    // All five forms match through the species name. The nominate form leads because its epithet
    // starts with the query; the rest follow alphabetically, so alpinus comes second.
    EXPECT_EQ(hit_trinomials(by_epithet),
              (Names{"Cyanistes caeruleus caeruleus", "Cyanistes caeruleus alpinus",
                     "Cyanistes caeruleus balearicus", "Cyanistes caeruleus teneriffae",
                     "Cyanistes caeruleus zetus"}));
    EXPECT_EQ(by_epithet[0].species,
              (taxonomy::Taxon{13, "species", "Cyanistes caeruleus", "Blue Tit", 12}));
    EXPECT_EQ(by_epithet[0].common, std::optional<std::string>("Eurasian Blue Tit (nominate)"));
    EXPECT_EQ(by_epithet[0].matched, std::nullopt); // no name holds the word
    EXPECT_EQ(by_epithet[4].common, std::nullopt);  // no name: the trinomial is not repeated
    EXPECT_EQ(ok(db().species_by_subspecies("caeruleus", {"en"}, 2)).size(), 2u);

    // Every word must match; the matched name prefers exact, then prefix; ties by name.
    auto blue = ok(db().species_by_subspecies("blue  TIT", {"en"}, 10));
    EXPECT_EQ(hit_trinomials(blue),
              (Names{"Cyanistes caeruleus alpinus", "Cyanistes caeruleus balearicus",
                     "Cyanistes caeruleus caeruleus"}));
    // "Alpine Blue Tit" holds both words too, but neither name is an exact or prefix match, so
    // name order decides, and the apostrophe sorts before "i".
    EXPECT_EQ(blue[0].matched, std::optional<std::string>("Alp's Blue Tit"));
    auto exact = ok(db().species_by_subspecies("Balearic Blue Tit", {"fr"}, 10));
    ASSERT_EQ(exact.size(), 1u);
    EXPECT_EQ(exact[0].matched, std::optional<std::string>("Balearic Blue Tit"));
    // The requested language picks `common` only; `matched` can come from another language, here
    // English.
    EXPECT_EQ(exact[0].common, std::optional<std::string>("Mésange des Baléares"));

    // Either apostrophe finds names written with the other one; accents do not matter.
    struct Case {
        const char* query;
        const char* trinomial;
        const char* matched;
    };
    // `matched` returns the stored spelling, not the query's. The last case finds a French name
    // though the search asks for "en".
    static const Case cases[] = {
        {"majorca's", "Cyanistes caeruleus balearicus", "Majorca’s Tit"},
        {"ALP’S", "Cyanistes caeruleus alpinus", "Alp's Blue Tit"},
        {"mesange nominale", "Cyanistes caeruleus caeruleus", "Mésange bleue nominale"},
    };
    for (const auto& c : cases) {
        auto hits = ok(db().species_by_subspecies(c.query, {"en"}, 10));
        // Stops the whole test on a wrong count, since reading `hits[0]` of an empty list would be
        // undefined.
        ASSERT_EQ(hits.size(), 1u) << c.query;
        EXPECT_EQ(hits[0].trinomial, c.trinomial) << c.query;
        EXPECT_EQ(hits[0].matched, std::optional<std::string>(c.matched)) << c.query;
    }
}

TEST(FormNamesWithoutForms, EmptyAnswers) {
    // Declared before `db`, so it is destroyed after it and the folder outlives the database
    // object.
    testing_support::TempDir dir;
    auto db = taxonomy_test::open_fixture(dir.path(), {.without = {"regional_forms"}});
    // alpinus has names in the full fixture, so the empty answers here come from the dropped
    // table. Each call must still succeed, not report a database error.
    EXPECT_TRUE(ok(db.form_names_for({"Cyanistes caeruleus alpinus"}, {"en"})).empty());
    EXPECT_EQ(
        db.regional_form_name("Cyanistes caeruleus alpinus", "Cyanistes caeruleus", "en", false),
        std::nullopt);
    EXPECT_EQ(ok(db.form_name_groups("Cyanistes caeruleus alpinus", {"en"})), std::nullopt);
    EXPECT_TRUE(ok(db.form_name_counts({"Cyanistes caeruleus alpinus"}, {"en"})).empty());
    EXPECT_TRUE(ok(db.species_by_subspecies("alpinus", {"en"}, 10)).empty());
}
