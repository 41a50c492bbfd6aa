// Regional-form, domestic-dog and breed leaves, old epithets and synonyms.
#include "core/keywords/forms.hpp"

#include "core/db/duckdb_connection.hpp"
#include "core/keywords/lineage.hpp"
#include "core/tests/keywords/keywords_test_support.hpp"
#include "core/tests/support/small_db.hpp"

#include <gtest/gtest.h>

namespace forms_test {

using keywords::KeywordDetail;
using keywords_test::Lineage;

/// An in-memory database with the detection columns and form choices read here.
struct FormsDb {
    // The order of these two members matters: conn is opened on database, so database must be
    // built first. Members are destroyed in reverse order, so the connection also goes away before
    // the database it uses.
    db::Database database = *db::Database::open_memory(testing_support::small_db_options());
    db::Connection conn = *db::Connection::connect(database);
    FormsDb() {
        auto made = conn.exec(
            "CREATE TABLE detections (id BIGINT, validated_form TEXT, breed TEXT, breed_prob REAL);"
            "CREATE TABLE form_name_choice (trinomial TEXT, language TEXT, name TEXT, chosen_at TIMESTAMP);");
        // EXPECT rather than ASSERT, since a fatal assertion needs a plain return and a
        // constructor cannot have one. A failed set-up is therefore recorded and the test runs on.
        // The error is read only on the failing branch.
        EXPECT_TRUE(made) << (made ? "" : made.error().message);
    }
    void add(std::int64_t id, std::optional<std::string> form, std::optional<std::string> breed,
             std::optional<double> prob) {
        // The INSERT names no columns, so the values must stay in the order of the CREATE TABLE
        // statement.
        auto done = conn.execute("INSERT INTO detections VALUES (?, ?, ?, ?)", {id, form, breed, prob});
        EXPECT_TRUE(done) << (done ? "" : done.error().message);
    }
};

// Adds nothing to the shared fixture. The subclass gives these tests a suite name of their own,
// while db() comes from the base.
class KeywordForms : public keywords_test::KeywordFixture {};

TEST_F(KeywordForms, FormParts) {
    FormsDb store;
    // A form made only of spaces counts as no form, both in the raw read and in the confirmed one.
    store.add(1, "   ", std::nullopt, std::nullopt);
    // Padded and in the wrong case on purpose: detection_form hands this text back untouched,
    // while confirmed_form turns it into "Larus michahellis atlantis".
    store.add(2, " larus michahellis ATLANTIS ", std::nullopt, std::nullopt);
    store.add(3, "Parus major corsus", std::nullopt, std::nullopt);  // another species' form
    EXPECT_EQ(keywords::detection_form(store.conn, 1), std::nullopt);
    EXPECT_EQ(keywords::detection_form(store.conn, 2), " larus michahellis ATLANTIS ");
    // Id 9 was not added, so a missing row gives the same empty answer as the blank form in row 1.
    EXPECT_EQ(keywords::detection_form(store.conn, 9), std::nullopt);
    EXPECT_EQ(keywords::confirmed_form(store.conn, 1, "Larus michahellis", &db(), "fr"), std::nullopt);
    // Row 3 holds a form of Parus major, so it must not be confirmed for Larus michahellis.
    EXPECT_EQ(keywords::confirmed_form(store.conn, 3, "Larus michahellis", &db(), "fr"), std::nullopt);

    using keywords::FormParts;
    EXPECT_EQ(keywords::confirmed_form(store.conn, 2, "Larus michahellis", &db(), "fr"),
              (FormParts{"Larus michahellis atlantis", "Goéland leucophée atlantique"}));
    // The Latin choice still confirms the form but leaves its common name empty.
    EXPECT_EQ(keywords::confirmed_form(store.conn, 2, "Larus michahellis", &db(), "kw:latin"),
              (FormParts{"Larus michahellis atlantis", std::nullopt}));
    // Row 2 was confirmed above with a taxonomy; with a null one nothing is confirmed, even though
    // the row itself is good.
    EXPECT_EQ(keywords::confirmed_form(store.conn, 2, "Larus michahellis", nullptr, "fr"), std::nullopt);

    // A choice for the language part serves a regional code; a blank choice hides the name.
    ASSERT_TRUE(store.conn.exec("INSERT INTO form_name_choice VALUES ('Larus michahellis atlantis', 'fr', "
                                "'Goéland des Açores', now())"));
    // The row stored under 'fr' answers for "fr-CA" and wins over the taxonomy's "Goéland
    // leucophée atlantique". The +latin-leaf ending then adds the trinomial in braces.
    EXPECT_EQ(keywords::form_parts_for(&store.conn, "Larus michahellis atlantis", "Larus michahellis", &db(),
                                       "fr-CA>en+latin-leaf"),
              (FormParts{"Larus michahellis atlantis", "Goéland des Açores {Larus michahellis atlantis}"}));
    // A name of one space is a decision, not a gap: the form keeps its trinomial but has no common
    // name, and the taxonomy's English name is not used instead.
    ASSERT_TRUE(store.conn.exec("INSERT INTO form_name_choice VALUES ('Larus michahellis atlantis', 'en', ' ', now())"));
    EXPECT_EQ(keywords::form_parts_for(&store.conn, "Larus michahellis atlantis", "Larus michahellis", &db(), "en"),
              (FormParts{"Larus michahellis atlantis", std::nullopt}));
    // With no connection the stored choices are out of reach, so the English name blanked above
    // shows again. form_leaf_for reduces the two parts to one string: the common name if there is
    // one, otherwise the trinomial, as the Latin call shows.
    EXPECT_EQ(keywords::form_leaf_for(nullptr, "Larus michahellis atlantis", "Larus michahellis", &db(), "en"),
              "Atlantic Yellow-legged Gull");
    EXPECT_EQ(keywords::form_leaf_for(nullptr, "Larus michahellis atlantis", "Larus michahellis", &db(), "kw:latin"),
              "Larus michahellis atlantis");
}

TEST_F(KeywordForms, WithForm) {
    const keywords::FormParts named{"Larus michahellis atlantis", "Atlantic Yellow-legged Gull"};
    const keywords::FormParts bare{"Larus michahellis atlantis", std::nullopt};
    const Lineage extended{"Aves", "Larus", "Larus michahellis", "Yellow-legged Gull"};
    // In an extended lineage the last two levels are the species and its common name, and a named
    // form replaces both.
    EXPECT_EQ(keywords::with_form(extended, named, "Larus michahellis", KeywordDetail::Extended),
              (Lineage{"Aves", "Larus", "Larus michahellis atlantis", "Atlantic Yellow-legged Gull"}));
    // Without a common name for the form only the scientific level changes, and the species' own
    // common name stays below it.
    EXPECT_EQ(keywords::with_form(extended, bare, "Larus michahellis", KeywordDetail::Extended),
              (Lineage{"Aves", "Larus", "Larus michahellis atlantis", "Yellow-legged Gull"}));
    // This lineage stops at the genus, so there is no species level to replace and both parts are
    // appended.
    EXPECT_EQ(keywords::with_form({"Aves", "Larus"}, named, "Larus michahellis", KeywordDetail::Extended),
              (Lineage{"Aves", "Larus", "Larus michahellis atlantis", "Atlantic Yellow-legged Gull"}));
    const Lineage simple{"Birds", "Charadriiformes", "Yellow-legged Gull"};
    // A simple lineage has no scientific level, so only the final common name is swapped.
    EXPECT_EQ(keywords::with_form(simple, named, "Larus michahellis", KeywordDetail::Simple),
              (Lineage{"Birds", "Charadriiformes", "Atlantic Yellow-legged Gull"}));
    // A form without a common name leaves a simple lineage alone; its trinomial is not put there
    // as a substitute.
    EXPECT_EQ(keywords::with_form(simple, bare, "Larus michahellis", KeywordDetail::Simple), simple);
    EXPECT_EQ(keywords::with_form(simple, std::nullopt, "Larus michahellis", KeywordDetail::Simple), simple);
    // An empty lineage stays empty, so a form does not create a keyword path by itself.
    EXPECT_EQ(keywords::with_form({}, named, "Larus michahellis", KeywordDetail::Extended), Lineage{});
}

TEST_F(KeywordForms, BreedAndDomesticDog) {
    FormsDb store;
    // Rows 1 and 2 sit on either side of the confidence limit, which includes 0.3 itself. The
    // column is REAL, where 0.3 is held as about 0.30000001, so the stored value does not fall
    // below the limit.
    store.add(1, std::nullopt, "labrador retriever", 0.29);
    store.add(2, std::nullopt, "labrador retriever", 0.3);
    // Rows 3 and 4 differ only in case: lower-case "wolf" gives no breed leaf, while "Wolf" passes
    // as one.
    store.add(3, std::nullopt, "wolf", 0.9);
    store.add(4, std::nullopt, "Wolf", 0.9);
    store.add(5, std::nullopt, "beagle", std::nullopt);
    EXPECT_EQ(keywords::breed_leaf(store.conn, 1, "Canis lupus (dog)"), std::nullopt);
    EXPECT_EQ(keywords::breed_leaf(store.conn, 2, "Canis lupus (dog)"), "Labrador Retriever");
    EXPECT_EQ(keywords::breed_leaf(store.conn, 2, "Canis lupus"), "Labrador Retriever");
    // The species has to match as a whole. A qualifier in brackets may follow it, but a bare
    // prefix test would wrongly accept this name.
    EXPECT_EQ(keywords::breed_leaf(store.conn, 2, "Canis lupusx"), std::nullopt);
    EXPECT_EQ(keywords::breed_leaf(store.conn, 3, "Canis lupus"), std::nullopt);
    EXPECT_EQ(keywords::breed_leaf(store.conn, 4, "Canis lupus"), "Wolf");
    // A breed without a probability is treated like one below the limit.
    EXPECT_EQ(keywords::breed_leaf(store.conn, 5, "Canis lupus"), std::nullopt);

    EXPECT_EQ(keywords::domestic_dog_name("ja"), "イヌ");
    // Case and region are ignored, so "FR-ca" is read as French. An unsupported code such as "pt"
    // gives nothing instead of falling back to English.
    EXPECT_EQ(keywords::domestic_dog_name("FR-ca"), "Chien domestique");
    EXPECT_EQ(keywords::domestic_dog_name("pt"), std::nullopt);
    EXPECT_EQ(keywords::domestic_dog_name("e"), std::nullopt);

    const Lineage wolf = keywords::lineage_from_taxonomy(db(), "Canis lupus", "en");
    // Fatal, because the checks below tell a renamed leaf from an untouched one by this exact
    // name.
    ASSERT_EQ(wolf.back(), "Gray Wolf");
    // The qualifier is matched without regard to case, and "Domestic DOG" works as "dog" does. The
    // result is the general dog name, not the breed stored in row 2.
    EXPECT_EQ(keywords::dog_named(store.conn, 2, "Canis lupus (Domestic DOG)", wolf, &db(), "en").back(),
              "Domestic Dog");
    // The label says dog, but row 3 says "wolf" with 0.9, and the wolf name stays.
    EXPECT_EQ(keywords::dog_named(store.conn, 3, "Canis lupus (dog)", wolf, &db(), "en").back(), "Gray Wolf");
    // A confident breed alone does not rename the leaf; the label needs a dog qualifier, and
    // "(grey)" below is not one.
    EXPECT_EQ(keywords::dog_named(store.conn, 2, "Canis lupus", wolf, &db(), "en").back(), "Gray Wolf");
    EXPECT_EQ(keywords::dog_named(store.conn, 2, "Canis lupus (grey)", wolf, &db(), "en").back(), "Gray Wolf");
    // Only the common name is exchanged; the Latin part in braces is kept.
    EXPECT_EQ(keywords::dog_named_with(std::nullopt, "Canis lupus (dog)", {"Loup gris {Canis lupus}"}, &db(),
                                       "fr+latin-leaf"),
              (Lineage{"Chien domestique {Canis lupus}"}));
    // A dog label does not replace just any leaf: "Isegrim" survives here, while "Loup gris" was
    // exchanged above.
    EXPECT_EQ(keywords::dog_named_with(std::nullopt, "Canis lupus (dog)", {"Isegrim"}, &db(), "de"),
              (Lineage{"Isegrim"}));
}

TEST_F(KeywordForms, OldEpithetAndSynonyms) {
    // "sp." stands for an undetermined species, so it is not returned as an epithet.
    EXPECT_EQ(keywords::old_epithet("Parus sp.", KeywordDetail::Extended), std::nullopt);
    // The epithet is the word after the genus, without the qualifier. Simple detail has none, nor
    // does a name of one word.
    EXPECT_EQ(keywords::old_epithet("Canis lupus (dog)", KeywordDetail::Extended), "lupus");
    EXPECT_EQ(keywords::old_epithet("Canis lupus (dog)", KeywordDetail::Simple), std::nullopt);
    EXPECT_EQ(keywords::old_epithet("Canis", KeywordDetail::Extended), std::nullopt);

    // Species codes (four to six capitals), case repeats and the current name are left out.
    EXPECT_EQ(keywords::synonyms_for(db(), "Vulpes vulpes", {"en"}, "Red Fox"),
              (std::vector<std::string>{"Renard", "FOXREDS"}));
    // With no current name given, "Red Fox" is listed too. "FOXREDS" has seven capitals, one more
    // than a species code may have, so it stays. The last list is matched without regard to case:
    // "EN" admits "en".
    EXPECT_EQ(keywords::synonyms_among(db(), "Vulpes vulpes", {"fr", "en"}, std::nullopt,
                                       std::vector<std::string>{"EN"}),
              (std::vector<std::string>{"Red Fox", "Renard", "FOXREDS"}));
    // An empty last list gives an empty result; it does not mean "no limit".
    EXPECT_EQ(keywords::synonyms_among(db(), "Vulpes vulpes", {"fr"}, std::nullopt, std::vector<std::string>{}),
              std::vector<std::string>{});
    EXPECT_EQ(keywords::synonyms_for(db(), "Ignotus ignotus", {"en"}, std::nullopt), std::vector<std::string>{});
}

} // namespace forms_test
