// The scan worker count: the environment override, the setting, and the automatic count.
#include "desktop/batch/scan_workers.hpp"

#include "core/tests/support/scoped_env.hpp"
#include "desktop/server/server_settings.hpp"

#include <gtest/gtest.h>

// A text must be a number from end to end: "4x" and " 4" give nullopt, not 4, and a lone plus is
// no number.
TEST(ScanWorkers, OverrideText) {
    const std::pair<const char*, std::optional<std::uint32_t>> cases[] = {
        {"4", 4u}, {"+12", 12u}, {"32", 32u}, {"0", std::nullopt}, {"33", std::nullopt},
        {" 4", std::nullopt}, {"4x", std::nullopt}, {"", std::nullopt}, {"+", std::nullopt},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(server::scan_workers_override(text), expected) << text;
}

// The rows fit half the thread count held between 3 and 8: 7 gives 3, 12 gives 6, and 64 stops at
// 8. A count of 0 gets the floor too.
TEST(ScanWorkers, AutomaticCount) {
    const std::pair<unsigned, std::uint32_t> cases[] = {{0, 3}, {2, 3}, {7, 3},
                                                        {8, 4}, {12, 6}, {64, 8}};
    for (const auto& [threads, expected] : cases)
        EXPECT_EQ(server::scan_workers_auto(threads), expected) << threads;
}

TEST(ScanWorkers, EnvironmentBeforeSetting) {
    testing_support::ScopedEnv env;
    server::SCAN_WORKERS_SETTING.store(5);
    env.set("WRENLO_SCAN_WORKERS", "9");
    EXPECT_EQ(server::scan_workers(), 9u);
    // 99 is refused as an override, so the stored 5 applies; it is not cut down to the highest
    // accepted count.
    env.set("WRENLO_SCAN_WORKERS", "99");
    EXPECT_EQ(server::scan_workers(), 5u);
    // The setting is a global that outlives this test, so a 5 left here would reach later tests in
    // the same process.
    server::SCAN_WORKERS_SETTING.store(0);
}
