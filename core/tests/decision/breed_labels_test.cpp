// Breed label list and helpers: the compiled-in list, display form, typed-name matching, the dog
// test and the species-card breed in memory and as SQL.
#include "core/breed/labels.hpp"

#include <gtest/gtest.h>

#include <algorithm>

TEST(BreedLabels, ListAsShipped) {
    const auto& labels = breed::known_labels();
    // The count is asserted, not just expected, because front(), back() and end() - 1 below need a
    // list that is not empty. The breed model must return this same number of probabilities to
    // load.
    ASSERT_EQ(labels.size(), 346u);
    EXPECT_EQ(breed::LABELS_JSON.size(), 7489u);
    EXPECT_EQ(labels.front(), "affenpinscher");
    EXPECT_EQ(labels.back(), "dingo");
    // The two spaces are part of the label. Tidying them up would break the exact match that
    // canonical_label makes.
    EXPECT_NE(std::find(labels.begin(), labels.end(), "austrian  pinscher"), labels.end());
    EXPECT_NE(std::find(labels.begin(), labels.end(), "wolf"), labels.end());
    // Alphabetical except the trailing "dingo".
    EXPECT_TRUE(std::is_sorted(labels.begin(), labels.end() - 1));
}

// A letter is raised at the start and after a space or a hyphen, but not after a parenthesis, so
// "(aidi)" stays small. Only ASCII letters change.
TEST(BreedLabels, PrettyLabel) {
    struct Case {
        const char* in;
        const char* out;
    };
    static const Case cases[] = {
        {"german shepherd", "German Shepherd"},
        {"wire-haired pointing griffon korthals", "Wire-Haired Pointing Griffon Korthals"},
        {"atlas mountain dog (aidi)", "Atlas Mountain Dog (aidi)"},
        {"bichon-frise", "Bichon-Frise"},
        {"cimarrón uruguayo", "Cimarrón Uruguayo"},
        {"smålandsstövare", "Smålandsstövare"},
        {"\xc3\xa9pagneul breton", "\xc3\xa9pagneul Breton"}, // non-ASCII initial stays
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(breed::pretty_label(c.in), c.out) << c.in;
}

// Typed text is trimmed and lowercased, then has to equal a label exactly. Spaces inside the name
// count: "Austrian  Pinscher" with two spaces is found, with one it is not. Unknown or blank text
// gives no value.
TEST(BreedLabels, CanonicalLabel) {
    struct Case {
        const char* in;
        std::optional<std::string> out;
    };
    static const Case cases[] = {
        {" Great Dane ", "great dane"},
        {"GREAT DANE", "great dane"},
        {"greatdane", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"Austrian  Pinscher", "austrian  pinscher"},
        {"austrian pinscher", std::nullopt},
        {"Dingo", "dingo"},
    };
    for (const auto& c : cases) EXPECT_EQ(breed::canonical_label(c.in), c.out) << c.in;
}

// After trimming, the name must be "Canis lupus" alone or be followed by a space or an opening
// parenthesis. A bare prefix test would also accept "Canis lupusx".
TEST(BreedLabels, IsDog) {
    struct Case {
        const char* label;
        bool dog;
    };
    static const Case cases[] = {
        {"Canis lupus", true},         {"Canis lupus familiaris", true},
        {" Canis lupus (dog) ", true}, {"Canis lupus(x)", true},
        {"Canis lupusx", false},       {"Canis latrans", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(breed::is_dog(c.label), c.dog) << c.label;
}

// A breed is shown only if the feature is on, the species is a dog and the trimmed breed is
// neither blank nor "wolf" in any letter case. Each row without a result breaks one of these
// conditions.
TEST(BreedLabels, DogCardBreed) {
    struct Case {
        const char* species;
        std::optional<std::string_view> breed;
        bool enabled;
        std::optional<std::string> out;
    };
    static const Case cases[] = {
        {"Canis lupus familiaris", " beagle ", true, "beagle"},
        {"Canis lupus familiaris", "WOLF", true, std::nullopt},
        {"Canis lupus", "  wolf ", true, std::nullopt},
        {"Felis catus", "beagle", true, std::nullopt},
        {"Canis lupus", "beagle", false, std::nullopt},
        {"Canis lupus", std::nullopt, true, std::nullopt},
        {"Canis lupus", "   ", true, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(breed::dog_card_breed(c.species, c.breed, c.enabled), c.out) << c.species;
}

TEST(BreedLabels, DogCardBreedSql) {
    // Switched off, the expression is still a NULL typed as VARCHAR, so a query that selects it
    // keeps a text column.
    EXPECT_EQ(breed::dog_card_breed_sql("d", "t.label", false), "CAST(NULL AS VARCHAR)");
    // The CASE has no ELSE, so a row that fails a condition yields NULL. NULLIF turns a blank
    // breed into NULL before the test. The text is compared whole, so even a changed space in the
    // SQL fails here.
    EXPECT_EQ(breed::dog_card_breed_sql("d", "t.label", true),
              "CASE WHEN (t.label = 'Canis lupus' OR t.label LIKE 'Canis lupus %' OR t.label LIKE "
              "'Canis lupus(%') AND NULLIF(TRIM(d.breed), '') IS NOT NULL AND "
              "lower(TRIM(d.breed)) <> 'wolf' THEN TRIM(d.breed) END");
}
