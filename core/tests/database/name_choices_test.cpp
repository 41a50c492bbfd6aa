// The name-choice store.
#include "core/database/name_choices.hpp"

#include "core/database/database_migrations.hpp"
#include "core/tests/database/database_test_support.hpp"

#include <gtest/gtest.h>

namespace {

using namespace database_migrations;

// gtest builds a new fixture object for each test, so each one starts from its own migrated
// database and no choice leaks between them.
struct NameChoices : ::testing::Test {
    database_test::OpenDb db = database_test::open_migrated_memory_db();
};

TEST_F(NameChoices, SpeciesLanguageNormalisedAndNameKept) {
    // The language is trimmed and lower-cased, " FR " becoming "fr", but the name is the user's
    // text and keeps its spaces.
    ASSERT_TRUE(set_species_name_choice(db.conn, 7, " FR ", " Renard roux "));
    auto got = species_name_choices(db.conn, {7, 8});
    ASSERT_TRUE(got) << got.error().message;
    // Species 8 has no choice and is left out of the map, not given an empty name.
    ASSERT_EQ(got->size(), 1u);
    EXPECT_EQ(got->at({7, "fr"}), " Renard roux ");
    // The same species and language again replaces the name instead of adding a second entry.
    ASSERT_TRUE(set_species_name_choice(db.conn, 7, "fr", "Goupil"));
    EXPECT_EQ(species_name_choices_all(db.conn)->at({7, "fr"}), "Goupil");
    ASSERT_TRUE(clear_species_name_choice(db.conn, 7, "Fr"));
    EXPECT_TRUE(species_name_choices_all(db.conn)->empty());
    // Clearing a choice that does not exist is a success.
    EXPECT_TRUE(clear_species_name_choice(db.conn, 99, "en"));
    // An empty list of ids gives an empty map, not all choices.
    EXPECT_TRUE(species_name_choices(db.conn, {})->empty());
    EXPECT_TRUE(species_name_choices(db.conn, {12345})->empty());
}

TEST_F(NameChoices, FormsCompareWithoutCase) {
    ASSERT_TRUE(set_form_name_choice(db.conn, " Vulpes vulpes schrencki ", "en", "A"));
    ASSERT_TRUE(set_form_name_choice(db.conn, "VULPES VULPES SCHRENCKI", "en", "B"));
    // Spellings that differ in case are stored as two rows; they are only brought together on
    // reading and clearing.
    EXPECT_EQ(database_test::scalar(db.conn, "SELECT count(*) FROM form_name_choice"), "2");
    auto got = form_name_choices(db.conn, {"Vulpes Vulpes Schrencki"});
    ASSERT_TRUE(got) << got.error().message;
    // Both rows fold into one lower-case key. Which of "A" and "B" it holds is not fixed here.
    ASSERT_EQ(got->size(), 1u);
    EXPECT_TRUE(got->contains({"vulpes vulpes schrencki", "en"}));
    // One clear removes both spellings, so no old row can show up again.
    ASSERT_TRUE(clear_form_name_choice(db.conn, "vulpes vulpes schrencki", " EN"));
    EXPECT_EQ(database_test::scalar(db.conn, "SELECT count(*) FROM form_name_choice"), "0");
    EXPECT_TRUE(form_name_choices(db.conn, {})->empty());
}

TEST_F(NameChoices, DatabaseErrorIsReported) {
    // With its table gone, reading and writing must both return the error, not an empty result.
    ASSERT_TRUE(db.conn.exec("DROP TABLE species_name_choice"));
    EXPECT_FALSE(species_name_choices_all(db.conn));
    EXPECT_FALSE(set_species_name_choice(db.conn, 1, "en", "x"));
}

} // namespace
