// A photo in a wide-gamut space is converted to sRGB after it is shrunk: its analysis image stays
// within a level, block for block, of the whole frame converted by another program.
#include "core/image_source/codecs.hpp"
#include "core/image_source/colour_space.hpp"
#include "core/image_source/decode.hpp"
#include "core/tests/support/requirements.hpp"
#include "core/tests/tools/icc_fixtures.hpp"
#include "core/tests/tools/p3_photo_reference.hpp"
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
        EXPECT_LE(fixtures::from_p3_reference(image->rgba, image->width, image->height), 1.0)
            << c.name;
    }
    // Unconverted, the same picture is several levels away: the grid tells them apart.
    auto plain = image_source::codecs::decode_jpeg(jpeg, image_source::codecs::kLimit512M, 1600,
                                                   image_source::codecs::JpegLayout::OpaqueRgba);
    ASSERT_TRUE(plain);
    EXPECT_GT(fixtures::from_p3_reference(plain->image.pixels, plain->image.width, plain->image.height),
              2.0);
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
