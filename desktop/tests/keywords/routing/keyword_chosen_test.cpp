// The chosen common name keyword writers use: one species' choices read from the database,
// asked in the first name language of the keyword language spec.
#include "desktop/keywords/keyword_routing.hpp"

#include "core/database/name_choices.hpp"
#include "desktop/keywords/name_choice.hpp"
#include "desktop/tests/metadata/sync_taxonomy.hpp"

#include <gtest/gtest.h>

namespace keyword_chosen_test {

TEST(KeywordChosenOn, FirstNameLanguageOfTheSpecAlongItsCascade) {
    testing_support::TempDir folder;
    auto tax = sync_taxonomy::open(folder.path());
    ASSERT_TRUE(tax);
    server_tests::MigratedDb store;
    auto& conn = *store.conn;
    ASSERT_TRUE(database_migrations::set_species_name_choice(conn, 4016, "en", "Fox"));
    ASSERT_TRUE(database_migrations::set_species_name_choice(conn, 4016, "de", "Fuchs"));
    struct Case {
        const char* label;
        const char* spec;
        std::optional<std::string> name;
    };
    const Case cases[] = {
        {"Vulpes vulpes (Red Fox)", "de>en", "Fuchs"},
        {"Vulpes vulpes", "it>de", "Fox"}, // "it" expands to it, en
        {"Vulpes vulpes", "kw:de", "Fuchs"},
        {"Vulpes vulpes", "kw:latin", std::nullopt},
        {"Canis lupus", "de", std::nullopt},
        {" (x)", "en", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.label) + " / " + c.spec);
        EXPECT_EQ(server::keyword_chosen_on(conn, c.label, c.spec, &*tax), c.name);
    }
    EXPECT_EQ(server::keyword_chosen_on(conn, "Vulpes vulpes", "de", nullptr), std::nullopt);
    EXPECT_EQ(server::chosen_name_for_label_on(&*tax, "Vulpes vulpes", "de", conn), "Fuchs");
}

} // namespace keyword_chosen_test
