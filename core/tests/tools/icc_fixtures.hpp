// Test-time ICC profiles: Adobe RGB (1998) built by Little CMS from its published primaries,
// white and curve, and a profile saved to bytes as a file would embed it.
#pragma once

#include <lcms2.h>
#include <zlib.h>

#include <cstdint>
#include <string_view>
#include <vector>

namespace fixtures {

/// Adobe RGB (1998); the caller closes it.
inline cmsHPROFILE adobe_rgb_reference() {
    cmsCIExyY white{0.3127, 0.3290, 1.0};
    cmsCIExyYTRIPLE primaries{{0.64, 0.33, 1.0}, {0.21, 0.71, 1.0}, {0.15, 0.06, 1.0}};
    cmsToneCurve* gamma = cmsBuildGamma(nullptr, 2.19921875);
    cmsToneCurve* curves[3] = {gamma, gamma, gamma};
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(gamma);
    return profile;
}

/// The bytes of `profile`, which is closed.
inline std::vector<std::uint8_t> saved_profile(cmsHPROFILE profile) {
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(profile, nullptr, &size);
    std::vector<std::uint8_t> icc(size);
    cmsSaveProfileToMem(profile, icc.data(), &size);
    cmsCloseProfile(profile);
    return icc;
}

/// `jpeg` with one APP2 "ICC_PROFILE" segment holding `icc` (below 64 kB) right after its SOI.
inline std::vector<std::uint8_t> jpeg_with_icc(std::vector<std::uint8_t> jpeg,
                                               const std::vector<std::uint8_t>& icc) {
    const std::size_t length = icc.size() + 16;
    std::vector<std::uint8_t> app2 = {0xFF, 0xE2, std::uint8_t(length >> 8), std::uint8_t(length)};
    constexpr std::string_view tag("ICC_PROFILE\0\1\1", 14);
    app2.insert(app2.end(), tag.begin(), tag.end());
    app2.insert(app2.end(), icc.begin(), icc.end());
    jpeg.insert(jpeg.begin() + 2, app2.begin(), app2.end());
    return jpeg;
}

/// Display P3: D65 white, the P3 primaries and sRGB's curve; the caller closes it.
inline cmsHPROFILE display_p3_reference() {
    cmsCIExyY white{0.3127, 0.3290, 1.0};
    cmsCIExyYTRIPLE primaries{{0.680, 0.320, 1.0}, {0.265, 0.690, 1.0}, {0.150, 0.060, 1.0}};
    const cmsFloat64Number srgb_curve[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
    cmsToneCurve* curve = cmsBuildParametricToneCurve(nullptr, 4, srgb_curve);
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(curve);
    return profile;
}

/// `png` with an iCCP chunk holding `icc` right after its IHDR.
inline std::vector<std::uint8_t> png_with_icc(std::vector<std::uint8_t> png,
                                              const std::vector<std::uint8_t>& icc) {
    uLongf size = compressBound(uLong(icc.size()));
    std::vector<std::uint8_t> z(size);
    compress(z.data(), &size, icc.data(), uLong(icc.size()));
    z.resize(size);
    constexpr std::string_view head("iCCPprofile\0\0", 13);
    std::vector<std::uint8_t> body(head.begin(), head.end());
    body.insert(body.end(), z.begin(), z.end());
    std::vector<std::uint8_t> chunk;
    auto be32 = [&chunk](std::uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8) chunk.push_back(std::uint8_t(v >> shift));
    };
    be32(std::uint32_t(body.size() - 4));
    chunk.insert(chunk.end(), body.begin(), body.end());
    be32(std::uint32_t(crc32(0, body.data(), uInt(body.size()))));
    png.insert(png.begin() + 33, chunk.begin(), chunk.end()); // after the signature and IHDR
    return png;
}

} // namespace fixtures
