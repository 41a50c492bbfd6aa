// Regional forms: presence checks, lookup by trinomial, names along a cascade, the forms of a
// species with regions, observations and countries, the decision and the display order, and
// the detail of one form.
#include "core/taxonomy/taxonomy_db.hpp"

#include "core/tests/taxonomy/taxonomy_test_support.hpp"

#include <nlohmann/json.hpp>

using namespace taxonomy::regional_forms;
using taxonomy_test::ok;

namespace {

class RegionalForms : public taxonomy_test::TaxonomyFixture {};
using Names = std::vector<std::string>;

constexpr const char* kBlueTit = "Cyanistes caeruleus";
// The five forms of the blue tit, species 13 in the fixture. The nominate form, alpinus and
// balearicus have the ids 20, 21 and 22, which the name tests use directly.
const std::string kNominate = "Cyanistes caeruleus caeruleus";
const std::string kAlpinus = "Cyanistes caeruleus alpinus";
const std::string kBalearicus = "Cyanistes caeruleus balearicus";
const std::string kTeneriffae = "Cyanistes caeruleus teneriffae";
const std::string kZetus = "Cyanistes caeruleus zetus";

Names trinomials(const std::vector<RegionalForm>& forms) {
    Names out;
    for (const auto& form : forms)
        out.push_back(form.trinomial);
    return out;
}

// The result refers into the given forms, so these must outlive it. For a missing form the test is
// marked as failed and a static empty form is returned, which keeps the reference valid and lets
// the remaining checks run.
const RegionalForm& find_form(const SpeciesForms& forms, const std::string& trinomial) {
    for (const auto& form : forms.forms)
        if (form.trinomial == trinomial) return form;
    static const RegionalForm none;
    ADD_FAILURE() << "no form " << trinomial;
    return none;
}

// A decision for a single form names its ground, here the region that holds the photo.
FormDecision decided(const std::string& trinomial) {
    return FormDecision{FormDecision::Kind::decided, {trinomial}, "region"};
}
// Several possible forms carry no ground, so the last field stays empty.
FormDecision choices(Names trinomials) {
    return FormDecision{FormDecision::Kind::choices, std::move(trinomials), ""};
}

} // namespace

// A form is found just together with its own species: alpinus is known, but asking for it under
// Parus major gives nothing, and so does an unknown species. Neither case is an error.
TEST_F(RegionalForms, PresenceLookupAndCounts) {
    EXPECT_TRUE(db().has_regional_forms());
    EXPECT_EQ(db().subspecies_count(13), 5);
    EXPECT_EQ(db().subspecies_count(11), 0);
    // Any case of the trinomial, the species through its authority or a synonym.
    EXPECT_EQ(ok(db().form_id_of("  cyanistes CAERULEUS alpinus ",
                                 "Cyanistes caeruleus (Linnaeus, 1758)")),
              std::optional<std::int64_t>(21));
    EXPECT_EQ(ok(db().form_id_of(kAlpinus, "Parus caeruleus")), std::optional<std::int64_t>(21));
    EXPECT_EQ(ok(db().form_id_of(kAlpinus, "Parus major")), std::nullopt);
    EXPECT_EQ(ok(db().form_id_of(kAlpinus, "Nobody")), std::nullopt);
    EXPECT_TRUE(db().is_form_of(kAlpinus, kBlueTit));
    EXPECT_FALSE(db().is_form_of("Parus major major", kBlueTit));
}

// Languages are tried in the given order for each form separately. Forms 23 and 24 have no name in
// either language and are left out of the map, so callers must expect missing ids.
TEST_F(RegionalForms, FormNamesAlongTheLanguages) {
    // The first listed language with a name wins; entities are decoded; a form without any
    // name in the list is absent.
    EXPECT_EQ(ok(db().form_names({20, 22, 23, 24}, {"fr", "en"})),
              (std::map<std::int64_t, std::string>{{20, "Mésange bleue nominale"},
                                                   {22, "Mésange des Baléares"}}));
    // Preferred first, whatever the case of the stored language.
    EXPECT_EQ(
        ok(db().form_names({22, 21}, {"en"})),
        (std::map<std::int64_t, std::string>{{21, "Alpine Blue Tit"}, {22, "Balearic Blue Tit"}}));
    // Without ids or without languages there is nothing to look up, and the map is empty.
    EXPECT_TRUE(ok(db().form_names({}, {"en"})).empty());
    EXPECT_TRUE(ok(db().form_names({20}, {})).empty());
}

