// Chosen common names looked up in loaded choices, expanded cascades and alternative-language
// names of subjects.
#include "desktop/keywords/name_choice.hpp"

#include "desktop/metadata/alt_common_names.hpp"
#include "desktop/keywords/name_cascade.hpp"
#include "desktop/tests/metadata/sync_taxonomy.hpp"

#include <gtest/gtest.h>

namespace name_choice_test {

/// The keyword taxonomy with one genus swap: the fox under a former genus.
testing_support::TaxonomyFixtureOptions swap_options() {
    auto options = keywords_test::keyword_options();
    // The row ties the former name "Canis vulpes" to taxon 4016, the fox. Choices are stored under
    // that number, so both names must lead to the same choice.
    options.extra_taxonomy_sql.push_back(
        "INSERT INTO taxon_synonyms VALUES ('Canis vulpes', 4016, 'probable', 'swap', 'ioc', NULL, "
        "NULL)");
    return options;
}

// The taxonomy is opened once for the suite and handed out as const, so tests cannot change it for
// each other.
class NameChoice : public testing::Test {
protected:
    static void SetUpTestSuite() {
        tax_ = new std::optional<taxonomy::TaxonomyDb>(
            server_tests::open_fixture_taxonomy(dir_.path(), swap_options()));
    }
    static void TearDownTestSuite() {
        // Deleting the optional closes the database while its directory still exists; dir_ itself
        // is destroyed only at the end of the process.
        delete tax_;
        tax_ = nullptr;
    }
    // Both the pointer and the optional are dereferenced unchecked. Each test therefore first
    // asserts that the optional holds a database.
    static const taxonomy::TaxonomyDb& tax() { return **tax_; }

    static inline testing_support::TempDir dir_;
    static inline std::optional<taxonomy::TaxonomyDb>* tax_ = nullptr;
};

TEST_F(NameChoice, FromChoices) {
    ASSERT_TRUE(*tax_);
    // A choice is keyed by taxon number and language. 4016 is the fox and 4014 the wolf.
    const database_migrations::SpeciesChoices choices = {
        {{4016, "en"}, "Fox"}, {{4016, "de"}, "Fuchs"}, {{4014, "fr"}, "Loup"}};
    struct Case {
        const char* label;
        const char* lang;
        std::optional<std::string> name;
    };
    // Asking for the fox in "it" tries "it", then "en", and finds "Fox". The wolf in "de" finds
    // nothing: its only choice is in "fr", which is not in that cascade.
    const Case cases[] = {
        {"Vulpes vulpes (Red Fox)", "de", "Fuchs"},
        {"Vulpes vulpes", "it", "Fox"}, // the expanded cascade ends with English
        {"Canis lupus", "fr", "Loup"},
        {"Canis vulpes (Red Fox)", "de", "Fuchs"}, // the fox's former genus
        {"Canis lupus", "de", std::nullopt},
        {" (x)", "en", std::nullopt},
        {"Nonexistus nullus", "en", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(server::chosen_name_from_choices(&tax(), c.label, c.lang, choices), c.name) << c.label << " " << c.lang;
    // A missing taxonomy and an empty set of choices both mean no chosen name, not an error.
    EXPECT_EQ(server::chosen_name_from_choices(nullptr, "Vulpes vulpes", "en", choices), std::nullopt);
    EXPECT_EQ(server::chosen_name_from_choices(&tax(), "Vulpes vulpes", "en", {}), std::nullopt);
}

TEST_F(NameChoice, ChoiceCascade) {
    ASSERT_TRUE(*tax_);
    EXPECT_EQ(server::choice_cascade(tax(), {"it"}), (std::vector<std::string>{"it", "en"}));
}

TEST_F(NameChoice, AltCommonNames) {
    ASSERT_TRUE(*tax_);
    metadata_sync::PhotoFacts facts;
    metadata_sync::Subject fox;
    fox.scientific_name = "Vulpes vulpes";
    fox.alt_common["fr"] = "old";
    metadata_sync::Subject nameless;
    facts.subjects = {fox, fox, nameless};
    // With no alternative languages set, the subjects are left alone, so the old name survives.
    server::alt_common_names(tax(), facts, {});
    EXPECT_EQ(facts.subjects[0].alt_common, (std::map<std::string, std::string>{{"fr", "old"}}));

    facts.alt_languages = {"fr", "de"};
    server::alt_common_names(tax(), facts, {{{4016, "de"}, "  "}, {{4016, "fr"}, "Goupil"}});
    // A blank choice is the candidate, and is not stored.
    const std::map<std::string, std::string> expected = {{"fr", "Goupil"}};
    // The blank German choice hides the taxonomy's own "Rotfuchs" instead of falling back to it.
    // The old French name is replaced.
    EXPECT_EQ(facts.subjects[0].alt_common, expected);
    EXPECT_EQ(facts.subjects[1].alt_common, expected);
    EXPECT_TRUE(facts.subjects[2].alt_common.empty());
    server::alt_common_names(tax(), facts, {});
    // Without choices the taxonomy's names are used, and they replace the "Goupil" left by the
    // previous call: names are worked out afresh each time.
    EXPECT_EQ(facts.subjects[0].alt_common, (std::map<std::string, std::string>{{"fr", "Renard roux"}, {"de", "Rotfuchs"}}));

    metadata_sync::PhotoFacts swapped;
    swapped.alt_languages = {"fr"};
    metadata_sync::Subject former;
    former.scientific_name = "Canis vulpes";
    swapped.subjects = {former};
    server::alt_common_names(tax(), swapped, {{{4016, "fr"}, "Goupil"}});
    // The choice is found through the taxon number although the subject keeps its former name.
    EXPECT_EQ(swapped.subjects[0].alt_common,
              (std::map<std::string, std::string>{{"fr", "Goupil"}}));
}

} // namespace name_choice_test
