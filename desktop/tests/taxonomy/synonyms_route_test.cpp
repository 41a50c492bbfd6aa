// GET "/taxonomy/synonyms" through the route table.
#include "desktop/taxonomy/synonyms_route.hpp"

#include "desktop/tests/taxonomy/taxonomy_rig.hpp"

#include <gtest/gtest.h>

namespace synonyms_route_test {

using json = nlohmann::json;
using taxonomy_rig::Rig;

TEST(Synonyms, CommonNameAndOtherNames) {
    // Cascade de, fr: the wildcat has no German name, so "common" is English, while the
    // synonyms are the French names without the species code and without the common name.
    Rig rig({.settings = {{"name_language", "de"}, {"name_languages", "fr"}}});
    EXPECT_EQ(rig.get("/taxonomy/synonyms?name=Felis%20silvestris%20(Wildcat)").body,
              R"({"common":"Wildcat","synonyms":["Chat forestier"]})");
    EXPECT_EQ(rig.get("/taxonomy/synonyms?name=Nonexistus%20nullus").body,
              R"({"common":null,"synonyms":[]})");
    EXPECT_EQ(rig.get("/taxonomy/synonyms").status, 400);

    Rig english;
    EXPECT_EQ(english.get("/taxonomy/synonyms?name=Cyanistes%20caeruleus").body,
              R"({"common":"Blue Tit","synonyms":["Eurasian Blue Tit"]})");
}

TEST(Synonyms, WithoutTaxonomy) {
    Rig rig({.taxonomy = std::nullopt});
    EXPECT_EQ(rig.get("/taxonomy/synonyms?name=Parus%20major").body,
              R"({"common":null,"synonyms":[]})");
}

} // namespace synonyms_route_test
