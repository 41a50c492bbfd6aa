// Species subject for the metadata templates.
#include "core/keywords/subject.hpp"

#include "core/tests/keywords/keywords_test_support.hpp"

#include <gtest/gtest.h>

namespace subject_test {

using Texts = std::vector<std::string>;

// Adds nothing to the base fixture; the tests differ in whether they pass its db() or a null
// pointer.
class KeywordSubject : public keywords_test::KeywordFixture {};

// Each candidate has a different gap: a qualified label with a padded genus and an empty family,
// an empty taxonomy object, and a bare label. The common name appears under both key spellings,
// "commonName" and "common_name".
const std::string kCandidates = R"json([
    {"label": "Vulpes vulpes (cub)", "commonName": "Fox Cub",
     "taxonomy": {"genus": " Vulpes", "family": "", "order": "Carnivora", "class": "Mammalia"}},
    {"label": "Parus major", "common_name": "Great Tit", "taxonomy": {}},
    {"label": "Nudus nudus"}
])json";

TEST_F(KeywordSubject, WithoutTaxonomy) {
    // The fixed Latin setting fills the common name with the scientific one, so it has a value
    // even when no candidate or database offers a name.
    auto latin = keywords::subject_for_species(kCandidates, "Nudus nudus", nullptr, "kw:latin", std::nullopt, {});
    EXPECT_EQ(latin.common_name, "Nudus nudus");
    EXPECT_EQ(latin.taxon_id, "Nudus nudus");
    EXPECT_EQ(latin.scientific_name, "Nudus nudus");
    EXPECT_TRUE(latin.synonyms.empty());

    // A language cascade that finds no name leaves the common name unset instead of falling back
    // to the Latin one.
    auto cascade = keywords::subject_for_species(kCandidates, "Nudus nudus", nullptr, "fr>en", std::nullopt, {});
    EXPECT_EQ(cascade.common_name, std::nullopt);

    // A qualified label: the name and ranks come from the same-binomial candidate, as stored.
    auto cub = keywords::subject_for_species(kCandidates, "Vulpes vulpes", nullptr, "en", std::nullopt, {});
    EXPECT_EQ(cub.taxon_id, "Vulpes vulpes");
    EXPECT_EQ(cub.common_name, "Fox Cub");
    // The leading space survives, whereas the empty family below becomes no value and not an empty
    // string.
    EXPECT_EQ(cub.genus, " Vulpes");
    EXPECT_EQ(cub.family, std::nullopt);
    EXPECT_EQ(cub.class_name, "Mammalia");

    // Unparsable candidates and a label made only of a parenthesised part give a default Subject,
    // not an error.
    auto empty = keywords::subject_for_species("oops", "(Great Tit)", nullptr, "kw:latin", std::nullopt, {});
    EXPECT_EQ(empty, metadata_sync::Subject{});
}

TEST_F(KeywordSubject, WithTaxonomy) {
    // An empty "taxonomy" object: the ranks come from the taxonomy database.
    auto tit = keywords::subject_for_species(kCandidates, "Parus major", &db(), "fr", std::nullopt, {});
    EXPECT_EQ(tit.common_name, "Mésange charbonnière");
    EXPECT_EQ(tit.genus, "Parus");
    EXPECT_EQ(tit.family, "Paridae");
    EXPECT_EQ(tit.order, "Passeriformes");
    EXPECT_EQ(tit.class_name, "Aves");

    // With an empty candidate list, names and synonyms can come only from the database. The
    // synonyms are compared as a vector, so their order counts too.
    auto fox = keywords::subject_for_species("[]", "Vulpes vulpes", &db(), "en", std::nullopt, {});
    EXPECT_EQ(fox.common_name, "Red Fox");
    EXPECT_EQ(fox.synonyms, (Texts{"Renard", "FOXREDS"}));
    // The caller's languages pick the synonyms of a cascade...
    auto fox_fr = keywords::subject_for_species("[]", "Vulpes vulpes", &db(), "en", std::nullopt, {"fr"});
    EXPECT_EQ(fox_fr.synonyms, (Texts{"Renard roux"}));
    // ...but a fixed keyword language keeps to its own locale chain.
    auto fox_de = keywords::subject_for_species("[]", "Vulpes vulpes", &db(), "kw:de", std::nullopt, {"en"});
    EXPECT_EQ(fox_de.common_name, "Rotfuchs");
    EXPECT_TRUE(fox_de.synonyms.empty());
    // Without a Portuguese name, the fixed language falls back to the scientific name.
    auto fox_pt = keywords::subject_for_species("[]", "Vulpes vulpes", &db(), "kw:pt", std::nullopt, {});
    EXPECT_EQ(fox_pt.common_name, "Vulpes vulpes");

    // The Latin setting outranks the explicitly chosen name "Kohlmeise", and no synonyms are
    // added.
    auto chosen = keywords::subject_for_species("[]", "Parus major", &db(), "kw:latin", "Kohlmeise", {});
    EXPECT_EQ(chosen.common_name, "Parus major");
    EXPECT_TRUE(chosen.synonyms.empty());
}

} // namespace subject_test
