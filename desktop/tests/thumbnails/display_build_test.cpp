// Display images built on this machine: Lightroom preview levels, photo files, remembered
// previews, PhotoLab fall-back, and the preview coverage of a catalog.
#include "desktop/thumbnails/display_build.hpp"
#include "desktop/thumbnails/dxo_display.hpp"

#include "core/image_source/codecs.hpp"
#include "core/lrcat/safe_lr_id.hpp"
#include "core/tests/support/lrcat_fixture.hpp"
#include "core/tests/support/test_support.hpp"
#include "core/tests/tools/icc_fixtures.hpp"
#include "core/tests/tools/p3_photo_reference.hpp"
#include "core/tests/support/requirements.hpp"
#include "desktop/thumbnails/thumb_files.hpp"
#include "desktop/lightroom/lrcat_pixels.hpp"
#include "desktop/thumbnails/thumb_jpeg.hpp"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <array>
#include <cstdlib>
#include <fstream>

namespace display_build_test {

namespace fs = std::filesystem;
using testing_support::TempDir;

// Parent folders are created first, so a test can write a preview level for an id that has no
// folder yet. The stream is a temporary and closes at the end of the statement, so the file is
// complete on return.
void write_bytes(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// An unreadable file gives an empty vector, which then differs from the non-empty bytes a test
// expects.
std::vector<std::uint8_t> read_bytes(const fs::path& path) {
    return server::read_whole_file(path).value_or(std::vector<std::uint8_t>{});
}

// Goes through the same id conversion as the code under test, as ids such as "fp:1" are not used
// as file names directly. The last argument selects the display file; `false` selects the
// thumbnail.
fs::path display_of(const fs::path& thumbs, std::string_view lr_id) {
    return server::thumb_path_for(thumbs, lrcat::safe_lr_id(lr_id), true);
}

// Gives 0 by 0 when the file is missing or has no readable JPEG header, which no expected size
// matches.
std::pair<std::uint32_t, std::uint32_t> dims_of(const fs::path& path) {
    return server::jpeg_header_dims(read_bytes(path)).value_or(std::pair{0u, 0u});
}

// The fixture catalog with the photo "G-1" cached at 256, 512, 1024 and 2048 (NULL orientation).
struct Pyramid {
    // Must stay the first member: the two below build their paths from it, and it is destroyed
    // after them.
    TempDir dir;
    testing_support::LrcatFixture fx = testing_support::make_lrcat_fixture(dir.path() / "cat");
    fs::path thumbs = dir.path() / "thumbnails";
    Pyramid() {
        // Adds the 512 and 2048 levels under the digest the fixture already uses, so they join its
        // other levels of the same photo.
        testing_support::write_level(fx.previews, "ABCD-1111", "d1", 512, 512, 341);
        testing_support::write_level(fx.previews, "ABCD-1111", "d1", 2048, 2048, 1365);
    }
    // Only the catalog is named. With no photo file and no remembered preview, a result can come
    // from the Lightroom levels alone.
    server::DisplaySources catalog_only() const { return {{}, {}, {}, fx.catalog.string()}; }
};

TEST(DisplayBuild, LightroomLevelCoveringTheWantedSizeIsCopied) {
    Pyramid p;
    auto built = server::build_local_display(p.catalog_only(), "G-1", 1600, p.thumbs);
    ASSERT_TRUE(built.long_edge);
    // For 1600 wanted pixels the 1024 level is too small, so the next one up is taken.
    EXPECT_EQ(*built.long_edge, 2048u);
    ASSERT_TRUE(built.used_preview);
    const auto level = testing_support::preview_dir(p.fx.previews, "ABCD-1111") / "ABCD-1111-d1_2048";
    EXPECT_EQ(built.used_preview->path, level.string());
    // The catalog's NULL orientation is reported as "AB", the upright code.
    EXPECT_EQ(built.used_preview->orientation, "AB");
    // Identical bytes show that an upright level is copied and not encoded again.
    EXPECT_EQ(read_bytes(display_of(p.thumbs, "G-1")), read_bytes(level));

    // A level of exactly the wanted size is enough.
    EXPECT_EQ(server::build_local_display(p.catalog_only(), "G-1", 256, p.thumbs).long_edge, 256u);
    // No level reaches 4000, so the largest is used and its real size is reported.
    EXPECT_EQ(server::build_local_display(p.catalog_only(), "G-1", 4000, p.thumbs).long_edge, 2048u);
}

TEST(DisplayBuild, TurnedLevelIsDecodedRotatedAndKeptAtItsSize) {
    Pyramid p;
    // "G-2" is cached as a 300 x 200 level with the code "BC".
    auto built = server::build_local_display(p.catalog_only(), "G-2", 1600, p.thumbs);
    ASSERT_TRUE(built.long_edge);
    // The only level is smaller than the 1600 asked for and is not enlarged.
    EXPECT_EQ(*built.long_edge, 300u);
    ASSERT_TRUE(built.used_preview);
    EXPECT_EQ(built.used_preview->orientation, "BC");
    // The quarter turn swaps 300 x 200 into 200 x 300, so the long edge stays 300. The pixels
    // themselves are turned, and the display file needs no orientation beside it.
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
    // The first photo is already below 1600 and keeps its size. The second is scaled by 1600 /
    // 4000 = 0.4, which makes 4000 x 3000 into 1600 x 1200.
    for (const auto& c : cases) {
        const auto photo = dir.path() / ("photo" + std::to_string(c.width) + ".jpg");
        write_bytes(photo, fixtures::jpeg(c.width, c.height));
        // A catalog without its previews folder: the Lightroom stage is skipped.
        server::StageLabel stage;
        // Both rows use the id "fp:1" and so the same display file. The second build must replace
        // the first, or the size check would still find 1000 x 800.
        auto built = server::build_local_display_staged(
            {photo.string(), {}, {}, (dir.path() / "Gone.lrcat").string()}, "fp:1", 1600, thumbs,
            &stage);
        ASSERT_TRUE(built.long_edge) << c.width;
        EXPECT_EQ(*built.long_edge, c.long_edge);
        // `used_preview` describes a Lightroom level, so it stays empty when the photo file was
        // the source.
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
    // The number after the last underscore is reported, with or without a plus sign. A name
    // without one gives 0, which is still a successful build.
    for (const auto& c : cases) {
        const auto remembered = dir.path() / c.name;
        // The image is really 64 x 48, so a reported 1024 or 640 can only come from the name.
        write_bytes(remembered, fixtures::jpeg(64, 48));
        server::StageLabel stage;
        // The photo path leads nowhere and no catalog is given, which leaves the remembered
        // preview as the only usable source.
        auto built = server::build_local_display_staged(
            {(dir.path() / "missing.jpg").string(), remembered.string(), {}, {}}, c.name, 1600,
            thumbs, &stage);
        ASSERT_TRUE(built.long_edge) << c.name;
        EXPECT_EQ(*built.long_edge, c.long_edge) << c.name;
        EXPECT_EQ(stage.get(), "cached_preview");
        EXPECT_EQ(read_bytes(display_of(thumbs, c.name)), read_bytes(remembered)) << c.name;
    }
    // With no source at all the result is empty, unlike the 0 reported for an unnumbered preview.
    auto nothing = server::build_local_display({}, "none", 1600, thumbs);
    EXPECT_FALSE(nothing.long_edge);
    EXPECT_FALSE(nothing.used_preview);
}

// Eight flat 64 x 64 patches of saturated and neutral colours in a row, as a 4:4:4 JPEG; with
// `icc`, the profile rides in one APP2 segment.
std::vector<std::uint8_t> patches_jpeg(const std::vector<std::uint8_t>& icc = {}) {
    static const std::uint8_t colours[8][3] = {{230, 30, 30}, {30, 200, 40}, {30, 40, 220},
                                               {20, 210, 210}, {210, 30, 200}, {235, 220, 20},
                                               {128, 128, 128}, {225, 170, 140}};
    std::vector<std::uint8_t> rgb(512 * 64 * 3);
    // Each patch is 64 pixels wide, so x / 64 picks the colour: x = 130 falls in patch 2, the blue
    // one.
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 512; ++x)
            for (int c = 0; c < 3; ++c)
                rgb[(y * 512 + x) * 3 + c] = colours[x / 64][c];
    tjhandle tj = tjInitCompress();
    // Left null so that TurboJPEG allocates the buffer. It must be released with tjFree, after the
    // bytes have been copied.
    unsigned char* out = nullptr;
    unsigned long size = 0;
    // Full chroma resolution and high quality keep neighbouring patches from bleeding into each
    // other; a row pitch of 0 means tightly packed rows.
    EXPECT_EQ(tjCompress2(tj, rgb.data(), 512, 0, 64, TJPF_RGB, &out, &size, TJSAMP_444, 98, 0),
              0);
    std::vector<std::uint8_t> jpeg(out, out + size);
    tjFree(out);
    tjDestroy(tj);
    if (!icc.empty()) {
        // The segment marker, followed by two length bytes that are filled in once the size is
        // known.
        std::vector<std::uint8_t> app2 = {0xFF, 0xE2, 0, 0};
        // The explicit length of 14 is needed because the tag contains a zero byte, where a plain
        // string would end. The last two bytes say chunk 1 of 1.
        const std::string tag("ICC_PROFILE\0\x01\x01", 14);
        app2.insert(app2.end(), tag.begin(), tag.end());
        app2.insert(app2.end(), icc.begin(), icc.end());
        // The length is big-endian and counts itself but not the marker. A 560-byte profile makes
        // 4 + 14 + 560 = 578 bytes, so 576 is stored, as 0x02 0x40. One segment holds at most
        // 65535.
        app2[2] = std::uint8_t((app2.size() - 2) >> 8);
        app2[3] = std::uint8_t(app2.size() - 2);
        // Inserted after the two-byte start marker, which has to remain first in the file.
        jpeg.insert(jpeg.begin() + 2, app2.begin(), app2.end());
    }
    return jpeg;
}

using fixtures::adobe_rgb_reference;

// RGBA of a JPEG, as decoded.
common::PixelBytes decoded_rgba(const std::vector<std::uint8_t>& jpeg) {
    auto decoded = image_source::codecs::decode_jpeg(jpeg, image_source::codecs::kLimit512M, 0);
    EXPECT_TRUE(decoded);
    // An empty buffer makes `worst_difference` report 255, so a failed decode also fails the
    // colour check.
    if (!decoded) return {};
    return image_source::to_rgba(std::move(decoded->image)).pixels;
}

// The patches' centre colours of `jpeg` converted from Adobe RGB to sRGB by Little CMS.
std::vector<std::array<int, 3>> reference_centres(const std::vector<std::uint8_t>& jpeg) {
    // Starts from the decoded pixels and not from the colour table, so the loss of the first JPEG
    // encoding is in the reference too and does not count as a conversion error.
    auto rgba = decoded_rgba(jpeg);
    cmsHPROFILE adobe = adobe_rgb_reference();
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHTRANSFORM t = cmsCreateTransform(adobe, TYPE_RGBA_8, srgb, TYPE_RGBA_8,
                                         INTENT_PERCEPTUAL, 0);
    std::vector<std::array<int, 3>> out;
    for (int i = 0; i < 8; ++i) {
        std::uint8_t px[4];
        // Reads one pixel at a patch's centre, away from its edges. For patch 2 that is x = 160, y
        // = 32, at byte (32 * 512 + 160) * 4 = 66176.
        cmsDoTransform(t, &rgba[(32 * 512 + i * 64 + 32) * 4], px, 1);
        out.push_back({px[0], px[1], px[2]});
    }
    // The transform and both profiles are owned here and have to be released by hand.
    cmsDeleteTransform(t);
    cmsCloseProfile(srgb);
    cmsCloseProfile(adobe);
    return out;
}

// The largest channel difference between the patches' centres of a `width` x `height` RGBA image
// of the 512 x 64 patches (at any scale) and `reference`.
int worst_difference(std::span<const std::uint8_t> rgba,
                     const std::vector<std::array<int, 3>>& reference, std::size_t width = 512,
                     std::size_t height = 64) {
    int worst = 0;
    // An empty image, or one whose size does not match its buffer, gets the largest possible
    // difference. No tolerance accepts it, and nothing is read out of bounds.
    if (width == 0 || height == 0 || rgba.size() != width * height * 4) return 255;
    for (std::size_t i = 0; i < 8; ++i) {
        // Scales the centre to the image's real width: patch 3 is sampled at x = 224 in a
        // 512-pixel image and at x = 112 in one of 256.
        const std::size_t x = (i * 64 + 32) * width / 512, y = height / 2;
        for (std::size_t c = 0; c < 3; ++c)
            worst = std::max(worst, std::abs(int(rgba[(y * width + x) * 4 + c]) - reference[i][c]));
    }
    return worst;
}

// Lightroom renders previews in Adobe RGB without an ICC profile; previews.db or the .lrprev
// header names the space. The display file and the analysis frame are both in sRGB, and a preview
// that embeds its profile is converted through it.
TEST(DisplayBuild, AdobeRgbPreviewIsShownAndAnalysedInSrgb) {
    Pyramid p;
    const auto source = patches_jpeg();
    const auto reference = reference_centres(source);
    // Level 2000: the display's and the analysis's choice (at least 2000 and 1600 pixels).
    write_bytes(testing_support::preview_dir(p.fx.previews, "ABCD-1111") / "ABCD-1111-d1_2000",
                source);
    {
        // The block closes the database before the code under test opens it. The row's uuid and
        // digest match those in the level's file name; that is how the colour space reaches the
        // image.
        testing_support::FixtureDb db(p.fx.previews / "previews.db");
        db.exec("CREATE TABLE Pyramid (uuid, digest, colorProfile);"
                "INSERT INTO Pyramid VALUES ('ABCD-1111', 'd1', 'AdobeRGB')");
    }
    // Unconverted, the saturated patches are far from the reference.
    ASSERT_GT(worst_difference(decoded_rgba(source), reference), 10);

    auto built = server::build_local_display(p.catalog_only(), "G-1", 2000, p.thumbs);
    // The file holds only 512 x 64 pixels, so the 2000 comes from the level's name. It also shows
    // that this level was preferred to the larger 2048.
    ASSERT_EQ(built.long_edge, 2000u);
    // The small tolerance covers rounding and the second JPEG encoding, and lies well below the
    // difference of more than 10 found without conversion.
    EXPECT_LE(worst_difference(decoded_rgba(read_bytes(display_of(p.thumbs, "G-1"))), reference),
              3);

    // The analysis reads the preview by its own path, independent of the display file, so its
    // conversion is checked separately.
    auto frame = server::lrcat_acquire_pixels(p.fx.previews, lrcat::PreviewRef{"ABCD-1111", "d1", {}},
                                              std::nullopt, false, false);
    ASSERT_TRUE(frame);
    // The frame may have another size than the source, so its own width and height are passed for
    // placing the centres.
    EXPECT_LE(worst_difference(frame->rgba, reference, frame->width, frame->height), 3);

    // Named only by the .lrprev header: "WXYZ-9" has no Pyramid row.
    std::vector<std::uint8_t> lrprev = {'A', 'g', 'H', 'g', 0, 0, 0, 0x20};
    // The colour space is written in the text before the image. The JPEG follows directly, so the
    // reader has to take both from the one file.
    const std::string header = "pyramid = { colorProfile = \"AdobeRGB\", quality = \"standard\" }";
    lrprev.insert(lrprev.end(), header.begin(), header.end());
    lrprev.insert(lrprev.end(), source.begin(), source.end());
    write_bytes(testing_support::preview_dir(p.fx.previews, "WXYZ-9") / "WXYZ-9-d9.lrprev", lrprev);
    frame = server::lrcat_acquire_pixels(p.fx.previews, lrcat::PreviewRef{"WXYZ-9", "d9", {}},
                                         std::nullopt, false, false);
    ASSERT_TRUE(frame);
    EXPECT_LE(worst_difference(frame->rgba, reference, frame->width, frame->height), 3);

    // An embedded Adobe RGB profile, with nothing else naming the space.
    const std::vector<std::uint8_t> icc = fixtures::saved_profile(adobe_rgb_reference());
    // A plain level file with no database row and no .lrprev header, which leaves the embedded
    // profile as the only way to learn the colour space.
    write_bytes(testing_support::preview_dir(p.fx.previews, "ICCP-1") / "ICCP-1-d_3000",
                patches_jpeg(icc));
    frame = server::lrcat_acquire_pixels(p.fx.previews, lrcat::PreviewRef{"ICCP-1", "d", {}},
                                         std::nullopt, false, false);
    ASSERT_TRUE(frame);
    EXPECT_LE(worst_difference(frame->rgba, reference, frame->width, frame->height), 3);
}

TEST(DisplayBuild, AWideGamutPhotoIsShownInSrgbConvertedAtItsShownSize) {
    const char* relative = "photos/iptc-mess.jpg";
    // The photo is not built into the test, so this comes before the file is read.
    WRENLO_REQUIRE(testing_support::missing_testdata(relative));
    const std::string file = testing_support::read_file(testing_support::testdata_dir() / relative);
    const std::vector<std::uint8_t> bytes(file.begin(), file.end());
    auto shown = server::decode_to_display_jpeg(bytes, "photo.jpg", 1600);
    ASSERT_TRUE(shown);
    // The photo is fitted to the wanted size, so the colours below are judged on the reduced image
    // and not on the original.
    EXPECT_EQ(shown->long_edge, 1600u);
    auto decoded = image_source::codecs::decode_jpeg(shown->bytes, image_source::codecs::kLimit512M,
                                                     0, image_source::codecs::JpegLayout::OpaqueRgba);
    ASSERT_TRUE(decoded);
    // The reference is asked for at the decoded width and height, so scaling and colour conversion
    // are tested together.
    EXPECT_LE(fixtures::from_p3_reference(decoded->image.pixels, decoded->image.width,
                                          decoded->image.height),
              1.0);
}

TEST(DisplayBuild, DecodingByFileKind) {
    // A Photoshop composite one byte short of width x height x 4 gives nothing.
    fixtures::PsdSpec spec;
    spec.width = 4;
    spec.height = 4;
    // Three planes of 16 samples each fill the 4 x 4 image, which is far below 1600 and must not
    // be enlarged.
    spec.planes = {fixtures::Buf(16, 200), fixtures::Buf(16, 100), fixtures::Buf(16, 50)};
    auto psd = fixtures::psd(spec);
    auto whole = server::decode_to_display_jpeg(psd, "a.psd", 1600);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->long_edge, 4u);
    // The same bytes decoded a moment ago, so the missing last byte alone explains the refusal; no
    // partly filled image is returned.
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
    // The .jpg name does not help: three bytes that contain no image give an empty result.
    EXPECT_FALSE(server::decode_to_display_jpeg(std::vector<std::uint8_t>{1, 2, 3}, "a.jpg", 1600));
}

TEST(DisplayBuild, PreviewCoverageCountsCachedAgainstCatalogPhotos) {
    Pyramid p;
    // The pair holds the cached photos first and the catalog's photos second.
    auto full = server::preview_coverage(p.fx.catalog);
    ASSERT_TRUE(full);
    EXPECT_GT(full->first, 0u);
    EXPECT_GT(full->second, 0u);
    // Without the previews folder the coverage is still a valid answer: the cached count falls to
    // 0 and the catalog count is unchanged. Only a missing catalog gives no value.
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
    // There is neither a rendering nor a thumbnail yet, so nothing is written, even though the
    // photo file itself exists.
    auto none = server::build_dxo_display(photo, "sig", {}, 1600, base, "fp:dx");
    EXPECT_FALSE(none.written);
    const auto thumb = fixtures::jpeg(800, 533);
    // Stored at the thumbnail path of the same id, which is where the fall-back looks for it.
    write_bytes(server::thumb_path_for(base, lrcat::safe_lr_id("fp:dx"), false), thumb);
    auto fallback = server::build_dxo_display(photo, "sig", {}, 1600, base, "fp:dx");
    EXPECT_TRUE(fallback.written);
    // The size is the thumbnail's 800, not the photo's 64 or the 1600 asked for.
    EXPECT_EQ(fallback.long_side, 800u);
    // Equal bytes show that the thumbnail is copied as it is, neither enlarged nor encoded again.
    EXPECT_EQ(read_bytes(display_of(base, "fp:dx")), thumb);
}

} // namespace display_build_test
