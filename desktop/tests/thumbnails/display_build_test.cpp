// Display images built on this machine: Lightroom preview levels, photo files, remembered
// previews, PhotoLab fall-back, and the preview coverage of a catalog.
#include "desktop/thumbnails/display_build.hpp"
#include "desktop/thumbnails/dxo_display.hpp"

#include "core/lrcat/safe_lr_id.hpp"
#include "core/tests/support/lrcat_fixture.hpp"
#include "core/tests/support/test_support.hpp"
#include "desktop/thumbnails/thumb_files.hpp"
#include "desktop/thumbnails/thumb_jpeg.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace display_build_test {

namespace fs = std::filesystem;
using testing_support::TempDir;

void write_bytes(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

std::vector<std::uint8_t> read_bytes(const fs::path& path) {
    return server::read_whole_file(path).value_or(std::vector<std::uint8_t>{});
}

fs::path display_of(const fs::path& thumbs, std::string_view lr_id) {
    return server::thumb_path_for(thumbs, lrcat::safe_lr_id(lr_id), true);
}

std::pair<std::uint32_t, std::uint32_t> dims_of(const fs::path& path) {
    return server::jpeg_header_dims(read_bytes(path)).value_or(std::pair{0u, 0u});
}

// The fixture catalog with the photo "G-1" cached at 256, 512, 1024 and 2048 (NULL orientation).
struct Pyramid {
    TempDir dir;
    testing_support::LrcatFixture fx = testing_support::make_lrcat_fixture(dir.path() / "cat");
    fs::path thumbs = dir.path() / "thumbnails";
    Pyramid() {
        testing_support::write_level(fx.previews, "ABCD-1111", "d1", 512, 512, 341);
        testing_support::write_level(fx.previews, "ABCD-1111", "d1", 2048, 2048, 1365);
    }
    server::DisplaySources catalog_only() const { return {{}, {}, {}, fx.catalog.string()}; }
};

TEST(DisplayBuild, LightroomLevelCoveringTheWantedSizeIsCopied) {
    Pyramid p;
    auto built = server::build_local_display(p.catalog_only(), "G-1", 1600, p.thumbs);
    ASSERT_TRUE(built.long_edge);
    EXPECT_EQ(*built.long_edge, 2048u);
    ASSERT_TRUE(built.used_preview);
    const auto level = testing_support::preview_dir(p.fx.previews, "ABCD-1111") / "ABCD-1111-d1_2048";
    EXPECT_EQ(built.used_preview->path, level.string());
    EXPECT_EQ(built.used_preview->orientation, "AB");
    EXPECT_EQ(read_bytes(display_of(p.thumbs, "G-1")), read_bytes(level));

    EXPECT_EQ(server::build_local_display(p.catalog_only(), "G-1", 256, p.thumbs).long_edge, 256u);
    EXPECT_EQ(server::build_local_display(p.catalog_only(), "G-1", 4000, p.thumbs).long_edge, 2048u);
}

TEST(DisplayBuild, TurnedLevelIsDecodedRotatedAndKeptAtItsSize) {
    Pyramid p;
    // "G-2" is cached as a 300 x 200 level with the code "BC".
    auto built = server::build_local_display(p.catalog_only(), "G-2", 1600, p.thumbs);
    ASSERT_TRUE(built.long_edge);
    EXPECT_EQ(*built.long_edge, 300u);
    ASSERT_TRUE(built.used_preview);
    EXPECT_EQ(built.used_preview->orientation, "BC");
    EXPECT_EQ(dims_of(display_of(p.thumbs, "G-2")), (std::pair{200u, 300u}));
}

TEST(DisplayBuild, PhotoFileIsFittedToTheWantedSize) {
    TempDir dir;
    const auto thumbs = dir.path() / "thumbnails";
    struct Case {
        int width, height;
        std::uint32_t long_edge;
        std::pair<std::uint32_t, std::uint32_t> dims;
    } cases[] = {{1000, 800, 1000, {1000, 800}}, {4000, 3000, 1600, {1600, 1200}}};
    for (const auto& c : cases) {
        const auto photo = dir.path() / ("photo" + std::to_string(c.width) + ".jpg");
        write_bytes(photo, fixtures::jpeg(c.width, c.height));
        // A catalog without its previews folder: the Lightroom stage is skipped.
        server::StageLabel stage;
        auto built = server::build_local_display_staged(
            {photo.string(), {}, {}, (dir.path() / "Gone.lrcat").string()}, "fp:1", 1600, thumbs,
            &stage);
        ASSERT_TRUE(built.long_edge) << c.width;
        EXPECT_EQ(*built.long_edge, c.long_edge);
        EXPECT_FALSE(built.used_preview);
        EXPECT_EQ(stage.get(), "original");
        EXPECT_EQ(dims_of(display_of(thumbs, "fp:1")), c.dims) << c.width;
    }
}

TEST(DisplayBuild, RememberedPreviewReportsTheNumberOfItsName) {
    TempDir dir;
    const auto thumbs = dir.path() / "thumbnails";
    struct Case {
        const char* name;
        std::uint32_t long_edge;
    } cases[] = {{"X-d_1024", 1024}, {"X-d_+640", 640}, {"preview.jpg", 0}};
    for (const auto& c : cases) {
        const auto remembered = dir.path() / c.name;
        write_bytes(remembered, fixtures::jpeg(64, 48));
        server::StageLabel stage;
        auto built = server::build_local_display_staged(
            {(dir.path() / "missing.jpg").string(), remembered.string(), {}, {}}, c.name, 1600,
            thumbs, &stage);
        ASSERT_TRUE(built.long_edge) << c.name;
        EXPECT_EQ(*built.long_edge, c.long_edge) << c.name;
        EXPECT_EQ(stage.get(), "cached_preview");
        EXPECT_EQ(read_bytes(display_of(thumbs, c.name)), read_bytes(remembered)) << c.name;
    }
    auto nothing = server::build_local_display({}, "none", 1600, thumbs);
    EXPECT_FALSE(nothing.long_edge);
    EXPECT_FALSE(nothing.used_preview);
}

TEST(DisplayBuild, DecodingByFileKind) {
    // A Photoshop composite one byte short of width x height x 4 gives nothing.
    fixtures::PsdSpec spec;
    spec.width = 4;
    spec.height = 4;
    spec.planes = {fixtures::Buf(16, 200), fixtures::Buf(16, 100), fixtures::Buf(16, 50)};
    auto psd = fixtures::psd(spec);
    auto whole = server::decode_to_display_jpeg(psd, "a.psd", 1600);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->long_edge, 4u);
    psd.pop_back();
    EXPECT_FALSE(server::decode_to_display_jpeg(psd, "a.psd", 1600));

    // Bytes no decoder takes, holding a JPEG, give that JPEG.
    std::vector<std::uint8_t> wrapped = {'j', 'u', 'n', 'k', 0, 1, 2};
    const auto inner = fixtures::jpeg(320, 200);
    wrapped.insert(wrapped.end(), inner.begin(), inner.end());
    wrapped.insert(wrapped.end(), {9, 9, 9});
    auto embedded = server::decode_to_display_jpeg(wrapped, "a.dat", 1600);
    ASSERT_TRUE(embedded);
    EXPECT_EQ(embedded->long_edge, 320u);
    EXPECT_FALSE(server::decode_to_display_jpeg(std::vector<std::uint8_t>{1, 2, 3}, "a.jpg", 1600));
}

