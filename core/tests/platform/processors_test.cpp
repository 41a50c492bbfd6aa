// Usable processors: the affinity mask of a narrowed child, the quota texts of cgroup v2 and the
// cgroup line of /proc/self/cgroup.
#include "core/platform/processors.hpp"
#include "core/tests/support/pinned_child.hpp"

#include <gtest/gtest.h>

namespace {

TEST(UsableProcessors, FollowTheAffinityMask) {
    if (platform::usable_processors().value_or(0) < 2) GTEST_SKIP() << "fewer than 2 processors";
    const auto seen = testing_support::text_from_pinned_child(2, [] {
        const auto n = platform::usable_processors();
        return n ? std::to_string(*n) : std::string("unknown");
    });
    ASSERT_TRUE(seen);
    EXPECT_EQ(*seen, "2");
    const auto one = testing_support::text_from_pinned_child(
        1, [] { return std::to_string(platform::usable_processors().value_or(0)); });
    ASSERT_TRUE(one);
    EXPECT_EQ(*one, "1");
}

TEST(UsableProcessors, CpuMaxQuota) {
    struct Case {
        const char* text;
        std::optional<unsigned> processors;
    };
    static const Case cases[] = {
        {"max 100000", std::nullopt},
        {"max 100000\n", std::nullopt},
        {"150000 100000", 2},
        {"150000 100000\n", 2},
        {"50000 100000", 1},
        {"200000 100000\n", 2},
        {"1 100000", 1},
        {"0 100000", 1},
        {"800000 100000", 8},
        {"100000 0", std::nullopt},
        {"", std::nullopt},
        {"150000", std::nullopt},
        {"-5 100000", std::nullopt},
        {"1.5 100000", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::cpu_max_processors(c.text), c.processors) << '"' << c.text << '"';
}

TEST(UsableProcessors, CgroupV2PathOfProcCgroup) {
    struct Case {
        const char* text;
        std::optional<std::string> path;
    };
    static const Case cases[] = {
        {"0::/user.slice/user-1000.slice/session-2.scope\n",
         "/user.slice/user-1000.slice/session-2.scope"},
        {"4:memory:/docker/abc\n1:cpu:/\n0::/system.slice/app.service\n",
         "/system.slice/app.service"},
        {"0::/", "/"},
        {"4:memory:/docker/abc\n1:cpu:/\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::cgroup_v2_path(c.text), c.path) << c.text;
}

} // namespace
