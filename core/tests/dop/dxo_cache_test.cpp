// PhotoLab's rendering cache: roots, majors, fresh and stale renderings, kinds, case of the uuid.
#include "core/dxo_cache/dxo_cache.hpp"

#include "core/tests/support/test_support.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace dxo_cache_test {

using std::chrono::sys_days;
using namespace std::chrono_literals;

// Writes a rendering file last written at `when` (UTC).
void rendering(const std::filesystem::path& path, std::chrono::system_clock::time_point when,
               const std::string& bytes = "x") {
    // The folders must exist before the file can be written, and the time is set last because
    // writing the bytes would replace it with the current time.
    std::filesystem::create_directories(path.parent_path());
    testing_support::write_file(path, bytes);
    // The file clock may count from another epoch than the system clock, so the time is converted
    // rather than passed on as a raw count.
    std::filesystem::last_write_time(
        path, std::chrono::file_clock::from_sys(when));
}

const auto kEdit = sys_days(std::chrono::year(2024) / 5 / 1) + 10h; // 2024-05-01T10:00:00Z

// The default `modified` is the same instant as kEdit, so a rendering written at kEdit + 5s is
// five seconds newer than the edit. Change one and the other must follow.
dop::DopVariant variant(std::string uuid = "ab12-cd", std::string modified = "2024-05-01T10:00:00Z") {
    dop::DopVariant v;
    v.uuid = std::move(uuid);
    v.modified = std::move(modified);
    return v;
}

TEST(DxoCache, MajorOfName) {
    EXPECT_EQ(dxo_cache::major_of_name("/x/DxO PhotoLab 7"), 7u);
    EXPECT_EQ(dxo_cache::major_of_name("/x/com.dxo.PhotoLab7"), 7u);
    // The last folder name has no number, so the major is taken from the folder above it.
    EXPECT_EQ(dxo_cache::major_of_name("/x/DxO PhotoLab 7/Cache"), 7u);
    EXPECT_EQ(dxo_cache::major_of_name("/x/PhotoLab"), std::nullopt);
    // 99999999999 does not fit in a 32-bit unsigned number; the result is no major, not a wrapped
    // one.
    EXPECT_EQ(dxo_cache::major_of_name("/x/PhotoLab99999999999"), std::nullopt);
}

TEST(DxoCache, Roots) {
    testing_support::TempDir dir;
    // Listed roots are taken as they are, in order, existing or not.
    auto listed = dxo_cache::roots_in("/nowhere/a:/nowhere/b 6", std::nullopt, std::nullopt);
    // The list is split at the colon and not at the space, so "/nowhere/b 6" stays one path and
    // yields major 6.
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].path, "/nowhere/a");
    EXPECT_EQ(listed[1].major, 6u);

    const auto state = dir / "state";
    // "Other 9" also ends in a number but must not turn up among the roots, so the folder name
    // counts and not just its number. The folders are created in rising order while the result is
    // expected in falling order.
    for (const char* name : {"DxO PhotoLab 6/Cache", "DxO PhotoLab 7/Cache", "Other 9"})
        std::filesystem::create_directories(state / "DxO" / name);
    std::filesystem::create_directories(dir / "home/Library/Caches/com.dxo.PhotoLab5");
    // With an empty list the search falls back to the home and state folders given here.
    auto found = dxo_cache::roots_in("", (dir / "home").string(), state.string());
    std::vector<std::filesystem::path> paths;
    for (const auto& r : found)
        paths.push_back(r.path);
    // Higher majors come first, and within one version the inner Cache folder comes before the
    // folder holding it. The home Library folder closes the list.
    EXPECT_EQ(paths, (std::vector<std::filesystem::path>{
                         state / "DxO/DxO PhotoLab 7/Cache", state / "DxO/DxO PhotoLab 7",
                         state / "DxO/DxO PhotoLab 6/Cache", state / "DxO/DxO PhotoLab 6",
                         dir / "home/Library/Caches/com.dxo.PhotoLab5"}));
}

