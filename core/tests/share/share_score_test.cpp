// The share score of one detection: each term, the order of the single-precision additions and
// the values the page receives widened to double.
#include "core/share/share_score.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace share_score_test {

TEST(ShareScore, TermsAndTheirSinglePrecisionSum) {
    // Focus runs to 100 and rarity to 1, and values outside are clamped. Their full terms are 0.45
    // and 0.25; a validated or overridden state adds 0.1. Framing adds 0.2 for closeup, 0.14 for
    // full and 0.06 otherwise. Half focus in another framing is 0.225 + 0.06 = 0.285. The state is
    // matched with its case, the framing without.
    struct Case {
        const char* label;
        const char* state;
        float focus;
        float rarity;
        const char* shot_type;
        double expected; // as the page receives it
    };
    // The expected values are floats written out as doubles, hence 0.9399999976158142 for 0.94.
    static const Case cases[] = {
        {"all four terms, full", "validated", 100.0f, 1.0f, "full", 0.9399999976158142},
        {"all four terms, closeup", "validated", 100.0f, 1.0f, "closeup", 1.0},
        {"nothing known: the framing term alone", "to_review", 0.0f, 0.0f, "", 0.06000000238418579},
        {"focus above 100 is the full quality term", "", 150.0f, 0.0f, "large", 0.5099999904632568},
        {"focus 100", "", 100.0f, 0.0f, "large", 0.5099999904632568},
        {"half focus", "", 50.0f, 0.0f, "large", 0.2849999964237213},
        {"negative focus counts as 0", "", -20.0f, 0.0f, "large", 0.06000000238418579},
        {"focus not a number counts as 0", "", std::numeric_limits<float>::quiet_NaN(), 0.0f,
         "large", 0.06000000238418579},
        {"upper-case FULL", "to_review", 0.0f, 0.0f, "FULL", 0.14000000059604645},
        {"extreme_closeup is another framing", "to_review", 0.0f, 0.0f, "extreme_closeup",
         0.06000000238418579},
        {"overridden earns the review term", "overridden", 0.0f, 0.0f, "", 0.1599999964237213},
        {"Validated with a capital earns none", "Validated", 0.0f, 0.0f, "", 0.06000000238418579},
        {"rejected earns none", "rejected", 0.0f, 0.0f, "", 0.06000000238418579},
        {"rarity above 1 is clamped", "", 0.0f, 4.0f, "", 0.3100000023841858},
        {"negative rarity counts as 0", "", 0.0f, -1.0f, "", 0.06000000238418579},
        {"least concern", "", 0.0f, 0.1f, "", 0.08500000089406967},
    };
    // Compared exactly, without a tolerance: adding the terms in another order, or in double
    // precision, can change the last bit and fail a case.
    for (const Case& c : cases)
        EXPECT_EQ(static_cast<double>(share::share_score(c.state, c.focus, c.rarity, c.shot_type)),
                  c.expected)
            << c.label;
}

} // namespace share_score_test
