// Test-time ICC profiles: Adobe RGB (1998) built by Little CMS from its published primaries,
// white and curve, and a profile saved to bytes as a file would embed it.
#pragma once

#include <lcms2.h>

#include <cstdint>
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

} // namespace fixtures
