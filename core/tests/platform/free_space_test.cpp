// Free space of an existing folder, and the error for a missing one.
#include "core/platform/free_space.hpp"
#include "core/tests/support/test_support.hpp"

#include <gtest/gtest.h>

namespace {

TEST(FreeSpace, ExistingAndMissingPaths) {
    testing_support::TempDir dir;
    auto space = platform::free_space(dir.path());
    ASSERT_TRUE(space) << space.error().message;
    EXPECT_GT(*space, 0u);
    auto missing = platform::free_space(dir / "none");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, Errc::io);
    EXPECT_NE(missing.error().message.find("none"), std::string::npos);
}

} // namespace
