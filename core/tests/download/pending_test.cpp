// Placement of parked ".pending" model files.
#include "core/download/pending.hpp"

#include "core/tests/support/scoped_env.hpp"
#include "core/tests/support/test_support.hpp"

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::write_file;

TEST(ApplyPending, PlacesParkedFilesInOrder) {
    testing_support::TempDir state;
    testing_support::ScopedEnv env;
    // Pointing the state home at a temporary folder keeps whatever is resolved through it out of
    // the user's real state.
    env.set("XDG_STATE_HOME", state.path().string());
    testing_support::TempDir models;
    EXPECT_EQ(download::apply_pending(models.path()), 0u);
    EXPECT_EQ(download::apply_pending(models / "missing"), 0u);

    // The three parked files meet three kinds of target: b.usearch replaces a file, a.onnx has no
    // predecessor, and pack replaces a folder that is not empty.
    write_file(models / "b.usearch", "old");
    write_file(models / "b.usearch.pending", "new b");
    write_file(models / "a.onnx.pending", "new a");
    fs::create_directory(models / "pack");
    write_file(models / "pack" / "inner", "old folder");
    write_file(models / "pack.pending", "now a file");
    fs::create_directory(models / "dir.pending"); // folders are not parked files
    write_file(models / "x.PENDING", "case matters");

    const auto parked = download::pending_in(models.path());
    ASSERT_EQ(parked.size(), 3u);
    // The list is sorted by name, not by creation: b was written first, yet a comes first.
    EXPECT_EQ(parked[0].filename(), "a.onnx.pending");
    EXPECT_EQ(parked[2].filename(), "pack.pending");

    // The count is of files placed. Placing removes the ".pending" name, so the repeat call at the
    // end finds nothing and returns 0.
    EXPECT_EQ(download::apply_pending(models.path()), 3u);
    EXPECT_EQ(read_file(models / "a.onnx"), "new a");
    EXPECT_EQ(read_file(models / "b.usearch"), "new b");
    EXPECT_EQ(read_file(models / "pack"), "now a file");
    EXPECT_FALSE(fs::exists(models / "b.usearch.pending"));
    EXPECT_TRUE(fs::exists(models / "dir.pending"));
    EXPECT_TRUE(fs::exists(models / "x.PENDING"));
    EXPECT_EQ(download::apply_pending(models.path()), 0u);
}

} // namespace