TEST(DisplayBuild, PreviewCoverageCountsCachedAgainstCatalogPhotos) {
    Pyramid p;
    auto full = server::preview_coverage(p.fx.catalog);
    ASSERT_TRUE(full);
    EXPECT_GT(full->first, 0u);
    EXPECT_GT(full->second, 0u);
    fs::remove_all(p.fx.previews);
    auto bare = server::preview_coverage(p.fx.catalog);
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->first, 0u);
    EXPECT_EQ(bare->second, full->second);
    EXPECT_FALSE(server::preview_coverage(p.dir.path() / "none.lrcat"));
}

TEST(DxoDisplay, WithoutTheAnalysedRenderingTheThumbnailIsShown) {
    TempDir dir;
    const auto base = dir.path() / "thumbnails";
    const auto photo = dir.path() / "bird.jpg";
    write_bytes(photo, fixtures::jpeg(64, 64));
    auto none = server::build_dxo_display(photo, "sig", {}, 1600, base, "fp:dx");
    EXPECT_FALSE(none.written);
    const auto thumb = fixtures::jpeg(800, 533);
    write_bytes(server::thumb_path_for(base, lrcat::safe_lr_id("fp:dx"), false), thumb);
    auto fallback = server::build_dxo_display(photo, "sig", {}, 1600, base, "fp:dx");
    EXPECT_TRUE(fallback.written);
    EXPECT_EQ(fallback.long_side, 800u);
    EXPECT_EQ(read_bytes(display_of(base, "fp:dx")), thumb);
}

} // namespace display_build_test
