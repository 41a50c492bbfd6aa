// A photo in a wide-gamut space is converted to sRGB after it is shrunk: its analysis image stays
// within a level, block for block, of the whole frame converted by another program.
#include "core/image_source/codecs.hpp"
#include "core/image_source/colour_space.hpp"
#include "core/image_source/decode.hpp"
#include "core/tests/support/requirements.hpp"
#include "core/tests/tools/icc_fixtures.hpp"
#include "core/tests/tools/image_fixtures.hpp"

#include <gtest/gtest.h>
#include <lcms2.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <string>

namespace colour_at_size_test {

using fixtures::Buf;

/// iptc-mess.jpg (4256 x 2832, Display P3) converted whole to sRGB by Python PIL's ImageCms
/// (perceptual), then averaged over a 16 x 16 grid of blocks: one row of 16 RGB triples in hex
/// per grid row.
constexpr std::array<std::string_view, 16> kReference = {
    "3a56201b3a0b2d51041f40031b36072649082f52131f410429480e33550f2d4d0d325506345708395e081a3502172b02",
    "0512022d4e023158011c3c01203c063359042c500328490a314b1831520a2441083b5d0b3e64082d4f08203d031b3303",
    "030c012b4c022e52022549012543052545012a4c03243f05314c10315207213a0535590a3a610b2a4a062a4b06224002",
    "193104274602315502234701284b032b4f022d51013b5420324e122b4b063254053a5e062f53072a4e042544042b4708",
    "1d38052443022d50042b4f022544032a4c042849043c43192d3a0b3456072e4f07395d072f5205284a08284608264306",
    "142d04203c012e5104284b02223f042b4a06273817373e2f0709052a4a062f4f0a2944092e4f062643061e3706203808",
    "0e23040f1f012741031c3303182b0532421f4a43428a8586261f20364f1d24321b2d26051c20053231182e3e0922260e",
    "4439311d1f1d16211d121a141e231446463d635d5760575467677a646e745968754a33313d33314d64742f3b41536864",
    "553945373d554c4f645544486d61694f494f78716b615d5f403f4b78819484878e70635c70727ca2b0bc93987e858f6c",
    "80799a72708d79748f79758e9691b39e95b179747062564d3b37387b797d74747392887ba8a3b5d3d7daacb196747b53",
    "787596726d8c7772906b6884ada5cbaaa3be7e77705043394f48405f5a53545d65b3aeada2a1b798a8b9728086757d62",
    "898fb69792b7958fb39c99bca6a2bf868284a7a6ba999cac777d868682796c737b94959a9ea1b074879861768e99a2aa",
    "ada392b6ad9bbfb6a5c3b9a89b9384b6ac9ac8bdabcabfacc4b9a6918879bcb29fc7bca9c5bba8c1b8a5b5ad9baba291",
    "b5ab97c1b7a5c6bdaac1b6a3978e7fb5aa96c2b6a2b9ab969c8e799f927ba79c89a29a899f9788a19b8ca19a8a9c9383",
    "a39884b6ab97bfb4a1b3a895cac0afc4b9a8cec5b5cec5b6ccc4b7c7c1b5cbc5bac6bfb3c5beb2bfbaaeb5afa3a9a192",
    "a99d8aaea390b8ad99c1b5a2c8bcaabeb29fc2b7a4c6bba8c6baa7cbc1aec7bdabcdc3b2c9c0afc4bcabc1baabb1a99a",
};

/// The RGBA picture averaged over a 16 x 16 grid, each block spanning the same share of the
/// frame as the reference's.
std::array<std::array<double, 3>, 256> grid_means(const image_source::RgbaImage& image) {
    std::array<std::array<double, 3>, 256> out{};
    const std::uint32_t w = image.width, h = image.height;
    for (std::uint32_t by = 0; by < 16; ++by)
        for (std::uint32_t bx = 0; bx < 16; ++bx) {
            const std::uint32_t x0 = bx * w / 16, x1 = (bx + 1) * w / 16;
            const std::uint32_t y0 = by * h / 16, y1 = (by + 1) * h / 16;
            std::array<double, 3> sum{};
            for (std::uint32_t y = y0; y < y1; ++y)
                for (std::uint32_t x = x0; x < x1; ++x)
                    for (int c = 0; c < 3; ++c)
                        sum[c] += image.rgba[(std::size_t(y) * w + x) * 4 + std::size_t(c)];
            const double n = double(x1 - x0) * (y1 - y0);
            for (int c = 0; c < 3; ++c) out[by * 16 + bx][c] = sum[c] / n;
        }
    return out;
}

/// Mean absolute difference, in levels, of the picture's grid from the reference's.
double from_reference(const image_source::RgbaImage& image) {
    const auto means = grid_means(image);
    double sum = 0;
    for (std::size_t b = 0; b < 256; ++b)
        for (std::size_t c = 0; c < 3; ++c) {
            const std::string_view row = kReference[b / 16];
            const int want = std::stoi(std::string(row.substr((b % 16) * 6 + c * 2, 2)), nullptr, 16);
            sum += std::abs(means[b][c] - want);
        }
    return sum / 768;
}

Buf as_shot(const Buf& jpeg) { return jpeg; }

/// The JPEG's own pixels, unconverted, as an uncompressed TIFF carrying the same profile.
Buf tiff_of_its_pixels(const Buf& jpeg) {
    auto decoded = image_source::codecs::decode_jpeg(jpeg, image_source::codecs::kLimit512M, 0);
    auto icc = image_source::jpeg_icc_profile(jpeg);
    if (!decoded || !icc) return {};
    const auto& img = decoded->image;
    fixtures::Tiff t =
        fixtures::rgb_tiff(img.width, img.height, Buf(img.pixels.begin(), img.pixels.end()));
    t.bytes(fixtures::Tiff::kRoot, 34675, 7, *icc);
    return t.build();
}

TEST(ColourAtSize, AShrunkWideGamutPhotoMatchesTheWholeFrameConverted) {
    const char* relative = "photos/iptc-mess.jpg";
    WRENLO_REQUIRE(testing_support::missing_testdata(relative));
    const std::string file = testing_support::read_file(testing_support::testdata_dir() / relative);
    const Buf jpeg(file.begin(), file.end());
    struct Case {
        const char* name;
        Buf (*make)(const Buf&);
    };
    static const Case cases[] = {{"photo.jpg", as_shot}, {"photo.tif", tiff_of_its_pixels}};
    for (const Case& c : cases) {
        const Buf bytes = c.make(jpeg);
        ASSERT_FALSE(bytes.empty()) << c.name;
        auto image = image_source::decode_image_bytes(bytes, c.name);
        ASSERT_TRUE(image) << c.name;
        EXPECT_EQ(image->width, 1600u) << c.name;
        EXPECT_EQ(image->height, 1065u) << c.name;
        EXPECT_LE(from_reference(*image), 1.0) << c.name;
    }
    // Unconverted, the same picture is several levels away: the grid tells them apart.
    auto plain = image_source::codecs::decode_jpeg(jpeg, image_source::codecs::kLimit512M, 1600,
                                                   image_source::codecs::JpegLayout::OpaqueRgba);
    ASSERT_TRUE(plain);
    EXPECT_GT(from_reference({plain->image.width, plain->image.height, plain->image.pixels}), 2.0);
}

/// RGBA pixels converted to sRGB by Little CMS's own transform from `icc`.
Buf library_converted(Buf rgba, const Buf& icc) {
    cmsHPROFILE from = cmsOpenProfileFromMem(icc.data(), cmsUInt32Number(icc.size()));
    cmsHPROFILE to = cmsCreate_sRGBProfile();
    cmsHTRANSFORM t = cmsCreateTransform(from, TYPE_RGBA_8, to, TYPE_RGBA_8, INTENT_PERCEPTUAL,
                                         cmsFLAGS_COPY_ALPHA);
    cmsDoTransform(t, rgba.data(), rgba.data(), cmsUInt32Number(rgba.size() / 4));
    cmsDeleteTransform(t);
    cmsCloseProfile(to);
    cmsCloseProfile(from);
    return rgba;
}

TEST(ColourAtSize, MatrixProfilesConvertAsTheLibraryDoes) {
    // Every 15th level of each channel, and the grey ramp, with alpha left as it is.
    Buf rgba;
    for (int r = 0; r < 256; r += 15)
        for (int g = 0; g < 256; g += 15)
            for (int b = 0; b < 256; b += 15)
                rgba.insert(rgba.end(), {std::uint8_t(r), std::uint8_t(g), std::uint8_t(b), 77});
    for (int v = 0; v < 256; ++v)
        rgba.insert(rgba.end(), {std::uint8_t(v), std::uint8_t(v), std::uint8_t(v), 255});
    struct Case {
        const char* name;
        cmsHPROFILE (*make)();
    };
    static const Case cases[] = {{"Display P3", fixtures::display_p3_reference},
                                 {"Adobe RGB (1998)", fixtures::adobe_rgb_reference}};
    for (const Case& c : cases) {
        const Buf icc = fixtures::saved_profile(c.make());
        const Buf want = library_converted(rgba, icc);
        image_source::Image image{std::uint32_t(rgba.size() / 4), 1, 4,
                                  common::PixelBytes(rgba.begin(), rgba.end())};
        ASSERT_TRUE(image_source::icc_to_srgb(image, icc)) << c.name;
        int most = 0;
        for (std::size_t i = 0; i < want.size(); ++i)
            most = std::max(most, std::abs(int(image.pixels[i]) - int(want[i])));
        EXPECT_LE(most, 1) << c.name;
        EXPECT_EQ(image.pixels[3], 77) << c.name;
    }
}

} // namespace colour_at_size_test