TEST(DxoCache, FreshStaleAndKinds) {
    struct Case {
        const char* name;
        std::chrono::system_clock::time_point written;
        const char* kind;
        std::string modified;
        bool found;
        bool fresh;
        bool thumbnail;
    };
    // The first two rows bracket the tolerance: a rendering 1.5 s older than the edit still counts
    // as fresh, one 3 s older does not. In the third row the offset time must not be read as 10:00
    // UTC, since the rendering, written at 09:00, would then be stale. A stale rendering is still
    // found, but a folder of another kind is not searched.
    const std::vector<Case> cases = {
        {"just before the edit", kEdit - 1500ms, "previews", "2024-05-01T10:00:00Z", true, true,
         false},
        {"three seconds before", kEdit - 3s, "Previews", "2024-05-01T10:00:00Z", true, false, false},
        {"offset time: no edit time", kEdit - 1h, "previews", "2024-05-01T10:00:00+02:00", true,
         true, false},
        {"thumbnail only", kEdit + 1s, "thumbnails", "2024-05-01T10:00:00.250", true, true, true},
        {"another kind folder", kEdit, "other", "2024-05-01T10:00:00Z", false, false, false},
    };
    for (const auto& c : cases) {
        testing_support::TempDir dir;
        // The variant's uuid is in lower case, the file name in upper case and the extension in
        // lower case, so a match shows that case is ignored.
        rendering(dir / c.kind / "a" / "b" / "AB12-CD-17.opentry", c.written);
        auto match = dxo_cache::find_preview(variant("ab12-cd", c.modified), std::nullopt,
                                             {dxo_cache::CacheRoot::from_path(dir.path())});
        ASSERT_EQ(match.has_value(), c.found) << c.name;
        // The case that expects no match ends here, as there is nothing to look into.
        if (!match) continue;
        EXPECT_EQ(match->fresh, c.fresh) << c.name;
        EXPECT_EQ(match->preview.thumbnail, c.thumbnail) << c.name;
    }
}

TEST(DxoCache, NewestRenderingAndPhotoMajorFirst) {
    testing_support::TempDir dir;
    const auto six = dir / "DxO PhotoLab 6";
    const auto seven = dir / "DxO PhotoLab 7";
    rendering(six / "previews/a/b/AB12-CD-1.OPENTRY", kEdit + 5s);
    rendering(seven / "previews/a/b/AB12-CD-1.OPENTRY", kEdit + 5s, "older");
    rendering(seven / "previews/a/b/AB12-CD-2.OPENTRY", kEdit + 9s, "newer");
    // Version 7 stands first in the list, so it wins when no major is asked for. Its two
    // renderings are then told apart by their write times, and the one at +9 s beats the one at +5
    // s.
    const std::vector roots{dxo_cache::CacheRoot::from_path(seven),
                            dxo_cache::CacheRoot::from_path(six)};

    auto match = dxo_cache::find_preview(variant(), std::nullopt, roots);
    ASSERT_TRUE(match);
    EXPECT_EQ(match->preview.path, seven / "previews/a/b/AB12-CD-2.OPENTRY");
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>((kEdit + 9s).time_since_epoch()).count();
    // The signature joins the file name, the size in bytes and the write time in whole seconds.
    // "newer" is five bytes long, hence the 5.
    EXPECT_EQ(match->preview.sig(), "AB12-CD-2.OPENTRY|5|" + std::to_string(seconds));

    // Asking for 6 puts that root first, although version 7 leads the list and holds a newer
    // rendering.
    auto for_six = dxo_cache::find_preview(variant(), 6u, roots);
    ASSERT_TRUE(for_six);
    EXPECT_EQ(for_six->preview.major, 6u);
}

TEST(DxoCache, UuidThatIsNotHexadecimalFindsNothing) {
    testing_support::TempDir dir;
    const auto seven = dir / "DxO PhotoLab 7";
    // What a uuid of dots would reach by walking the cache's own folders.
    rendering(seven / "previews/..-1.OPENTRY", kEdit + 5s);
    // A matching rendering for the valid uuid shares the cache, so the refusals below cannot be
    // put down to an empty cache.
    rendering(seven / "previews/a/b/AB12-CD-1.OPENTRY", kEdit + 5s);
    const std::vector roots{dxo_cache::CacheRoot::from_path(seven)};
    // The renderings lie in folders named after the first two characters of the uuid. For ".."
    // these would be "." and ".", so previews/./. leads back to previews itself, where
    // "..-1.OPENTRY" lies waiting.
    for (const char* uuid : {"..", "a/b", "/etc", "ab12-cd/..", "ab12 cd"})
        EXPECT_FALSE(dxo_cache::find_preview(variant(uuid), std::nullopt, roots)) << uuid;
    EXPECT_TRUE(dxo_cache::find_preview(variant("ab12-CD"), std::nullopt, roots));
}

} // namespace dxo_cache_test
