// Copies of a real photo whose colour meaning comes from a PNG chunk, from what an ICC profile
// holds or from the EXIF colour space: each decodes to the sRGB pixels that meaning gives.
#include "core/image_source/decode.hpp"

#include "core/tests/support/requirements.hpp"
#include "core/tests/tools/icc_fixtures.hpp"

#include <gtest/gtest.h>
#include <lcms2.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <memory>

namespace colour_meaning_test {

namespace fs = std::filesystem;
using Pixels = std::vector<std::uint8_t>;

/// The copies of colour_meaning_fixtures.py, built once per process; `why` says why not.
struct Copies {
    std::unique_ptr<testing_support::TempDir> dir;
    std::string why;
};

/// sRGB's primaries and white with a straight line for its curves, named like sRGB.
std::vector<std::uint8_t> srgb_linear_profile() {
    cmsCIExyY white{0.3127, 0.3290, 1.0};
    const cmsCIExyYTRIPLE primaries{{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}};
    cmsToneCurve* line = cmsBuildGamma(nullptr, 1.0);
    cmsToneCurve* curves[3] = {line, line, line};
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(line);
    cmsMLU* name = cmsMLUalloc(nullptr, 1);
    cmsMLUsetASCII(name, "en", "US", "sRGB linear (gamma 1.0)");
    cmsWriteTag(profile, cmsSigProfileDescriptionTag, name);
    cmsMLUfree(name);
    return fixtures::saved_profile(profile);
}

const Copies& copies() {
    static const Copies built = [] {
        Copies c;
        const auto photos = testing_support::testdata_dir() / "photos";
        if (auto missing = testing_support::missing_path(photos / "Bush-dog.jpg")) {
            c.why = *missing;
            return c;
        }
        if (auto missing = testing_support::missing_tool("exiftool")) {
            c.why = *missing;
            return c;
        }
        c.dir = std::make_unique<testing_support::TempDir>();
        const Pixels icc = srgb_linear_profile();
        testing_support::write_file(c.dir->path() / "srgb-linear.icc",
                                    std::string(icc.begin(), icc.end()));
        const auto script =
            testing_support::source_dir() / "core/tests/tools/colour_meaning_fixtures.py";
        const auto run = testing_support::run_command(
            testing_support::python() + " '" + script.string() + "' '" + c.dir->path().string() +
            "' '" + photos.string() + "' 2>&1");
        if (run.exit_code != 0) c.why = "fixtures not built (python3-pil, python3-numpy): " + run.out;
        return c;
    }();
    return built;
}

/// RGB of the photo at `path`, decoded.
Pixels rgb_at(const fs::path& path) {
    const std::string bytes = testing_support::read_file(path);
    auto image = image_source::decode_image_bytes(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), path);
    EXPECT_TRUE(image) << path;
    if (!image) return {};
    Pixels rgb;
    for (std::size_t i = 0; i + 3 < image->rgba.size(); i += 4)
        rgb.insert(rgb.end(), image->rgba.begin() + std::ptrdiff_t(i),
                   image->rgba.begin() + std::ptrdiff_t(i + 3));
    return rgb;
}

/// RGB of the copy `name`, decoded.
Pixels rgb_of(const std::string& name) {
    return rgb_at(copies().dir->path() / name);
}

/// Mean absolute difference over every sample; 256 when the sizes differ.
double mean_difference(const Pixels& a, const Pixels& b) {
    if (a.size() != b.size() || a.empty()) return 256;
    double sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i) sum += std::abs(int(a[i]) - int(b[i]));
    return sum / double(a.size());
}

/// The 256 x 256 picture averaged down to 32 x 32, one RGB triple per block.
std::vector<std::array<double, 3>> blocks_32(const Pixels& rgb) {
    std::vector<std::array<double, 3>> out(32 * 32, {0, 0, 0});
    if (rgb.size() != 256u * 256 * 3) return {};
    for (std::size_t y = 0; y < 256; ++y)
        for (std::size_t x = 0; x < 256; ++x)
            for (std::size_t c = 0; c < 3; ++c)
                out[(y / 8) * 32 + x / 8][c] += rgb[(y * 256 + x) * 3 + c] / 64.0;
    return out;
}

