// UTF-8 check of environment values.
#include "desktop/platform/env.hpp"
#include "core/tests/support/scoped_env.hpp"

#include <gtest/gtest.h>

namespace {

// The invalid rows break UTF-8 in different ways: a lead byte without its continuation bytes, a
// sequence cut short, an overlong form ("\xc0\xaf"), a surrogate ("\xed\xa0\x80") and a code point
// above U+10FFFF ("\xf4\x90\x80\x80").
TEST(Utf8, WellFormedOnly) {
    struct Case {
        std::string text;
        bool valid;
    };
    static const Case cases[] = {
        {"", true},          {"plain", true},        {"é 日本 🐦", true},
        {"\xe9", false},     {"\xc3", false},        {"\xc0\xaf", false},
        {"\xed\xa0\x80", false}, {"\xf4\x90\x80\x80", false}, {"\xe6\x97", false},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::is_utf8(c.text), c.valid) << c.text;
}

TEST(EnvText, UnsetAndInvalidAreAbsent) {
    testing_support::ScopedEnv env;
    // The byte 0xff occurs nowhere in UTF-8, so the second variable is set but must read like the
    // third.
    env.set("WRENLO_T1", "4000").set("WRENLO_T2", "\xff").unset("WRENLO_T3");
    EXPECT_EQ(platform::env_text("WRENLO_T1"), "4000");
    EXPECT_EQ(platform::env_text("WRENLO_T2"), std::nullopt);
    EXPECT_EQ(platform::env_text("WRENLO_T3"), std::nullopt);
}

} // namespace
