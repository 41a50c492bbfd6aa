// The direct analysis of catalogs is on only when asked for: the setting stored as exactly "1",
// or the environment variable present with any value.
#include "desktop/server/server_settings.hpp"
#include "desktop/tests/server/state_fixture.hpp"

#include <gtest/gtest.h>

#include <map>

namespace {

TEST(DirectAnalysisSwitch, OnOnlyWhenStoredAsOneOrAskedForByTheVariable) {
    struct Case {
        const char* name;
        std::optional<const char*> setting;
        bool variable;
        bool on;
    };
    // Only the text "1" turns the setting on; "true" does not. The variable wins over a stored
    // "0", and its value is not looked at.
    static const Case cases[] = {
        {"no setting", std::nullopt, false, false},
        {"no setting, the variable", std::nullopt, true, true},
        {"1", "1", false, true},
        {"true is not 1", "true", false, false},
        {"0, the variable", "0", true, true},
        {"0", "0", false, false},
    };
    for (const Case& c : cases) {
        server_tests::MigratedDb db;
        if (c.setting) db.set("lr_direct_analysis", *c.setting);
        // The variable is present with an empty value, so a reader that tested for a non-empty
        // text would fail these rows. The transparent std::less<> lets find take a string_view
        // without building a string.
        const std::map<std::string, std::string, std::less<>> env =
            c.variable
                ? std::map<std::string, std::string, std::less<>>{{"WRENLO_ENABLE_LR_DIRECT", ""}}
                : std::map<std::string, std::string, std::less<>>{};
        // The lookup is passed in, so the result does not depend on the environment the tests are
        // started in.
        const auto settings = server::load_server_settings(
            *db.conn, "prod", [&env](std::string_view name) -> std::optional<std::string> {
                auto it = env.find(name);
                if (it == env.end()) return std::nullopt;
                return it->second;
            });
        EXPECT_EQ(settings.lr_direct_analysis, c.on) << c.name;
    }
}

} // namespace
