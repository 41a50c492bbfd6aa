// The rarity scale of the Red List categories.
#include "core/share/iucn_rarity.hpp"

#include <gtest/gtest.h>

namespace iucn_rarity_test {

TEST(IucnRarityScore, Scale) {
    struct Case {
        const char* code;
        float expected;
    };
    const Case cases[] = {
        {"NE", 0.0f},
        {"DD", 0.0f},
        {"LC", 0.1f},
        {"NT", 0.3f},
        {"VU", 0.5f},
        {"EN", 0.7f},
        {"CR", 0.9f},
        {"EW", 1.0f},
        {"EX", 1.0f},
        // Case and surrounding white space (also Unicode white space) do not matter.
        {"lc", 0.1f},
        {" en ", 0.7f},
        {"\tCr\n", 0.9f},
        {"\u00a0vu\u2003", 0.5f},
        {"eX", 1.0f},
        // Anything else is no category.
        {"", 0.0f},
        {"E", 0.0f},
        {"ENX", 0.0f},
        {"EN.", 0.0f},
        {"E N", 0.0f},
        {"XX", 0.0f},
        {"\u00c9N", 0.0f},
        {"   ", 0.0f},
    };
    for (const Case& c : cases)
        EXPECT_EQ(share::iucn_rarity_score(c.code), c.expected) << '"' << c.code << '"';
}

} // namespace iucn_rarity_test
