// Whole-file locks: exclusive between open files, released with the holder, never truncating.
#include "core/platform/file_lock.hpp"
#include "core/tests/support/test_support.hpp"

#include <gtest/gtest.h>

namespace {

// Opens one lock file through two handles and checks that the second cannot lock it while the
// first, or the object it was moved into, holds the lock. A further test opens a path whose folder
// is missing and expects an io error that names it.
TEST(FileLock, ExcludesOtherHoldersUntilReleased) {
    testing_support::TempDir dir;
    const auto path = dir / "startup.lock";
    testing_support::write_file(path, "kept");
    auto first = platform::LockFile::open(path);
    auto second = platform::LockFile::open(path);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->try_lock(), true);
    EXPECT_EQ(second->try_lock(), false);
    EXPECT_FALSE(second->locked());
    {
        // The lock now belongs to moved and is released when this block ends, which lets the
        // lock() call below succeed.
        platform::LockFile moved = std::move(*first);
        EXPECT_TRUE(moved.locked());
        EXPECT_EQ(second->try_lock(), false) << "moving the holder keeps the lock";
    }
    EXPECT_TRUE(second->lock());
    EXPECT_TRUE(second->locked());
    EXPECT_EQ(testing_support::read_file(path), "kept") << "opening never truncates";
}

TEST(FileLock, OpenFailureNamesThePath) {
    testing_support::TempDir dir;
    auto file = platform::LockFile::open(dir / "missing" / "startup.lock");
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error().code, Errc::io);
    EXPECT_NE(file.error().message.find("missing/startup.lock"), std::string::npos);
}

} // namespace
