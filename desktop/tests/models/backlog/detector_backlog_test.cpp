// Photos stored while no detector is loaded: they wait (no analysis stamp, never "without
// animals") and are analysed once the detector loads.
#include "desktop/tests/sources/sources_fixture.hpp"

#include <gtest/gtest.h>

namespace detector_backlog_test {

using sources_fixture::Sources;
namespace fs = std::filesystem;

/// A folder "Photos" of `n` generated photos, added and scanned without a detector.
fs::path scan_without_detector(Sources& f, int n) {
    const fs::path root = f.dir() / "Photos";
    for (int k = 0; k < n; ++k) Sources::jpeg(root / ("p" + std::to_string(k) + ".jpg"));
    EXPECT_EQ(f.post_json("/source/add", {{"path", root.string()}})["ok"], true);
    EXPECT_TRUE(f.settle());
    return root;
}

} // namespace detector_backlog_test

using namespace detector_backlog_test;

TEST(DetectorBacklog, AFolderScannedWithoutADetectorWaitsAndIsNotWithoutAnimals) {
    Sources f;
    scan_without_detector(f, 4);
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM images WHERE catalog = 'Photos'"), 4);
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM images WHERE analyzed_at IS NOT NULL"), 0);
    const auto stats = f.get_json("/stats");
    EXPECT_EQ(stats["modelReady"], false);
    EXPECT_EQ(stats["analyzed"], 4);
    EXPECT_EQ(stats["waiting"], 4);
    EXPECT_EQ(stats["withoutAnimals"], 0);
    // The analysis report counts none of them as analysed.
    const auto report = f.get_json("/source/report?catalog=Photos");
    EXPECT_EQ(report["analyzed"], 0);
}
