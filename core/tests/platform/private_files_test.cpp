// Owner-only folders and files: narrowing what an earlier run left readable by others.
#include "core/platform/private_files.hpp"

#include "core/tests/support/test_support.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace {

namespace fs = std::filesystem;

fs::perms mode_of(const fs::path& path) {
    return fs::symlink_status(path).permissions() & fs::perms::mask;
}

TEST(PrivateFiles, NarrowsFolderAndItsFiles) {
    testing_support::TempDir dir;
    const fs::path data = dir.path() / "data";
    fs::create_directories(data / "thumbnails");
    fs::permissions(data, fs::perms(0755));
    for (const char* name : {"wrenlo.duckdb", "wrenlo.duckdb.wal"})
        std::ofstream(data / name) << "x";
    fs::permissions(data / "wrenlo.duckdb", fs::perms(0644));
    fs::permissions(data / "wrenlo.duckdb.wal", fs::perms(0600));

    auto first = platform::make_private(data);
    ASSERT_TRUE(first) << first.error().message;
    EXPECT_EQ(*first, 2u); // the folder and the database; the WAL was private already
    EXPECT_EQ(mode_of(data), fs::perms(0700));
    EXPECT_EQ(mode_of(data / "wrenlo.duckdb"), fs::perms(0600));
    EXPECT_EQ(mode_of(data / "wrenlo.duckdb.wal"), fs::perms(0600));
    // Sub-folders are narrowed only when named: their own files are theirs to narrow.
    EXPECT_NE(mode_of(data / "thumbnails"), fs::perms(0700));

    auto again = platform::make_private(data);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, 0u);
    EXPECT_FALSE(platform::make_private(dir.path() / "missing"));
}

} // namespace
