// Rank-level names: which names are a genus or family in place of a species, and their keys.
#include "core/rank_level/rank_level.hpp"

#include <gtest/gtest.h>

namespace {

TEST(RankLevel, BaseNames) {
    struct Case {
        const char* name;
        std::optional<std::string> base;
    };
    static const Case cases[] = {
        {"Corvussp.", "Corvus"},
        {"Corvus sp.", "Corvus"},
        {"  Corvus sp. (crows) ", "Corvus"},
        {"Corvidae  sp.", "Corvidae"},
        {"\xC3\x89lanus sp.", "\xC3\x89lanus"}, // a Unicode capital
        {"corvus sp.", std::nullopt},
        {"Corvus sp", std::nullopt},
        {"Corvus corax sp.", std::nullopt},
        {"Corvus\xC2\xA0x sp.", std::nullopt}, // no-break space inside the stem
        {"sp.", std::nullopt},
        {"Corvus corax", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(rank_level::base_name(c.name), c.base) << c.name;
        EXPECT_EQ(rank_level::is_rank_level(c.name), c.base.has_value()) << c.name;
    }
}

TEST(RankLevel, CountingKeys) {
    struct Case {
        const char* name;
        const char* key;
    };
    static const Case cases[] = {
        {" Corvus ", "Corvus sp."},
        {"Corvus sp.", "Corvus sp."},
        {"Corvussp.", "Corvussp. sp."},
        {"", " sp."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(rank_level::key_for(c.name), c.key) << c.name;
}

} // namespace