#define REQUIRE_COPIES() WRENLO_REQUIRE(copies().why.empty() ? std::nullopt : std::optional(copies().why))

TEST(ColourMeaning, SixteenBitPngsMatchTheirTwins) {
    REQUIRE_COPIES();
    struct Case {
        const char* png;
        const char* twin;
    };
    // The same samples: without a chunk, with gAMA 1/2.2 or sRGB they mean sRGB, as the TIFF
    // and the 8-bit PNG do; an iCCP profile is applied to those same values.
    static const Case cases[] = {
        {"png16-plain.png", "tif16-plain.tif"}, {"png16-gama.png", "tif16-plain.tif"},
        {"png16-srgb.png", "tif16-plain.tif"},  {"png16-adobe.png", "tif16-adobe.tif"},
        {"png16-plain.png", "png8-plain.png"},  {"png16-gama.png", "png8-plain.png"},
        {"png16-srgb.png", "png8-plain.png"},   {"png16-gama.png", "png16-plain.png"},
        {"png16-srgb.png", "png16-plain.png"},
    };
    for (const Case& c : cases)
        EXPECT_LE(mean_difference(rgb_of(c.png), rgb_of(c.twin)), 1.0) << c.png << " / " << c.twin;
    EXPECT_GT(mean_difference(rgb_of("tif16-adobe.tif"), rgb_of("tif16-plain.tif")), 2.0)
        << "the profile converts";
}

TEST(ColourMeaning, ProfilesAreJudgedByWhatTheyHold) {
    REQUIRE_COPIES();
    // sRGB primaries with linear curves, named "sRGB linear (gamma 1.0)": converted. Reference
    // measured with vips icc_transform (Pillow's ImageCms agrees within 0.004): channel means
    // of the 32 x 32 picture, then blocks (row, column, R, G, B).
    const std::array<double, 3> means{182.80, 178.49, 175.40};
    struct Block {
        std::size_t row, column;
        double r, g, b;
    };
    static const Block blocks[] = {
        {4, 4, 142.6, 145.4, 134.9},    {8, 24, 178.3, 184.1, 191.2},
        {16, 16, 191.4, 193.8, 198.6},  {24, 8, 204.7, 179.9, 154.6},
        {28, 28, 109.8, 117.4, 114.9},
    };
    const auto small = blocks_32(rgb_of("png8-srgb-linear.png"));
    ASSERT_EQ(small.size(), 32u * 32);
    for (std::size_t c = 0; c < 3; ++c) {
        double sum = 0;
        for (const auto& block : small) sum += block[c];
        EXPECT_NEAR(sum / double(small.size()), means[c], 1.0) << "channel " << c;
    }
    for (const Block& b : blocks) {
        const auto& got = small[b.row * 32 + b.column];
        EXPECT_NEAR(got[0], b.r, 1.0) << b.row << "," << b.column;
        EXPECT_NEAR(got[1], b.g, 1.0) << b.row << "," << b.column;
        EXPECT_NEAR(got[2], b.b, 1.0) << b.row << "," << b.column;
    }

    // Real sRGB profiles (Photoshop's, Canon's, a phone's "built-in") leave the pixels as they
    // are, to the level.
    const Pixels plain = rgb_of("jpeg-plain.jpg");
    for (const char* real : {"jpeg-srgb-broken1.jpg", "jpeg-srgb-f1t.jpg"})
        EXPECT_EQ(mean_difference(rgb_of(real), plain), 0.0) << real;
    EXPECT_EQ(mean_difference(rgb_at(testing_support::testdata_dir() / "photos/Bush-dog.jpg"),
                              plain),
              0.0)
        << "sRGB IEC61966-2.1";
}

TEST(ColourMeaning, AnR03JpegWithoutAProfileIsAdobeRgb) {
    REQUIRE_COPIES();
    // EXIF colour space "Uncalibrated" and interoperability index "R03": the pixels are
    // converted as the same file carrying the real Adobe RGB (1998) profile is.
    const Pixels r03 = rgb_of("jpeg-r03.jpg");
    EXPECT_LE(mean_difference(r03, rgb_of("jpeg-adobe.jpg")), 1.0);
    EXPECT_GT(mean_difference(r03, rgb_of("jpeg-plain.jpg")), 2.0) << "converted";
}

} // namespace colour_meaning_test
