// Framing classes: every name round-trips, and the two parse errors carry their expectation.
#include "core/shot_type/shot_type.hpp"

#include <gtest/gtest.h>

namespace shot_type_test {
namespace {

// Takes each entry of ALL to text and back, then feeds four bad texts to both parsers, whose
// errors differ only in how their messages must end.
TEST(ShotType, NamesAndParsing) {
    // Paired by index with ALL: the loop runs to ALL.size() and reads names[k], so a change to the
    // order or length of ALL needs the same change here.
    static const char* const names[] = {"extreme_closeup", "closeup", "full", "large",
                                        "extremely_large"};
    for (std::size_t k = 0; k < shot_type::ALL.size(); ++k) {
        EXPECT_EQ(shot_type::name(shot_type::ALL[k]), names[k]);
        EXPECT_EQ(shot_type::parse(names[k]), shot_type::ALL[k]);
        EXPECT_EQ(shot_type::parse_name(names[k]), shot_type::ALL[k]);
    }
    struct Case {
        const char* text;
    };
    // Near misses of valid names: a capital, no text, a space for the underscore, a leading space.
    // Parsing neither folds case nor trims.
    static const Case bad[] = {{"Full"}, {""}, {"extreme closeup"}, {" full"}};
    for (const Case& c : bad) {
        auto whole = shot_type::parse(c.text);
        // Asserted, not expected: error() is read next and needs a result without a value.
        ASSERT_FALSE(whole) << c.text;
        EXPECT_EQ(whole.error().code, Errc::parse);
        EXPECT_TRUE(whole.error().message.ends_with(", expected enum ShotType"))
            << whole.error().message;
        auto name = shot_type::parse_name(c.text);
        ASSERT_FALSE(name) << c.text;
        EXPECT_TRUE(name.error().message.ends_with(", expected variant identifier"))
            << name.error().message;
    }
}

} // namespace
} // namespace shot_type_test
