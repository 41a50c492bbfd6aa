// Species keys and the keyword list of the keyword audit.
#include "desktop/keywords/audit_state.hpp"

#include <gtest/gtest.h>

namespace audit_state_test {

// The cut is at the first opening parenthesis, so "  Parus major  (juvenile) (x)" gives "Parus
// major". A text that starts with one gives an empty key, and a lone closing parenthesis cuts
// nothing.
TEST(AuditSpeciesKey, TextBeforeTheParenthesisTrimmed) {
    struct Case {
        std::string_view validated, key;
    };
    static const Case cases[] = {
        {"Parus major (Great Tit)", "Parus major"},
        {"Parus major", "Parus major"},
        {"  Parus major  (juvenile) (x)", "Parus major"},
        {"(Great Tit)", ""},
        {"Parus major)", "Parus major)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(server::audit_species_key(c.validated), c.key) << c.validated;
}

// The vector keeps keywords in first-seen order and the map holds their species: the second "Tit"
// adds no entry but moves its species from Parus major to Cyanistes caeruleus.
TEST(AuditKeywords, EachKeywordOnceWithItsLastSpecies) {
    std::map<std::string, std::string, std::less<>> species;
    std::vector<std::string> keywords;
    server::add_audit_keyword(species, keywords, "Parus major", "Parus major");
    server::add_audit_keyword(species, keywords, "Tit", "Parus major");
    // Blank and empty keywords are dropped, yet " Tit " below is stored with its spaces, as a
    // keyword apart from "Tit".
    server::add_audit_keyword(species, keywords, " \t", "Parus major");
    server::add_audit_keyword(species, keywords, "", "Parus major");
    server::add_audit_keyword(species, keywords, "Tit", "Cyanistes caeruleus");
    server::add_audit_keyword(species, keywords, " Tit ", "Cyanistes caeruleus");

    EXPECT_EQ(keywords, (std::vector<std::string>{"Parus major", "Tit", " Tit "}));
    EXPECT_EQ(species,
              (std::map<std::string, std::string, std::less<>>{{"Parus major", "Parus major"},
                                                               {"Tit", "Cyanistes caeruleus"},
                                                               {" Tit ", "Cyanistes caeruleus"}}));
}

} // namespace audit_state_test