// A usable position comes first. One region around it decides the form, several give choices, and
// with none the forms observed nearby are offered. The country is used when there is no usable
// position. If nothing applies, the decision is none and the forms keep their usual order.
TEST_F(RegionalForms, DecisionFromThePhotoPosition) {
    struct Case {
        const char* what;
        std::optional<PhotoPosition> position;
        std::optional<std::string> country;
        FormDecision decision;
        Names first;
    };
    // The first two cases share one point and differ just in accuracy: 25000 is still used and
    // decides, while 25001 makes the position count for nothing. In the antimeridian case the
    // window around longitude -179.5 has to wrap to the other side to find its observations.
    static const Case cases[] = {
        {"inside one region at the accuracy limit",
         PhotoPosition{42, 12, 25000.0},
         std::nullopt,
         decided(kNominate),
         {kNominate}},
        {"too inaccurate to use",
         PhotoPosition{42, 12, 25001.0},
         std::nullopt,
         FormDecision{},
         {kBalearicus}},
        {"two regions hold it",
         PhotoPosition{11, 61, std::nullopt},
         std::nullopt,
         choices({kAlpinus, kBalearicus}),
         {kAlpinus, kBalearicus}},
        {"only nearby observations",
         PhotoPosition{-29.5, 100.5, std::nullopt},
         std::nullopt,
         choices({kZetus}),
         {kZetus}},
        {"nearby across the antimeridian",
         PhotoPosition{-29.5, -179.5, 0.0},
         std::nullopt,
         choices({kBalearicus}),
         {kBalearicus}},
        {"country of a region, any case",
         std::nullopt,
         "fr",
         choices({kAlpinus, kBalearicus}),
         {kAlpinus, kBalearicus}},
        {"country without region", std::nullopt, "ZZ", FormDecision{}, {kBalearicus}},
        {"nothing known", std::nullopt, std::nullopt, FormDecision{}, {kBalearicus}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto forms = ok(db().regional_forms(kBlueTit, {"en"}, c.position, c.country));
        EXPECT_EQ(forms.species, kBlueTit);
        EXPECT_EQ(forms.decision, c.decision);
        // All five forms are returned whatever the decision is, which changes just their order.
        // The size is asserted because the loop below indexes into the list.
        ASSERT_EQ(forms.forms.size(), 5u);
        // Just the leading forms are compared, those that the decision moves to the front.
        for (std::size_t i = 0; i < c.first.size(); ++i)
            EXPECT_EQ(forms.forms[i].trinomial, c.first[i]);
    }
}

TEST_F(RegionalForms, FormsCarryRegionsObservationsCountriesAndLinks) {
    // The species is given by a synonym and the language with a region code. No names are expected
    // under fr-CA itself, so the French ones show the step back to the base language.
    auto forms = ok(db().regional_forms("Parus caeruleus", {"fr-CA"},
                                        PhotoPosition{45.5, 12.5, std::nullopt}, std::nullopt));
    // Through a synonym to the accepted name.
    EXPECT_EQ(forms.species, kBlueTit);
    // Named forms first (the decided one before them), then by observations, then trinomial.
    EXPECT_EQ(trinomials(forms.forms),
              (Names{kNominate, kBalearicus, kAlpinus, kZetus, kTeneriffae}));

    // The position lies in the region of this form, which is why its holdsPhoto flag is true and
    // it leads the list.
    const auto& nominate = find_form(forms, kNominate);
    EXPECT_EQ(nominate.name, std::optional<std::string>("Mésange bleue nominale"));
    // The region named in the base language of the first code.
    EXPECT_EQ(nominate.regions, (std::vector<FormRegion>{{"holey", "Bloc central", true}}));
    // Germany and Italy each get all 5 observations, although there are 5 in total. A cell counts
    // for every country that has a place in it, so the country counts may add up to more than the
    // total.
    EXPECT_EQ(nominate.observations, 5);
    EXPECT_EQ(nominate.nearby, 5);
    // Countries by observations, ties by code; places with the same cell and code count once.
    EXPECT_EQ(nominate.countries, (std::vector<FormCountry>{{"DE", 5}, {"IT", 5}}));
    EXPECT_EQ(nominate.links, (FormLinks{"https://www.inaturalist.org/taxa/5001",
                                         "https://www.gbif.org/species/6001",
                                         "https://www.wikidata.org/wiki/Q5001"}));

    const auto& alpinus = find_form(forms, kAlpinus);
    // A region without names keeps its id; regions by id; a place without a country is ignored.
    EXPECT_EQ(alpinus.regions, (std::vector<FormRegion>{{"holey-buffered", "holey-buffered", false},
                                                        {"overlap", "overlap", false}}));
    EXPECT_TRUE(alpinus.countries.empty());
    // Without stored ids the links stay empty. No link is made up from the name.
    EXPECT_EQ(alpinus.links, (FormLinks{}));

    // The cell at (0, 0) is never counted.
    const auto& zetus = find_form(forms, kZetus);
    EXPECT_EQ(zetus.name, std::nullopt);
    // Just 2 of the 26 observations appear under a country, since a cell without a place that has
    // a country code adds to none.
    EXPECT_EQ(zetus.observations, 26);
    EXPECT_EQ(zetus.nearby, 2); // longitudes 11 and 12 of its row at latitude 45
    EXPECT_EQ(zetus.countries, (std::vector<FormCountry>{{"DE", 1}, {"IT", 1}}));
    EXPECT_EQ(find_form(forms, kBalearicus).regions[0],
              (FormRegion{"buffered", "Small square", false}));

    // The exact text is compared, so the order of the fields, their spelling and the unescaped
    // accents are all fixed here. Renaming a field of the record breaks this check.
    nlohmann::ordered_json json = nominate;
    EXPECT_EQ(
        json.dump(),
        R"({"trinomial":"Cyanistes caeruleus caeruleus","epithet":"caeruleus","isNominate":true,)"
        R"("name":"Mésange bleue nominale","regions":[{"id":"holey","name":"Bloc central","holdsPhoto":true}],)"
        R"("observations":5,"nearby":5,"countries":[{"cc":"DE","observations":5},{"cc":"IT","observations":5}],)"
        R"("links":{"inat":"https://www.inaturalist.org/taxa/5001","gbif":"https://www.gbif.org/species/6001",)"
        R"("wikidata":"https://www.wikidata.org/wiki/Q5001"}})");
}

// A species without forms is a normal answer: the name is cleaned of its authority, the list is
// empty and the country decides nothing.
TEST_F(RegionalForms, SpeciesWithoutForms) {
    auto forms =
        ok(db().regional_forms("Accipiter nisus (Linnaeus, 1758)", {"en"}, std::nullopt, "fr"));
    EXPECT_EQ(forms.species, "Accipiter nisus");
    EXPECT_TRUE(forms.forms.empty());
    EXPECT_EQ(forms.decision, FormDecision{});
    // An unknown species keeps the cleaned name.
    EXPECT_EQ(
        ok(db().regional_forms(" Nobody knows (x)", {"en"}, std::nullopt, std::nullopt)).species,
        "Nobody knows");
}

// The rules are checked without a database. The helper builds a form with one region, a flag for
// whether that region holds the photo, and a count of nearby observations.
TEST(RegionalFormsDecide, RulesOnPlainRecords) {
    auto form = [](std::string trinomial, bool holds, std::int64_t nearby, std::string region) {
        RegionalForm f;
        f.trinomial = std::move(trinomial);
        f.regions.push_back(FormRegion{std::move(region), "", holds});
        f.nearby = nearby;
        return f;
    };
    // No region holds the photo, so the first rule never applies here. The nearby counts 3, 7 and
    // 3 contain a tie that the trinomial has to break.
    std::vector<RegionalForm> forms = {form("A a b", false, 3, "r1"), form("A a c", false, 7, "r2"),
                                       form("A a d", false, 3, "r3")};
    // The two codes differ in case on purpose, and r2 has no country at all.
    const std::map<std::string, std::string> cc = {{"r1", "FR"}, {"r3", "fr"}};
    // Nearby: most first, ties by trinomial; a country is not used with a usable position.
    EXPECT_EQ(decide(forms, true, "fr", cc), choices({"A a c", "A a b", "A a d"}));
    // Without a usable position the country picks the forms of r1 and r3, by trinomial. The nearby
    // counts play no part, or A a c with 7 would be in the list.
    EXPECT_EQ(decide(forms, false, "Fr", cc), choices({"A a b", "A a d"}));
    // An empty country must match nothing, not even the region that has no country.
    EXPECT_EQ(decide(forms, false, "", cc), FormDecision{});
    EXPECT_EQ(decide(forms, false, "fr", {}), FormDecision{});
    EXPECT_EQ(decide({}, true, std::nullopt, cc), FormDecision{});

    // Each kind has its own shape: one trinomial with its ground, an array of trinomials, or the
    // kind alone. An array is written even for a single choice.
    nlohmann::ordered_json json = decided("A a b");
    EXPECT_EQ(json.dump(), R"({"kind":"decided","trinomial":"A a b","by":"region"})");
    json = choices({"A a b"});
    EXPECT_EQ(json.dump(), R"({"kind":"choices","trinomials":["A a b"]})");
    json = FormDecision{};
    EXPECT_EQ(json.dump(), R"({"kind":"none"})");
}

// A position without an accuracy is usable, and the limit itself still counts as accurate enough.
TEST(RegionalFormsDecide, PositionUseAndWindowRadius) {
    EXPECT_FALSE(usable_position(std::nullopt));
    EXPECT_TRUE(usable_position(PhotoPosition{1, 2, std::nullopt}));
    EXPECT_TRUE(usable_position(PhotoPosition{1, 2, 25000.0}));
    EXPECT_FALSE(usable_position(PhotoPosition{1, 2, 25001.0}));

    struct Case {
        std::optional<double> accuracy;
        std::int32_t radius;
    };
    // The radius is the accuracy divided by 111000, rounded up and held between 1 and 12. So
    // 111000 gives 1, 111001 gives 2, and 2000000 would give 19 but is cut to 12. Zero and
    // negative values give 1. The last value does not fit a 32-bit integer, so the limit has to
    // apply before the conversion.
    static const Case cases[] = {{std::nullopt, 1}, {0.0, 1},        {-5.0, 1},  {111000.0, 1},
                                 {111001.0, 2},     {2000000.0, 12}, {1e300, 12}};
    for (const auto& c : cases)
        EXPECT_EQ(nearby_radius(c.accuracy), c.radius) << c.accuracy.value_or(-1);
}

// The trinomial is matched without regard to case or outer spaces, and the answer carries the
// stored spelling.
TEST_F(RegionalForms, DetailOfOneForm) {
    auto detail = ok(db().form_detail(" cyanistes caeruleus BALEARICUS ", {"fr"}));
    ASSERT_TRUE(detail);
    EXPECT_EQ(detail->form.trinomial, kBalearicus);
    EXPECT_EQ(detail->species_id, 13);
    EXPECT_EQ(detail->species, kBlueTit);
    EXPECT_EQ(detail->species_common, std::optional<std::string>("Mésange bleue"));
    // Every name in every language, by language as stored, preferred first.
    EXPECT_EQ(detail->names, (std::vector<FormName>{{"EN", "balearic blue tit", false, "avilist"},
                                                    {"en", "Balearic Blue Tit", true, "ioc"},
                                                    {"en", "Majorca’s Tit", false, "inat"},
                                                    {"fr", "Mésange des Baléares", true, "inat"}}));
    nlohmann::ordered_json json = *detail;
    // ordered_json keeps the written order, so the form is expected as the first key.
    EXPECT_EQ(json.begin().key(), "form");
    EXPECT_EQ(json["speciesCommon"], "Mésange bleue");

    EXPECT_EQ(ok(db().form_detail("Cyanistes caeruleus nobody", {"en"})), std::nullopt);
}

// Both the form tables and the geographic file are optional, and leaving either out must not turn
// into an error.
TEST(RegionalFormsVariants, WithoutFormTablesOrGeography) {
    testing_support::TempDir dir;
    // Both databases share the temporary directory, so each gets a folder of its own.
    auto bare = taxonomy_test::open_fixture(dir.path() / "bare", {.without = {"regional_forms"}});
    EXPECT_FALSE(bare.has_regional_forms());
    EXPECT_EQ(bare.subspecies_count(13), 0);
    // The same pair is accepted in the full fixture. Here there is no table to confirm it, so the
    // answer is false.
    EXPECT_FALSE(bare.is_form_of(kAlpinus, kBlueTit));
    auto forms = ok(
        bare.regional_forms(kBlueTit, {"en"}, PhotoPosition{42, 12, std::nullopt}, std::nullopt));
    // The species is still resolved, because its name does not depend on the form tables.
    EXPECT_EQ(forms.species, kBlueTit);
    EXPECT_TRUE(forms.forms.empty());
    EXPECT_EQ(ok(bare.form_detail(kAlpinus, {"en"})), std::nullopt);

    // Without the geographic file: regions still decide, nothing is counted.
    auto no_geo = taxonomy_test::open_fixture(dir.path() / "nogeo", {.write_geo = false});
    auto located = ok(
        no_geo.regional_forms(kBlueTit, {"en"}, PhotoPosition{42, 12, std::nullopt}, std::nullopt));
    // The regions are still available without the geographic file, so a point inside a single
    // region decides as before. Observations and countries need that file and come out as zero and
    // empty.
    EXPECT_EQ(located.decision, decided(kNominate));
    for (const auto& form : located.forms) {
        EXPECT_EQ(form.observations, 0);
        EXPECT_TRUE(form.countries.empty());
    }
}
