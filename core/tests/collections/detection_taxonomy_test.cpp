// Animal group and rank chain of a detection from its stored facts.
#include "core/collections/detection_taxonomy.hpp"

#include <gtest/gtest.h>

namespace detection_taxonomy_test {
using collections::group_for_detection;
using collections::taxonomy_chain_for_detection;
using species_current::RankChain;

// The two candidates differ in class, a bird first and an amphibian second, so the group returned
// shows which of them was read.
const std::string TOP_CORVID =
    R"([{"taxonomy":{"kingdom":"Animalia","class":"Aves","family":"Corvidae","genus":"Pica","species":"pica"}},)"
    R"({"taxonomy":{"class":"Amphibia","family":"Ranidae","genus":"Rana","species":"temporaria"}}])";

TEST(DetectionTaxonomy, GroupOfADetection) {
    struct Case {
        const char* name;
        const char* state;
        std::optional<std::string_view> validated;
        std::string candidates;
        std::optional<std::string_view> taxonomy;
        const char* expected;
    };
    // The state is compared with its case: "Validated" counts as not validated, so the first
    // candidate's Aves gives "bird" although the name is the frog's. With "validated", the part
    // before the parenthesis picks the candidate with that binomial. A name that no candidate
    // carries gives the fallback, not the top candidate's group. A taxonomy decides only when its
    // class is filled.
    const Case cases[] = {
        {"top candidate", "to_review", std::nullopt, TOP_CORVID, std::nullopt, "bird"},
        {"capital state reads candidates", "Validated", "Rana temporaria", TOP_CORVID,
         std::nullopt, "bird"},
        {"validated name finds its candidate", "validated", "Rana temporaria (Common Frog)",
         TOP_CORVID, std::nullopt, "amphibian"},
        {"validated name without candidate: fallback", "validated", "Vulpes vulpes", TOP_CORVID,
         std::nullopt, "fallback"},
        {"validated taxonomy wins", "overridden", "Vulpes vulpes", TOP_CORVID,
         R"({"class":"Mammalia","family":"Canidae"})", "mammal"},
        {"validated taxonomy without class ignored", "validated", "", TOP_CORVID,
         R"({"class":"","family":"Canidae"})", "bird"},
        {"not JSON", "to_review", std::nullopt, "oops", std::nullopt, "fallback"},
        {"empty list", "to_review", std::nullopt, "[]", std::nullopt, "fallback"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(group_for_detection(c.state, c.validated, c.candidates, "fallback", c.taxonomy),
                  c.expected)
            << c.name;
}

TEST(DetectionTaxonomy, ChainOfADetection) {
    const RankChain top{"Animalia", "Chordata", "Aves", "Passeriformes", "Paridae", "Parus",
                        "Parus major"};
    // Outside a validated state the species text is ignored, and the chain passed in comes back
    // unchanged.
    EXPECT_EQ(taxonomy_chain_for_detection("to_review", "Corvus corone (Carrion Crow)", top,
                                           std::nullopt),
              top);
    // The validated name rewrites the end of the chain: "Corvus corone (Carrion Crow)" gives genus
    // Corvus at index 5 and the binomial at index 6, while index 4 still holds the family from
    // top.
    const RankChain corrected = taxonomy_chain_for_detection(
        "validated", "Corvus corone (Carrion Crow)", top, std::nullopt);
    EXPECT_EQ(corrected[4], "Paridae");
    EXPECT_EQ(corrected[5], "Corvus");
    EXPECT_EQ(corrected[6], "Corvus corone");
    // A taxonomy replaces the chain as a whole, so ranks it lacks are not filled from top.
    const RankChain from_taxonomy = taxonomy_chain_for_detection(
        "validated", std::nullopt, top, R"({"kingdom":"Animalia","class":"Aves","species":"X y"})");
    EXPECT_EQ(from_taxonomy[2], "Aves");
    EXPECT_EQ(from_taxonomy[5], ""); // missing genus is empty, not the caller's
    EXPECT_EQ(from_taxonomy[6], "X y");
    // Nothing stands before the parenthesis, so there is no binomial to correct with.
    EXPECT_EQ(taxonomy_chain_for_detection("validated", "(Only a name)", top, std::nullopt), top);
}

} // namespace detection_taxonomy_test
