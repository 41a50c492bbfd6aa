// Chosen common names of species labels and regional forms, read from the main database.
#include "desktop/keywords/name_choice.hpp"

#include "core/database/name_choices.hpp"
#include "desktop/tests/taxonomy/taxonomy_rig.hpp"

#include <gtest/gtest.h>

namespace chosen_names_test {

using taxonomy_rig::Rig;

// Writes chosen names straight into the database and reads them back in two ways. One call answers
// for a single label in one language with its fallbacks, on a connection and a taxonomy the caller
// already holds. The other takes the server state and many labels and returns a map of the
// regional forms that have a choice.
TEST(ChosenNames, SpeciesLabelAlongTheExpandedLanguage) {
    Rig rig;
    // Cyanistes caeruleus (13): French and "fr-ca"; Parus major (7): English only.
    rig.exec("INSERT INTO species_name_choice (node_id, language, name) VALUES "
             "(13, 'fr', 'Mésange choisie'), (13, 'fr-ca', 'Mésange canadienne'), (7, 'en', "
             "'Chosen Tit'),"
             "(11, 'fr', 'Épervier choisi')");
    struct Case {
        const char* label;
        const char* language;
        std::optional<std::string> name;
    };
    // The text in brackets is ignored when the species is looked up, so " (x)" leaves no name at
    // all. An exact "fr-ca" choice comes before the "fr" one.
    static const Case cases[] = {
        {"Accipiter nisus", "fr-ca", "Épervier choisi"}, // "fr-ca" falls back to "fr"
        {"Cyanistes caeruleus (Blue Tit)", "fr-ca", "Mésange canadienne"},
        {"Cyanistes caeruleus", "fr", "Mésange choisie"},
        {"Parus major", "fr", "Chosen Tit"}, // the expansion ends with English
        {"Accipiter nisus", "de", std::nullopt},
        {" (x)", "en", std::nullopt},
        {"Nonexistus nullus", "en", std::nullopt},
    };
    server::AppState& app = rig.app();
    auto conn = app.db.read_pool.lock();
    std::lock_guard lock(app.taxonomy_mutex);
    for (const Case& c : cases)
        EXPECT_EQ(server::chosen_name_for_label_on(&*app.taxonomy, c.label, c.language, *conn),
                  c.name)
            << c.label << " / " << c.language;
    // Without a taxonomy there is no name, even though node 7 has an English choice.
    EXPECT_EQ(server::chosen_name_for_label_on(nullptr, "Parus major", "en", *conn), std::nullopt);
}

TEST(ChosenNames, FormChoicesOfThreeWordLabelsOnly) {
    Rig rig;
    // The first row is in capitals to show that matching ignores case. The two-word and four-word
    // rows must never be returned.
    rig.exec("INSERT INTO form_name_choice (trinomial, language, name, chosen_at) VALUES "
             "('PANTHERA LEO MELANOCHAITA', 'fr', 'Lion du Cap', now()), "
             "('Panthera leo melanochaita', 'en', 'Cape Lion', now()), "
             "('Panthera leo', 'fr', 'Lion', now()), "
             "('Ursus arctos horribilis extra', 'fr', 'Grizzly', now())");
    const std::vector<std::string> labels = {"Panthera leo", "Panthera leo melanochaita",
                                             "Ursus arctos horribilis extra",
                                             "Panthera leo melanochaita"};
    // The key is spelled as the label, not as the stored row, and the repeated label gives one
    // entry. The value names the language that matched, here "fr" before "en".
    const server::FormChoiceMap expected = {{"Panthera leo melanochaita", {"fr", "Lion du Cap"}}};
    EXPECT_EQ(server::form_choices(rig.state(), labels, {"fr", "en"}), expected);
    const server::FormChoiceMap english = {{"Panthera leo melanochaita", {"en", "Cape Lion"}}};
    EXPECT_EQ(server::form_choices(rig.state(), labels, {"de", "en"}), english);
    EXPECT_TRUE(server::form_choices(rig.state(), labels, {"de"}).empty());
    EXPECT_TRUE(server::form_choices(rig.state(), {"Panthera leo"}, {"fr"}).empty());
}

} // namespace chosen_names_test
