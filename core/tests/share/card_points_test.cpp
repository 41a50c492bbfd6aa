// The card points rule: factor values, points, the sharing of the points with the remainder
// rule, the reasons and the missing factors, and the JSON form.
#include "core/share/card_points.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

namespace card_points_test {

using share::CardFacts;
using share::CardPointInputs;
using share::FirstSighting;
using Names = std::vector<std::string>;
using Parts = std::array<std::int64_t, 6>;
using Factors = std::array<double, 6>;

// The order matters: it is the order of the missing list, and the parts and factor values are
// indexed the same way.
const Names ALL = {"iucn", "library", "country", "quality", "size", "first"};

TEST(CardPoints, AllUnknownIsThirtyPointsWithEveryFactorMissing) {
    // Empty inputs leave the base of 30 points, with no part and no reason.
    const CardFacts facts = share::card_points({});
    EXPECT_EQ(facts.points, 30);
    EXPECT_EQ(facts.parts, (Parts{}));
    EXPECT_EQ(facts.factors.values, (Factors{}));
    EXPECT_TRUE(facts.why.empty());
    EXPECT_EQ(facts.missing, ALL);
    // Objects compare by key whatever their order, but the missing array must match element by
    // element.
    EXPECT_EQ(share::card_facts_json(facts), nlohmann::json::parse(R"({
        "factors": {"country": 0.0, "first": 0.0, "iucn": 0.0, "library": 0.0, "quality": 0.0,
                    "size": 0.0},
        "missing": ["iucn", "library", "country", "quality", "size", "first"],
        "parts": {"country": 0, "first": 0, "iucn": 0, "library": 0, "quality": 0, "size": 0},
        "points": 30, "why": []})"));
}

TEST(CardPoints, TheWorkedExamples) {
    // In each case the parts sum to the points less the base of 30; in the first, 61 + 56 + 22 +
    // 39 + 11 + 11 = 200. The reasons list the factors with a part above zero, largest part first,
    // and equal parts keep the factor order: size before first at 11 each.
    struct Case {
        const char* label;
        CardPointInputs in;
        std::int64_t points;
        Parts parts;
        Names why;
        Factors factors;
        Names missing;
    };
    // The expected factors can be retraced. Quality weighs the score by 0.6 and the label by 0.4:
    // 0.6 x 0.8 + 0.4 x 1.0 = 0.88 for "sharp", and 0.4 x 0.2 = 0.08 for "Flou" without a score.
    // Size fits the square root of the box share over 0.6, at most 1: 0.09 gives 0.3 / 0.6 = 0.5.
    // Country is one minus its input: 0.02 gives 0.98.
    static const Case cases[] = {
        {"a rare first sighting: the remainder 3 goes to library, country and iucn",
         {0.9f, 1, 0.02, 0.8f, "sharp", 0.09f, FirstSighting::yes},
         230,
         {61, 56, 22, 39, 11, 11},
         {"iucn", "library", "quality", "country", "size", "first"},
         {0.9, 1.0, 0.98, 0.88, 0.5, 1.0},
         {}},
        {"the label alone makes quality known; a capital F is still flou",
         {0.5f, 40, 0.5, std::nullopt, "Flou", 0.25f, FirstSighting::no},
         120,
         {34, 23, 11, 3, 19, 0},
         {"iucn", "library", "size", "country", "quality"},
         {0.5, 0.406, 0.5, 0.08, 0.833, 0.0},
         {}},
        {"22u below 0.5: no points although the factor shows",
         {0.05f, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
          FirstSighting::unknown},
         30,
         {},
         {},
         {0.05, 0, 0, 0, 0, 0},
         {"library", "country", "quality", "size", "first"}},
        {"library count 0 and size 0 are missing; a known no is not",
         {std::nullopt, 0, std::nullopt, std::nullopt, std::nullopt, 0.0f, FirstSighting::no},
         30,
         {},
         {},
         {},
         {"iucn", "library", "country", "quality", "size"}},
        {"a negative count, an unknown label and a box of the whole frame",
         {std::nullopt, -3, std::nullopt, std::nullopt, " fuzzy ", 1.0f, FirstSighting::unknown},
         50,
         {0, 0, 0, 0, 20, 0},
         {"size"},
         {0, 0, 0, 0, 1.0, 0},
         {"iucn", "library", "country", "quality", "first"}},
        {"not-a-number and infinite inputs are known zeros",
         {std::numeric_limits<float>::quiet_NaN(), 500, std::numeric_limits<double>::infinity(),
          std::numeric_limits<float>::infinity(), "  SHARP\n", std::nullopt,
          FirstSighting::unknown},
         50,
         {0, 0, 0, 20, 0, 0},
         {"quality"},
         {0, 0, 0, 0.4, 0, 0},
         {"size", "first"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const CardFacts facts = share::card_points(c.in);
        EXPECT_EQ(facts.points, c.points);
        EXPECT_EQ(facts.parts, c.parts);
        EXPECT_EQ(facts.why, c.why);
        // Exact comparison of doubles works because the factors arrive rounded to three decimals,
        // as in 0.833 for 0.5 / 0.6.
        EXPECT_EQ(facts.factors.values, c.factors);
        EXPECT_EQ(facts.missing, c.missing);
    }
}

TEST(CardPoints, PartsAlwaysAddUpToThePointsAboveTheBase) {
    // A sweep over many inputs: the remainder rule never loses or invents a point.
    for (int a = 0; a <= 10; ++a)
        for (int n = 1; n <= 600; n += 37)
            for (int q = 0; q <= 10; q += 3) {
                // The library count runs from 1 to 593, past the 500 that already gives a zero
                // factor above. The box share runs from 0, which counts as missing, to 0.25, and
                // odd steps are first sightings.
                const CardPointInputs in{a / 10.0f,
                                         n,
                                         0.3,
                                         q / 10.0f,
                                         "soft",
                                         a / 40.0f,
                                         a % 2 ? FirstSighting::yes : FirstSighting::no};
                const CardFacts facts = share::card_points(in);
                std::int64_t sum = 0;
                for (std::int64_t part : facts.parts)
                    sum += part;
                // The base is not part of any factor, so it is taken off before comparing. The
                // assertion ends the sweep at the first bad combination and prints its three loop
                // values.
                ASSERT_EQ(sum, facts.points - 30) << a << " " << n << " " << q;
            }
}

TEST(CardPoints, JsonKeysAndQualityLabelValue) {
    CardPointInputs in;
    // A label without a score is enough to make quality known, so it must be absent from the
    // missing list below.
    in.focus_label = "blurry";
    const nlohmann::json json = share::card_facts_json(share::card_points(in));
    // 0.4 x 0.2 in double precision, rounded to three decimals.
    EXPECT_EQ(json["factors"]["quality"].get<double>(), 0.08);
    // The JSON library keeps object keys sorted by default, so "factors" comes first in the text,
    // ahead of "missing", "parts", "points" and "why".
    EXPECT_EQ(json.dump().substr(0, 11), R"({"factors":)");
    EXPECT_EQ(json["missing"], (nlohmann::json{"iucn", "library", "country", "size", "first"}));
}

} // namespace card_points_test
