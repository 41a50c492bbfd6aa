// File systems told apart and where each begins, through the probe a test can give.
#include "core/platform/mount_top.hpp"

#include "core/tests/support/test_support.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace {

namespace fs = std::filesystem;

// Builds a small folder tree and asks where the file system of a path begins, first with a probe
// that pretends "drive" is a mount of its own, then with the kernel's real answer. The probe gives
// each path a mount key, and the top is the highest folder reached upwards with the same key. The
// root path is canonical, so the text comparisons with paths below it are not upset by symbolic
// links.
struct Tree {
    testing_support::TempDir tmp;
    fs::path root = fs::canonical(tmp.path());
    Tree() {
        fs::create_directories(root / "drive" / "trips" / "may");
        std::ofstream(root / "drive" / "trips" / "may" / "a.jpg") << "x";
    }
};

TEST(MountTop, TheFolderWhereTheFileSystemBegins) {
    Tree tree;
    const fs::path drive = tree.root / "drive";
    struct Case {
        const char* what;
        bool drive_mounted;
        fs::path asked;
        std::optional<fs::path> top;
        // Asked of the drive folder in each case, whatever path the case looks up; it depends only
        // on whether the drive is mounted.
        bool drive_is_top;
    };
    const Case cases[] = {
        {"a file on the mounted drive", true, drive / "trips/may/a.jpg", drive, true},
        {"the drive's own folder", true, drive, drive, true},
        {"a folder above the drive", true, tree.root, fs::path("/"), true},
        {"the drive away: its folder is empty and of the system", false, drive / "trips",
         fs::path("/"), false},
        {"a path that is not there", true, drive / "gone", std::nullopt, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Everything is one file system (1) but the drive's folder and below (2) when mounted.
        platform::ScopedMountProbe probe([&](const fs::path& p) -> std::optional<platform::MountKey> {
            std::error_code ec;
            if (!fs::exists(p, ec)) return std::nullopt;
            const auto rel = p.lexically_relative(drive);
            // The drive itself gives "." and "drive/trips" gives "trips", so both count as below;
            // the tree's root gives ".." and does not.
            const bool below = !rel.empty() && *rel.begin() != "..";
            // With the drive away each existing path has key 1, so the search from "drive/trips"
            // goes on up to "/".
            return platform::MountKey{c.drive_mounted && below ? 2u : 1u, false};
        });
        EXPECT_EQ(platform::mount_top_folder(c.asked), c.top);
        EXPECT_EQ(platform::is_mount_top(drive), c.drive_is_top);
        EXPECT_TRUE(platform::is_mount_top("/"));
        EXPECT_FALSE(platform::is_mount_top(drive / "gone"));
    }
}

TEST(MountTop, TheKernelsAnswerHoldsAPathBelowItsTop) {
    Tree tree;
    const auto file = tree.root / "drive" / "trips" / "may" / "a.jpg";
    const auto top = platform::mount_top_folder(file);
    ASSERT_TRUE(top.has_value());
    const auto rel = file.lexically_relative(*top);
    EXPECT_FALSE(rel.empty());
    // A leading ".." would mean that the reported top does not contain the file.
    EXPECT_NE(*rel.begin(), "..");
    EXPECT_TRUE(platform::is_mount_top(*top));
    // No probe is installed in this test, so mount_of must agree with the kernel, and the file and
    // its top must share one mount.
    EXPECT_EQ(platform::mount_of(file), platform::kernel_mount_of(*top));
    EXPECT_FALSE(platform::is_mount_top(tree.root / "drive"));
}

} // namespace
