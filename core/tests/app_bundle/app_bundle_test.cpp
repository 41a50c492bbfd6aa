// Launch path rules and the "app-path.txt" record.
#include "core/app_bundle/app_bundle.hpp"
#include "core/tests/support/test_support.hpp"

#include <gtest/gtest.h>

namespace {

using testing_support::TempDir;

// Checks how an executable path is turned into the path used for launching, and how that path is
// stored in "app-path.txt". The stored file is rewritten only when the path changes, and a failed
// write comes back as an error value.
TEST(AppBundle, PathRules) {
    struct Case {
        std::string exe;
        std::optional<std::string> bundle, launch;
    };
    // With nested bundles the innermost one wins. The "\\?\" prefix of Windows paths is stripped,
    // and a relative or empty path has no launch path.
    static const Case cases[] = {
        {"/Applications/Wrenlo.app/Contents/MacOS/Wrenlo", "/Applications/Wrenlo.app",
         "/Applications/Wrenlo.app"},
        {"/a/X.app/Contents/MacOS/b/Y.app/Contents/MacOS/w", "/a/X.app/Contents/MacOS/b/Y.app",
         "/a/X.app/Contents/MacOS/b/Y.app"},
        {"\\\\?\\C:\\Program Files\\Wrenlo\\WRENLO.EXE", std::nullopt,
         "C:\\Program Files\\Wrenlo\\WRENLO.EXE"},
        {"C:\\Wrenlo\\wrenlo.exe", std::nullopt, "C:\\Wrenlo\\wrenlo.exe"},
        {"/opt/wrenlo/bin/wrenlo", std::nullopt, "/opt/wrenlo/bin/wrenlo"},
        {"bin/wrenlo", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(app_bundle::bundle_path_of(c.exe), c.bundle) << c.exe;
        EXPECT_EQ(app_bundle::launch_path_of(c.exe), c.launch) << c.exe;
    }
}

TEST(AppBundle, RecordsOnlyChanges) {
    TempDir dir;
    const auto folder = dir / "support" / "io.vuda.Wrenlo";
    const auto file = folder / "app-path.txt";
    // Without a launch path there is nothing to record, so not even the folder is created.
    EXPECT_EQ(app_bundle::record_launch_path(folder, "relative/wrenlo"), false);
    EXPECT_FALSE(std::filesystem::exists(folder));

    EXPECT_EQ(app_bundle::record_launch_path(folder, "/opt/wrenlo/bin/wrenlo"), true);
    EXPECT_EQ(testing_support::read_file(file), "/opt/wrenlo/bin/wrenlo");
    auto written = std::filesystem::last_write_time(file);
    EXPECT_EQ(app_bundle::record_launch_path(folder, "/opt/wrenlo/bin/wrenlo"), false);
    // The return value alone would not prove that the file was left alone; the unchanged
    // modification time does.
    EXPECT_EQ(std::filesystem::last_write_time(file), written);
    EXPECT_EQ(app_bundle::record_launch_path(folder, "/usr/bin/wrenlo"), true);
    EXPECT_EQ(testing_support::read_file(file), "/usr/bin/wrenlo");
}

TEST(AppBundle, FailureIsReturned) {
    TempDir dir;
    testing_support::write_file(dir / "file", "");
    auto recorded = app_bundle::record_launch_path(dir / "file" / "sub", "/usr/bin/wrenlo");
    // This tests whether a result is held, not the bool inside it. A regular file stands where a
    // parent folder is needed, so the folder cannot be created.
    ASSERT_FALSE(recorded);
    EXPECT_EQ(recorded.error().code, Errc::io);
}

} // namespace
