// The stem listing behind `xmp::sidecar_path`: a folder's listing is reused only while the
// folder is unchanged.
#include "core/tests/support/test_support.hpp"
#include "core/xmp/files.hpp"
#include "core/xmp/stem_listing.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <utime.h>

namespace {

/// Sets the folder's times an hour back, so that its listing may be kept.
void settle(const std::filesystem::path& folder) {
    const std::filesystem::file_time_type now = std::filesystem::file_time_type::clock::now();
    std::filesystem::last_write_time(folder, now - std::chrono::hours(1));
}

} // namespace

// A photo added to, or removed from, a folder whose listing was kept is seen at the next
// question: the shared stem changes the sidecar at once.
TEST(XmpStemListing, AKeptListingGivesWayWhenTheFolderChanges) {
    testing_support::TempDir dir;
    const std::filesystem::path folder = dir.path();
    testing_support::write_file(folder / "P.tif", "x");
    testing_support::write_file(folder / "P.xmp", "x");
    testing_support::write_file(folder / "Q.jpg", "x");
    settle(folder);
    EXPECT_EQ(xmp::sidecar_path(folder / "P.tif"), folder / "P.xmp");
    EXPECT_EQ(xmp::stem_photos_in(folder, "P", "P.tif"), std::vector<std::string>{"P.tif"});

    testing_support::write_file(folder / "P.png", "x");
    EXPECT_EQ(xmp::stem_photos_in(folder, "P", "P.tif"),
              (std::vector<std::string>{"P.tif", "P.png"}));
    EXPECT_EQ(xmp::sidecar_path(folder / "P.tif"), folder / "P.tif.xmp");

    settle(folder);
    EXPECT_EQ(xmp::sidecar_path(folder / "P.png"), folder / "P.png.xmp");
    std::filesystem::remove(folder / "P.png");
    EXPECT_EQ(xmp::sidecar_path(folder / "P.tif"), folder / "P.xmp");
    EXPECT_EQ(xmp::stem_photos_in(folder, "Q", "Q.jpg"), std::vector<std::string>{"Q.jpg"});
}
