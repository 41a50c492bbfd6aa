// The scientific name of a detection from its state, validated name and candidates; and the
// species-encoder gate condition.
#include "core/collections/bioclip_gates.hpp"
#include "core/collections/species_binomial.hpp"
#include "core/species_current/species_current.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace species_binomial_test {

// A null pointer leaves the key out, while "" writes an empty value, so a missing and an empty
// rank can be tested apart.
std::string candidates(const char* genus, const char* species) {
    nlohmann::json taxonomy = nlohmann::json::object();
    if (genus) taxonomy["genus"] = genus;
    if (species) taxonomy["species"] = species;
    return nlohmann::json::array({{{"commonName", "x"}, {"taxonomy", taxonomy}}}).dump();
}

TEST(SpeciesBinomial, FromValidationOrTopCandidate) {
    const std::string tit = "Cyanistes caeruleus (Eurasian Blue Tit)";
    const std::string magpie = candidates("Pica", "pica");
    struct Case {
        const char* name;
        const char* state;
        std::optional<std::string> validated;
        std::string candidates;
        std::optional<std::string> binomial;
    };
    // A validated name is cut at the parenthesis and trimmed. If nothing is left, as in "
    // (Magpie)", or the name is absent, the top candidate is used. Within a candidate the epithet
    // decides: "pica" without a usable genus still gives "pica", but a genus without an epithet
    // gives no name. Only the first element is asked, so a text in first place gives none even
    // when a good candidate follows. The last case removes the closing bracket and adds a broken
    // element, and the complete first candidate is then not used either.
    const Case cases[] = {
        {"validated name wins", "validated", tit, magpie, "Cyanistes caeruleus"},
        {"overridden counts as validated", "overridden", tit, "[]", "Cyanistes caeruleus"},
        {"no parentheses", "validated", "  Pica pica ", "[]", "Pica pica"},
        {"a form of three words", "validated", "Canis lupus familiaris (Dog)", "[]",
         "Canis lupus familiaris"},
        {"capitalised state is not validated", "Validated", tit, magpie, "Pica pica"},
        {"to review reads the candidates", "to_review", tit, magpie, "Pica pica"},
        {"empty before the parenthesis", "validated", " (Magpie)", magpie, "Pica pica"},
        {"validated without a name", "validated", std::nullopt, magpie, "Pica pica"},
        {"empty genus", "to_review", std::nullopt, candidates("", "pica"), "pica"},
        {"missing genus", "to_review", std::nullopt, candidates(nullptr, "pica"), "pica"},
        {"genus without species", "to_review", std::nullopt, candidates("Pica", ""), std::nullopt},
        {"no taxonomy", "to_review", std::nullopt, R"([{"commonName": "Magpie"}])", std::nullopt},
        {"genus not text", "to_review", std::nullopt,
         R"([{"taxonomy": {"genus": 3, "species": "pica"}}])", "pica"},
        {"empty list", "to_review", std::nullopt, "[]", std::nullopt},
        {"not JSON", "to_review", std::nullopt, "not json", std::nullopt},
        {"not a list", "to_review", std::nullopt, R"({"taxonomy": {}})", std::nullopt},
        {"later candidates", "to_review", std::nullopt,
         R"([{"taxonomy": {"genus": "Pica", "species": "pica"}}, {"taxonomy": {"genus": "Bubo",
         "species": "bubo"}}, [1, {"a": [2]}], 3])",
         "Pica pica"},
        {"a text first", "to_review", std::nullopt, R"(["x", {"taxonomy": {"species": "pica"}}])",
         std::nullopt},
        {"a broken later candidate", "to_review", std::nullopt,
         magpie.substr(0, magpie.size() - 1) + R"(, {"taxonomy": ])", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(collections::binomial(c.state, c.validated, c.candidates), c.binomial) << c.name;
        // With exceptions switched off, bad JSON gives a discarded value instead of a throw.
        auto parsed = nlohmann::json::parse(c.candidates, nullptr, false);
        // The parsed form must agree with the text form, so each case is run through both. Texts
        // that do not parse have no parsed form to compare and are checked only above.
        if (!parsed.is_discarded()) {
            EXPECT_EQ(collections::binomial_from(c.state, c.validated, parsed), c.binomial)
                << c.name;
        }
    }
}

TEST(SpeciesBinomial, TopCandidateListKeepsTheFirstElementOnly) {
    using nlohmann::json;
    // Later elements of any type are dropped, but the result is still a list, so code that reads
    // element 0 works on it unchanged.
    EXPECT_EQ(collections::top_candidate_list(R"([{"a": {"b": [1]}}, {"c": [2, {}]}, 3, []])"),
              json::parse(R"([{"a": {"b": [1]}}])"));
    // The first element is kept whatever its type. The object after the 3 does not take its place.
    EXPECT_EQ(collections::top_candidate_list(R"([3, {"a": 1}])"), json::parse("[3]"));
    EXPECT_EQ(collections::top_candidate_list("[]"), json::array());
    // A value that is not a list comes back whole, and its inner list is not shortened.
    EXPECT_EQ(collections::top_candidate_list(R"({"a": [1, 2], "b": 3})"),
              json::parse(R"({"a": [1, 2], "b": 3})"));
    // Dropped elements must still be valid JSON: a fault in the second one discards the whole
    // result, as does an empty text.
    EXPECT_TRUE(collections::top_candidate_list(R"([{"a": 1}, {"b": ])").is_discarded());
    EXPECT_TRUE(collections::top_candidate_list("").is_discarded());
}

TEST(SpeciesBinomial, BroughtToTheCurrentName) {
    // The map is installed for the whole process, and binomial uses it without being handed it.
    // Any test that runs while it is in place sees the renaming.
    species_current::install(species_current::CurrentMap::from_rows(
        {{"Parus caeruleus", "Cyanistes caeruleus", "Animalia", "Chordata", "Aves", "Passeriformes",
          "Paridae", "Cyanistes"}}));
    EXPECT_EQ(collections::binomial("validated", "Parus caeruleus (Blue Tit)", "[]"),
              "Cyanistes caeruleus");
    // The renaming also applies to a name put together from a candidate's genus and epithet, not
    // just to a validated one.
    EXPECT_EQ(collections::binomial("to_review", std::nullopt, candidates("Parus", "caeruleus")),
              "Cyanistes caeruleus");
    // Installing an empty map restores plain names for the tests that follow. It also shows that
    // the new name came from the map, since the same call now returns the old one.
    species_current::install(species_current::CurrentMap::from_rows({}));
    EXPECT_EQ(collections::binomial("validated", "Parus caeruleus (Blue Tit)", "[]"),
              "Parus caeruleus");
}

TEST(BioclipGates, Condition) {
    // The prefix is put before each column as given, so it must bring its own dot. COALESCE makes
    // a NULL flag count as not gated; a bare comparison with FALSE would leave such rows out.
    EXPECT_EQ(collections::not_bioclip_gated("d."),
              "COALESCE(d.insect_gated, FALSE) = FALSE AND COALESCE(d.blur_gated, FALSE) = FALSE "
              "AND COALESCE(d.low_quality_gated, FALSE) = FALSE");
    EXPECT_EQ(collections::not_bioclip_gated(""),
              "COALESCE(insect_gated, FALSE) = FALSE AND COALESCE(blur_gated, FALSE) = FALSE AND "
              "COALESCE(low_quality_gated, FALSE) = FALSE");
}

} // namespace species_binomial_test
