// Photos carrying an ICC profile are decoded to sRGB once, whatever their container; an sRGB
// profile leaves the pixels as they are.
#include "core/image_source/colour_space.hpp"

#include "core/image_source/decode.hpp"
#include "core/tests/tools/icc_fixtures.hpp"
#include "core/tests/tools/image_fixtures.hpp"

#include <gtest/gtest.h>
#include <lcms2.h>

#include <algorithm>
#include <cstdlib>

namespace photo_profile_test {

using fixtures::Buf;

/// The Little CMS reference: Adobe RGB (1998) RGBA pixels converted to sRGB.
Buf converted(const Buf& rgba) {
    // The transform and both profiles are handles owned by this function and are released below,
    // the transform first.
    cmsHPROFILE from = fixtures::adobe_rgb_reference();
    cmsHPROFILE to = cmsCreate_sRGBProfile();
    // The flag carries alpha across unconverted, since Little CMS transforms the colour channels
    // only.
    cmsHTRANSFORM t = cmsCreateTransform(from, TYPE_RGBA_8, to, TYPE_RGBA_8, INTENT_PERCEPTUAL,
                                         cmsFLAGS_COPY_ALPHA);
    Buf out = rgba;
    // The count is in pixels, not bytes: 307200 bytes of a 320 x 240 image are 76800 pixels.
    // Working in place is possible because both formats take 4 bytes per pixel.
    cmsDoTransform(t, out.data(), out.data(), cmsUInt32Number(out.size() / 4));
    cmsDeleteTransform(t);
    cmsCloseProfile(to);
    cmsCloseProfile(from);
    return out;
}

// The five makers share one signature so that they fit Case::make. An empty `icc` means no profile
// at all, which gives the unconverted baseline for that container.
Buf jpeg_with(const Buf& icc) {
    Buf j = fixtures::jpeg(320, 240);
    return icc.empty() ? j : fixtures::jpeg_with_icc(std::move(j), icc);
}

Buf png_with(const Buf& icc) {
    Buf p = fixtures::png(320, 240, fixtures::pattern_rgb(320, 240), 3);
    return icc.empty() ? p : fixtures::png_with_icc(std::move(p), icc);
}

Buf tiff_with(const Buf& icc) {
    fixtures::Tiff t = fixtures::rgb_tiff(320, 240, fixtures::pattern_rgb(320, 240));
    // Tag 34675 is the ICC profile tag, written as type 7 (undefined bytes).
    if (!icc.empty()) t.bytes(fixtures::Tiff::kRoot, 34675, 7, icc);
    return t.build();
}

Buf webp_with(const Buf& icc) {
    Buf rgba(320 * 240 * 4);
    const Buf rgb = fixtures::pattern_rgb(320, 240);
    // Widens RGB to RGBA with opaque alpha.
    for (std::size_t i = 0; i < 320 * 240; ++i) {
        std::copy_n(&rgb[i * 3], 3, &rgba[i * 4]);
        rgba[i * 4 + 3] = 255;
    }
    const Buf simple = fixtures::webp(320, 240, rgba);
    if (icc.empty()) return simple;
    // The extended form: VP8X (flag: ICC profile), ICCP, then the image chunk.
    auto le = [](Buf& o, std::uint32_t v, int n) {
        for (int i = 0; i < n; ++i) o.push_back(std::uint8_t(v >> (8 * i)));
    };
    Buf body;
    fixtures::append(body, std::string_view("WEBPVP8X", 8));
    // The VP8X payload is 10 bytes: one of flags, three reserved, then three each for width and
    // height.
    le(body, 10, 4);
    body.push_back(0x20);
    le(body, 0, 3);
    // The canvas size is stored minus one, hence 319 and 239 for 320 x 240.
    le(body, 319, 3);
    le(body, 239, 3);
    fixtures::append(body, std::string_view("ICCP", 4));
    le(body, std::uint32_t(icc.size()), 4);
    fixtures::append(body, icc);
    // RIFF chunks start at even offsets. The padding byte is not counted in the chunk's size,
    // which was already written.
    if (icc.size() & 1) body.push_back(0);
    // Drops the simple file's first 12 bytes ("RIFF", size, "WEBP"), as this function writes its
    // own.
    body.insert(body.end(), simple.begin() + 12, simple.end());
    Buf out;
    fixtures::append(out, std::string_view("RIFF", 4));
    // The size covers everything after itself, and `body` already begins with "WEBP".
    le(out, std::uint32_t(body.size()), 4);
    fixtures::append(out, body);
    return out;
}

Buf psd_with(const Buf& icc) {
    fixtures::PsdSpec spec;
    spec.width = 320;
    spec.height = 240;
    const Buf rgb = fixtures::pattern_rgb(320, 240);
    // The spec takes one plane per channel, so the interleaved RGB is pulled apart: plane c holds
    // every third byte, starting at c.
    for (int c = 0; c < 3; ++c) {
        Buf plane(320 * 240);
        for (std::size_t i = 0; i < plane.size(); ++i)
            plane[i] = rgb[i * 3 + std::size_t(c)];
        spec.planes.push_back(std::move(plane));
    }
    if (!icc.empty()) spec.resources = fixtures::psd_resource(1039, icc);
    return fixtures::psd(spec);
}

// Returns 256 for buffers of unequal length, one more than two bytes can differ by, so a wrong
// size cannot pass as a close match.
int max_difference(const Buf& a, const Buf& b) {
    int most = 0;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        most = std::max(most, std::abs(int(a[i]) - int(b[i])));
    return a.size() == b.size() ? most : 256;
}

// A failed decode is recorded under the file name and yields an empty buffer, so the remaining
// containers still run.
Buf decoded(const Buf& bytes, const char* name) {
    auto image = image_source::decode_image_bytes(bytes, name);
    EXPECT_TRUE(image) << name;
    return image ? Buf(image->rgba.begin(), image->rgba.end()) : Buf{};
}

TEST(PhotoProfile, AdobeRgbPhotosAreConvertedOnceAndSrgbOnesLeftAlone) {
    struct Case {
        const char* name;
        Buf (*make)(const Buf& icc);
    };
    static const Case cases[] = {
        {"photo.jpg", jpeg_with},
        {"photo.png", png_with},
        {"photo.tif", tiff_with},
        {"photo.webp", webp_with},
        {"photo.psd", psd_with},
    };
    const Buf adobe = fixtures::saved_profile(fixtures::adobe_rgb_reference());
    const Buf srgb = fixtures::saved_profile(cmsCreate_sRGBProfile());
    for (const Case& c : cases) {
        const Buf plain = decoded(c.make({}), c.name);
        // The reference starts from the decoded baseline, not from the source pattern, so losses
        // from JPEG or WebP coding are on both sides and only the colour conversion is compared.
        const Buf reference = converted(plain);
        const Buf from_adobe = decoded(c.make(adobe), c.name);
        EXPECT_LE(max_difference(from_adobe, reference), 3) << c.name;
        // Keeps the check above from passing on unconverted pixels: at least one channel must move
        // by more than the tolerance of 3.
        EXPECT_GT(max_difference(from_adobe, plain), 3) << c.name << ": not converted";
        EXPECT_EQ(max_difference(decoded(c.make(srgb), c.name), plain), 0) << c.name;
    }
}

} // namespace photo_profile_test
