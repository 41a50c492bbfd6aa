// Private scratch folders: unique, owner-only, gone with their contents when dropped.
#include "core/platform/temp_folder.hpp"

#include "core/tests/support/scoped_env.hpp"
#include "core/tests/support/test_support.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace {

namespace fs = std::filesystem;

TEST(TempFolder, UniqueOwnerOnlyAndRemovedWithItsContents) {
    testing_support::TempDir tmp;
    testing_support::ScopedEnv env;
    // Both folders are made under the test's own directory, so the emptiness check at the end sees
    // whatever they leave behind.
    env.set("TMPDIR", tmp.path().string());

    {
        auto first = platform::TempFolder::create("wrenlo-test-");
        auto second = platform::TempFolder::create("wrenlo-test-");
        ASSERT_TRUE(first) << first.error().message;
        ASSERT_TRUE(second) << second.error().message;
        EXPECT_NE(first->path(), second->path());
        EXPECT_EQ(first->path().parent_path(), tmp.path());
        EXPECT_EQ(fs::symlink_status(first->path()).permissions() & fs::perms::mask,
                  fs::perms(0700));
        fs::create_directories(first->path() / "a" / "b");
        std::ofstream(first->path() / "a" / "b" / "file.jpg") << "x";

        // Copied before the move, because a moved-from TempFolder has an empty path.
        const fs::path kept = first->path();
        {
            // The folder now belongs to `moved`, so it goes at the end of this inner block while
            // `first` is still alive.
            platform::TempFolder moved = std::move(*first);
            EXPECT_TRUE(first->path().empty());
        }
        EXPECT_FALSE(fs::exists(kept));
        EXPECT_TRUE(fs::exists(second->path()));
    }
    EXPECT_TRUE(fs::is_empty(tmp.path()));

    // A missing parent makes create fail; it is not created on the way.
    env.set("TMPDIR", (tmp.path() / "missing").string());
    EXPECT_FALSE(platform::TempFolder::create("wrenlo-test-"));
}

} // namespace
