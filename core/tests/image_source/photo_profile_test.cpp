// Photos carrying an ICC profile are decoded to sRGB once, whatever their container; an sRGB
// profile leaves the pixels as they are.
#include "core/image_source/colour_space.hpp"

#include "core/image_source/decode.hpp"
#include "core/tests/tools/icc_fixtures.hpp"
#include "core/tests/tools/image_fixtures.hpp"

#include <gtest/gtest.h>
#include <lcms2.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>

namespace photo_profile_test {

using fixtures::Buf;

/// The Little CMS reference: Adobe RGB (1998) RGBA pixels converted to sRGB.
Buf converted(const Buf& rgba) {
    cmsHPROFILE from = fixtures::adobe_rgb_reference();
    cmsHPROFILE to = cmsCreate_sRGBProfile();
    cmsHTRANSFORM t = cmsCreateTransform(from, TYPE_RGBA_8, to, TYPE_RGBA_8, INTENT_PERCEPTUAL,
                                         cmsFLAGS_COPY_ALPHA);
    Buf out = rgba;
    cmsDoTransform(t, out.data(), out.data(), cmsUInt32Number(out.size() / 4));
    cmsDeleteTransform(t);
    cmsCloseProfile(to);
    cmsCloseProfile(from);
    return out;
}

Buf jpeg_with(const Buf& icc) {
    Buf j = fixtures::jpeg(320, 240);
    if (icc.empty()) return j;
    Buf app2 = {0xFF, 0xE2};
    fixtures::be16(app2, std::uint32_t(icc.size() + 16));
    fixtures::append(app2, std::string_view("ICC_PROFILE\0", 12));
    app2.push_back(1);
    app2.push_back(1);
    fixtures::append(app2, icc);
    j.insert(j.begin() + 2, app2.begin(), app2.end());
    return j;
}

Buf png_with(const Buf& icc) {
    Buf p = fixtures::png(320, 240, fixtures::pattern_rgb(320, 240), 3);
    if (icc.empty()) return p;
    uLongf size = compressBound(uLong(icc.size()));
    Buf z(size);
    compress(z.data(), &size, icc.data(), uLong(icc.size()));
    z.resize(size);
    Buf body;
    fixtures::append(body, std::string_view("iCCP", 4));
    fixtures::append(body, std::string_view("Adobe RGB\0\0", 11));
    fixtures::append(body, z);
    Buf chunk;
    fixtures::be32(chunk, std::uint32_t(body.size() - 4));
    fixtures::append(chunk, body);
    fixtures::be32(chunk, std::uint32_t(crc32(0, body.data(), uInt(body.size()))));
    p.insert(p.begin() + 33, chunk.begin(), chunk.end()); // after the signature and IHDR
    return p;
}

Buf tiff_with(const Buf& icc) {
    fixtures::Tiff t;
    const int r = fixtures::Tiff::kRoot;
    Buf px = fixtures::pattern_rgb(320, 240);
    const auto size = std::uint32_t(px.size());
    const int blob = t.add_blob(std::move(px));
    t.longs(r, 0x0100, {320});
    t.longs(r, 0x0101, {240});
    t.shorts(r, 0x0102, {8, 8, 8});
    t.shorts(r, 0x0103, {1});
    t.shorts(r, 0x0106, {2});
    t.blob_pointers(r, 0x0111, {blob});
    t.shorts(r, 0x0115, {3});
    t.longs(r, 0x0116, {240});
    t.longs(r, 0x0117, {size});
    t.shorts(r, 0x011C, {1});
    if (!icc.empty()) t.bytes(r, 34675, 7, icc);
    return t.build();
}

Buf webp_with(const Buf& icc) {
    Buf rgba(320 * 240 * 4);
    const Buf rgb = fixtures::pattern_rgb(320, 240);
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
    le(body, 10, 4);
    body.push_back(0x20);
    le(body, 0, 3);
    le(body, 319, 3);
    le(body, 239, 3);
    fixtures::append(body, std::string_view("ICCP", 4));
    le(body, std::uint32_t(icc.size()), 4);
    fixtures::append(body, icc);
    if (icc.size() & 1) body.push_back(0);
    body.insert(body.end(), simple.begin() + 12, simple.end());
    Buf out;
    fixtures::append(out, std::string_view("RIFF", 4));
    le(out, std::uint32_t(body.size()), 4);
    fixtures::append(out, body);
    return out;
}

Buf psd_with(const Buf& icc) {
    fixtures::PsdSpec spec;
    spec.width = 320;
    spec.height = 240;
    const Buf rgb = fixtures::pattern_rgb(320, 240);
    for (int c = 0; c < 3; ++c) {
        Buf plane(320 * 240);
        for (std::size_t i = 0; i < plane.size(); ++i)
            plane[i] = rgb[i * 3 + std::size_t(c)];
        spec.planes.push_back(std::move(plane));
    }
    if (!icc.empty()) spec.resources = fixtures::psd_resource(1039, icc);
    return fixtures::psd(spec);
}

int max_difference(const Buf& a, const Buf& b) {
    int most = 0;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        most = std::max(most, std::abs(int(a[i]) - int(b[i])));
    return a.size() == b.size() ? most : 256;
}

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
        const Buf reference = converted(plain);
        const Buf from_adobe = decoded(c.make(adobe), c.name);
        EXPECT_LE(max_difference(from_adobe, reference), 3) << c.name;
        EXPECT_GT(max_difference(from_adobe, plain), 3) << c.name << ": not converted";
        EXPECT_EQ(max_difference(decoded(c.make(srgb), c.name), plain), 0) << c.name;
    }
}

} // namespace photo_profile_test
