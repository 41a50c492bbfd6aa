// XDG base folders with their fallbacks; an empty variable counts as unset.
#include "core/platform/folders.hpp"
#include "core/tests/support/scoped_env.hpp"

#include <gtest/gtest.h>

namespace {

// Sets or clears HOME and the two XDG variables for each case, then compares the three folder
// functions with the expected paths. An XDG value is taken as it stands, and without one the
// folder is built below HOME.
TEST(Folders, FollowTheEnvironment) {
    struct Case {
        const char* name;
        // std::nullopt removes the variable, while "" sets it to an empty value; both must lead to
        // the same fallback.
        std::optional<std::string> home, data, state;
        std::string expected_home, expected_data;
        // Only the state folder can be absent: with neither HOME nor XDG_STATE_HOME there is none,
        // whereas the data folder still falls back to "./.local/share".
        std::optional<std::string> expected_state;
    };
    static const Case cases[] = {
        {"all set", "/h", "/d", "/s", "/h", "/d", "/s"},
        {"home only", "/h", std::nullopt, std::nullopt, "/h", "/h/.local/share", "/h/.local/state"},
        {"empty values count as unset", "/h", "", "", "/h", "/h/.local/share", "/h/.local/state"},
        {"nothing set", std::nullopt, std::nullopt, std::nullopt, ".", "./.local/share", std::nullopt},
        {"empty home", "", std::nullopt, "/s", ".", "./.local/share", "/s"},
    };
    for (const auto& c : cases) {
        testing_support::ScopedEnv env;
        auto apply = [&](const char* name, const std::optional<std::string>& value) {
            if (value) env.set(name, *value);
            else env.unset(name);
        };
        apply("HOME", c.home);
        apply("XDG_DATA_HOME", c.data);
        apply("XDG_STATE_HOME", c.state);
        EXPECT_EQ(platform::home_dir(), std::filesystem::path(c.expected_home)) << c.name;
        EXPECT_EQ(platform::data_base_dir(), std::filesystem::path(c.expected_data)) << c.name;
        auto state = platform::state_base_dir();
        if (c.expected_state) EXPECT_EQ(state, std::filesystem::path(*c.expected_state)) << c.name;
        else EXPECT_EQ(state, std::nullopt) << c.name;
    }
}

} // namespace
