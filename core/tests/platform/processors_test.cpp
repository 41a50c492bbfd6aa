// Usable processors: the affinity mask of a narrowed child, the quota texts of cgroup v2 and the
// cgroup line of /proc/self/cgroup.
#include "core/platform/processors.hpp"
#include "core/tests/support/pinned_child.hpp"
#include "core/tests/support/test_support.hpp"

#include <gtest/gtest.h>

namespace {

// Checks the sources that limit the processor count: the affinity mask, seen from a child pinned
// to one or two processors, and the cgroup v2 quota. The quota is tested in steps: parsing a
// cpu.max text, finding the lowest quota along a cgroup's path under a fake mount, and picking
// that path out of the /proc/self/cgroup text.
TEST(UsableProcessors, FollowTheAffinityMask) {
    if (platform::usable_processors().value_or(0) < 2) GTEST_SKIP() << "fewer than 2 processors";
    const auto seen = testing_support::text_from_pinned_child(2, [] {
        // The child hands its answer back as text, and "unknown" keeps a failed count from passing
        // as a number.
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

// The quota is divided by the period and rounded up, with at least one processor: 150000 over
// 100000 is 1.5 and gives 2, and 0 still gives 1. "max", a zero period, a missing period and a
// negative or fractional quota give no limit.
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

// A quota set on a parent limits its children; the lowest along the path counts.
TEST(UsableProcessors, CgroupQuotaOfTheCgroupAndItsParents) {
    testing_support::TempDir mount;
    const auto quota = [&](const std::string& dir, const std::string& text) {
        std::filesystem::create_directories(mount / dir);
        testing_support::write_file(mount / dir / "cpu.max", text);
    };
    quota("user.slice", "max 100000\n");
    quota("user.slice/app", "250000 100000\n");
    // This cgroup has no cpu.max of its own, so its limit comes from the parent: 2.5 processors,
    // rounded up to 3.
    std::filesystem::create_directories(mount / "user.slice/app/worker");
    quota("limited", "150000 100000\n");
    // Its own quota allows 8 processors, but the parent's 1.5 is lower, so the expected answer is
    // 2.
    quota("limited/roomy", "800000 100000\n");
    quota("open", "max 100000\n");
    struct Case {
        const char* path;
        std::optional<unsigned> processors;
    };
    static const Case cases[] = {
        {"/user.slice/app/worker", 3},     {"/user.slice/app", 3},
        {"/user.slice", std::nullopt},     {"/limited/roomy", 2},
        {"/open", std::nullopt},           {"/", std::nullopt},
        {"/missing/cgroup", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::cgroup_cpu_quota(mount.path().string(), c.path), c.processors)
            << c.path;
    // Written only after the loop, because a quota on the root applies to the cgroups below it and
    // would change the expected values above. "/limited/roomy" now drops from 2 to 1.
    quota("", "100000 100000\n"); // a quota on the mount's own root (a container's cgroup)
    EXPECT_EQ(platform::cgroup_cpu_quota(mount.path().string(), "/limited/roomy"), 1u);
}

// Only the line that starts with "0::" names the v2 cgroup, wherever it stands in the text. With
// v1 lines alone there is no path, and "0::/" yields the root even without a newline.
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
