// The naming rule of a detection: binomial and label, class of the top candidate, and the
// animal group from the parsed and the text forms.
#include "core/collections/species_label.hpp"

#include "core/collections/detection_taxonomy.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

// The candidate is Parus major, while most validated names below are Cyanistes caeruleus, so each
// result shows its source.
const char* const TIT = R"([{"commonName":"Great Tit","taxonomy":{"class":"Aves","family":)"
                        R"("Paridae","genus":"Parus","species":"major"}}])";

TEST(SpeciesLabel, BinomialAndLabel) {
    using Opt = std::optional<std::string>;
    struct Case {
        const char* state;
        Opt validated;
        const char* candidates;
        Opt binomial;
        Opt label;
    };
    // Binomial and label are chosen separately. " (Blue Tit)" has no binomial, so that part comes
    // from the candidate, but its label is kept. Empty parentheses fall back to the binomial,
    // whereas blanks between them give an empty label. An empty common name also falls back to the
    // binomial, and without any usable candidate both parts are nullopt.
    static const Case cases[] = {
        {"validated", "Cyanistes caeruleus (Eurasian Blue Tit)", TIT, "Cyanistes caeruleus",
         "Eurasian Blue Tit"},
        {"overridden", "Cyanistes caeruleus", TIT, "Cyanistes caeruleus", "Cyanistes caeruleus"},
        {"Validated", "Cyanistes caeruleus (Eurasian Blue Tit)", TIT, "Parus major", "Great Tit"},
        {"validated", "Cyanistes caeruleus (   )", TIT, "Cyanistes caeruleus", ""},
        {"validated", "Cyanistes caeruleus ()", TIT, "Cyanistes caeruleus", "Cyanistes caeruleus"},
        {"validated", " (Blue Tit)", TIT, "Parus major", "Blue Tit"},
        {"to_review", std::nullopt, "[]", std::nullopt, std::nullopt},
        {"to_review", std::nullopt, "not json", std::nullopt, std::nullopt},
        {"to_review", std::nullopt,
         R"([{"commonName":"","taxonomy":{"genus":"Parus","species":"major"}}])", "Parus major",
         "Parus major"},
        {"to_review", std::nullopt, R"([{"taxonomy":{"genus":"","species":"major"}}])", "major",
         "major"},
    };
    for (const Case& c : cases) {
        const auto [binomial, label] =
            collections::species_label(c.state, c.validated, c.candidates);
        EXPECT_EQ(binomial, c.binomial) << c.state << " " << c.validated.value_or("-");
        EXPECT_EQ(label, c.label) << c.state << " " << c.validated.value_or("-");
    }
}

TEST(SpeciesLabel, ClassOfTopCandidate) {
    // The class is a plain text, not an optional: an empty list and unreadable JSON both give "".
    EXPECT_EQ(collections::class_of(TIT), "Aves");
    EXPECT_EQ(collections::class_of("[]"), "");
    EXPECT_EQ(collections::class_of("not json"), "");
    // A class that is not text is read as empty and must not throw.
    EXPECT_EQ(collections::class_of_from(nlohmann::json::parse(R"([{"taxonomy":{"class":7}}])")),
              "");
}

TEST(SpeciesLabel, GroupFromParsedAndTextFormsAgree) {
    struct Case {
        const char* state;
        std::optional<std::string_view> validated;
        const char* candidates;
        std::optional<std::string_view> taxonomy;
        const char* group;
    };
    // The family is read together with the class, so Halacaridae turns Arachnida into "marine
    // animals". For a validated fox the bird candidate is not used: the result is the fallback,
    // unless a taxonomy supplies the class, which gives "mammal".
    static const Case cases[] = {
        {"to_review", std::nullopt, TIT, std::nullopt, "bird"},
        {"to_review", std::nullopt,
         R"([{"taxonomy":{"class":"Arachnida","family":"Halacaridae"}}])", std::nullopt,
         "marine animals"},
        {"validated", "Vulpes vulpes", TIT, std::nullopt, "fallback"}, // no candidate carries it
        {"validated", "Vulpes vulpes", TIT, R"({"class":"Mammalia"})", "mammal"},
        {"to_review", std::nullopt, "{broken", std::nullopt, "fallback"},
    };
    for (const Case& c : cases) {
        // For "{broken" this yields a discarded value, which is passed on without a check. The
        // parsed form must accept it and return the fallback, as the text form does.
        auto parsed = nlohmann::json::parse(c.candidates, nullptr, false);
        EXPECT_EQ(collections::group_for_detection(c.state, c.validated, c.candidates, "fallback",
                                                   c.taxonomy),
                  c.group)
            << c.candidates;
        EXPECT_EQ(collections::group_for_detection_from(c.state, c.validated, parsed, "fallback",
                                                        c.taxonomy),
                  c.group)
            << c.candidates;
    }
}

} // namespace
